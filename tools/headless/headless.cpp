// The headless driver (see headless.h).
#include "tools/headless/headless.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "Units/DownloaderThread.h"
#include "Units/SelfUpdate.h"
#include "Units/StatusTexts.h"
#include "framework/application.h"
#include "framework/folderlock.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/taskbar.h"
#include "framework/ui_dispatch.h"
#include "listformat/ListFormat.h"
#include "listformat/WorkNames.h"
#include "tools/common/Amounts.h"
#include "tools/common/ToolArgs.h"

namespace fs = std::filesystem;

namespace headless {
namespace {

// Lines come from the UI thread and the run's thread.
class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}
  void line(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_);
    out_ << s << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::mutex m_;
};

const char* iconName(MbIcon icon) {
  switch (icon) {
    case MbIcon::Error:
      return "[error] ";
    case MbIcon::Warning:
      return "[warning] ";
    case MbIcon::Information:
      return "[information] ";
    case MbIcon::None:
      break;
  }
  return "";
}

// What a window would show of a run, printed line by line as it changes (on the UI thread).
class PrintingView : public RunView {
 public:
  explicit PrintingView(Printer& p) : print(p) {}

  void showFields(const Fields& f) override {
    if (f.filePositionPending) now_.filePos = f.filePosition;
    if (f.fileMaxPending) now_.fileMax = f.fileMax;
    if (f.totalPositionPending) now_.totalPos = f.totalPosition;
    if (f.totalMaxPending) totalMax_ = now_.totalMax = f.totalMax;
    if (f.statusTextPending) now_.status = f.statusText;
    if (f.downloadTextPending) now_.size = f.downloadText;
    if (f.speedTextPending) now_.speed = f.speedText;
    printChanges();
  }
  void showStatusTag(int) override {}  // no language to switch to
  void showButtons(bool enabled) override {
    now_.buttons = enabled;
    printChanges();
  }
  void showLabels(bool visible) override {
    now_.labels = visible;
    printChanges();
  }
  void runEnded(const RunEnd& r) override { result = r; }
  int64_t totalBarMax() const override { return totalMax_; }

  Printer& print;
  std::optional<RunEnd> result;

 private:
  // As a window starts: bars at 0 of 100, lines shown, buttons enabled.
  struct State {
    std::string status, size, speed;
    int64_t filePos = 0, fileMax = 100, totalPos = 0, totalMax = 100;
    bool labels = true, buttons = true;
  };

  void printChanges() {
    if (now_.status != shown_.status) print.line("status: " + now_.status);
    if (now_.size != shown_.size) print.line("size: " + now_.size);
    if (now_.speed != shown_.speed) print.line("speed: " + now_.speed);
    if (now_.labels != shown_.labels)
      print.line(std::string("labels: ") + (now_.labels ? "shown" : "hidden"));
    if (now_.filePos != shown_.filePos || now_.fileMax != shown_.fileMax)
      print.line("file bar: " + std::to_string(now_.filePos) + "/" + std::to_string(now_.fileMax));
    if (now_.totalPos != shown_.totalPos || now_.totalMax != shown_.totalMax)
      print.line("total bar: " + std::to_string(now_.totalPos) + "/" +
                 std::to_string(now_.totalMax));
    if (now_.buttons != shown_.buttons)
      print.line(std::string("buttons: ") + (now_.buttons ? "enabled" : "disabled"));
    shown_ = now_;
  }

  State now_, shown_;
  // Read by the run's thread (the list's size text) while the UI thread may apply a new one.
  std::atomic<int64_t> totalMax_{100};
};

class Taskbar : public TaskbarList {
 public:
  explicit Taskbar(Printer& p) : print_(p) {}
  void SetProgressValue(uint64_t, uint64_t) override {}  // the total bar shows the same
  void SetProgressState(TaskbarState state) override {
    if (state == state_) return;
    state_ = state;
    print_.line(std::string("taskbar: ") + (state == TaskbarState::Normal ? "normal" : "off"));
  }

 private:
  Printer& print_;
  TaskbarState state_ = TaskbarState::NoProgress;
};

// What a run moved, for its closing line.
struct Tally {
  size_t files = 0;      // entries written whole
  int64_t received = 0;  // the list, its signature, the launcher's copy and the files' copies
  int64_t written = 0;   // the written entries' sizes on disk
};

using Clock = std::chrono::steady_clock;

// The closing line: the outcome, then what moved and how long it took.
std::string resultLine(const std::string& outcome, const Tally& t, Clock::time_point started) {
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return "result: " + outcome + " (" + countText(t.files, "file") + " fetched, " +
         formatBytes(t.received) + " received, " + formatBytes(t.written) + " written, " +
         formatDuration(seconds) + ")";
}

