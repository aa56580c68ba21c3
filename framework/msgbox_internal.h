#pragma once
#include "framework/msgbox.h"

namespace msgbox::detail {
// Adds the box to the recorded list and calls the listener.
void record(const MessageRecord& r);
}  // namespace msgbox::detail
