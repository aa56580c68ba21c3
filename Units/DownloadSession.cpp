// The run's transfer state: the journal of temporaries, the entry being received and its kept
// copy, the staged files, and the transfers themselves (the sink is in DecodeSink.cpp).
#include "Units/DownloadSession.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "Units/DownloaderThread.h"
#include "Units/RunLog.h"
#include "framework/application.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"
#include "listformat/ListFormat.h"

// --- the journal ---

namespace {
// Only the launcher's own work files inside the game folder, whatever else the journal may say:
// a temporary or kept copy of a name the list could hold (some list, whatever its game).
bool isJournalledTemporary(const std::string& name) {
  for (std::string_view suffix : {kPartialSuffix, kKeptSuffix, kRebuildProgressSuffix}) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return listformat::isSafeListPath(
          std::string_view(name).substr(0, name.size() - suffix.size()), listformat::WorkNames());
  }
  return false;
}
}  // namespace

std::vector<std::string> TempJournal::read() const {
  std::string bytes;
  std::vector<std::string> names;
  if (!fsx::readWholeFile(path_, bytes)) return names;
  size_t start = 0;
  for (size_t nl = bytes.find('\n'); nl != std::string::npos; nl = bytes.find('\n', start)) {
    if (nl > start) names.push_back(bytes.substr(start, nl - start));
    start = nl + 1;
  }
  return names;
}

void TempJournal::add(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string bytes;
  for (const std::string& n : names) bytes += n + "\n";
  OsFile f;
  uint32_t written = 0;
  // Without a journal the temporaries are still removed by this run; only a killed run's
  // leftovers would stay. Not a reason to refuse the update.
  if (f.OpenAppend(path_, ShareRead))
    (void)f.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
}

void TempJournal::rewrite(const std::vector<std::string>& names) {
  if (names.empty()) {
    fsx::removeFile(path_);
    return;
  }
  std::string bytes;
  for (const std::string& n : names) bytes += n + "\n";
  unsigned long error = 0;
  (void)replaceFileContents(path_, bytes, error);
}

// --- the session ---

DownloadSession::DownloadSession(const TransferLimits& limits, DiskSteps& disk,
                                 HttpTransfer::StopCheck stopped, HttpTransfer::ShowBox showBox)
    : limits(limits),
      http(limits, std::move(stopped), std::move(showBox)),
      staged_(disk, limits.inUseWaitMs) {}

DownloadSession::~DownloadSession() { finish(); }

bool DownloadSession::openEntry(const File& e, const std::string& targetPath, bool firstOfPhase) {
  keptNotDecoded_ = false;
  if (const unsigned long error = output.open(e, targetPath, firstOfPhase)) {
    // The first entry's box names the file and bears the error icon; later ones keep the plain
    // box of the list's other file errors.
    if (firstOfPhase)
      http.report({targetPath, std::to_string(error), MbIcon::Error});
    else
      http.report({e.path, std::to_string(error), MbIcon::None});
    http.failure = TransferFailure::Local;
    return false;
  }
  stream.start();
  // Only the large entries, each fetched by a GET of its own, are kept for resuming.
  if (keepCompressed && e.size > limits.largeFile && !kept.isOpen()) {
    int64_t bytes = 0;
    const bool resume = kept.trusted(e, bytes);
    (void)kept.open(e, !resume);
  }
  return true;
}

bool DownloadSession::restartEntry(bool emptyKept) {
  (void)output.writer().drain();
  if (!output.isOpen()) return false;
  if (const unsigned long error = output.restart()) {
    http.report({output.target(), std::to_string(error), MbIcon::Error});
    http.failure = TransferFailure::Local;
    return false;
  }
  keptNotDecoded_ = false;
  stream.restart();
  if (emptyKept && kept.isOpen()) {
    kept.close();
    (void)kept.open(output.entry(), true);
  }
  return true;
}

void DownloadSession::stageEntry() {
  kept.close();
  staged_.add(output.close());
}

void DownloadSession::logSettled(const SettleResult& result) const {
  if (!log_) return;
  for (const StagedFile& f : result.placed) log_->placed(f.path);
  for (const RefusedFile& r : result.refused) log_->notPlaced(r.file.path, r.why, r.error);
}

SettleResult DownloadSession::settleStaged() {
  SettleResult result = staged_.settle();
  logSettled(result);
  for (const StagedFile& f : result.placed) {
    kept.drop(f.path);
    heldOnDisk_.erase(f.temp);
  }
  for (const RefusedFile& r : result.refused) {
    kept.drop(r.file.path);
    if (!r.tempKept()) continue;
    heldOnDisk_.insert(r.file.temp);
    held_.push_back(r);
  }
  movesOnDisk_ = movesOnDisk_ && result.movesOnDisk;
  return result;
}

bool DownloadSession::stageIfReady(const File& e) {
  const std::string temp = partialPathOf(e.path);
  if (!ready_.count(temp)) return false;
  ready_.erase(temp);
  staged_.add({temp, e.path, e.path});
  return true;
}

void DownloadSession::discardEntry(bool keepForResume) {
  const bool wasOpen = output.isOpen();
  output.discard();
  if (wasOpen) {
    kept.close();
    if (!keepForResume) kept.drop(output.entry().path);
  }
  keptNotDecoded_ = false;
}

