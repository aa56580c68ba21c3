// How the run reaches the window: pending values applied on the UI thread, status texts by id, and
// the taskbar progress. Every control change happens inside a synchronous call into the UI thread.
#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "Units/StatusTexts.h"

// The view applies the values in the window's order; the taskbar value is reported against the
// bar's Max before a pending Max of the same pass is applied.
void TDownloaderThread::applyPendingFields() {
  RunView& view = *settings.view;
  const int64_t maxBefore = view.totalBarMax();
  view.showFields(pendingFields);
  if (pendingFields.totalPositionPending && taskbar && *taskbar) {
    (*taskbar)->SetProgressValue(static_cast<uint64_t>(pendingFields.totalPosition),
                                 static_cast<uint64_t>(maxBefore));
  }
  pendingFields.clearPending();
}

void TDownloaderThread::showFields() {
  Synchronize([this] { applyPendingFields(); });
}

void TDownloaderThread::showTransferFields(bool now) {
  DownloadSession& s = *session;
  if (!now && nowTick - s.lastShownTick < tickFrequency / 25) return;
  s.lastShownTick = nowTick;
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

void TDownloaderThread::postStatus(int id, const std::string& argument) {
  Synchronize([this, id, &argument] {
    settings.view->showStatusTag(-id);
    pendingFields.setStatusText(textOf(id) + argument);
    applyPendingFields();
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
  Synchronize([this, state] {
    if (taskbar && *taskbar) (*taskbar)->SetProgressState(state);
  });
}
