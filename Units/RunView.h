#pragma once
// How a run reaches whoever shows it, and what it hands back when it ends. The window implements
// RunView with its labels, bars and buttons, the headless driver by printing, the tests by keeping
// real controls they can read. The engine knows nothing of any of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/msgbox.h"
#include "listformat/ListEdition.h"

// Pending values for the window, applied together by showFields.
struct Fields {
  int64_t filePosition = 0, fileMax = 0, totalPosition = 0, totalMax = 0;
  std::string statusText, downloadText, speedText;
  // The time the fetch still needs, shown after the speed in the language's words; none: hidden.
  std::optional<int64_t> secondsLeft;
  bool filePositionPending = false, totalPositionPending = false, fileMaxPending = false,
       totalMaxPending = false, statusTextPending = false, downloadTextPending = false,
       speedTextPending = false;

  Fields& setFilePosition(int64_t v) {
    filePosition = v;
    filePositionPending = true;
    return *this;
  }
  Fields& setFileMax(int64_t v) {
    fileMax = v;
    fileMaxPending = true;
    return *this;
  }
  Fields& setTotalPosition(int64_t v) {
    totalPosition = v;
    totalPositionPending = true;
    return *this;
  }
  Fields& setTotalMax(int64_t v) {
    totalMax = v;
    totalMaxPending = true;
    return *this;
  }
  Fields& setStatusText(std::string v) {
    statusText = std::move(v);
    statusTextPending = true;
    return *this;
  }
  Fields& setDownloadText(std::string v) {
    downloadText = std::move(v);
    downloadTextPending = true;
    return *this;
  }
  Fields& setSpeedText(std::string v, std::optional<int64_t> left = std::nullopt) {
    speedText = std::move(v);
    secondsLeft = left;
    speedTextPending = true;
    return *this;
  }
  void clearPending() {
    filePositionPending = totalPositionPending = fileMaxPending = totalMaxPending =
        statusTextPending = downloadTextPending = speedTextPending = false;
  }
};

// How a run ended. The status line, buttons and bars already show it; what the launcher does next
// (a box, closing, ending the process) is the caller's to decide.
enum class RunOutcome {
  Updated,            // files were fetched and all are in place (status 6)
  UpToDate,           // nothing had to be fetched (status 7)
  NotAllInstalled,    // files were fetched, but some arrived different or stayed in use (status 3)
  ListNotFetched,     // files.xml did not arrive (status 3)
  ListNotTrusted,     // an operator key is set and the list's signature is missing or wrong, or
                      // the signed list is older than one accepted before or has expired
  ListRefused,        // the list cannot be read or names a path outside the game folder
  NoRoom,             // the fetch would not fit on the game folder's disk: nothing was fetched
  SelfUpdateFailed,   // the launcher's new copy did not arrive whole (status 3)
  SelfUpdateStarted,  // the new launcher's script runs: this launcher is to close (buttons
                      // disabled)
  FetchFailed,        // a file could not be fetched (status 3, no final state): the launcher ends
  Stopped,            // asked to stop: the window is going
  Failed,             // an error was raised (error); the buttons stay disabled
};

// How a run ended, and the boxes that say why.
struct RunEnd {
  RunOutcome outcome = RunOutcome::Failed;
  // The boxes that say why the run ended, in the order they are to be shown.
  std::vector<MessageRecord> report;
  std::string error;  // Failed: the message of the error
};

// What the check of the launcher's own copy found, in a run that checks it without installing it.
struct SelfCheck {
  std::string path;     // the list's self path
  std::string problem;  // why the copy is not usable; empty when it matches the list
  bool matches() const { return problem.empty(); }
};

class RunView {
 public:
  virtual ~RunView() = default;

  // On the UI thread, while the run waits:
  // Applies the pending values in this order: file bar Position, file bar Max, total bar
  // Position, total bar Max, status text, size text, speed text. Values not pending stay as shown.
  virtual void showFields(const Fields& pending) = 0;
  // The status id on show (negated when an argument follows its text), for a language switch.
  virtual void showStatusTag(int tag) = 0;
  virtual void showButtons(bool enabled) = 0;
  // The size and speed lines, together.
  virtual void showLabels(bool visible) = 0;
  // The run has ended (not called for a run that was asked to stop); nothing of it is touched
  // after this call.
  virtual void runEnded(const RunEnd& result) = 0;
  // The list was read and its paths are safe; what its root says of it, before it is judged.
  virtual void listRead(const listformat::ListEdition& /*edition*/) {}
  // The launcher's copy was checked (only a run that checks it without installing it calls this;
  // a launcher's window never hears of it).
  virtual void selfChecked(const SelfCheck& /*result*/) {}
  // A box about the run in progress (a file that cannot be written, a digest that differs, a file
  // another program holds), in the order the run found them; the run goes on once it is closed.
  // A window shows it as its own.
  virtual void showBox(const MessageRecord& box) { showMessage(box.text, box.caption, box.icon); }

  // On the run's thread: the total bar's Max as shown (changed only inside showFields, which runs
  // while the run waits).
  virtual int64_t totalBarMax() const = 0;
};
