#pragma once
// Between the portable queue (ui_dispatch.cpp) and its platform wake-up
// (ui_dispatch_<platform>.cpp).
#include <chrono>
#include <functional>

namespace ui::detail {
// Called by initMainThread on the new UI thread (Windows: creates the message-only window).
void platformInit();
// Called after a call was queued or wake() was asked for (Windows: PostMessage to the window).
void platformWake();
// Blocks the UI thread until something may have been posted, for at most `wait`.
// Portable fallback used by the posix pump: waits on the queue's condition variable.
void waitForWork(std::chrono::milliseconds wait);
// Wakes a pumpUntil waiting on the UI thread so it checks its condition again.
void wake();
}  // namespace ui::detail
