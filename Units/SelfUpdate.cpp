// Replacing the running launcher: download the new executable beside it as "<name>.new", then hand
// over to a small script that waits for this process to go, swaps the files and starts the new one.
#include "Units/SelfUpdate.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Units/DecodeSink.h"
#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/osfile.h"
#include "framework/process.h"
#include "framework/text.h"
#include "listformat/WorkNames.h"

ScriptText scriptTextFor(const std::optional<proc::WindowsVersion>& version) {
  if (!version || version->major > 6 || (version->major == 6 && version->minor >= 2))
    return ScriptText::Utf8;
  return ScriptText::SystemCodePage;
}

std::string updateScript(uint32_t processId, const std::string& exeName, const std::string& path,
                         bool newFileExists, ScriptText text) {
  const auto q = [](const std::string& s) { return "\"" + s + "\""; };
  std::vector<std::string> lines = {"@echo off"};
  if (text == ScriptText::Utf8) lines.push_back("chcp 65001");
  lines.insert(
      lines.end(),
      {
          // The names below are the launcher's folder's, whatever folder the script was started in.
          "cd /d \"%~dp0\"",
          "taskkill /PID " + std::to_string(processId),
          // The old launcher may take a moment to exit, and a virus scanner may hold its file a
          // while
          // longer: the file is tried about once a second for a bounded time.
          "set tries=0",
          ":wait",
          "ping 127.0.0.1 -n 2 > nul",
          "del " + q(exeName) + " 2> nul",
          "if not exist " + q(exeName) + " goto replace",
          "set /a tries+=1",
          "if %tries% lss " + std::to_string(kScriptWaitSeconds) + " goto wait",
          // It never went: the new copy stays as ".new" and nothing is started, so the old launcher
          // is not restarted into fetching itself again and again.
          "goto end",
          ":replace",
      });
  if (newFileExists) lines.push_back("ren " + q(path + ".new") + " " + q(path));
  lines.push_back("start \"\" " + q(path));
  lines.push_back(":end");
  lines.push_back("del " + std::string(kUpdateScriptName));
  std::string script;
  for (const std::string& line : lines) script += line + "\r\n";
  return script;
}

bool isScriptSafeName(const std::string& name, ScriptText text) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;  // CR and LF end a command line
    if (c >= 0x80 && text == ScriptText::SystemCodePage) return false;
    if (std::string_view("\"%&|<>^!").find(ch) != std::string_view::npos) return false;
  }
  return !name.empty();
}

