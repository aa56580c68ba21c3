// Bringing the download list onto the disk: large entries one GET each, the rest in batched POSTs
// to download.php whose replies carry the entries' bzip2 streams back to back.
#include "Units/FetchFiles.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "Units/ChunkRebuild.h"
#include "Units/DownloaderThread.h"
#include "Units/LargeFileGet.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"

namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// The entry whose stream was arriving when a batch failed (none past the last one).
std::string arrivingPath(const TDownloaderThread* thr) {
  return thr->cursor.atEnd() ? std::string() : thr->cursor.entry().path;
}

void reportBatchFailure(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  const bool cancelled = s.http.failure == TransferFailure::Cancelled || thr->Terminated();
  s.discardEntry(false);
  if (cancelled) return;
  reportDataFailure(thr);
  if (s.http.failure == TransferFailure::Stalled && s.http.lastReplyText.empty())
    s.http.lastReplyText = arrivingPath(thr) + "\nThe server stopped sending.";
  s.http.lastReplyText = trimMissingReply(s.http.lastReplyText);
  std::string hint;
  ui::runSync([&] { hint = thr->textOf(stCaseSensitive); });
  thr->endReport.push_back({s.http.lastReplyText + "\n" + hint, kUnableCaption, MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
}

// The run's handle set up for batches: POSTs to download.php, nothing kept, nothing resumed.
void prepareBatchTransfer(TDownloaderThread* thr, DecodeSink& sink) {
  DownloadSession& s = *thr->session;
  thr->url = text::utf8ToAnsi(thr->settings.baseUrl) + "download.php";
  curl_easy_reset(s.http.handle);
  prepareFileTransfer(s.http.handle, thr, sink);
  curl_easy_setopt(s.http.handle, CURLOPT_POST, 1L);
  curl_easy_setopt(s.http.handle, CURLOPT_URL, thr->url.c_str());
  s.keepCompressed = false;
  s.http.requestedFrom = 0;
  s.http.replyLimit = {};
  s.http.batchRequest = true;
}

// One batch request from the cursor on: Done once every entry it names has arrived; otherwise how
// it ended, reaching the entries completed since first. A text in place of an entry's stream (the
// entries before it are complete) is asked for again at once from that entry, uncounted: once,
// and again only after a different entry has needed it.
AttemptResult batchAttempt(TDownloaderThread* thr, DecodeSink& sink, const std::vector<File>& list,
                           size_t first, std::string& retriedPath) {
  DownloadSession& s = *thr->session;
  for (;;) {
    const size_t from = thr->cursor.index();
    const size_t last = batchEnd(list, from, s.limits.batch);
    const std::string body = batchBody(batchNames(list, from, last));
    curl_easy_setopt(s.http.handle, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode rc = performFileTransfer(thr, sink, s.http.handle);
    s.settleInBackground();  // the flush overlaps the next request
    if (thr->cursor.index() > last && (rc == CURLE_OK || s.http.lostOnlyTheLine()))
      return {AttemptEnd::Done, 0};
    // Past the last stream nothing is asked again: what failed there is the server's doing.
    if (thr->cursor.atEnd()) return {AttemptEnd::Refused, 0};
    if (s.http.failure == TransferFailure::NotBzip2 && thr->cursor.entry().path != retriedPath) {
      retriedPath = thr->cursor.entry().path;
      continue;
    }
    return {s.http.attemptEnd(rc), static_cast<int64_t>(thr->cursor.index() - first)};
  }
}

// The next batch request after a cut, stalled or damaged reply: the entries not yet complete are
// asked for again, the one that was arriving from its first byte. False when it cannot start over.
bool readyNextBatch(TDownloaderThread* thr, DecodeSink& sink) {
  DownloadSession& s = *thr->session;
  if (thr->cursor.atEnd()) return false;
  const File& e = thr->cursor.entry();
  if (s.receiving(e)) {
    sink.backToEntryStart();
    if (!s.restartEntry()) return false;
  }
  thr->postStatus(stDownloading, e.path);
  return true;
}

// The fetch's end: its verified files moved into place, then the final status.
void placeFetched(TDownloaderThread* thr) {
  thr->setTaskbarState(TaskbarState::Busy);
  thr->postStatus(stPlacingFiles);
  (void)settleStagedFiles(thr);
  // A damaged entry ("Hashes mismatch!") was reported as it arrived, a file that could not be
  // moved into place as it was settled; the run must not end as if everything were in place.
  thr->postStatus(thr->mismatches() > 0 ? stCouldNotUpdate : stDownloadComplete);
}

bool batchRequests(TDownloaderThread* thr, DecodeSink& sink, const std::vector<File>& list) {
  DownloadSession& s = *thr->session;
  prepareBatchTransfer(thr, sink);
  std::string retriedPath;
  // Each batch is one object for the retry rule, and its progress an entry completed: entries are
  // never asked twice once in place.
  while (!thr->cursor.atEnd()) {
    const size_t first = thr->cursor.index();
    thr->waitingFor(thr->cursor.entry().path);
    const bool arrived =
        thr->withRetries([thr] { return arrivingPath(thr); },
                         [&] { return batchAttempt(thr, sink, list, first, retriedPath); },
                         [&] { return readyNextBatch(thr, sink); });
    if (arrived) continue;
    // Nothing the server sent explains the failure (the reply ended early or the line dropped
    // on every attempt): the report names the file that was arriving.
    if (s.http.failure == TransferFailure::None && s.http.lastReplyText.empty())
      s.http.lastReplyText = arrivingPath(thr);
    reportBatchFailure(thr);
    return false;
  }
  s.http.batchRequest = false;
  placeFetched(thr);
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

std::optional<MessageRecord> MakeFetchDirectories(const std::vector<File>& list) {
  std::set<std::string> folders;  // plain byte order: a folder sorts before the ones inside it
  for (const File& f : list) {
    for (size_t p = f.path.find('\\'); p != std::string::npos; p = f.path.find('\\', p + 1))
      folders.insert(f.path.substr(0, p));
  }
  for (const std::string& folder : folders) {
    if (fsx::directoryExists(folder)) continue;
    if (!fsx::createDirectory(folder)) return MessageRecord{folder, std::to_string(lastOsError())};
  }
  return std::nullopt;
}

namespace {
bool fetchAll(TDownloaderThread* thr, std::vector<File>& list) {
  if (const std::optional<MessageRecord> problem = MakeFetchDirectories(list)) {
    thr->showBox(*problem);
    return false;
  }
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
    thr->showBox({"Nie utworzono dla run_custom", "", MbIcon::Error});

  thr->setTaskbarState(TaskbarState::Normal);
  // Old editions on the disk and the store's chunks first: what they rebuild needs no copy.
  thr->sampleTick = perfCounter();
  if (!rebuildFromChunks(thr, list)) return false;
  if (list.empty()) {
    placeFetched(thr);
    return true;
  }

  thr->cursor = FetchCursor(list);
  DecodeSink sink(*thr->session, thr->cursor, *thr);
  thr->doneBytes = 0;
  thr->pendingFields.setTotalPosition(0).setTotalMax(thr->totalBytes);
  thr->showFields();
  thr->sampleTick = perfCounter();

  while (!thr->cursor.atEnd() && thr->cursor.entry().size > thr->session->limits.largeFile)
    if (!fetchLargeFile(thr, sink)) return false;
  return batchRequests(thr, sink, list);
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

bool settleStagedFiles(TDownloaderThread* thr) {
  thr->session->http.showReported();  // what the sink found before, as the player saw it come
  const SettleResult settled = thr->session->settleStaged();
  for (const RefusedFile& r : settled.refused) {
    thr->notInstalled.push_back(r.file.path);
    if (r.tempKept()) continue;  // held: one box names them all when the fetch ends
    std::string why;
    if (r.why == fsx::ReplaceRefusal::Denied)
      why = "Access denied: this account may not replace the file (check its permissions).";
    else
      ui::runSync([&] { why = thr->textOf(stFileInUse); });
    thr->showBox({r.file.path + "\n\n" + why, std::to_string(r.error), MbIcon::Error});
  }
  return settled.refused.empty();
}
