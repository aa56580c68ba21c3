#include "Units/RateLimit.h"

#include <gtest/gtest.h>

namespace {
constexpr int64_t kSecond = 1000000;

// Feeds bytes as fast as the bucket lets them in, in reads of `read` bytes, until at least
// `total` arrived; returns the seconds until the bucket lets the next byte in, per byte received
// at the limit's rate (1: exactly the limit).
double timeAgainstLimit(RateLimit& bucket, int64_t total, int64_t read, int64_t limit) {
  int64_t now = 0, got = 0;
  while (got < total) {
    now += bucket.holdUs(now, limit);
    bucket.took(read, now, limit);
    got += read;
  }
  now += bucket.holdUs(now, limit);
  return static_cast<double>(now) / kSecond / (static_cast<double>(got) / limit);
}
}  // namespace

TEST(RateLimit, HoldsArrivalsToTheLimitWhateverTheReadSize) {
  struct Case {
    int64_t limit, read;
  } cases[] = {{1 << 20, 16384}, {1 << 20, 1 << 20}, {4 << 20, 1600 * 1024}, {100000, 1}};
  for (const Case& c : cases) {
    RateLimit bucket;
    const int64_t total = c.limit * 10;
    EXPECT_NEAR(timeAgainstLimit(bucket, total, c.read, c.limit), 1.0, 0.02)
        << c.limit << " by " << c.read;
  }
}

TEST(RateLimit, NoLimitNeverHolds) {
  RateLimit bucket;
  bucket.took(1 << 30, 0, 0);
  EXPECT_EQ(bucket.holdUs(1, 0), 0);
}

TEST(RateLimit, AQuietSpellLetsOnlyABurstThroughNotTheWholeTimeMissed) {
  RateLimit bucket;
  const int64_t limit = 1 << 20;
  bucket.took(0, 0, limit);
  // A minute without arrivals (a pause, a verification) earns an eighth of a second's bytes.
  bucket.took(limit, 60 * kSecond, limit);
  EXPECT_NEAR(static_cast<double>(bucket.holdUs(60 * kSecond, limit)) / kSecond, 0.875, 0.01);
}

TEST(RateLimit, ANewLimitStartsAfreshWithoutTheOldDebt) {
  RateLimit bucket;
  bucket.took(0, 0, 1000);
  bucket.took(1 << 20, 0, 1000);  // a debt of some seventeen minutes at 1000 B/s
  EXPECT_GT(bucket.holdUs(0, 1000), 60 * kSecond);
  EXPECT_EQ(bucket.holdUs(0, 1 << 20), 0);
  EXPECT_EQ(bucket.holdUs(0, 0), 0);
}
