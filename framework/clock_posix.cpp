/*
 * Counts monotonic time in nanoseconds, so 1.5 seconds adds 1500000000.
 */
#include <time.h>

#include "framework/clock.h"

int64_t perfCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t perfFrequency() { return 1000000000; }
