// The shared speed limit's bucket: a burst of an eighth of a second, debts waited off.
#include "Units/RateLimit.h"

#include <algorithm>

namespace {
// What may arrive at once after a pause in arrivals: enough to keep a socket's reads whole, too
// little to show as a jump of the speed.
double burstOf(int64_t limit) { return std::max(16384.0, static_cast<double>(limit) / 8); }
}  // namespace

void RateLimit::settle(int64_t n, int64_t nowUs, int64_t limit) {
  if (limit != limit_ || lastUs_ < 0) {
    limit_ = limit;
    tokens_ = 0;
    lastUs_ = nowUs;
  }
  if (limit <= 0) return;
  const int64_t elapsed = std::max<int64_t>(nowUs - lastUs_, 0);
  lastUs_ = nowUs;
  // The cap comes after the bytes are paid: those that arrived in a long read were earned by it.
  tokens_ += static_cast<double>(limit) * static_cast<double>(elapsed) / 1e6;
  tokens_ -= static_cast<double>(n);
  tokens_ = std::min(burstOf(limit), tokens_);
}

void RateLimit::took(int64_t n, int64_t nowUs, int64_t limit) { settle(n, nowUs, limit); }

int64_t RateLimit::holdUs(int64_t nowUs, int64_t limit) {
  settle(0, nowUs, limit);
  if (limit <= 0 || tokens_ >= 0) return 0;
  return static_cast<int64_t>(-tokens_ * 1e6 / static_cast<double>(limit)) + 1;
}
