#pragma once
// The window behind as the launcher makes it, without the settings resource and the desktop
// shortcut: the tests give the settings themselves.
#include "window/BackgroundForm_win32.h"

class BackgroundWithoutSettings : public TBackgroundForm {
 protected:
  void FormCreate() override { ComposeBackground(); }
};
