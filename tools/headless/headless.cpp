// The headless driver (see headless.h).
#include "tools/headless/headless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "Units/DownloaderThread.h"
#include "Units/SpeedLimit.h"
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
  // launcherReplacesItself: whether a launcher with the run's settings would install its copy.
  PrintingView(Printer& p, bool launcherReplacesItself)
      : print(p), launcherReplacesItself_(launcherReplacesItself) {}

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
  void listRead(const listformat::ListEdition& e) override {
    print.line("list: " + (e.sequence ? "sequence " + std::to_string(*e.sequence) : "no sequence") +
               ", " + (e.expires ? "expires " + listformat::utcText(*e.expires) : "no expiry"));
  }
  void selfChecked(const SelfCheck& check) override {
    if (check.matches()) {
      print.line("self: " + check.path +
                 ": the copy matches the list (launchers are not replaced by this tool)");
    } else {
      selfBroken = true;
      print.line("self: " + check.path + ": " + check.problem);
    }
    if (!launcherReplacesItself_)
      print.line("self: " + check.path +
                 ": a launcher with these settings never replaces itself: the address is "
                 "not verified HTTPS and there is no public key (Quillory --public-key)");
  }
  int64_t totalBarMax() const override { return totalMax_; }

  Printer& print;
  std::optional<RunEnd> result;
  bool selfBroken = false;  // the launcher's copy was checked and is not usable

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

  const bool launcherReplacesItself_;
  State now_, shown_;
  // Read by the run's thread (the list's size text) while the UI thread may apply a new one.
  std::atomic<int64_t> totalMax_{100};
};

const char* nameOf(TaskbarState state) {
  switch (state) {
    case TaskbarState::Normal:
      return "normal";
    case TaskbarState::Busy:
      return "busy";
    case TaskbarState::Paused:
      return "paused";
    case TaskbarState::NoProgress:
      break;
  }
  return "off";
}

class Taskbar : public TaskbarList {
 public:
  explicit Taskbar(Printer& p) : print_(p) {}
  void SetProgressValue(uint64_t, uint64_t) override {}  // the total bar shows the same
  void SetProgressState(TaskbarState state) override {
    if (state == state_) return;
    state_ = state;
    print_.line(std::string("taskbar: ") + nameOf(state));
  }

 private:
  Printer& print_;
  TaskbarState state_ = TaskbarState::NoProgress;
};

// What a run moved, for its closing line.
struct Tally {
  size_t files = 0;      // entries written whole
  int64_t received = 0;  // reply bodies: the list, its signature, the store, the copies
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
    case RunOutcome::NoRoom:
      return {"not enough room on the disk", kNotUpdated};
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

// The engine's run, tallying what it wrote for the closing line.
class CountingRun : public TDownloaderThread {
 public:
  CountingRun(const DownloadSettings& s, TaskbarList** taskbar, double* stamp)
      : TDownloaderThread(true, s, taskbar, stamp) {}
  ~CountingRun() override { TerminateAndWait(); }

  // What the run moved, once it has finished: every reply's body bytes (the list, its signature,
  // the chunk store's objects and the copies; retried bytes included, kept bytes not) and the
  // files written.
  Tally moved() const {
    Tally t = written_;
    t.received = session->http.receivedBytes();
    return t;
  }

 protected:
  bool fetchChangedFiles(std::vector<File>& list) override {
    cursor = FetchCursor();
    const std::vector<File> asked = list;
    const bool ok = TDownloaderThread::fetchChangedFiles(list);
    countRebuilt(asked, list);
    countFetched(list);
    return ok;
  }

 private:
  // The entries rebuilt through the chunk store left the list before the copies were fetched.
  void countRebuilt(const std::vector<File>& asked, const std::vector<File>& left) {
    std::set<std::string> gone;
    for (const File& f : asked) gone.insert(f.path);
    for (const File& f : left) gone.erase(f.path);
    for (const std::string& path : gone) countWritten(path);
  }

  // The entries before the one in progress arrived (on success, every one).
  void countFetched(const std::vector<File>& list) {
    if (list.empty() || !cursor.active()) return;
    for (size_t i = 0; i < cursor.index() && i < list.size(); ++i) countWritten(list[i].path);
  }