namespace {
// The names go into update.bat between quotes; anything the interpreter would still read as
// syntax could turn a hostile list into a command. False after the refusal was reported.
bool namesFitTheScript(TDownloaderThread* thr, const File& self, const std::string& exeName,
                       ScriptText text) {
  for (const std::string& name : {self.path, exeName}) {
    if (!isScriptSafeName(name, text)) {
      thr->endReport.push_back({"The launcher cannot update itself: the name \"" + name +
                                    "\" contains characters that are not allowed in the update "
                                    "script.",
                                "Error", MbIcon::Error});
      thr->postStatus(stCouldNotUpdate);
      return false;
    }
  }
  return true;
}

// Transfers the new launcher's copy (the cursor's only entry) with retries; a cut transfer is
// asked again from the byte where it stopped. True when the copy arrived whole; lastCode is how
// the last attempt's transfer ended.
bool transferNewLauncher(TDownloaderThread* thr, DecodeSink& sink, const File& self,
                         CURLcode& lastCode) {
  DownloadSession& session = *thr->session;
  CURL* transfer = session.http.handle;
  const auto attempt = [&]() -> AttemptResult {
    curl_easy_setopt(transfer, CURLOPT_URL, thr->url.c_str());
    prepareFileTransfer(transfer, thr, sink);
    session.http.requestedFrom = session.output.isOpen() ? session.streamInputTotal() : 0;
    const std::string range = std::to_string(session.http.requestedFrom) + "-";
    curl_easy_setopt(
        transfer, CURLOPT_RANGE,
        session.http.requestedFrom > 0 ? range.c_str() : static_cast<const char*>(nullptr));
    const CURLcode rc = performFileTransfer(thr, sink, transfer);
    lastCode = rc;
    // Past its stream the copy was judged already (installed or refused by its digest).
    if (thr->cursor.atEnd() && rc == CURLE_OK) return {AttemptEnd::Done, 0};
    if (thr->cursor.atEnd()) return {AttemptEnd::Refused, 0};
    const bool keeps =
        session.output.isOpen() && session.http.failure != TransferFailure::DataError;
    return {session.http.attemptEnd(rc), keeps ? session.streamInputTotal() : 0};
  };
  const auto beforeNext = [&] {
    if (session.http.failure == TransferFailure::DataError) {
      sink.backToEntryStart();
      session.http.requestedFrom = 0;
      if (!session.restartEntry()) return false;
    }
    thr->postStatus(stDownloading, self.path);
    return true;
  };
  const bool arrived = thr->withRetries(self.path, attempt, beforeNext);
  curl_easy_setopt(transfer, CURLOPT_RANGE, static_cast<const char*>(nullptr));
  return arrived;
}

// How the fetch of the launcher's copy ended, beyond the session's failure.
struct CopyFetch {
  CURLcode lastCode = CURLE_OK;
  bool digestDiffered = false;
};

// Fetches the new launcher beside the old one and settles it through the session's disk; false
// when it did not arrive whole, and then nothing of it is left.
bool fetchNewLauncher(TDownloaderThread* thr, const File& self, CopyFetch& fetch) {
  thr->postStatus(stDownloading, self.path);
  const std::vector<File> list = {self};
  thr->cursor = FetchCursor(list);
  DecodeSink sink(*thr->session, thr->cursor, *thr);
  thr->totalBytes = self.size;
  thr->doneBytes = 0;
  thr->url = selfCopyAddress(thr->settings.baseUrl, self.path);

  DownloadSession& session = *thr->session;
  const std::string target = isRunningLauncher(self.path) ? self.path + ".new" : self.path;
  session.journal.add({partialPathOf(target)});
  session.keepCompressed = false;
  session.http.batchRequest = false;
  session.http.replyLimit = {self.path, self.size};
  thr->sampleTick = perfCounter();
  const int mismatchesBefore = thr->mismatches();
  const bool arrived =
      transferNewLauncher(thr, sink, self, fetch.lastCode) && settleStagedFiles(thr);
  session.http.replyLimit = {};

  // A body that ended early (or was empty) leaves the entry unfinished though the transfer itself
  // succeeded; such a file must never be started, nor one whose digest differed.
  const bool complete = thr->cursor.atEnd();
  thr->cursor = FetchCursor();
  fetch.digestDiffered = thr->mismatches() != mismatchesBefore;
  if (arrived && complete && !fetch.digestDiffered) return true;
  session.discardEntry(false);
  return false;
}

// Downloads the new launcher beside the old one; false after the failure was reported.
bool downloadNewLauncher(TDownloaderThread* thr, const File& self) {
  CopyFetch fetch;
  if (fetchNewLauncher(thr, self, fetch)) return true;
  const DownloadSession& session = *thr->session;
  if (thr->Terminated()) return false;
  if (session.http.failure == TransferFailure::DataError)
    thr->endReport.push_back({session.http.failureText, session.http.failureCaption, MbIcon::None});
  thr->endReport.push_back(
      {session.http.failure == TransferFailure::TooLarge ? session.http.failureText : self.path,
       "Unable to download...", MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
  return false;
}

// A check keeps nothing: each verified copy is removed where the run's disk would move it into
// place, and nothing needs to reach the disk. A copy that cannot be removed stays journaled for
// the next run to remove.
class DiscardingDisk : public DiskSteps {
 public:
  bool flushFiles(const std::vector<std::string>& /*paths*/) override { return true; }
  bool replaceFile(const std::string& from, const std::string& /*to*/) override {
    (void)fsx::removeFile(from);
    return true;
  }
  bool flushFolders(const std::vector<std::string>& /*paths*/) override { return true; }
};

// The run's session is swapped for one of the check's own while it lasts, so the copy goes
// through the same sink, journal and retries onto a disk that drops it; what is left of it goes
// with that session. The check borrows the run's transfer handle and hands it back with the bytes
// it received.
class CheckingSession {
 public:
  explicit CheckingSession(TDownloaderThread* thr)
      : thr_(thr),
        other_(std::make_unique<DownloadSession>(
            thr->settings.limits, disk_, [thr] { return thr->Terminated(); },
            [thr](const MessageRecord& box) { thr->showBox(box); })) {
    other_->http.handle = std::exchange(thr_->session->http.handle, nullptr);
    other_->http.useProxy(thr_->session->http.proxy());
    other_->http.holdBy(thr_->settings.control, [thr](bool paused) { thr->showPause(paused); });
    // Its requests are the run's; what it "places" goes nowhere, so that is not logged.
    other_->http.logTo(&thr->log);
    std::swap(thr_->session, other_);
  }
  ~CheckingSession() {
    std::swap(thr_->session, other_);
    thr_->session->http.handle = std::exchange(other_->http.handle, nullptr);
    thr_->session->http.addReceived(other_->http);
  }
  CheckingSession(const CheckingSession&) = delete;
  CheckingSession& operator=(const CheckingSession&) = delete;

 private:
  TDownloaderThread* thr_;
  DiscardingDisk disk_;
  std::unique_ptr<DownloadSession> other_;  // the run's own while the check lasts
};

// Removes a folder (list form, relative to the game folder) when it is empty.
void removeEmptyFolder(std::string listPath) {
  std::replace(listPath.begin(), listPath.end(), '\\', '/');
  const std::filesystem::path folder(std::u8string(listPath.begin(), listPath.end()));
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec) && std::filesystem::is_empty(folder, ec) && !ec)
    std::filesystem::remove(folder, ec);
}

// The folders of the copy's path that the game folder lacks: a launcher would not put its copy
// there, but a check of a fresh folder must still find room for the temporary. Those made for it
// go again once the check is over and they are empty.
class FoldersOfTheCopy {
 public:
  explicit FoldersOfTheCopy(const std::string& listPath) {
    for (size_t p = listPath.find('\\'); p != std::string::npos; p = listPath.find('\\', p + 1)) {
      const std::string folder = listPath.substr(0, p);
      if (fsx::directoryExists(folder)) continue;
      if (!fsx::createDirectory(folder)) return;  // the temporary's failure is reported by the sink
      made_.push_back(folder);
    }
  }
  ~FoldersOfTheCopy() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) removeEmptyFolder(*folder);
  }
  FoldersOfTheCopy(const FoldersOfTheCopy&) = delete;
  FoldersOfTheCopy& operator=(const FoldersOfTheCopy&) = delete;

 private:
  std::vector<std::string> made_;  // outermost first
};

