/*
 * Keeps the two-way link between a parent surface and its windowless children, and paints them
 * through one borrowed canvas. Insert, Remove and both destructors keep the child list, the back
 * pointer and the invalidation callback in step. Painting runs from PaintArea or Repaint into
 * PaintOn, which shifts the canvas's origin and clip for Paint and then puts both back. Mouse
 * messages pass through overridable methods to the optional handlers.
 */
#include "controls/GraphicControl.h"

#include <algorithm>

// --- TControlSurface ---

TControlSurface::~TControlSurface() {
  for (TGraphicControl* c : controls_) {
    c->surface_ = nullptr;
    // Controls may outlive the surface: with both links cleared, their later Repaint and
    // destructor no longer reach it.
    c->onInvalidate = nullptr;
  }
}

void TControlSurface::Insert(TGraphicControl& control) {
  // A control sits in one list at a time; inserting it again on the same surface moves it to the
  // top.
  if (control.surface_) control.surface_->Remove(control);
  controls_.push_back(&control);
  control.surface_ = this;
  control.onInvalidate = [this](TControl& c) { InvalidateRect(c.BoundsRect()); };
}

void TControlSurface::Remove(TGraphicControl& control) {
  auto it = std::find(controls_.begin(), controls_.end(), &control);
  if (it == controls_.end()) return;
  controls_.erase(it);
  control.surface_ = nullptr;
  control.onInvalidate = nullptr;
}

void TControlSurface::PaintArea(TCanvas& canvas, const TRect& area) {
  const TRect oldClip = canvas.ClipRect();
  const TPoint o = canvas.Origin();
  // The area is relative to the origin but the clip is not: with origin x 166, an area starting at
  // 10 clips at 176.
  canvas.SetClipRect(IntersectRect(
      oldClip, {area.left + o.x, area.top + o.y, area.right + o.x, area.bottom + o.y}));
  canvas.FillRect(area, Color);
  for (TGraphicControl* c : controls_) {
    if (c->Visible() && !IsRectEmpty(IntersectRect(c->BoundsRect(), area))) c->PaintOn(canvas);
  }
  canvas.SetClipRect(oldClip);
}

// --- TBitmapSurface ---

TBitmapSurface::TBitmapSurface(int width, int height, TColor color)
    : bitmap_(TPixelFormat::pf24bit, width, height) {
  Color = color;
  PaintAll();
}

TBitmapSurface::~TBitmapSurface() = default;

void TBitmapSurface::InvalidateRect(const TRect& r) { PaintArea(bitmap_.Canvas(), r); }

// --- TGraphicControl ---

TGraphicControl::~TGraphicControl() {
  if (surface_) {
    const TRect r = BoundsRect();
    TControlSurface* s = surface_;
    // Leaving the list comes before the repaint: a bitmap surface repaints at once and would
    // otherwise call Paint on a control already half destroyed.
    s->Remove(*this);
    s->InvalidateRect(r);
  }
}

void TGraphicControl::PaintOn(TCanvas& parentCanvas) {
  const TPoint oldOrigin = parentCanvas.Origin();
  const TRect oldClip = parentCanvas.ClipRect();
  const TPoint origin{oldOrigin.x + Left(), oldOrigin.y + Top()};
  parentCanvas.SetOrigin(origin);
  parentCanvas.SetClipRect(
      IntersectRect(oldClip, {origin.x, origin.y, origin.x + Width(), origin.y + Height()}));
  Paint(parentCanvas);
  parentCanvas.SetOrigin(oldOrigin);
  parentCanvas.SetClipRect(oldClip);
}

void TGraphicControl::Repaint() {
  if (surface_ && Visible()) {
    surface_->WithCanvas([this](TCanvas& c) { PaintOn(c); });
  } else {
    TNullCanvas nowhere;
    Paint(nowhere);
  }
}

void TGraphicControl::SetBounds(int left, int top, int width, int height) {
  const TRect old = BoundsRect();
  TControl::SetBounds(left, top, width, height);
  // The area the control leaves must be repainted too.
  if (surface_ && Visible()) surface_->InvalidateRect(old);
}

void TGraphicControl::MouseDownMessage(TMouseButton button, TShiftState shift, int x, int y) {
  // A double-click is one click: its second press makes none (a link would open twice).
  if (button == TMouseButton::mbLeft) clicked_ = (shift & ssDouble) == 0;
  MouseDown(button, shift, x, y);
}

void TGraphicControl::MouseUpMessage(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && clicked_) {
    // The press is used up even when the release falls outside, so a second release without a new
    // press cannot click.
    clicked_ = false;
    if (x >= 0 && y >= 0 && x < Width() && y < Height()) Click();
  }
  MouseUp(button, shift, x, y);
}

void TGraphicControl::MouseEnterMessage() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TGraphicControl::MouseLeaveMessage() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TGraphicControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TGraphicControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TGraphicControl::Click() {
  if (OnClick) OnClick(this);
}
