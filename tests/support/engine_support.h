#pragma once
// Shared test fixture for the update engine (a test-only library, never linked into a program
// that ships): the window side a run reports to, a taskbar that records its calls, a helper that
// runs a thread to its end while serving the UI thread, and temporary folders.
//
// Typical use:
//   RunWindow w;                                  // controls, English texts, taskbar recorder
//   TDownloaderThread thr(true, w.settings("http://127.0.0.1:8080/"), &w.taskbarPtr,
//                         &w.storedTimestamp);
//   ASSERT_TRUE(runToEnd(thr));                   // Start(), then pump until Execute has ended
//   EXPECT_EQ(w.statusLabel.Caption(), ...);
//
// Everything here is created and read on the test's main thread, which RunWindow makes the UI
// thread (ui::initMainThread). Message boxes are recorded by the framework (msgbox::recorded()),
// the boxes that end a run included (RunWindow shows them as the window does); RunWindow clears
// that record when it is built.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Units/DownloaderThread.h"
#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "framework/control.h"
#include "framework/stringlist.h"
#include "framework/taskbar.h"
#include "framework/thread.h"

namespace testsupport {

// The window's first-language texts, ids 0 to 12 (id = position).
std::vector<std::string> englishTexts();

// MD5 of bytes as 32 lower-case hex digits.
std::string md5Hex(const std::string& bytes);
// Bytes as one bzip2 stream (block size 9), as the publisher writes copies.
std::string bz2(const std::string& bytes);
// n incompressible bytes, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);
// How many times slower than a native run this one is taken to be (ORV_TEST_TIME_SCALE; 1 when
// unset): an emulated run stretches the engine's limits by it, and heavy tests shrink their bytes.
long timeScale();
// ORV_SINGLE_DECODER=1 in the environment: the benchmarks' comparison runs on the single decoder.
void applyDecoderChoice(TransferLimits& limits);

// A taskbar list that records every call in order. Safe to call from any thread.
class RecordingTaskbar : public TaskbarList {
 public:
  struct Call {
    bool isState = false;  // SetProgressState when true, SetProgressValue otherwise
    uint64_t done = 0, total = 0;
    TaskbarState state = TaskbarState::NoProgress;
  };
  void SetProgressValue(uint64_t done, uint64_t total) override;
  void SetProgressState(TaskbarState state) override;
  std::vector<Call> calls() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<Call> calls_;
};

// The controls, texts and stored stamp a window hands to a run, and the view over them. Bars start
// with Max 100 as the window's do; labels and buttons start visible and enabled.
//
// When a run ends it does what the window does, except ending the process: the boxes of the
// report are shown (recorded), an error is shown as the standard exception report, and a started
// self-update asks the application to terminate. The result is kept in `ended`.
struct RunWindow : RunView {
  RunWindow();
  RunWindow(const RunWindow&) = delete;
  RunWindow& operator=(const RunWindow&) = delete;

  void showFields(const Fields& pending) override;
  void showStatusTag(int tag) override;
  void showButtons(bool enabled) override;
  void showLabels(bool visible) override;
  void runEnded(const RunEnd& result) override;
  int64_t totalBarMax() const override;
  // Shows the box (recorded) as the window would, and keeps it in viewBoxes.
  void showBox(const MessageRecord& box) override;

  TLabel statusLabel, downloadLabel, speedLabel;
  TALProgressBar fileBar, totalBar;
  TImgBtn startButton, checkButton;
  TStringList texts;  // englishTexts()
  RecordingTaskbar taskbar;
  TaskbarList* taskbarPtr = &taskbar;  // set to nullptr for a system without taskbar progress
  double storedTimestamp = 0.0;
  // Every caption the status label has shown since construction, in order (a repeated caption is
  // listed once); starts with the window's initial text 1.
  std::vector<std::string> statusHistory;
  // The boxes a run showed through the view while it ran, and whether any came off the UI thread.
  std::vector<MessageRecord> viewBoxes;
  bool boxOffTheUiThread = false;
  // How the last run ended; empty before one has.
  std::optional<RunEnd> ended;
  // Called when the run shows or hides the size and speed lines (a player's Close can come then).
  std::function<void(bool visible)> onLabels;
  // Called after each showFields, with the values it applied.
  std::function<void(const Fields& applied)> onFields;
  // Every speed line shown, with the seconds since construction it was shown at.
  std::vector<std::pair<double, std::string>> speedHistory;
  // The log every run of these settings writes to (none: no log).
  std::shared_ptr<LogFile> log;
  // The player's pause and speed limit, handed to every run of these settings.
  std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();

  // Settings pointing at this view; gameExe "game.exe", both TLS checks on, no key.
  DownloadSettings settings(const std::string& baseUrl) const;
  // Entries above this are fetched one GET each in the runs of these settings (the launcher's
  // own limit when not set), so that small test files reach the large-file path at its edge.
  int64_t largeFile = largeFileLimit;
  // How much of a large file's stream may be decoded again inside its transfer.
  int64_t fallbackInTransfer = TransferLimits{}.fallbackInTransfer;
  // How the runs of these settings make files permanent (the platform's own when not set).
  std::shared_ptr<DiskSteps> disk;

 private:
  std::chrono::steady_clock::time_point constructed_ = std::chrono::steady_clock::now();
};

// Starts thread (if not started) and serves the UI thread until its Execute has ended. False when
// it did not end within the timeout.
bool runToEnd(TThread& thread, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A fresh empty folder, removed with its contents when the object goes. path() is UTF-8 and ends
// with the platform's separator.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes folder the process's current folder (the game folder of a run) until the object goes.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport
