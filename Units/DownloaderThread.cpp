// The update run: fetch the list, read it, update the launcher, verify, fetch, record the stamp.
#include "Units/DownloaderThread.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "Units/AcceptedLists.h"
#include "Units/KeptCopies.h"
#include "Units/RoomOnDisk.h"
#include "Units/StatusTexts.h"
#include "Units/SystemProxy.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "listformat/ListFormat.h"

namespace {

size_t signatureData(TDownloaderThread* thr, char* data, size_t n) {
  return thr->session->http.keepInMemory(*thr->signatureStream, data, n, signatureSizeLimit) ? n
                                                                                             : 0;
}

size_t onSignatureData(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  return guardedCallback(thr->session->http, size_t{0},
                         [&] { return signatureData(thr, data, size * count); });
}

// A record that cannot be read holds nothing: it must not keep the player from updating.
AcceptedSequences readAcceptedSequences(const std::string& path) {
  std::string text;
  (void)fsx::readWholeFile(path, text);
  return AcceptedSequences::fromText(text);
}

void releaseTransfer(DownloadSession& session) {
  if (session.http.handle) {
    curl_easy_cleanup(session.http.handle);
    session.http.handle = nullptr;
  }
}

}  // namespace

std::optional<MessageRecord> baseAddressProblem(const std::string& baseUrl) {
  if (!baseUrl.empty() && baseUrl.back() == '/') return std::nullopt;
  return MessageRecord{"Address is not ending with \"/\"! (Did you use Quillory?)", "Error",
                       MbIcon::Error};
}

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                                     TaskbarList** taskbar, double* storedTimestamp)
    : TThread(true),
      settings(settings),
      taskbar(taskbar),
      storedTimestamp(storedTimestamp),
      log(this->settings.log, "run"),
      launcherDir(fsx::exeDir()) {
  ORV_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, "Units\\DownloaderThread");
  tickFrequency = perfFrequency();
  session = std::make_unique<DownloadSession>(
      this->settings.limits, *this->settings.disk, [this] { return Terminated(); },
      [this](const MessageRecord& box) { showBox(box); });
  session->http.holdBy(this->settings.control, [this](bool paused) { showPause(paused); });
  session->logTo(&log);
  if (!createSuspended) Start();
}

TDownloaderThread::~TDownloaderThread() {
  TerminateAndWait();
  session.reset();
  curl_global_cleanup();
}

void TDownloaderThread::Execute() {
  // On an error the run ends where it struck: the buttons stay disabled and the stamp is left as
  // it was. Only the transfer handle is released, so the next run does not inherit it.
  RunEnd outcome;
  try {
    outcome = run();
  } catch (const std::exception& e) {
    session->finish();
    releaseTransfer(*session);
    outcome = {RunOutcome::Failed, std::move(endReport), e.what()};
  } catch (...) {
    session->finish();
    releaseTransfer(*session);
    outcome = {RunOutcome::Failed, std::move(endReport), ""};
  }
  result = std::move(outcome);
  logEnd(result);
  // A run asked to stop belongs to a window that is going: nothing more is shown.
  if (result.outcome != RunOutcome::Stopped)
    Synchronize([this] { settings.view->runEnded(result); });
}

void TDownloaderThread::logEnd(const RunEnd& end) {
  for (const MessageRecord& box : end.report) log.box(box);
  log.ended(end.outcome, end.error);
}

RunEnd TDownloaderThread::ended(RunOutcome outcome) { return {outcome, std::move(endReport), ""}; }

