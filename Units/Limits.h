#pragma once
// Every bound the engine puts on a server and on itself, in one place: what a transfer may take,
// how long it may stay quiet, how often it is asked again, and how requests are cut.
#include <cstdint>

#include "listformat/ListFormat.h"

// Large entries are fetched first, one request each.
constexpr int64_t largeFileLimit = 9437184;  // 9 MiB
// A batch request is sent once its summed sizes exceed this.
constexpr int64_t batchSizeLimit = 18874368;  // 18 MiB
// download.php refuses replies above 32 MiB (so that nginx can take each one off its worker whole).
static_assert(batchSizeLimit + largeFileLimit <= 33554432, "a batch's reply must stay in 32 MiB");

// The list as sent (bzip2): a list of 100,000 entries is about 13 MB unpacked and a few MB packed;
// 256 MiB leaves room for lists many times that size and still fits the 32-bit launcher twice over
// (the list is held once packed and once decoded while it is read).
constexpr int64_t listSizeLimit = int64_t{256} << 20;
// The signature is a few dozen bytes; anything far larger is not one.
constexpr int64_t signatureSizeLimit = 64 * 1024;

// Bounds on every transfer. The defaults suit a player's line: a connection is made within
// seconds or not at all, a healthy server never goes quiet for half a minute, and four attempts
// over about seven seconds ride out a dropped Wi-Fi or a restarted server without making a
// player wait long for a server that is really down.
struct TransferLimits {
  long connectTimeoutMs = 15000;
  // A transfer that moves fewer than stallBytes in stallTimeoutMs has stalled: the attempt fails.
  long stallTimeoutMs = 30000;
  int64_t stallBytes = 1024;
  // Failed attempts in a row per request, the first included; the wait before the second, doubled
  // after each. An attempt that brings bytes beyond the furthest any earlier one reached starts
  // the count again, so a line that drops every few minutes still delivers a large file.
  int attempts = 4;
  long firstRetryDelayMs = 1000;
  // Attempts per object over the whole run, however much each brought: a server that keeps
  // cutting replies cannot hold the player for ever.
  int attemptsPerObject = 400;
  // How long a file that another program holds is waited for before it is reported.
  long inUseWaitMs = 3000;
  // Entries above this (largeFileLimit) come one GET each and keep their compressed bytes for a
  // resume; tests lower it to reach that path with small files.
  int64_t largeFile = largeFileLimit;
  // The list's bound (listSizeLimit); tests lower it to reach it with a small list.
  int64_t listSize = listSizeLimit;
  // What one batch request may name; tests lower it to reach the split with few files.
  listformat::BatchCaps batch;
  // Batch replies are decoded on every core (ParallelBzip2); off, the single decoder does all.
  bool parallelDecode = true;
  // A large file's stream that the parallel decoder gives up is decoded again from its kept copy
  // on one core. Up to this many bytes that happens at once, inside the transfer; beyond it the
  // transfer stops, the decoding runs outside it where a stop and the bars reach it, and the rest
  // is asked for by Range. (A batch's streams are bounded by the batch and stay inside.)
  int64_t fallbackInTransfer = int64_t{8} << 20;
};
