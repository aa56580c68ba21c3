// Replacing the running launcher: download the new executable beside it as "<name>.new", then hand
// over to a small script that waits for this process to go, swaps the files and starts the new one.
#include "Units/SelfUpdate.h"

#include <string_view>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/osfile.h"
#include "framework/process.h"
#include "framework/text.h"
#include "listformat/WorkNames.h"

std::string updateScript(uint32_t processId, const std::string& exeName, const std::string& path,
                         bool newFileExists) {
  const auto q = [](const std::string& s) { return "\"" + s + "\""; };
  std::vector<std::string> lines = {
      "@echo off",
      "chcp 65001",
      "taskkill /PID " + std::to_string(processId),
      "ping 127.0.0.1 -n 3 > nul",  // about two seconds for the launcher to exit
      "del " + q(exeName),
  };
  if (newFileExists) lines.push_back("ren " + q(path + ".new") + " " + q(path));
  lines.push_back("start \"\" " + q(path));
  lines.push_back("del " + std::string(kUpdateScriptName));
  std::string script;
  for (const std::string& line : lines) script += line + "\r\n";
  return script;
}

bool isScriptSafeName(const std::string& name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;  // CR and LF end a command line
    if (std::string_view("\"%&|<>^!").find(ch) != std::string_view::npos) return false;
  }
  return !name.empty();
}

namespace {
// The names go into update.bat between quotes; anything the interpreter would still read as
// syntax could turn a hostile list into a command. False after the refusal was reported.
bool namesFitTheScript(TDownloaderThread* thr, const File& self, const std::string& exeName) {
  for (const std::string& name : {self.path, exeName}) {
    if (!isScriptSafeName(name)) {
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
// asked again from the byte where it stopped. True when the copy arrived whole.
bool transferNewLauncher(TDownloaderThread* thr, const File& self) {
  DownloadSession& session = *thr->session;
  CURL* transfer = session.transfer;
  const auto attempt = [&]() -> AttemptResult {
    curl_easy_setopt(transfer, CURLOPT_URL, thr->url.c_str());
    prepareTransfer(transfer, thr, DecodeWriteCallback);
    session.requestedFrom = session.hasEntry ? session.streamInputTotal() : 0;
    const std::string range = std::to_string(session.requestedFrom) + "-";
    curl_easy_setopt(transfer, CURLOPT_RANGE,
                     session.requestedFrom > 0 ? range.c_str() : static_cast<const char*>(nullptr));
    const CURLcode rc = session.perform(thr, transfer);
    // Past its stream the copy was judged already (installed or refused by its digest).
    if (thr->cursor.atEnd() && rc == CURLE_OK) return {AttemptEnd::Done, 0};
    if (thr->cursor.atEnd()) return {AttemptEnd::Refused, 0};
    const bool keeps = session.hasEntry && session.failure != TransferFailure::DataError;
    return {session.attemptEnd(rc), keeps ? session.streamInputTotal() : 0};
  };
  const auto beforeNext = [&] {
    if (session.failure == TransferFailure::DataError) {
      thr->doneBytes = session.doneAtEntryStart;
      session.requestedFrom = 0;
      (void)session.restartEntry();
    }
    thr->postStatus(stDownloading, self.path);
  };
  const bool arrived = thr->withRetries(self.path, attempt, beforeNext);
  curl_easy_setopt(transfer, CURLOPT_RANGE, static_cast<const char*>(nullptr));
  return arrived;
}

// Downloads the new launcher beside the old one; false after the failure was reported.
bool downloadNewLauncher(TDownloaderThread* thr, const File& self) {
  thr->postStatus(stDownloading, self.path);
  const std::vector<File> list = {self};
  thr->cursor = FetchCursor(list);
  thr->totalBytes = self.size;
  thr->doneBytes = 0;
  thr->url = selfCopyAddress(thr->settings.baseUrl, self.path);

  DownloadSession& session = *thr->session;
  const std::string target = isRunningLauncher(self.path) ? self.path + ".new" : self.path;
  session.journal.add({partialPathOf(target)});
  session.keepCompressed = false;
  session.batchRequest = false;
  session.replyLimit = {self.path, self.size};
  thr->sampleTick = perfCounter();
  const int mismatchesBefore = thr->mismatches();
  const bool arrived = transferNewLauncher(thr, self) && settleStagedFiles(thr);
  session.replyLimit = {};

  // A body that ended early (or was empty) leaves the entry unfinished though the transfer itself
  // succeeded; such a file must never be started, nor one whose digest differed.
  const bool complete = thr->cursor.atEnd();
  thr->cursor = FetchCursor();
  if (arrived && complete && thr->mismatches() == mismatchesBefore) return true;
  session.discardEntry(false);
  if (thr->Terminated()) return false;
  if (session.failure == TransferFailure::DataError)
    thr->endReport.push_back({session.failureText, session.failureCaption, MbIcon::None});
  thr->endReport.push_back(
      {session.failure == TransferFailure::TooLarge ? session.failureText : self.path,
       "Unable to download...", MbIcon::Error});
  thr->postStatus(stCouldNotUpdate);
  return false;
}
}  // namespace

SelfUpdateResult SelfUpdate(TDownloaderThread* thr, File self) {
  std::array<uint8_t, 16> md{};
  if (FileDigest(fsx::exePath(), md) && md == self.hash) return SelfUpdateResult::UpToDate;
  const std::string exeName = fsx::exeName();
  if (!namesFitTheScript(thr, self, exeName)) return SelfUpdateResult::Failed;
  if (!downloadNewLauncher(thr, self)) return SelfUpdateResult::Failed;

  DownloadSession& session = *thr->session;
  curl_easy_cleanup(session.transfer);
  session.transfer = nullptr;

  const std::string& dir = thr->launcherDir;
  const std::string script = updateScript(proc::currentProcessId(), exeName, self.path,
                                          fsx::fileExists(fsx::joinPath(dir, self.path + ".new")));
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