// Why a copy that did not arrive whole is not usable, in the words of a check.
std::string copyProblem(const DownloadSession& session, const File& self, const CopyFetch& fetch) {
  if (fetch.digestDiffered) return "the copy's digest differs from the list";
  switch (session.http.failure) {
    case TransferFailure::TooLarge:
      if (session.http.requestedFrom + session.http.replyBytes() > self.size)
        return "the server sends more than the " + std::to_string(self.size) +
               " bytes the list gives the copy";
      // The sink's words after the path line.
      return session.http.failureText.substr(session.http.failureText.find('\n') + 1);
    case TransferFailure::BadStatus:
      return "the server answered " + std::to_string(session.http.replyStatus());
    case TransferFailure::NotBzip2:
    case TransferFailure::DataError:
      return "the copy is not one whole bzip2 stream";
    case TransferFailure::Local:
      return "the copy cannot be kept in a temporary file";
    case TransferFailure::Stalled:
      return "cannot be fetched: nothing arrived for too long";
    case TransferFailure::Cancelled:
    case TransferFailure::DecodeAgain:  // the copy is not kept compressed: never on this path
    case TransferFailure::None:
      break;
  }
  if (fetch.lastCode != CURLE_OK)
    return std::string("cannot be fetched: ") + curl_easy_strerror(fetch.lastCode);
  return "the reply ended before the copy did";
}
}  // namespace

SelfCheck checkLauncherCopy(TDownloaderThread* thr, const File& self) {
  SelfCheck check{self.path, {}};
  try {
    const FoldersOfTheCopy folders(self.path);
    const CheckingSession checking(thr);
    CopyFetch fetch;
    if (!fetchNewLauncher(thr, self, fetch))
      check.problem = copyProblem(*thr->session, self, fetch);
  } catch (const std::exception& e) {
    check.problem = std::string("the copy cannot be checked: ") + e.what();
  }
  return check;
}

SelfUpdateResult SelfUpdate(TDownloaderThread* thr, File self) {
  std::array<uint8_t, 16> md{};
  std::optional<MessageRecord> unreadable;
  if (FileDigest(fsx::exePath(), md, {}, &unreadable) && md == self.hash)
    return SelfUpdateResult::UpToDate;
  if (unreadable) thr->showBox(*unreadable);
  const std::string exeName = fsx::exeName();
  const ScriptText text = scriptTextFor(proc::windowsVersion());
  if (!namesFitTheScript(thr, self, exeName, text)) return SelfUpdateResult::Failed;
  if (!downloadNewLauncher(thr, self)) return SelfUpdateResult::Failed;

  DownloadSession& session = *thr->session;
  curl_easy_cleanup(session.http.handle);
  session.http.handle = nullptr;

  const std::string& dir = thr->launcherDir;
  const std::string script =
      updateScript(proc::currentProcessId(), exeName, self.path,
                   fsx::fileExists(fsx::joinPath(dir, self.path + ".new")), text);
  const std::string scriptPath = fsx::joinPath(dir, kUpdateScriptName);
  if (!fsx::writeWholeFile(scriptPath, script))
    throw Exception("Cannot create file \"" + scriptPath + "\". " + std::to_string(lastOsError()));
  // Whether the script started cannot be told apart from a slow start: the launcher ends anyway
  // (its caller closes it on this result).
  (void)proc::start(scriptPath, true);
  return SelfUpdateResult::Started;
}

std::string selfCopyAddress(const std::string& baseUrl, const std::string& selfPath) {
  std::string address = selfPath;
  for (char& c : address)
    if (c == '\\') c = '/';
  return text::utf8ToAnsi(baseUrl) + escapeUrl(text::utf8ToAnsi(address + ".bz2"));
}
