// The launcher's program entry: the background form, then the foreground form owned by it, then
// the message loop until the background form closes.
#include <windows.h>

#include <exception>

#include "framework/application.h"
#include "window/Application_win32.h"
#include "window/MainWnd_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    Application.Initialize();
    Application.MainFormOnTaskBar = true;
    Application.CreateForm(MainForm, FormRole::Background);
    Application.CreateForm(MainFormFG, FormRole::Foreground);
    Application.Run();
  } catch (const std::exception& e) {
    app::showException(e.what());
  } catch (...) {
    app::showException("");
  }
  try {
    Application.DestroyForms();
  } catch (...) {
    // Nothing is left to report to: the windows are gone.
  }
  return 0;
}
