// Bringing the download list onto the disk: large entries one GET each, the rest in batched POSTs
// to download.php whose replies carry the entries' bzip2 streams back to back.
#include "Units/FetchFiles.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"

namespace {

constexpr const char* kUnableCaption = "Unable to download...";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// The report of a transfer that failed for good. A damaged stream's own box comes first, as the
// decoder found it; a reply larger than the list declares says so with the file's name.
void reportDataFailure(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  if (s.failure == TransferFailure::DataError)
    thr->endReport.push_back({s.failureText, s.failureCaption, MbIcon::None});
}

std::string failureBoxText(const DownloadSession& s, const std::string& path) {
  if (s.failure == TransferFailure::TooLarge) return s.failureText;
  if (s.failure == TransferFailure::Stalled) return path + "\nThe server stopped sending.";
  return path;
}

// The transfer failed on the network side only (nothing the sink refused).
bool lostOnlyTheLine(const DownloadSession& s) {
  return s.failure == TransferFailure::None || s.failure == TransferFailure::Stalled;
}

bool failSingle(TDownloaderThread* thr, const std::string& path) {
  DownloadSession& s = *thr->session;
  s.discardEntry(true);
  if (s.failure == TransferFailure::Cancelled || thr->Terminated()) return false;
  reportDataFailure(thr);
  if (s.failure != TransferFailure::Local)
    thr->endReport.push_back({failureBoxText(s, path), kUnableCaption, MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
  return false;
}

// The entry starts over from its first byte: its temporary emptied, and its kept copy too unless
// keepCopy (the copy is to be decoded again).
bool startOver(TDownloaderThread* thr, bool keepCopy = false) {
  DownloadSession& s = *thr->session;
  thr->doneBytes = s.doneAtEntryStart;
  s.requestedFrom = 0;
  s.parallel = DownloadSession::Parallel{};
  return s.restartEntry(!keepCopy);
}

// Feeds e's kept bytes (keptBytes after the header) to the sink as if they had just arrived, a
// stop looked at between reads; false at a chunk that could not be read or was refused. fed: the
// bytes the sink took.
bool feedKeptCopy(TDownloaderThread* thr, const File& e, int64_t keptBytes, int64_t& fed) {
  fed = 0;
  OsFile f;
  std::vector<char> buffer(65536);
  uint32_t got = 0;
  // The header was checked by keptCopyOf.
  if (!f.OpenRead(keptPathOf(e.path), ShareRead | ShareWrite) ||
      !f.Read(buffer.data(), kKeptHeaderSize, got) || got != kKeptHeaderSize)
    return false;
  while (fed < keptBytes && thr->cursor.on(e)) {
    if (thr->Terminated()) {
      thr->session->failure = TransferFailure::Cancelled;
      return false;
    }
    const auto want = static_cast<uint32_t>(std::min<int64_t>(buffer.size(), keptBytes - fed));
    if (!f.Read(buffer.data(), want, got) || got == 0) return false;
    if (DecodeWriteCallback(buffer.data(), 1, got, thr) != got) return false;
    fed += got;
  }
  return true;
}

// What decoding a kept copy again left.
enum class Replay {
  Resume,     // the kept bytes decoded cleanly: the rest comes by Range from requestedFrom
  StartOver,  // the copy was damaged or ran past its listed size: the entry starts from byte 0
  Failed,     // stopped, or the disk failed (the failure says which)
};

// Decodes what an earlier attempt or run kept of e's compressed copy, as if it had just arrived:
// on every core, unless oneCore (the parallel decoder gave the stream up, or gives it up here).
Replay replayKeptCopy(TDownloaderThread* thr, const File& e, bool oneCore = false) {
  DownloadSession& s = *thr->session;
  int64_t keptBytes = 0;
  if (!s.keptCopyOf(e, keptBytes) || keptBytes == 0) {
    if (!oneCore) return Replay::Resume;  // nothing kept: the whole file is asked for
    return startOver(thr) ? Replay::StartOver : Replay::Failed;
  }
  for (;;) {
    s.parallel = DownloadSession::Parallel{};
    s.parallel.off = oneCore;
    s.replaying = true;
    s.failure = TransferFailure::None;
    int64_t fed = 0;
    // The parallel decoder hands out what it has and waits for the rest, as after a lost line.
    bool clean = feedKeptCopy(thr, e, keptBytes, fed) && finishParallel(thr, true);
    s.replaying = false;
    if (!clean) s.parallel = DownloadSession::Parallel{};
    if (s.keptNotDecoded() && !oneCore) {
      oneCore = true;
      if (!startOver(thr, true)) return Replay::Failed;
      continue;
    }
    if (s.failure == TransferFailure::Cancelled || s.failure == TransferFailure::Local)
      return Replay::Failed;
    // Every listed byte was kept and the stream still goes on: nothing the server can add ends it.
    if (clean && fed >= e.size && thr->cursor.on(e)) {
      s.parallel = DownloadSession::Parallel{};
      clean = false;
    }
    if (clean) {
      s.requestedFrom = fed;
      return Replay::Resume;
    }
    // A damaged copy: the entry starts over from the server.
    return startOver(thr) ? Replay::StartOver : Replay::Failed;
  }
}

// The parallel decoder gave up e's stream and left its kept bytes (keptNotDecoded): they are
// decoded again on one core here, outside the transfer. LineLost with the bytes decoded (the rest
// comes by Range), or Damaged (the entry started over); nothing when stopped or the disk failed.
std::optional<AttemptResult> decodeKeptAgain(TDownloaderThread* thr, const File& e) {
  thr->session->showReported();
  if (!startOver(thr, true)) return std::nullopt;
  switch (replayKeptCopy(thr, e, true)) {
    case Replay::Resume:
      return AttemptResult{AttemptEnd::LineLost, thr->session->requestedFrom};
    case Replay::StartOver:
      return AttemptResult{AttemptEnd::Damaged, 0};
    case Replay::Failed:
      break;
  }
  return std::nullopt;
}

// What follows an attempt whose kept bytes were decoded again.
enum class AfterDecoding {
  Judge,      // the attempt failed: the retry rule decides on its result
  AskAtOnce,  // nothing failed (the transfer stopped for the decoding): the rest is asked for now
  Finished,   // the kept bytes held the whole stream
  Failed,     // stopped, or the disk failed
};

// Decodes e's kept bytes again after an attempt (decodeKeptAgain) and brings the attempt's result
// up to where they end.
AfterDecoding decodeAfterAttempt(TDownloaderThread* thr, const File& e, AttemptResult& result) {
  DownloadSession& s = *thr->session;
  const TransferFailure failed = s.failure;
  const std::optional<AttemptResult> again = decodeKeptAgain(thr, e);
  if (!again) return AfterDecoding::Failed;
  if (!thr->cursor.on(e)) return AfterDecoding::Finished;
  if (again->end == AttemptEnd::Damaged) {
    result = *again;  // started over already
    return AfterDecoding::Judge;
  }
  if (failed == TransferFailure::DecodeAgain) return AfterDecoding::AskAtOnce;
  s.failure = failed;  // the attempt's own end, from where its kept bytes end
  result.reached = again->reached;
  return AfterDecoding::Judge;
}

// The retry rule on a failed attempt of e; when it asks again, the request is readied (from the
// byte reached, or from the first after damage) and waited for. False when e is given up.
bool readyNextAttempt(TDownloaderThread* thr, const File& e, RetryCount& count,
                      const AttemptResult& result) {
  DownloadSession& s = *thr->session;
  const RetryStep step = decideRetry(count, result, s.limits);
  count = step.count;
  if (step.verdict != RetryVerdict::AskAgain) return false;
  if (s.failure == TransferFailure::DataError) {
    // The stream is damaged from some byte on: it is fetched whole again.
    if (!startOver(thr)) return false;
  } else {
    s.requestedFrom = result.reached;
  }
  if (!thr->waitBeforeRetry(count.failedInRow, e.path)) return false;
  thr->postStatus(stDownloading, e.path);
  return true;
}

// One GET of the current entry, from requestedFrom on; false when no handle could be made.
bool getOnce(TDownloaderThread* thr, CURLcode& rc) {
  DownloadSession& s = *thr->session;
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  prepareTransfer(handle, thr, DecodeWriteCallback);
  curl_easy_setopt(handle, CURLOPT_URL, thr->url.c_str());
  // Only the bytes not yet decoded: the decoder goes on where the last reply stopped.
  const std::string range = std::to_string(s.requestedFrom) + "-";
  if (s.requestedFrom > 0) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  rc = s.perform(thr, handle);
  // A reply without a body never reached the sink: its status is judged here (a 416 has none).
  long status = 0;
  if (rc == CURLE_OK && !s.replyChecked && s.failure == TransferFailure::None &&
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 200 &&
      status != 206) {
    s.failure = TransferFailure::BadStatus;
    s.replyStatus = status;
  }
  curl_easy_cleanup(handle);
  return true;
}

// The server would not serve the rest from where the kept bytes end: 416 (the range is past
// the server's copy) or a part that starts elsewhere (a stale cache).
bool rangeRefused(const DownloadSession& s) {
  return s.requestedFrom > 0 && s.failure == TransferFailure::BadStatus &&
         (s.replyStatus == 416 || s.replyStatus == 206);
}

bool singleRequest(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  const File& e = thr->cursor.entry();
  s.keepCompressed = true;
  s.requestedFrom = 0;
  s.batchRequest = false;
  s.replyLimit = {e.path, e.size};
  const bool replayed = replayKeptCopy(thr, e) != Replay::Failed;
  s.showReported();
  if (!replayed) return failSingle(thr, e.path);
  thr->url = text::utf8ToAnsi(singleFileAddress(thr->settings.baseUrl, e.path));
  RetryCount count;
  bool wholeAsked = false;  // a refused range is answered by asking for the whole file, once
  for (;;) {
    CURLcode rc = CURLE_OK;
    if (!getOnce(thr, rc)) {
      thr->endReport.push_back({e.path, kUnableCaption, MbIcon::Error});
      thr->postStatus(stCouldNotUpdate);
      return false;
    }
    // The stream ended and was judged: a connection lost after that is no failure; anything the
    // server sent past it is.
    if (!thr->cursor.on(e)) {
      if (rc != CURLE_OK && !lostOnlyTheLine(s)) return failSingle(thr, e.path);
      break;
    }
    if (rangeRefused(s) && !wholeAsked) {
      wholeAsked = true;
      if (!startOver(thr)) return failSingle(thr, e.path);
      continue;
    }
    // A damaged stream starts over: nothing of it stays.
    AttemptResult result{s.attemptEnd(rc), s.receiving(e) && s.failure != TransferFailure::DataError
                                               ? s.streamReceived()
                                               : 0};
    if (s.keptNotDecoded() && s.failure != TransferFailure::Cancelled) {
      const AfterDecoding next = decodeAfterAttempt(thr, e, result);
      if (next == AfterDecoding::Failed) return failSingle(thr, e.path);
      if (next == AfterDecoding::Finished) break;
      if (next == AfterDecoding::AskAtOnce) continue;
    }
    if (!readyNextAttempt(thr, e, count, result)) return failSingle(thr, e.path);
  }
  s.keepCompressed = false;
  s.replyLimit = {};
  s.settleInBackground();
  return true;
}

// The entry whose stream was arriving when a batch failed (none past the last one).
std::string arrivingPath(const TDownloaderThread* thr) {
  return thr->cursor.atEnd() ? std::string() : thr->cursor.entry().path;
}

void reportBatchFailure(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  const bool cancelled = s.failure == TransferFailure::Cancelled || thr->Terminated();
  s.discardEntry(false);
  if (cancelled) return;
  reportDataFailure(thr);
  if (s.failure == TransferFailure::Stalled && s.lastReplyText.empty())
    s.lastReplyText = arrivingPath(thr) + "\nThe server stopped sending.";
  s.lastReplyText = trimMissingReply(s.lastReplyText);
  std::string hint;
  ui::runSync([&] { hint = thr->textOf(stCaseSensitive); });
  thr->endReport.push_back({s.lastReplyText + "\n" + hint, kUnableCaption, MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
}

// The run's handle set up for batches: POSTs to download.php, nothing kept, nothing resumed.
void prepareBatchTransfer(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  thr->url = text::utf8ToAnsi(thr->settings.baseUrl) + "download.php";
  curl_easy_reset(s.transfer);
  prepareTransfer(s.transfer, thr, DecodeWriteCallback);
  curl_easy_setopt(s.transfer, CURLOPT_POST, 1L);
  curl_easy_setopt(s.transfer, CURLOPT_URL, thr->url.c_str());
  s.keepCompressed = false;
  s.requestedFrom = 0;
  s.replyLimit = {};
  s.batchRequest = true;
}

// Another attempt at the entries not yet complete after the wait; the one that was arriving
// starts again from its first byte. False after the failure was reported.
bool retryBatch(TDownloaderThread* thr, int failed) {
  DownloadSession& s = *thr->session;
  const File& e = thr->cursor.entry();
  if (s.receiving(e)) {
    thr->doneBytes = s.doneAtEntryStart;
    if (!s.restartEntry()) {
      reportBatchFailure(thr);
      return false;
    }
  }
  if (!thr->waitBeforeRetry(failed, e.path)) {
    reportBatchFailure(thr);
    return false;
  }
  thr->postStatus(stDownloading, e.path);
  return true;
}

bool batchRequests(TDownloaderThread* thr, std::vector<File>& list) {
  DownloadSession& s = *thr->session;
  CURL* transfer = s.transfer;
  size_t i = thr->cursor.index();
  const size_t count = list.size();
  prepareBatchTransfer(thr);
  std::string retriedPath;
  // Progress is an entry completed: entries are never asked twice once in place.
  RetryCount tries{0, 0, static_cast<int64_t>(i)};

  while (i < count) {
    const size_t last = batchEnd(list, i, s.limits.batch);
    const std::string body = batchBody(batchNames(list, i, last));
    curl_easy_setopt(transfer, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode rc = s.perform(thr, transfer);
    s.settleInBackground();  // the flush overlaps the next request
    const bool complete = thr->cursor.index() > last;
    if (complete && (rc == CURLE_OK || lostOnlyTheLine(s))) {
      i = last + 1;
      tries = RetryCount{0, 0, static_cast<int64_t>(i)};
      continue;
    }
    // A text in place of an entry's stream: the entries before it are complete, so the next batch
    // starts with that entry. It gets one more chance, and another only after a different entry
    // has needed one.
    if (s.failure == TransferFailure::NotBzip2 && !thr->cursor.atEnd() &&
        thr->cursor.entry().path != retriedPath) {
      retriedPath = thr->cursor.entry().path;
      i = thr->cursor.index();
      continue;
    }
    // A cut, stalled or damaged reply: the entries not yet complete are asked for again, the one
    // that was arriving from its first byte.
    const auto reached = static_cast<int64_t>(thr->cursor.index());
    const RetryStep step = decideRetry(tries, {s.attemptEnd(rc), reached}, s.limits);
    tries = step.count;
    if (step.verdict == RetryVerdict::AskAgain && !thr->cursor.atEnd()) {
      if (!retryBatch(thr, tries.failedInRow)) return false;
      i = thr->cursor.index();
      continue;
    }
    // Nothing the server sent explains the failure (the reply ended early or the line dropped
    // on every attempt): the report names the file that was arriving.
    if (s.failure == TransferFailure::None && s.lastReplyText.empty())
      s.lastReplyText = arrivingPath(thr);
    reportBatchFailure(thr);
    return false;
  }
  s.batchRequest = false;
  (void)settleStagedFiles(thr);
  // A damaged entry ("Hashes mismatch!") was reported as it arrived, a file that could not be
  // moved into place as it was settled; the run must not end as if everything were in place.
  thr->postStatus(thr->mismatches() > 0 ? stCouldNotUpdate : stDownloadComplete);
  return true;
}

}  // namespace

size_t batchEnd(const std::vector<File>& list, size_t first, const listformat::BatchCaps& caps) {
  const size_t lastEntry = list.size() - 1;
  uint32_t sum = 0;
  size_t names = 0;
  size_t nameBytes = 0;
  auto nameSize = [&](size_t k) { return list[k].path.size() + 4 + (k == first ? 0 : 1); };
  size_t i = first;
  while (true) {
    sum += static_cast<uint32_t>(static_cast<uint64_t>(list[i].size));
    ++names;
    nameBytes += nameSize(i);
    if (sum > static_cast<uint64_t>(batchSizeLimit) || i >= lastEntry) return i;
    // The first entry always goes, so a batch is never empty.
    if (names + 1 > caps.names || nameBytes + nameSize(i + 1) > caps.nameBytes) return i;
    ++i;
  }
}

std::vector<std::pair<size_t, size_t>> planBatches(const std::vector<File>& list, size_t first,
                                                   const listformat::BatchCaps& caps) {
  std::vector<std::pair<size_t, size_t>> batches;
  while (first < list.size()) {
    const size_t last = batchEnd(list, first, caps);
    batches.emplace_back(first, last);
    first = last + 1;
  }
  return batches;
}

std::string batchNames(const std::vector<File>& list, size_t first, size_t last) {
  std::string names;
  for (size_t i = first; i <= last; ++i) {
    if (i != first) names += '*';
    names += list[i].path + ".bz2";
  }
  return names;
}

std::string batchBody(const std::string& names) {
  return "files=" + escapeUrl(CompressText(names, 9, 0, 0));
}

std::string singleFileAddress(const std::string& baseUrl, const std::string& path) {
  const std::string encoded = escapeUrl(replaceAll(path, "\\", "/"));
  return replaceAll(baseUrl + encoded + ".bz2", "%2F", "/");
}

std::string trimMissingReply(const std::string& text) {
  std::u16string t = text::utf8To16(text);
  if (t.compare(0, 7, u"Missing") != 0) return text;
  if (t.size() < 13) return {};
  return text::utf16To8(t.substr(8, t.size() - 12));
}

std::string CompressText(const std::string& text, int blockSize100k, int verbosity,
                         int workFactor) {
  unsigned destLen =
      static_cast<unsigned>(std::trunc(static_cast<double>(text.size()) * 1.01 + 1)) + 600;
  std::string dest(destLen, '\0');
  const auto sourceLen = static_cast<unsigned>(text.size());
  const int rc = BZ2_bzBuffToBuffCompress(dest.data(), &destLen, const_cast<char*>(text.data()),
                                          sourceLen, blockSize100k, verbosity, workFactor);
  if (rc != BZ_OK)
    internalCheckFailed(
        "BZ2_bzBuffToBuffCompress(dest.c_str(), &destLen, source, sourceLen, blockSize100k, "
        "verbosity, workFactor) == BZ_OK",
        "Units\\DownloaderThread", __LINE__);
  dest.resize(destLen);
  return dest;
}

bool MakeFetchDirectories(const std::vector<File>& list) {
  std::set<std::string> folders;  // plain byte order: a folder sorts before the ones inside it
  for (const File& f : list) {
    for (size_t p = f.path.find('\\'); p != std::string::npos; p = f.path.find('\\', p + 1))
      folders.insert(f.path.substr(0, p));
  }
  for (const std::string& folder : folders) {
    if (fsx::directoryExists(folder)) continue;
    if (!fsx::createDirectory(folder)) {
      showMessage(folder, std::to_string(lastOsError()));
      return false;
    }
  }
  return true;
}

namespace {
bool fetchAll(TDownloaderThread* thr, std::vector<File>& list) {
  if (!MakeFetchDirectories(list)) return false;
  // Leftovers of a killed run go (kept copies of entries still to fetch stay for resuming), and
  // every temporary this fetch may create is journaled before it exists.
  thr->session->prepareTemporaries(list, [thr] { return thr->Terminated(); });
  if (list.empty()) {
    thr->postStatus(stUpToDate);
    return true;
  }
  // What an earlier run verified while its target was held goes into place without a download.
  std::erase_if(list, [thr](const File& e) {
    if (!thr->session->stageIfReady(e)) return false;
    thr->totalBytes -= e.size;
    return true;
  });
  const std::string& gameExe = thr->settings.gameExe;
  const size_t sep = gameExe.find_last_of("\\/");
  const std::string gameDir = fsx::joinPath(
      thr->launcherDir, sep == std::string::npos ? std::string() : gameExe.substr(0, sep + 1));
  if (!fsx::directoryExists(gameDir) && !fsx::createDirectories(gameDir))
    showMessage("Nie utworzono dla run_custom", "", MbIcon::Error);

  thr->setTaskbarState(TaskbarState::Normal);

  thr->cursor = FetchCursor(list);
  thr->doneBytes = 0;
  thr->pendingFields.setTotalPosition(0).setTotalMax(thr->totalBytes);
  thr->showFields();
  thr->sampleTick = perfCounter();

  while (!thr->cursor.atEnd() && thr->cursor.entry().size > thr->session->limits.largeFile)
    if (!singleRequest(thr)) return false;
  return batchRequests(thr, list);
}

// One box names every file that another program held: each stays verified beside its target,
// and the next run moves it into place without a download.
void reportHeldFiles(TDownloaderThread* thr) {
  const std::vector<RefusedFile>& held = thr->session->held();
  if (held.empty() || thr->Terminated()) return;
  std::string names;
  for (const RefusedFile& r : held) names += r.file.path + "\n";
  std::string inUse;
  ui::runSync([&] { inUse = thr->textOf(stFileInUse); });
  thr->endReport.push_back(
      {names + "\n" + inUse, std::to_string(held.front().error), MbIcon::Error});
}
}  // namespace

bool FetchFiles(TDownloaderThread* thr, std::vector<File>& list) {
  const bool fetched = fetchAll(thr, list);
  // A file verified before the run failed or stopped is the new file all the same.
  (void)settleStagedFiles(thr);
  reportHeldFiles(thr);
  return fetched;
}
