// The launcher's program entry: the window behind (the skin's picture), then the window in front
// owned by it, then the message loop until the window behind closes.
#include <windows.h>

#include <cwchar>
#include <exception>
#include <string>

#include "framework/application.h"
#include "framework/folderlock.h"
#include "framework/osfile.h"
#include "listformat/WorkNames.h"
#include "window/Application_win32.h"
#include "window/BackgroundForm_win32.h"
#include "window/CrashDump.h"
#include "window/Form_win32.h"
#include "window/MainWnd_win32.h"

namespace {

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK takeLauncherWindow(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD pid = 0;
  wchar_t name[64] = {};
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != search->pid || !IsWindowVisible(hwnd) || !GetClassNameW(hwnd, name, 64) ||
      std::wcscmp(name, kFormClass) != 0)
    return TRUE;
  search->found = hwnd;
  return FALSE;
}

// The launcher that holds this folder is brought to the front: a second one started there (a
// double double-click) would write the same files.
void bringForward(uint32_t holder) {
  WindowSearch search{holder, nullptr};
  EnumWindows(takeLauncherWindow, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The game folder is the launcher's own, whatever folder a shortcut, a prompt or an elevated
  // start left current: every list path, the stamp and the game's start go by it.
  if (!fsx::setCurrentDir(fsx::exeDir())) {
    app::showException("The launcher cannot work in its own folder \"" + fsx::exeDir() +
                       "\" (error " + std::to_string(lastOsError()) + ").");
    return 1;
  }
  FolderLock folder;
  // Where no lock can be made (a read-only folder), the launcher still starts the game.
  if (folder.acquire(fsx::joinPath(fsx::exeDir(), kFolderLockName)) == FolderLock::Result::Busy) {
    bringForward(folder.holder());
    return 0;
  }
  crashdump::install(launcherStemOf(fsx::exePath()));
  try {
    Application.Initialize();
    Application.MainFormOnTaskBar = true;
    TBackgroundForm* back = nullptr;
    TMainForm* front = nullptr;
    Application.CreateForm(back);
    Application.CreateForm(front, *back);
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
