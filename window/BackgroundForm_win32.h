#pragma once
// The window behind the launcher's controls: the skin's picture with per-pixel alpha, the taskbar
// button and the application's main window. The window in front of it (TMainForm) holds the
// controls and links itself here for its lifetime; dragging either moves both.
#include <windows.h>

#include <functional>

#include "graphics/PngPack.h"
#include "window/Form_win32.h"

class TBackgroundForm : public TForm {
 public:
  TBackgroundForm();

  // What the window in front is told: set by it once made, cleared (an empty Front) as it goes.
  struct Front {
    TForm* form = nullptr;                    // moved along with this window
    std::function<void()> closing;            // the pair is closing
    std::function<void()> taskbarButtonMade;  // the shell made the button (again)
  };
  void setFront(Front front) { front_ = std::move(front); }
  // Whether the shell has made the taskbar button yet.
  bool taskbarButtonSeen() const { return taskbarButtonSeen_; }

  // The skin's picture (the pack's image -1) premultiplied into the layered window, whose size it
  // takes; then the layout's controls are freed: this window shows only the picture.
  void ComposeBackground();

 protected:
  // The settings (or the launcher ends), the desktop shortcut, the picture.
  void FormCreate() override;
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void followedByFront();
  Front front_;
  bool taskbarButtonSeen_ = false;
};