int64_t sizeOnDisk(std::string listPath) {
  for (char& c : listPath) c = c == '\\' ? '/' : c;
  std::error_code ec;
  const uintmax_t n = fs::file_size(fs::path(std::u8string(listPath.begin(), listPath.end())), ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

// The list again, as the reader read it, without its self entry.
std::string listWithoutSelf(const FileSet& set) {
  std::vector<listformat::ListEntry> entries;
  for (const File& f : set)
    entries.push_back({.critical = f.critical,
                       .once = f.once,
                       .path = f.path,
                       .hash = listformat::hexText(f.hash.data(), f.hash.size()),
                       .size = f.size,
                       .unpacked = f.unpackedSize,
                       .stamp = f.timestamp});
  return listformat::listDocument(entries);
}

size_t keepSelf(char* data, size_t size, size_t count, void* user) noexcept;

// What an exception that a callback kept says.
std::string whatOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an unknown error";
  }
}

std::string boxLine(const MessageRecord& r) {
  return std::string("box ") + iconName(r.icon) + r.caption + ": " + r.text;
}

// The closing line's outcome and the exit code of a run that ended this way.
struct Verdict {
  std::string text;
  int code = kErrors;
};

Verdict verdictOf(RunOutcome outcome, bool selfBroken) {
  switch (outcome) {
    case RunOutcome::Updated:
    case RunOutcome::UpToDate:
      if (selfBroken) return {"completed, but the launcher's copy is not usable", kErrors};
      return {outcome == RunOutcome::UpToDate ? "completed, nothing to fetch" : "completed",
              kCompleted};
    case RunOutcome::NotAllInstalled:
    case RunOutcome::ListNotFetched:
    case RunOutcome::ListNotTrusted:
    case RunOutcome::SelfUpdateFailed:
      return {"not updated", kNotUpdated};
    case RunOutcome::ListRefused:
      return {"the list was refused", kNotUpdated};
    case RunOutcome::FetchFailed:
      return {"a fetch failed", kNotUpdated};
    case RunOutcome::SelfUpdateStarted:
      return {"a new launcher was started", kErrors};
    case RunOutcome::Stopped:
      return {"the run was stopped", kErrors};
    case RunOutcome::Failed:
      break;
  }
  return {"the run stopped with an error", kErrors};
}

// The engine's run with one difference a checking tool needs: the launcher's own copy is checked
// but never installed or started (this program is not the launcher).
class DriverRun : public TDownloaderThread {
 public:
  DriverRun(const DownloadSettings& s, TaskbarList** taskbar, double* stamp, Printer& print)
      : TDownloaderThread(true, s, taskbar, stamp), print_(print) {}
  ~DriverRun() override { TerminateAndWait(); }

  bool selfBroken = false;
  std::string selfCopy;
  // The copy's listed size: more is refused (selfTooLarge) rather than kept.
  size_t selfLimit = 0;
  bool selfTooLarge = false;
  Tally tally;

  // Keeps one piece of the launcher's copy; false when it would pass the listed size.
  bool keepSelfBytes(const char* data, size_t n) {
    if (n > selfLimit - selfCopy.size()) {
      selfTooLarge = true;
      return false;
    }
    selfCopy.append(data, n);
    return true;
  }

 protected:
  bool fetchList() override {
    const bool arrived = TDownloaderThread::fetchList();
    tally.received += listStream->Size() + (signatureStream ? signatureStream->Size() : 0);
    if (!arrived) return false;
    dropSelfEntry();
    return true;
  }

  bool fetchChangedFiles(std::vector<File>& list) override {
    cursor = FetchCursor();
    const bool ok = TDownloaderThread::fetchChangedFiles(list);
    countFetched(list);
    return ok;
  }

 private:
  // Reads the list quietly; the run reads it again and reports its own findings. Only a list that
  // passes every check loses its self entry.
  void dropSelfEntry() {
    msgbox::setListener(nullptr);
    FileSet set;
    File self;
    bool usable = !listSignatureProblem(*this);
    if (usable) {
      try {
        listStream->SetPosition(0);
        MessageRecord unreadable;
        usable = readFileList(*listStream, set, self, unreadable) &&
                 !listPathProblem(set, self, settings.gameExe);
      } catch (const std::exception&) {
        usable = false;
      }
    }
    listenToBoxes(print_);
    listStream->SetPosition(0);
    if (!usable || self.path.empty()) return;
    checkSelf(self);
    if (!selfUpdateAllowed(settings))
      print_.line("self: " + self.path +
                  ": a launcher with these settings never replaces itself: the address is "
                  "not verified HTTPS and there is no public key (Quillory --public-key)");
    const std::string bytes = listWithoutSelf(set);
    listStream = std::make_unique<TMemoryStream>();
    listStream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    listStream->SetPosition(0);
    settings.publicKey.clear();  // checked above, on the bytes the server sent
  }

