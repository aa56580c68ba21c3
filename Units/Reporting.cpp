// How the run reaches the window: pending values applied on the UI thread, status texts by id, and
// the taskbar progress. Every control change happens inside a synchronous call into the UI thread.
#include "Units/DownloaderThread.h"
#include "Units/StatusTexts.h"

namespace {

// Applies the pending values in the window's order, clearing each flag as it goes. The taskbar
// value is taken from the bar before a pending Max is applied in the same pass.
void applyFields(Fields& ui, const DownloadSettings& s, TaskbarList** taskbar) {
  if (ui.filePositionPending) {
    s.fileBar->SetPosition(ui.filePosition);
    ui.filePositionPending = false;
  }
  if (ui.fileMaxPending) {
    s.fileBar->SetMax(ui.fileMax);
    ui.fileMaxPending = false;
  }
  if (ui.totalPositionPending) {
    s.totalBar->SetPosition(ui.totalPosition);
    if (taskbar && *taskbar) {
      (*taskbar)->SetProgressValue(static_cast<uint64_t>(s.totalBar->Position()),
                                   static_cast<uint64_t>(s.totalBar->Max()));
    }
    ui.totalPositionPending = false;
  }
  if (ui.totalMaxPending) {
    s.totalBar->SetMax(ui.totalMax);
    ui.totalMaxPending = false;
  }
  if (ui.statusTextPending) {
    s.statusLabel->SetCaption(ui.statusText);
    ui.statusTextPending = false;
  }
  if (ui.downloadTextPending) {
    s.downloadLabel->SetCaption(ui.downloadText);
    ui.downloadTextPending = false;
  }
  if (ui.speedTextPending) {
    s.speedLabel->SetCaption(ui.speedText);
    ui.speedTextPending = false;
  }
}

}  // namespace

void TDownloaderThread::showFields() {
  Synchronize([this] { applyFields(ui, settings, taskbar); });
}

void TDownloaderThread::showButtons() {
  Synchronize([this] {
    settings.startButton->SetEnabled(buttonsEnabled);
    settings.checkButton->SetEnabled(buttonsEnabled);
  });
}

void TDownloaderThread::showLabels(bool visible) {
  Synchronize([this, visible] {
    settings.downloadLabel->SetVisible(visible);
    settings.speedLabel->SetVisible(visible);
  });
}

// The text is looked up on the UI thread: the window may switch the language list between posts.
void TDownloaderThread::postStatus(int id) {
  Synchronize([this, id] {
    settings.statusLabel->SetTag(id);
    ui.setStatusText(textOf(id));
    applyFields(ui, settings, taskbar);
  });
}

void TDownloaderThread::postStatus(int id, const std::string& argument) {
  Synchronize([this, id, &argument] {
    settings.statusLabel->SetTag(-id);
    ui.setStatusText(textOf(id) + argument);
    applyFields(ui, settings, taskbar);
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
