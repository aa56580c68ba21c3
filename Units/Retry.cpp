// The retry rule shared by every transfer of a run.
#include "Units/Retry.h"

#include <algorithm>

namespace {

bool mayGoAway(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::LineLost:
    case AttemptEnd::Stalled:
    case AttemptEnd::ServerBusy:
    case AttemptEnd::Damaged:
      return true;
    case AttemptEnd::Done:
    case AttemptEnd::Cancelled:
    case AttemptEnd::Refused:
    case AttemptEnd::Local:
      break;
  }
  return false;
}

}  // namespace

RetryStep decideRetry(const RetryCount& count, const AttemptResult& attempt,
                      const TransferLimits& limits) {
  RetryStep step{RetryVerdict::GiveUp, count};
  RetryCount& next = step.count;
  ++next.attempts;
  if (attempt.end == AttemptEnd::Done) {
    step.verdict = RetryVerdict::Finished;
    return step;
  }
  if (!mayGoAway(attempt.end)) return step;
  const bool progressed = attempt.reached > count.furthest;
  next.failedInRow = progressed ? 1 : count.failedInRow + 1;
  next.furthest = std::max(count.furthest, attempt.reached);
  const bool spent =
      next.failedInRow >= limits.attempts || next.attempts >= limits.attemptsPerObject;
  step.verdict = spent ? RetryVerdict::GiveUp : RetryVerdict::AskAgain;
  return step;
}

long retryDelayMs(int failedInRow, long firstRetryDelayMs) {
  long delay = firstRetryDelayMs;
  for (int i = 1; i < failedInRow && delay < 60000; ++i) delay *= 2;
  return std::min<long>(delay, 60000);
}

AttemptEnd endOfStatus(long status) {
  if (status >= 500 || status == 408 || status == 429) return AttemptEnd::ServerBusy;
  return AttemptEnd::Refused;
}
