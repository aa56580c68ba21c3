// Headless UI thread: calls run inside pumpUntil / pumpOnce.
#include <algorithm>

#include "framework/ui_dispatch.h"
#include "framework/ui_dispatch_internal.h"

namespace ui {
namespace detail {
void platformInit() {}
void platformWake() {}
}  // namespace detail

// done is tested after each pump and before the deadline, so even a zero timeout runs a pump and
// can return true.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pumpOnce();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // With 500 ms left this asks for 20; under 1 ms, left truncates to 0 and becomes 1.
    detail::waitForWork(
        std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
  }
}
}  // namespace ui
