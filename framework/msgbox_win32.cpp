/*
 * Shows a message box, or prints it to stderr in a headless run. Both entry points end in
 * showMessageOver, which records the box before it chooses between the two.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/msgbox.h"
#include "framework/msgbox_internal.h"
#include "framework/win32_util.h"

namespace {
bool headless() {
  const char* v = std::getenv("ORV_HEADLESS_MSGBOX");
  // Only the exact value "1" counts; with "0" or no variable boxes are shown.
  return v && std::strcmp(v, "1") == 0;
}
}  // namespace

void showMessage(const std::string& text, const std::string& caption, MbIcon icon) {
  showMessageOver(nullptr, {text, caption, icon});
}

void showMessageOver(void* owner, const MessageRecord& box) {
  const std::string& text = box.text;
  const std::string& caption = box.caption;
  const MbIcon icon = box.icon;
  // MessageBoxW returns only when the box is closed, so recording first lets the listener hear of
  // it before that.
  msgbox::detail::record(box);
  if (headless()) {
    std::fprintf(stderr, "MSGBOX %s|%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  UINT flags = MB_OK;
  switch (icon) {
    case MbIcon::Error:
      flags |= MB_ICONERROR;
      break;
    case MbIcon::Warning:
      flags |= MB_ICONWARNING;
      break;
    case MbIcon::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case MbIcon::None:
      break;
  }
  MessageBoxW(static_cast<HWND>(owner), win32::wide(text).c_str(), win32::wide(caption).c_str(),
              flags);
}