// One request for a small object held in memory (the list, its signature): the object arrived
// only with a 200 reply taken whole; reached counts what this attempt brought.
AttemptResult TDownloaderThread::fetchIntoMemory(curl_write_callback write, TMemoryStream& into,
                                                 curl_write_callback header, void* writeData) {
  CURL* transfer = session->http.handle;
  into.Clear();
  prepareTransfer(transfer, this, write);
  if (writeData) curl_easy_setopt(transfer, CURLOPT_WRITEDATA, writeData);
  curl_easy_setopt(transfer, CURLOPT_URL, url.c_str());
  if (header) {
    curl_easy_setopt(transfer, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(transfer, CURLOPT_HEADERDATA, this);
  }
  const CURLcode rc = session->http.perform(transfer);
  long status = 0;
  (void)curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_reset(transfer);
  // An empty reply never reaches the write function: its status is judged here.
  if (rc == CURLE_OK && status != 200 && session->http.failure == TransferFailure::None) {
    session->http.failWithStatus(status);
  }
  const AttemptEnd end = rc == CURLE_OK && session->http.failure == TransferFailure::None
                             ? AttemptEnd::Done
                             : session->http.attemptEnd(rc == CURLE_OK ? CURLE_WRITE_ERROR : rc);
  return {end, into.Size()};
}

bool TDownloaderThread::withRetries(const std::function<std::string()>& what,
                                    const std::function<AttemptResult()>& attempt,
                                    const std::function<bool()>& beforeNext) {
  RetryCount count;
  for (;;) {
    const AttemptResult tried = attempt();
    const RetryStep step = decideRetry(count, tried, session->limits);
    count = step.count;
    if (step.verdict == RetryVerdict::Finished) return true;
    if (step.verdict == RetryVerdict::GiveUp) {
      // A stop is no giving up: the run's end says it.
      if (tried.end != AttemptEnd::Cancelled) log.gaveUp(what(), count.attempts, tried.end);
      return false;
    }
    log.retrying(what(), count.failedInRow, tried.end,
                 retryDelayMs(count.failedInRow, session->limits.firstRetryDelayMs));
    if (!waitBeforeRetry(count.failedInRow, what())) return false;
    if (beforeNext && !beforeNext()) return false;
  }
}

bool TDownloaderThread::withRetries(const std::string& what,
                                    const std::function<AttemptResult()>& attempt,
                                    const std::function<bool()>& beforeNext) {
  return withRetries([&what] { return what; }, attempt, beforeNext);
}

bool TDownloaderThread::fetchList() {
  const bool listArrived = withRetries(
      "files.xml", [&] { return fetchIntoMemory(onListData, *listStream, onHeader); },
      [&] {
        postStatus(stDownloadingList);
        return true;
      });
  if (!listArrived) {
    listStream->Clear();  // what arrived of a reply that failed is no list
    return false;
  }
  if (!settings.publicKey.empty()) {
    // Same handle, so the list's connection is reused. Anything but a whole 200 reply leaves the
    // signature empty, and the list is refused.
    url = text::utf8ToAnsi(settings.baseUrl + "files.xml.sig");
    if (!withRetries("files.xml.sig",
                     [&] { return fetchIntoMemory(onSignatureData, *signatureStream); }))
      signatureStream->Clear();
  }
  return true;
}

bool TDownloaderThread::waitBeforeRetry(int failedInRow, const std::string& what) {
  if (Terminated()) return false;
  postStatus(stReconnecting, what);
  const long delay = retryDelayMs(failedInRow, session->limits.firstRetryDelayMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  // Close must not wait for the delay: the stop flag is looked at every few milliseconds.
  while (std::chrono::steady_clock::now() < until) {
    if (Terminated()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !Terminated();
}

bool TDownloaderThread::fetchChangedFiles(std::vector<File>& list) {
  return FetchFiles(this, list);
}

std::string TDownloaderThread::dataFilePath() const {
  return listformat::storedStampPath(launcherDir, settings.gameExe);
}

void TDownloaderThread::writeStoredStamp(double stamp) {
  const uint64_t bits = std::bit_cast<uint64_t>(stamp);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  replaceRecord(dataFilePath(), bytes);
}

void TDownloaderThread::replaceRecord(const std::string& path, const std::string& bytes) {
  unsigned long error = 0;
  if (!settings.disk->replaceContents(path, bytes, error)) {
    throw Exception("Cannot create file \"" + path + "\". Error " + std::to_string(error));
  }
}

RunEnd TDownloaderThread::endedInFinalState(RunOutcome outcome) {
  finalState();
  return ended(outcome);
}

bool TDownloaderThread::downloadList() {
  session->http.handle = curl_easy_init();
  if (!session->http.handle) return false;
  showLabels(true);
  buttonsEnabled = false;
  showButtons();
  postStatus(stDownloadingList);
  log.runStarted(settings.baseUrl, settings.fullCheck);
  url = text::utf8ToAnsi(settings.baseUrl + "files.xml");
  session->http.useProxy(systemProxyFor(settings.baseUrl + "files.xml"));
  listStream = std::make_unique<TMemoryStream>();
  signatureStream = std::make_unique<TMemoryStream>();
  return fetchList();
}

std::optional<RunOutcome> TDownloaderThread::readTrustedList(FileSet& set, File& self) {
  if (auto refusal = listSignatureProblem(*this)) {
    log.listRefused(refusal->text);
    endReport.push_back(std::move(*refusal));
    postStatus(stCouldNotUpdate);
    return RunOutcome::ListNotTrusted;
  }
  listStream->SetPosition(0);
  MessageRecord unreadable;
  ListHead head;
  if (!readFileList(*listStream, set, self, unreadable, &head)) {
    log.listRefused(unreadable.text);
    endReport.push_back(std::move(unreadable));
    return RunOutcome::ListRefused;
  }
  if (auto unsafe = listPathProblem(set, self, settings.gameExe)) {
    log.listRefused(unsafe->text);
    endReport.push_back(std::move(*unsafe));
    return RunOutcome::ListRefused;
  }
  log.listArrived(listStream->Size(), head.edition,
                  settings.publicKey.empty() ? "none (no operator key)" : "valid");
  Synchronize([&] { settings.view->listRead(head.edition); });
  return checkListEdition(head);
}

std::optional<RunOutcome> TDownloaderThread::checkListEdition(const ListHead& head) {
  if (settings.publicKey.empty()) return std::nullopt;
  if (!head.problem.empty()) {
    endReport.push_back({head.problem, "Error in XML file!", MbIcon::Error});
    return RunOutcome::ListRefused;
  }
  const std::string recordPath = listformat::storedSequencePath(launcherDir, settings.gameExe);
  AcceptedSequences accepted = readAcceptedSequences(recordPath);
  const std::optional<uint64_t> kept = accepted.of(settings.baseUrl);
  const int64_t now = secondsSince1970();
  switch (judgeEdition(head.edition, kept, now)) {
    case EditionVerdict::Older:
      return refuse(RunOutcome::ListNotTrusted, stListOutdated, stListOutdatedBox,
                    std::to_string(head.edition.sequenceOrZero()), std::to_string(*kept));
    case EditionVerdict::Expired:
      return refuse(RunOutcome::ListNotTrusted, stListExpired, stListExpiredBox,
                    listformat::utcText(*head.edition.expires), listformat::utcText(now));
    case EditionVerdict::Accepted:
      break;
  }
  if (head.edition.sequence && accepted.raise(settings.baseUrl, *head.edition.sequence))
    writeAcceptedSequences(recordPath, accepted);
  return std::nullopt;
}

// The record lies beside the game executable, whose folder a first install has not made yet (the
// fetch would make it); one that cannot be made shows as the record that cannot be written.
void TDownloaderThread::writeAcceptedSequences(const std::string& path,
                                               const AcceptedSequences& accepted) {
  const size_t folderEnd = path.find_last_of("\\/");
  if (folderEnd != std::string::npos) (void)fsx::createDirectories(path.substr(0, folderEnd));
  replaceRecord(path, accepted.text());
}

RunOutcome TDownloaderThread::refuse(RunOutcome outcome, int status, int box,
                                     const std::string& first, const std::string& second) {
  MessageRecord refusal{"", "", MbIcon::Error};
  Synchronize([&] {
    refusal.text = fillIn(textOf(box), {first, second});
    refusal.caption = textOf(stUpdateFailed);
  });
  endReport.push_back(std::move(refusal));
  postStatus(status);
  return outcome;
}

std::optional<RunOutcome> TDownloaderThread::checkRoom(const std::vector<File>& list) {
  int64_t free = 0;
  // Where the system cannot tell, the fetch goes on: a full disk still fails it safely.
  if (list.empty() || !settings.disk->freeBytes(launcherDir.empty() ? "." : launcherDir, free))
    return std::nullopt;
  KeptCopies kept;
  const int64_t needed = roomNeeded(fetchSteps(list, settings.limits, [&kept](const File& e) {
    EntryOnDisk disk;
    (void)fsx::fileSize(e.path, disk.present);
    (void)kept.trusted(e, disk.kept);
    return disk;
  }));
  if (needed <= free) return std::nullopt;
  return refuse(RunOutcome::NoRoom, stNoRoom, stNoRoomBox, formatSize(needed), formatSize(free));
}

std::optional<RunOutcome> TDownloaderThread::updateLauncher(const File& self) {
  if (self.path.empty()) return std::nullopt;
  if (settings.selfUpdate == SelfUpdatePolicy::CheckOnly) return checkLauncher(self);
  if (!selfUpdateAllowed(settings)) return std::nullopt;
  switch (SelfUpdate(this, self)) {
    case SelfUpdateResult::Started:
      // The new launcher is on its way; this one is to close with its buttons disabled.
      return RunOutcome::SelfUpdateStarted;
    case SelfUpdateResult::Failed:
      finalState();
      return Terminated() ? RunOutcome::Stopped : RunOutcome::SelfUpdateFailed;
    case SelfUpdateResult::UpToDate:
      break;
  }
  return std::nullopt;
}

// Whatever the copy is, the folder is updated: a checking tool reports the copy beside it.
std::optional<RunOutcome> TDownloaderThread::checkLauncher(const File& self) {
  const SelfCheck check = checkLauncherCopy(this, self);
  if (Terminated()) return RunOutcome::Stopped;
  Synchronize([&] { settings.view->selfChecked(check); });
  return std::nullopt;
}

void TDownloaderThread::logCheck(const std::vector<File>& toFetch) {
  int64_t bytes = 0;
  for (const File& e : toFetch) bytes += e.size;
  log.checked(toFetch.size(), bytes, settings.fullCheck);
}

RunEnd TDownloaderThread::updateFolder(FileSet& set) {
  std::vector<File> list(set.begin(), set.end());
  set.clear();
  const bool quick = !settings.fullCheck && *storedTimestamp != 0.0;
  CheckFiles(this, list, quick ? CheckMode::Quick : CheckMode::Full, *storedTimestamp);
  // Stopped before or during the check: nothing is known of the folder, so nothing on disk is
  // touched (the kept copies of an earlier run stay for the next one).
  if (Terminated()) return ended(RunOutcome::Stopped);
  logCheck(list);
  reorderLargeFirst(list, settings.limits.largeFile);
  const bool anyFetched = !list.empty();
  const double newest =
      anyFetched ? std::max_element(list.begin(), list.end(), timestampLess)->timestamp : 0.0;

  if (const auto refused = checkRoom(list)) return endedInFinalState(*refused);
  notInstalled.clear();
  const bool fetched = fetchChangedFiles(list);
  cursor = FetchCursor();  // the list it walked goes with this step
  session->finish();
  if (Terminated()) return ended(RunOutcome::Stopped);  // what a later run can resume is journaled
  // Reported and shown as status 3; the final state is left out: the launcher ends.
  if (!fetched) return ended(RunOutcome::FetchFailed);
  RunOutcome outcome = anyFetched ? RunOutcome::Updated : RunOutcome::UpToDate;
  if (mismatches() > 0) {
    // Some file arrived different from its listed digest: the folder is not at this stamp.
    postStatus(stCouldNotUpdate);
    outcome = RunOutcome::NotAllInstalled;
  } else if (anyFetched && newest > *storedTimestamp && session->movesOnDisk()) {
    postStatus(stRecording);
    writeStoredStamp(newest);
    *storedTimestamp = newest;
    postStatus(stDownloadComplete);
  }
  return endedInFinalState(outcome);
}

RunEnd TDownloaderThread::run() {
  const bool listArrived = downloadList();
  if (Terminated()) return ended(RunOutcome::Stopped);  // Close: the window is going
  if (!listArrived) {
    endReport.push_back({"files.xml", "Unable to download...", MbIcon::Error});
    postStatus(stCouldNotUpdate);
    return endedInFinalState(RunOutcome::ListNotFetched);
  }
  pendingFields.setStatusText("").setSpeedText("");
  showFields();
  showLabels(false);

  FileSet set;
  File self;
  if (const auto refused = readTrustedList(set, self)) return endedInFinalState(*refused);
  if (const auto launcherOutcome = updateLauncher(self)) return ended(*launcherOutcome);
  return updateFolder(set);
}

void TDownloaderThread::finalState() {
  session->finish();
  releaseTransfer(*session);
  showLabels(false);
  pendingFields.setFileMax(1)
      .setFilePosition(1)
      .setTotalMax(1)
      .setTotalPosition(1)
      .setDownloadText("")
      .setSpeedText("");
  showFields();
  setTaskbarState(TaskbarState::NoProgress);
  buttonsEnabled = true;
  showButtons();
}

void reorderLargeFirst(std::vector<File>& list, int64_t largeFile) {
  auto slot = std::find_if(list.begin(), list.end(),
                           [largeFile](const File& f) { return f.size <= largeFile; });
  if (slot == list.end()) return;
  for (auto it = slot + 1; it != list.end(); ++it) {
    if (it->size > largeFile) {
      std::swap(*it, *slot);
      ++slot;
    }
  }
}