  // Those that were not installed (a digest that differed, a file another program held) were not
  // written.
  void countWritten(const std::string& path) {
    if (std::find(notInstalled.begin(), notInstalled.end(), path) != notInstalled.end()) return;
    ++written_.files;
    written_.written += sizeOnDisk(path);
  }

  Tally written_;
};

void listenToBoxes(Printer& print) {
  msgbox::setListener([&print](const MessageRecord& r) { print.line(boxLine(r)); });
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

namespace {
bool limitRateValue(const std::vector<std::string>& args, size_t& i, int64_t& limit,
                    std::string& error) {
  std::string text;
  if (!optionValue(args, i, text, error)) return false;
  const std::optional<int64_t> bytes = parseSpeed(text);
  if (!bytes) {
    error = std::string("--limit-rate takes ") + kSpeedTextForm + ", not \"" + text + "\"";
    return false;
  }
  limit = *bytes;
  return true;
}
}  // namespace

std::string usage() {
  return "usage: orv-update --base URL --game-exe PATH [--dir GAMEFOLDER] [--full-check]\n"
         "                  [--skip-peer-check] [--skip-host-check] [--public-key HEX]\n"
         "                  [--limit-rate BYTES[K|M|G]]   (per second; 0: no limit)\n"
         "                  [--log FILE]   (the run's events, as the launcher logs them)\n"
         "while it runs: a line \"p\" on the input pauses the downloads, \"r\" resumes them\n"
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
    } else if (a == "--log") {
      ok = optionValue(args, i, o.logPath, error);
    } else if (a == "--limit-rate") {
      ok = limitRateValue(args, i, o.limitRate, error);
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

// The launcher's copy is checked, never installed: this program is not the launcher.
DownloadSettings settingsOf(const Options& o, TStringList& texts) {
  DownloadSettings s;
  s.baseUrl = o.baseUrl;
  s.gameExe = o.gameExe;
  s.fullCheck = o.fullCheck;
  s.selfUpdate = SelfUpdatePolicy::CheckOnly;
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

namespace {
// A relative --log names a file from where the driver was started, not from the game folder.
std::string absoluteLogPath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(std::u8string(path.begin(), path.end())), ec);
  if (ec) return path;
  const std::u8string text = full.u8string();
  return {text.begin(), text.end()};
}
}  // namespace

void followKeys(std::istream& in, TransferControl& control) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows console's line end
    if (line == "p" || line == "pause")
      control.pause();
    else if (line == "r" || line == "resume")
      control.resume();
  }
}

int run(const Options& o, std::ostream& out, std::shared_ptr<TransferControl> control) {
  const Clock::time_point started = Clock::now();
  const std::string logPath = absoluteLogPath(o.logPath);
  ui::initMainThread();
  Printer print(out);
  double stamp = 0.0;
  if (!prepareRun(o, print, started, stamp)) return kErrors;
  FolderLock lock;
  if (!holdTheFolder(lock, print, started)) return kNotUpdated;
  const std::string launcherDir = fsx::currentDir();

  TStringList texts;
  for (std::string& t : englishStatusTexts()) texts.Add(std::move(t));
  DownloadSettings s = settingsOf(o, texts);
  if (control) s.control = std::move(control);
  s.control->setLimit(o.limitRate);
  if (!logPath.empty()) s.log = std::make_shared<LogFile>(logPath, kLogMaxBytes);
  PrintingView view(print, selfUpdateAllowed(s));
  s.view = &view;
  Taskbar taskbar(print);
  TaskbarList* taskbarPtr = &taskbar;
  listenToBoxes(print);

  Tally tally;
  {
    CountingRun thr(s, &taskbarPtr, &stamp);
    thr.launcherDir = launcherDir;
    thr.Start();
    ui::pumpUntil([&] { return thr.Finished(); }, std::chrono::hours(24 * 365));
    tally = thr.moved();
  }
  // The boxes that end the run, as the window would show them once it has ended.
  const RunEnd result = view.result.value_or(RunEnd{});
  for (const MessageRecord& box : result.report) print.line(boxLine(box));
  if (result.outcome == RunOutcome::Failed) app::showException(result.error);
  msgbox::setListener(nullptr);

  const Verdict verdict = verdictOf(result.outcome, view.selfBroken);
  print.line(resultLine(verdict.text, tally, started));
  return verdict.code;
}

}  // namespace headless
