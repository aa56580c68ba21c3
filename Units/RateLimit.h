#pragma once
// A token bucket over the bytes a run receives: how long its transfers are to be held so that,
// over time, they stay at the limit. Pure arithmetic on a clock the caller reads (microseconds).
#include <cstdint>

class RateLimit {
 public:
  // Counts n bytes that arrived since the last call, which was at most a poll slice before the
  // reads that brought them, by nowUs, under limit (bytes per second; 0: none). They may have
  // come over the whole time since: a slow consumer reads a lot in one go.
  void took(int64_t n, int64_t nowUs, int64_t limit);
  // How long from nowUs the transfers are to be held (0: not at all) under limit.
  int64_t holdUs(int64_t nowUs, int64_t limit);

 private:
  // Adds what the time since the last call earned, less n bytes, keeping at most a burst.
  void settle(int64_t n, int64_t nowUs, int64_t limit);

  int64_t limit_ = 0;    // the limit the bucket was filled for; a new one starts it afresh
  double tokens_ = 0;    // bytes that may arrive now; below zero, a debt to wait off
  int64_t lastUs_ = -1;  // when it was last filled
};