  void checkSelf(const File& self) {
    const std::string url = selfCopyAddress(settings.baseUrl, self.path);
    CURL* h = curl_easy_init();
    if (!h) return reportSelf(self, "no transfer handle");
    selfCopy.clear();
    selfLimit = static_cast<size_t>(std::max<int64_t>(self.size, 0));
    selfTooLarge = false;
    session->callbackError = nullptr;
    prepareTransfer(h, this, keepSelf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const CURLcode rc = curl_easy_perform(h);
    tally.received += static_cast<int64_t>(selfCopy.size());
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (const std::exception_ptr e = std::exchange(session->callbackError, nullptr))
      return reportSelf(self, "the copy cannot be kept: " + whatOf(e));
    if (selfTooLarge)
      return reportSelf(self, "the server sends more than the " + std::to_string(self.size) +
                                  " bytes the list gives the copy");
    if (rc != CURLE_OK)
      return reportSelf(self, std::string("cannot be fetched: ") + curl_easy_strerror(rc));
    if (status != 200) return reportSelf(self, "the server answered " + std::to_string(status));
    if (static_cast<int64_t>(selfCopy.size()) != self.size)
      return reportSelf(self, "the copy has " + std::to_string(selfCopy.size()) +
                                  " bytes, the list says " + std::to_string(self.size));
    // Decoded and digested in steps, as the launcher would.
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return reportSelf(self, "no decoder");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    bz.next_in = selfCopy.data();
    bz.avail_in = static_cast<unsigned>(selfCopy.size());
    std::vector<char> buf(65536);
    int r = BZ_OK;
    while (r == BZ_OK) {
      bz.next_out = buf.data();
      bz.avail_out = static_cast<unsigned>(buf.size());
      r = BZ2_bzDecompress(&bz);
      EVP_DigestUpdate(md, buf.data(), buf.size() - bz.avail_out);
      if (r == BZ_OK && bz.avail_in == 0 && bz.avail_out != 0) r = BZ_UNEXPECTED_EOF;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    BZ2_bzDecompressEnd(&bz);
    if (r != BZ_STREAM_END || bz.avail_in != 0)
      return reportSelf(self, "the copy is not one whole bzip2 stream");
    if (listformat::hexText(digest, len) != listformat::hexText(self.hash.data(), self.hash.size()))
      return reportSelf(self, "the copy's digest differs from the list");
    print_.line("self: " + self.path +
                ": the copy matches the list (launchers are not replaced by this tool)");
  }

  // The entries before the one in progress arrived (on success, every one); those that were not
  // installed (a digest that differed, a file another program held) were not written.
  void countFetched(const std::vector<File>& list) {
    if (list.empty() || !cursor.active()) return;
    tally.received += session->receivedBytes;  // retried bytes included, kept bytes not
    const std::set<std::string> dropped(notInstalled.begin(), notInstalled.end());
    for (size_t i = 0; i < cursor.index() && i < list.size(); ++i) {
      if (dropped.count(list[i].path)) continue;
      ++tally.files;
      tally.written += sizeOnDisk(list[i].path);
    }
  }

  void reportSelf(const File& self, const std::string& problem) {
    selfBroken = true;
    print_.line("self: " + self.path + ": " + problem);
  }

 public:
  static void listenToBoxes(Printer& print) {
    msgbox::setListener([&print](const MessageRecord& r) { print.line(boxLine(r)); });
  }

 private:
  Printer& print_;
};

// libcurl is C: what the copy's keeping raises (bad_alloc among it) is kept for checkSelf and the
// transfer is aborted.
size_t keepSelf(char* data, size_t size, size_t count, void* user) noexcept {
  auto* run = static_cast<DriverRun*>(static_cast<TDownloaderThread*>(user));
  const size_t n = size * count;
  return guardedCallback(*run->session, size_t{0},
                         [&] { return run->keepSelfBytes(data, n) ? n : size_t{0}; });
}

// Moves into the game folder, making it first when it is missing: checking into an empty folder
// is how a publication is tried out.
bool enterGameFolder(const std::string& dir, Printer& print, std::string& problem) {
  const fs::path path(std::u8string(dir.begin(), dir.end()));
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!fs::create_directories(path, ec) && ec) {
      problem = "cannot make the game folder " + dir + ": " + ec.message();
      return false;
    }
    print.line("folder: made " + dir);
  }
  fs::current_path(path, ec);
  if (ec) problem = "cannot enter the game folder " + dir + ": " + ec.message();
  return !ec;
}

}  // namespace

