// How the run reaches the window: pending values applied on the UI thread, status texts by id, and
// the taskbar progress. Every control change happens on the UI thread, in a synchronous call or,
// for the status line of each file, in a queued one that runs before any later call.
#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "Units/StatusTexts.h"
#include "Units/TimeLeft.h"
#include "framework/clock.h"
#include "framework/ui_dispatch.h"

// The view applies the values in the window's order; the taskbar value is reported against the
// bar's Max before a pending Max of the same pass is applied.
void TDownloaderThread::applyFields(Fields& fields) {
  RunView& view = *settings.view;
  if (fields.speedTextPending && fields.secondsLeft) {
    fields.speedText += "  " + fillIn(textOf(stTimeLeft), {formatDuration(*fields.secondsLeft)});
    fields.secondsLeft.reset();
  }
  const int64_t maxBefore = view.totalBarMax();
  view.showFields(fields);
  if (fields.totalPositionPending && taskbar && *taskbar) {
    (*taskbar)->SetProgressValue(static_cast<uint64_t>(fields.totalPosition),
                                 static_cast<uint64_t>(maxBefore));
  }
  fields.clearPending();
}

void TDownloaderThread::applyPendingFields() { applyFields(pendingFields); }

void TDownloaderThread::showFields() {
  Synchronize([this] { applyPendingFields(); });
}

void TDownloaderThread::showTransferFields(bool now) {
  if (!now && nowTick - lastShownTick_ < tickFrequency / 25) return;
  lastShownTick_ = nowTick;
  showFields();
}

void TDownloaderThread::showButtons() {
  Synchronize([this] { settings.view->showButtons(buttonsEnabled); });
}

void TDownloaderThread::showLabels(bool visible) {
  Synchronize([this, visible] { settings.view->showLabels(visible); });
}

// The text is looked up on the UI thread: the window may switch the language list between posts.
void TDownloaderThread::postStatus(int id) {
  Synchronize([this, id] {
    settings.view->showStatusTag(id);
    pendingFields.setStatusText(textOf(id));
    applyPendingFields();
  });
}

void TDownloaderThread::showStatusWith(int id, const std::string& argument, Fields& fields) {
  settings.view->showStatusTag(-id);
  fields.setStatusText(textOf(id) + argument);
  applyFields(fields);
}

void TDownloaderThread::postStatus(int id, const std::string& argument) {
  Synchronize([this, id, &argument] { showStatusWith(id, argument, pendingFields); });
}

void TDownloaderThread::queueStatus(int id, std::string argument) {
  // On the UI thread itself (tests drive the sink there) it is shown at once, as Synchronize does.
  if (ui::isMainThread()) return postStatus(id, argument);
  Fields taken = pendingFields;
  pendingFields.clearPending();
  Queue([this, id, argument = std::move(argument), taken = std::move(taken)]() mutable {
    showStatusWith(id, argument, taken);
  });
}

// A launcher whose texts were replaced by an older table lacks the newer ids: those read in
// English rather than stopping the run.
std::string TDownloaderThread::textOf(int id) const {
  if (id >= settings.texts->Count() && id < static_cast<int>(englishStatusTexts().size()))
    return englishStatusTexts()[static_cast<size_t>(id)];
  return (*settings.texts)[id];
}

void TDownloaderThread::setTaskbarState(TaskbarState state) {
  if (taskbarState_ == state) return;
  taskbarState_ = state;
  Synchronize([this, state] {
    if (taskbar && *taskbar) (*taskbar)->SetProgressState(state);
  });
}

void TDownloaderThread::showBox(const MessageRecord& box) {
  log.box(box);
  Synchronize([&] { settings.view->showBox(box); });
}

void TDownloaderThread::waitingFor(const std::string& path) {
  awaitingBytes_ = true;
  setTaskbarState(TaskbarState::Busy);
  postStatus(stConnecting, path);
}

void TDownloaderThread::showPause(bool paused) {
  if (paused) {
    stateBeforePause_ = taskbarState_;
    setTaskbarState(TaskbarState::Paused);
    Synchronize([this] {
      pendingFields.setSpeedText(textOf(stPaused));
      applyPendingFields();
    });
    return;
  }
  if (stateBeforePause_) setTaskbarState(*stateBeforePause_);
  // The speed and the time left are measured afresh: the pause says nothing of the line.
  sampleTick = perfCounter();
  sampleBytes = doneBytes;
  timeLeft.restart();
  pendingFields.setSpeedText("");
  showFields();
}

void TDownloaderThread::entryOpened(const File& e, bool firstOfPhase) {
  awaitingBytes_ = false;
  setTaskbarState(TaskbarState::Normal);
  if (!firstOfPhase) {
    pendingFields.setFilePosition(0).setFileMax(e.size);
    queueStatus(stDownloading, e.path);
    return;
  }
  showLabels(true);
  pendingFields.setFilePosition(0).setFileMax(e.size).setSpeedText("");
  postStatus(stDownloading, e.path);
  sampleBytes = 0;
  timeLeft.restart();
}

void TDownloaderThread::progressed(int64_t done, int64_t filePosition) {
  if (awaitingBytes_ && done > doneBytes && !cursor.atEnd()) {
    // The reply goes on with an entry opened before it (a resumed copy, the next of a batch).
    awaitingBytes_ = false;
    setTaskbarState(TaskbarState::Normal);
    queueStatus(stDownloading, cursor.entry().path);
  }
  doneBytes = done;
  pendingFields.setTotalPosition(done).setFilePosition(filePosition);
  pendingFields.setDownloadText(formatProgress(done, totalBytes));
}

void TDownloaderThread::showProgress(bool now) {
  sampleSpeed(this);
  showTransferFields(now);
}

void TDownloaderThread::digestDiffered(const std::string& path) { notInstalled.push_back(path); }
