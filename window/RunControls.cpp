/*
 * Carries what an update run reports over to the window's controls and hands back the total bar's
 * maximum. The control pointers are used without a null check, so they must be set before the
 * first call that needs them. In a batch of fields, only those marked pending touch their control.
 */
#include "window/RunControls.h"

// The bars store what they are given; nothing is clamped or compared here.
void ControlsRunView::showFields(const Fields& f) {
  const Controls& c = controls_;
  if (f.filePositionPending) c.fileBar->SetPosition(f.filePosition);
  if (f.fileMaxPending) c.fileBar->SetMax(f.fileMax);
  if (f.totalPositionPending) c.totalBar->SetPosition(f.totalPosition);
  if (f.totalMaxPending) c.totalBar->SetMax(f.totalMax);
  if (f.statusTextPending) c.statusLabel->SetCaption(f.statusText);
  if (f.downloadTextPending) c.downloadLabel->SetCaption(f.downloadText);
  if (f.speedTextPending) c.speedLabel->SetCaption(f.speedText);
}

void ControlsRunView::showStatusTag(int tag) { controls_.statusLabel->SetTag(tag); }

void ControlsRunView::showButtons(bool enabled) {
  controls_.startButton->SetEnabled(enabled);
  controls_.checkButton->SetEnabled(enabled);
}

void ControlsRunView::showLabels(bool visible) {
  controls_.downloadLabel->SetVisible(visible);
  controls_.speedLabel->SetVisible(visible);
}

void ControlsRunView::runEnded(const RunEnd& result) {
  // An empty callback is allowed and the end goes unreported; calling an empty std::function would
  // throw std::bad_function_call.
  if (onEnded_) onEnded_(result);
}

void ControlsRunView::showBox(const MessageRecord& box) { showMessageOver(owner_, box); }

int64_t ControlsRunView::totalBarMax() const { return controls_.totalBar->Max(); }