void DownloadSession::finish() {
  discardEntry(true);
  // Verified files the run did not get to place (it raised on the way) are still the new files.
  (void)settleStaged();
  // Verified temporaries of an earlier run that this one did not take (it stopped first) stay
  // for the next.
  heldOnDisk_.insert(ready_.begin(), ready_.end());
  ready_.clear();
  kept.close();
  std::vector<std::string> names;
  if (journalTaken_) {
    for (const std::set<std::string>* onDisk : std::initializer_list<const std::set<std::string>*>{
             &kept.onDisk(), &heldOnDisk_, &progress_})
      for (const std::string& n : *onDisk)
        if (fsx::fileExists(n)) names.push_back(n);
  } else {
    // A run that stopped before it sorted the journal out leaves what is still there to the next
    // one (the leftovers of a killed run, verified temporaries): only what is gone goes.
    for (const std::string& n : journal.read())
      if (fsx::fileExists(n)) names.push_back(n);
  }
  journal.rewrite(names);  // no names: the journal goes
}

namespace {
// A temporary holds the first bytes of its file's new edition as far as it got (blocks are
// written in order); of two such, the longer is kept as the progress.
void keepLonger(const std::string& temp, const std::string& progress) {
  int64_t tempBytes = 0, progressBytes = 0;
  if (!fsx::fileSize(temp, tempBytes)) return;
  if (fsx::fileSize(progress, progressBytes) && progressBytes >= tempBytes) {
    fsx::removeFile(temp);
    return;
  }
  if (!fsx::replaceFile(temp, progress)) fsx::removeFile(temp);
}

// Whether the file at temp holds e's content: its decoded size (when listed) and its digest.
bool holdsContentOf(const std::string& temp, const File& e, const std::function<bool()>& stopped,
                    std::optional<MessageRecord>& unreadable) {
  int64_t size = 0;
  if (!fsx::fileSize(temp, size) || (e.unpackedSize >= 0 && size != e.unpackedSize)) return false;
  std::array<uint8_t, 16> md{};
  return FileDigest(temp, md, stopped, &unreadable) && md == e.hash;
}
}  // namespace

void DownloadSession::prepareTemporaries(const std::vector<File>& list,
                                         const std::function<bool()>& stopped) {
  std::set<std::string> resumable;
  ready_.clear();
  journalTaken_ = true;
  const std::vector<std::string> journaled = journal.read();
  const std::set<std::string> leftovers(journaled.begin(), journaled.end());
  for (const File& e : list) {
    int64_t bytes = 0;
    if (e.size > limits.largeFile && kept.trusted(e, bytes)) resumable.insert(keptPathOf(e.path));
    const std::string temp = partialPathOf(e.path);
    std::optional<MessageRecord> unreadable;
    if (!e.path.empty() && leftovers.count(temp) && holdsContentOf(temp, e, stopped, unreadable))
      ready_.insert(temp);
    if (unreadable) http.report(std::move(*unreadable));
  }
  progress_.clear();
  for (const File& e : list) {
    if (!e.chunkIndex || e.path.empty()) continue;
    const std::string temp = partialPathOf(e.path), progress = rebuildProgressPathOf(e.path);
    const bool unfinished = leftovers.count(temp) && !ready_.count(temp);
    if (unfinished) keepLonger(temp, progress);
    if ((unfinished || leftovers.count(progress)) && fsx::fileExists(progress))
      progress_.insert(progress);
  }
  for (const std::string& name : journaled) {
    if (resumable.count(name) || ready_.count(name) || progress_.count(name) ||
        !isJournalledTemporary(name))
      continue;
    if (name.ends_with(kKeptSuffix))
      KeptCopies::removeLeftover(name);
    else
      fsx::removeFile(name);
  }
  http.showReported();
  kept.adopt(resumable);
  std::vector<std::string> names(resumable.begin(), resumable.end());
  for (const File& e : list) {
    if (e.path.empty()) continue;
    names.push_back(partialPathOf(e.path));
    // The launcher's own file goes beside it first (".new"), when it opens a phase.
    if (isRunningLauncher(e.path)) names.push_back(partialPathOf(e.path + ".new"));
    if (e.size > limits.largeFile && !resumable.count(keptPathOf(e.path)))
      names.push_back(keptPathOf(e.path));
    if (e.chunkIndex) names.push_back(rebuildProgressPathOf(e.path));
  }
  journal.rewrite(names);
}

std::string DownloadSession::rebuildProgressOf(const File& e) const {
  const std::string progress = rebuildProgressPathOf(e.path);
  return progress_.count(progress) ? progress : std::string();
}

void DownloadSession::keepRebuildProgress() {
  if (!output.isOpen()) return;
  (void)output.writer().drain();
  const StagedFile unfinished = output.close();
  const std::string progress = rebuildProgressPathOf(unfinished.path);
  keepLonger(unfinished.temp, progress);
  if (fsx::fileExists(progress)) progress_.insert(progress);
}

void DownloadSession::dropRebuildProgress(const File& e) {
  const std::string progress = rebuildProgressPathOf(e.path);
  if (progress_.erase(progress)) fsx::removeFile(progress);
}