std::string usage() {
  return "usage: orv-update --base URL --game-exe PATH [--dir GAMEFOLDER] [--full-check]\n"
         "                  [--skip-peer-check] [--skip-host-check] [--public-key HEX]\n"
         "exit codes: 0 completed, 3 not updated (status 3 or the list refused), 1 errors\n";
}

bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool ok = true;
    if (a == "--base") {
      ok = optionValue(args, i, o.baseUrl, error);
    } else if (a == "--game-exe") {
      ok = optionValue(args, i, o.gameExe, error);
    } else if (a == "--dir") {
      ok = optionValue(args, i, o.dir, error);
    } else if (a == "--public-key") {
      ok = optionValue(args, i, o.publicKey, error);
    } else if (a == "--full-check") {
      o.fullCheck = true;
    } else if (a == "--skip-peer-check") {
      o.skipPeerCheck = true;
    } else if (a == "--skip-host-check") {
      o.skipHostCheck = true;
    } else {
      error = "unknown argument " + a;
      return false;
    }
    if (!ok) return false;
  }
  if (o.baseUrl.empty() || o.gameExe.empty()) {
    error = "--base and --game-exe are required";
    return false;
  }
  return true;
}

namespace {
// The base address, the game folder and the stored timestamp; false after the result line.
bool prepareRun(const Options& o, Printer& print, Clock::time_point started, double& stamp) {
  if (const auto problem = baseAddressProblem(o.baseUrl)) {
    print.line(boxLine(*problem));
    print.line(resultLine("the base address does not end with \"/\"", {}, started));
    return false;
  }
  std::string problem;
  if (!o.dir.empty() && !enterGameFolder(o.dir, print, problem)) {
    print.line(resultLine(problem, {}, started));
    return false;
  }
  const std::string stampPath = listformat::storedStampPath(fsx::currentDir(), o.gameExe);
  if (!readStoredTimestamp(stampPath, stamp)) {
    print.line(resultLine(stampPath + " cannot be read", {}, started));
    return false;
  }
  return true;
}

DownloadSettings settingsOf(const Options& o, RunView& view, TStringList& texts) {
  DownloadSettings s;
  s.baseUrl = o.baseUrl;
  s.gameExe = o.gameExe;
  s.fullCheck = o.fullCheck;
  s.view = &view;
  s.texts = &texts;
  s.skipPeerCheck = o.skipPeerCheck;
  s.skipHostCheck = o.skipHostCheck;
  s.publicKey = o.publicKey;
  return s;
}

// One launcher per game folder: a folder another one is updating is left alone. False after the
// result line.
bool holdTheFolder(FolderLock& lock, Printer& print, Clock::time_point started) {
  // A folder where no lock can be made is one the run cannot write either: it says so itself.
  if (lock.acquire(fsx::joinPath(fsx::currentDir(), kFolderLockName)) != FolderLock::Result::Busy)
    return true;
  std::string who = "another launcher is updating this folder";
  if (lock.holder() != 0) who += " (process " + std::to_string(lock.holder()) + ")";
  print.line(resultLine(who + "; nothing was changed", {}, started));
  return false;
}
}  // namespace

int run(const Options& o, std::ostream& out) {
  const Clock::time_point started = Clock::now();
  ui::initMainThread();
  Printer print(out);
  double stamp = 0.0;
  if (!prepareRun(o, print, started, stamp)) return kErrors;
  FolderLock lock;
  if (!holdTheFolder(lock, print, started)) return kNotUpdated;
  const std::string launcherDir = fsx::currentDir();

  PrintingView view(print);
  TStringList texts;
  for (std::string& t : englishStatusTexts()) texts.Add(std::move(t));
  Taskbar taskbar(print);
  TaskbarList* taskbarPtr = &taskbar;
  DriverRun::listenToBoxes(print);
  const DownloadSettings s = settingsOf(o, view, texts);

  bool selfBroken = false;
  Tally tally;
  {
    DriverRun thr(s, &taskbarPtr, &stamp, print);
    thr.launcherDir = launcherDir;
    thr.Start();
    ui::pumpUntil([&] { return thr.Finished(); }, std::chrono::hours(24 * 365));
    selfBroken = thr.selfBroken;
    tally = thr.tally;
  }
  // The boxes that end the run, as the window would show them once it has ended.
  const RunEnd result = view.result.value_or(RunEnd{});
  for (const MessageRecord& box : result.report) print.line(boxLine(box));
  if (result.outcome == RunOutcome::Failed) app::showException(result.error);
  msgbox::setListener(nullptr);

  const Verdict verdict = verdictOf(result.outcome, selfBroken);
  print.line(resultLine(verdict.text, tally, started));
  return verdict.code;
}

}  // namespace headless
