// A large entry by GET of its own: its compressed bytes are kept beside it, so a cut transfer goes
// on from the byte where it stopped, in the same run (Range) or the next; a kept copy is decoded
// again first, and what the parallel decoder gives up is decoded again outside the transfer.
#include "Units/LargeFileGet.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "Units/FetchFiles.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"

namespace {

std::string failureBoxText(const DownloadSession& s, const std::string& path) {
  if (s.http.failure == TransferFailure::TooLarge) return s.http.failureText;
  if (s.http.failure == TransferFailure::Stalled) return path + "\nThe server stopped sending.";
  return path;
}

bool failSingle(TDownloaderThread* thr, const std::string& path) {
  DownloadSession& s = *thr->session;
  s.discardEntry(true);
  if (s.http.failure == TransferFailure::Cancelled || thr->Terminated()) return false;
  reportDataFailure(thr);
  if (s.http.failure != TransferFailure::Local)
    thr->endReport.push_back({failureBoxText(s, path), kUnableCaption, MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
  return false;
}

// The entry starts over from its first byte: its temporary emptied, and its kept copy too unless
// keepCopy (the copy is to be decoded again).
bool startOver(TDownloaderThread* thr, DecodeSink& sink, bool keepCopy = false) {
  DownloadSession& s = *thr->session;
  sink.backToEntryStart();
  s.http.requestedFrom = 0;
  sink.dropParallel();
  return s.restartEntry(!keepCopy);
}

// Feeds e's kept bytes (keptBytes after the header) to the sink as if they had just arrived, a
// stop looked at between reads; false at a chunk that could not be read or was refused. fed: the
// bytes the sink took.
bool feedKeptCopy(TDownloaderThread* thr, DecodeSink& sink, const File& e, int64_t keptBytes,
                  int64_t& fed) {
  fed = 0;
  OsFile f;
  std::vector<char> buffer(65536);
  uint32_t got = 0;
  if (!KeptCopies::openAt(e.path, 0, f)) return false;
  while (fed < keptBytes && thr->cursor.on(e)) {
    if (thr->Terminated()) {
      thr->session->http.failure = TransferFailure::Cancelled;
      return false;
    }
    const auto want = static_cast<uint32_t>(std::min<int64_t>(buffer.size(), keptBytes - fed));
    if (!f.Read(buffer.data(), want, got) || got == 0) return false;
    if (!sink.takeKept(buffer.data(), got)) return false;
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
Replay replayKeptCopy(TDownloaderThread* thr, DecodeSink& sink, const File& e,
                      bool oneCore = false) {
  DownloadSession& s = *thr->session;
  int64_t keptBytes = 0;
  if (!s.kept.trusted(e, keptBytes) || keptBytes == 0) {
    if (!oneCore) return Replay::Resume;  // nothing kept: the whole file is asked for
    return startOver(thr, sink) ? Replay::StartOver : Replay::Failed;
  }
  for (;;) {
    sink.dropParallel(oneCore);
    s.http.failure = TransferFailure::None;
    int64_t fed = 0;
    // The parallel decoder hands out what it has and waits for the rest, as after a lost line.
    bool clean = feedKeptCopy(thr, sink, e, keptBytes, fed) && sink.finishParallel(true);
    if (!clean) sink.dropParallel();
    if (s.keptNotDecoded() && !oneCore) {
      oneCore = true;
      if (!startOver(thr, sink, true)) return Replay::Failed;
      continue;
    }
    if (s.http.failure == TransferFailure::Cancelled || s.http.failure == TransferFailure::Local)
      return Replay::Failed;
    // Every listed byte was kept and the stream still goes on: nothing the server can add ends it.
    if (clean && fed >= e.size && thr->cursor.on(e)) {
      sink.dropParallel();
      clean = false;
    }
    if (clean) {
      s.http.requestedFrom = fed;
      return Replay::Resume;
    }
    // A damaged copy: the entry starts over from the server.
    return startOver(thr, sink) ? Replay::StartOver : Replay::Failed;
  }
}

// The parallel decoder gave up e's stream and left its kept bytes (keptNotDecoded): they are
// decoded again on one core here, outside the transfer. LineLost with the bytes decoded (the rest
// comes by Range), or Damaged (the entry started over); nothing when stopped or the disk failed.
std::optional<AttemptResult> decodeKeptAgain(TDownloaderThread* thr, DecodeSink& sink,
                                             const File& e) {
  thr->session->http.showReported();
  if (!startOver(thr, sink, true)) return std::nullopt;
  switch (replayKeptCopy(thr, sink, e, true)) {
    case Replay::Resume:
      return AttemptResult{AttemptEnd::LineLost, thr->session->http.requestedFrom};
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
AfterDecoding decodeAfterAttempt(TDownloaderThread* thr, DecodeSink& sink, const File& e,
                                 AttemptResult& result) {
  DownloadSession& s = *thr->session;
  const TransferFailure failed = s.http.failure;
  const std::optional<AttemptResult> again = decodeKeptAgain(thr, sink, e);
  if (!again) return AfterDecoding::Failed;
  if (!thr->cursor.on(e)) return AfterDecoding::Finished;
  if (again->end == AttemptEnd::Damaged) {
    result = *again;  // started over already
    return AfterDecoding::Judge;
  }
  if (failed == TransferFailure::DecodeAgain) return AfterDecoding::AskAtOnce;
  s.http.failure = failed;  // the attempt's own end, from where its kept bytes end
  result.reached = again->reached;
  return AfterDecoding::Judge;
}

// One GET of the current entry, from requestedFrom on; false when no handle could be made.
bool getOnce(TDownloaderThread* thr, DecodeSink& sink, CURLcode& rc) {
  DownloadSession& s = *thr->session;
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  prepareFileTransfer(handle, thr, sink);
  curl_easy_setopt(handle, CURLOPT_URL, thr->url.c_str());
  // Only the bytes not yet decoded: the decoder goes on where the last reply stopped.
  const std::string range = std::to_string(s.http.requestedFrom) + "-";
  if (s.http.requestedFrom > 0) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  rc = performFileTransfer(thr, sink, handle);
  // A reply without a body never reached the sink: its status is judged here (a 416 has none).
  long status = 0;
  if (rc == CURLE_OK && !s.http.replyJudged() && s.http.failure == TransferFailure::None &&
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 200 &&
      status != 206) {
    s.http.failWithStatus(status);
  }
  curl_easy_cleanup(handle);
  return true;
}

// The server would not serve the rest from where the kept bytes end: 416 (the range is past
// the server's copy) or a part that starts elsewhere (a stale cache).
bool rangeRefused(const DownloadSession& s) {
  return s.http.requestedFrom > 0 && s.http.failure == TransferFailure::BadStatus &&
         (s.http.replyStatus() == 416 || s.http.replyStatus() == 206);
}

// One attempt at e by GET. Asked again at once, without counting, when the server refused the
// range (the whole file is asked for, once) or when the transfer stopped only for its kept bytes
// to be decoded again.
AttemptResult getAttempt(TDownloaderThread* thr, DecodeSink& sink, const File& e,
                         bool& wholeAsked) {
  DownloadSession& s = *thr->session;
  for (;;) {
    CURLcode rc = CURLE_OK;
    if (!getOnce(thr, sink, rc)) {
      thr->endReport.push_back({e.path, kUnableCaption, MbIcon::Error});
      s.http.failure = TransferFailure::Local;
      return {AttemptEnd::Local, 0};
    }
    // The stream ended and was judged: a connection lost after that is no failure; anything the
    // server sent past it is.
    if (!thr->cursor.on(e))
      return {rc == CURLE_OK || s.http.lostOnlyTheLine() ? AttemptEnd::Done : AttemptEnd::Refused,
              0};
    if (rangeRefused(s) && !wholeAsked) {
      wholeAsked = true;
      if (!startOver(thr, sink)) return {AttemptEnd::Local, 0};
      continue;
    }
    // A damaged stream starts over: nothing of it stays.
    AttemptResult result{
        s.http.attemptEnd(rc),
        s.receiving(e) && s.http.failure != TransferFailure::DataError ? sink.streamReceived() : 0};
    if (!s.keptNotDecoded() || s.http.failure == TransferFailure::Cancelled) return result;
    switch (decodeAfterAttempt(thr, sink, e, result)) {
      case AfterDecoding::Failed:
        return {s.http.failure == TransferFailure::Cancelled ? AttemptEnd::Cancelled
                                                             : AttemptEnd::Local,
                0};
      case AfterDecoding::Finished:
        return {AttemptEnd::Done, 0};
      case AfterDecoding::AskAtOnce:
        continue;
      case AfterDecoding::Judge:
        break;
    }
    return result;
  }
}

// The next GET of e after the attempt that ended last: from the first byte when its stream was
// damaged, otherwise from the byte it reached. False when the entry could not start over.
bool readyNextGet(TDownloaderThread* thr, DecodeSink& sink, const File& e,
                  const AttemptResult& last) {
  DownloadSession& s = *thr->session;
  if (s.http.failure == TransferFailure::DataError) {
    if (!startOver(thr, sink)) return false;
  } else {
    s.http.requestedFrom = last.reached;
  }
  thr->postStatus(stDownloading, e.path);
  return true;
}

}  // namespace

void reportDataFailure(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  if (s.http.failure == TransferFailure::DataError)
    thr->endReport.push_back({s.http.failureText, s.http.failureCaption, MbIcon::None});
}

bool fetchLargeFile(TDownloaderThread* thr, DecodeSink& sink) {
  DownloadSession& s = *thr->session;
  const File& e = thr->cursor.entry();
  s.keepCompressed = true;
  s.http.requestedFrom = 0;
  s.http.batchRequest = false;
  s.http.replyLimit = {e.path, e.size};
  const bool replayed = replayKeptCopy(thr, sink, e) != Replay::Failed;
  s.http.showReported();
  if (!replayed) return failSingle(thr, e.path);
  thr->url = text::utf8ToAnsi(singleFileAddress(thr->settings.baseUrl, e.path));
  thr->waitingFor(e.path);
  bool wholeAsked = false;  // a refused range is answered by asking for the whole file, once
  AttemptResult last;
  const bool arrived = thr->withRetries(
      e.path, [&] { return last = getAttempt(thr, sink, e, wholeAsked); },
      [&] { return readyNextGet(thr, sink, e, last); });
  if (!arrived) return failSingle(thr, e.path);
  s.keepCompressed = false;
  s.http.replyLimit = {};
  s.settleInBackground();
  return true;
}
