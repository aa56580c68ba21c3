#pragma once
// Whether a failed transfer is asked again: one rule for the list, its signature, single GETs,
// batches and the launcher's own copy. The decision is a pure function of how the attempt ended,
// what it reached and the count so far; the caller does the waiting and the asking.
#include <cstdint>

#include "Units/Limits.h"

// How one attempt ended, as far as asking again is concerned.
enum class AttemptEnd {
  Done,        // the object arrived whole
  Cancelled,   // the run was asked to stop
  LineLost,    // no connection, a cut or reset line, a reply that ended early
  Stalled,     // nothing arrived for the stall limit
  ServerBusy,  // 5xx, 408, 429: the server may answer next time
  Damaged,     // the bytes arrived damaged: asked again from the object's first byte
  Refused,     // an answer that will not change when asked again (4xx, a text, too large)
  Local,       // the disk or the machine, not the server
};

// What the attempt reached: how far the object got that stays got (a GET's bytes kept, a batch's
// entries in place; 0 when an attempt keeps nothing, as a damaged GET that starts over).
struct AttemptResult {
  AttemptEnd end = AttemptEnd::Done;
  int64_t reached = 0;
};

// The count of one object's attempts.
struct RetryCount {
  int failedInRow = 0;   // failed attempts since the last one that brought new bytes
  int attempts = 0;      // every attempt so far
  int64_t furthest = 0;  // the furthest byte any attempt reached
};

enum class RetryVerdict { Finished, AskAgain, GiveUp };

struct RetryStep {
  RetryVerdict verdict = RetryVerdict::GiveUp;
  RetryCount count;
};

// The next step after an attempt. Only bytes beyond the furthest point reached before count as
// progress: a server that cuts every reply at the same place fails like one that sends nothing.
[[nodiscard]] RetryStep decideRetry(const RetryCount& count, const AttemptResult& attempt,
                                    const TransferLimits& limits);

// The wait before asking again after failedInRow failures: the first delay, doubled after each,
// at most a minute.
[[nodiscard]] long retryDelayMs(int failedInRow, long firstRetryDelayMs);

// The attempt end of an HTTP status that carries no object.
[[nodiscard]] AttemptEnd endOfStatus(long status);
