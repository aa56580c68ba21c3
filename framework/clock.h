#pragma once
// The high-resolution performance counter, and the wall clock.
#include <chrono>
#include <cstdint>

int64_t perfCounter();
int64_t perfFrequency();

// The wall clock since 1970, UTC (the player's or the operator's clock: it may be
// wrong, and whoever compares with it allows for that).
inline int64_t millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
inline int64_t secondsSince1970() { return millisecondsSince1970() / 1000; }
