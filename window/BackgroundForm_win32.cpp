#include "window/BackgroundForm_win32.h"

#include <cstring>
#include <memory>
#include <string>

#include "controls/paint_win32.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/gdi_win32.h"
#include "window/Application_win32.h"
#include "window/Background.h"
#include "window/Settings.h"
#include "window/Taskbar_win32.h"

namespace {

// The window shows the premultiplied bitmap with its per-pixel alpha. The pixels go to a DIB
// section: that is what the system reads layered windows from.
void showLayered(HWND window, const TBitmap& bitmap) {
  const int w = bitmap.Width(), h = bitmap.Height();
  gdi::MemoryDc memory;
  uint8_t* bits = nullptr;
  gdi::Bitmap dib(memory ? CreateDib32(memory.get(), w, h, bits) : nullptr);
  if (!memory || !dib)
    throw Exception("CreateDIBSection failed: " + std::to_string(GetLastError()));
  for (int y = 0; y < h; ++y)
    std::memcpy(bits + size_t(y) * size_t(w) * 4, bitmap.Scanline(y), size_t(w) * 4);
  gdi::Selection selected(memory.get(), dib.get());

  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  gdi::WindowDc screen(window);
  SIZE size{w, h};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, screen.get(), nullptr, &size, memory.get(), &source, 0, &blend,
                      ULW_ALPHA);
}

}  // namespace

TBackgroundForm::TBackgroundForm() : TForm(mainFormLayout()) {}

void TBackgroundForm::FormCreate() {
  if (!LoadSettings()) {
    Application.Terminate();
    app::haltProcess(1);
  }
  if (!appSettings.noShortcut) writeDesktopShortcut(appSettings);
  ComposeBackground();
}

void TBackgroundForm::ComposeBackground() {
  TPngPack pack;
  pack.Load(ResourceName(kImagePackResource));
  auto picture = std::make_unique<TPngImage>();
  pack.GetImage(kBackgroundPictureId, *picture);
  SetClientSize(picture->Width(), picture->Height());

  auto bitmap = std::make_unique<TBitmap>();
  composePremultiplied(*picture, *bitmap);
  showLayered(Handle(), *bitmap);
  FreeControls();
}

void TBackgroundForm::followedByFront() {
  if (!front_.form || !front_.form->Handle()) return;
  RECT r;
  if (!GetWindowRect(Handle(), &r)) return;
  SetWindowPos(front_.form->Handle(), HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
}

bool TBackgroundForm::HandleMessage(UINT msg, WPARAM, LPARAM, LRESULT& result) {
  if (msg == WM_CLOSE) {
    if (front_.closing) front_.closing();
    return false;  // then hidden with the window in front, and the message loop ends
  }
  if (msg == TWinTaskbar::ButtonCreatedMessage()) {
    // The button belongs to this window; the run in front reports progress to it.
    taskbarButtonSeen_ = true;
    if (front_.taskbarButtonMade) front_.taskbarButtonMade();
    result = 0;
    return true;
  }
  if (msg == WM_NCHITTEST) {
    // The whole picture drags the pair, unless the window takes no input now.
    result = Enabled() ? HTCAPTION : HTNOWHERE;
    return true;
  }
  if (msg == WM_MOVE) {
    result = 0;
    if (Enabled()) followedByFront();
    return true;
  }
  return false;
}
