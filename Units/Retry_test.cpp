#include "Units/Retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TransferLimits limits(int attempts, int perObject) {
  TransferLimits l;
  l.attempts = attempts;
  l.attemptsPerObject = perObject;
  return l;
}

// Runs a sequence of attempts through the rule; the verdict after each.
std::vector<RetryVerdict> verdicts(const std::vector<AttemptResult>& attempts,
                                   const TransferLimits& l) {
  std::vector<RetryVerdict> out;
  RetryCount count;
  for (const AttemptResult& a : attempts) {
    const RetryStep step = decideRetry(count, a, l);
    out.push_back(step.verdict);
    count = step.count;
    if (step.verdict != RetryVerdict::AskAgain) break;
  }
  return out;
}

constexpr auto Again = RetryVerdict::AskAgain;
constexpr auto GiveUp = RetryVerdict::GiveUp;
constexpr auto Finished = RetryVerdict::Finished;

TEST(Retry, VerdictsFollowHowEachAttemptEndedAndWhatItReached) {
  using E = AttemptEnd;
  struct Case {
    const char* what;
    std::vector<AttemptResult> attempts;
    std::vector<RetryVerdict> expected;
  };
  const Case cases[] = {
      {"whole at once", {{E::Done, 100}}, {Finished}},
      {"asked to stop", {{E::Cancelled, 10}}, {GiveUp}},
      {"refused (404, text, too large)", {{E::Refused, 0}}, {GiveUp}},
      {"the disk, not the server", {{E::Local, 50}}, {GiveUp}},
      {"busy twice, then whole",
       {{E::ServerBusy}, {E::ServerBusy}, {E::Done}},
       {Again, Again, Finished}},
      {"nothing ever arrives: four in a row",
       {{E::LineLost}, {E::Stalled}, {E::ServerBusy}, {E::LineLost}},
       {Again, Again, Again, GiveUp}},
      {"each cut brings new bytes: the count starts again",
       {{E::LineLost, 10},
        {E::LineLost, 20},
        {E::LineLost, 30},
        {E::LineLost, 40},
        {E::LineLost, 50},
        {E::Done, 60}},
       {Again, Again, Again, Again, Again, Finished}},
      {"cut at the same place every time is no progress",
       {{E::LineLost, 10}, {E::LineLost, 10}, {E::LineLost, 10}, {E::LineLost, 10}},
       {Again, Again, Again, GiveUp}},
      {"the same first bytes again after a restart are no progress",
       {{E::LineLost, 100}, {E::LineLost, 40}, {E::LineLost, 80}, {E::LineLost, 100}},
       {Again, Again, Again, GiveUp}},
      {"a damaged copy that starts over keeps nothing",
       {{E::Damaged, 0}, {E::Damaged, 0}, {E::Damaged, 0}, {E::Damaged, 0}},
       {Again, Again, Again, GiveUp}},
      {"damage after new entries were put in place is progress",
       {{E::Damaged, 1}, {E::Damaged, 2}, {E::Damaged, 3}, {E::Damaged, 4}, {E::Done, 6}},
       {Again, Again, Again, Again, Finished}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdicts(c.attempts, limits(4, 400)), c.expected) << c.what;
  }
}

TEST(Retry, AnObjectHasABoundOnAttemptsHoweverMuchEachBrings) {
  std::vector<AttemptResult> attempts;
  for (int i = 1; i <= 20; ++i) attempts.push_back({AttemptEnd::LineLost, i * 1000});
  const auto v = verdicts(attempts, limits(4, 7));
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v.back(), GiveUp);
  EXPECT_EQ(std::count(v.begin(), v.end(), Again), 6);
}

TEST(Retry, WaitsDoubleUpToAMinute) {
  EXPECT_EQ(retryDelayMs(1, 1000), 1000);
  EXPECT_EQ(retryDelayMs(2, 1000), 2000);
  EXPECT_EQ(retryDelayMs(4, 1000), 8000);
  EXPECT_EQ(retryDelayMs(40, 1000), 60000);
}

TEST(Retry, StatusesThatMayChangeAreAskedAgain) {
  for (long status : {500L, 502L, 503L, 504L, 408L, 429L})
    EXPECT_EQ(endOfStatus(status), AttemptEnd::ServerBusy) << status;
  for (long status : {0L, 204L, 301L, 400L, 403L, 404L, 410L, 416L})
    EXPECT_EQ(endOfStatus(status), AttemptEnd::Refused) << status;
}

}  // namespace
