/*
 * Records each box for recorded() and the listener; shows nothing, with or without an owner.
 */
#include "framework/msgbox.h"
#include "framework/msgbox_internal.h"

void showMessage(const std::string& text, const std::string& caption, MbIcon icon) {
  msgbox::detail::record({text, caption, icon});
}

void showMessageOver(void* /*owner*/, const MessageRecord& box) { msgbox::detail::record(box); }
