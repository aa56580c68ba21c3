/*
 * Turns window positions into control messages, keeping two raw pointers between calls: the
 * hovered and the capturing control. Both are looked up in the surface's current list before a
 * message goes through them. Presses, moves and releases repeat the hit test and pass its result
 * to Hover, which sends leave and enter on a change.
 */
#include "controls/MouseRouter.h"

#include <algorithm>

TGraphicControl* TMouseRouter::ControlAt(int x, int y, bool allowDisabled) const {
  const auto& cs = surface_.Controls();
  // Searching from the back lets the later of two overlapping controls win. Right and bottom edges
  // are outside: bounds 10 to 14 take x 10 to 13.
  for (auto it = cs.rbegin(); it != cs.rend(); ++it) {
    TGraphicControl* c = *it;
    if (!c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    const TRect r = c->BoundsRect();
    if (x >= r.left && y >= r.top && x < r.right && y < r.bottom) return c;
  }
  return nullptr;
}

bool TMouseRouter::OnSurface(const TGraphicControl* control) const {
  // Compares addresses without dereferencing, so a stale pointer can be tested.
  const auto& cs = surface_.Controls();
  return control && std::find(cs.begin(), cs.end(), control) != cs.end();
}

void TMouseRouter::Hover(TGraphicControl* control) {
  if (!OnSurface(hover_)) hover_ = nullptr;  // taken off (or destroyed) meanwhile
  if (control == hover_) return;
  TGraphicControl* old = hover_;
  // Set before the messages, so a handler that calls back in sees the new hover.
  hover_ = control;
  if (old) old->MouseLeaveMessage();
  if (control) control->MouseEnterMessage();
}

void TMouseRouter::MouseMove(int x, int y) { Hover(ControlAt(x, y, true)); }

bool TMouseRouter::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  Hover(ControlAt(x, y, true));
  if (!OnSurface(capture_)) capture_ = nullptr;
  TGraphicControl* target = capture_ ? capture_ : ControlAt(x, y, false);
  if (!target) return false;
  capture_ = target;
  target->MouseDownMessage(button, shift, x - target->Left(), y - target->Top());
  return true;
}

void TMouseRouter::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (!OnSurface(capture_)) capture_ = nullptr;
  TGraphicControl* target = capture_ ? capture_ : ControlAt(x, y, false);
  // Cleared before the message; any button's release ends the capture.
  capture_ = nullptr;
  if (target) target->MouseUpMessage(button, shift, x - target->Left(), y - target->Top());
  Hover(ControlAt(x, y, true));
}

void TMouseRouter::MouseLeaveWindow() {
  if (!capture_) Hover(nullptr);
}

void TMouseRouter::Forget(TGraphicControl& control) {
  if (capture_ == &control) capture_ = nullptr;
  if (hover_ == &control) hover_ = nullptr;
}
