#pragma once
// Routes a parent window's mouse input to its windowless controls, as the platform's forms do:
// - a press goes to the topmost visible, enabled control under the pointer, which then captures
//   the mouse: moves and the release go to it wherever the pointer is, until a release;
// - the pointer entering and leaving controls is tracked by position alone (disabled controls
//   and a held button included), so a control hears enter and leave while the button is held.
// Coordinates are the parent's client coordinates; controls get their own.
#include "controls/GraphicControl.h"

class TMouseRouter {
 public:
  explicit TMouseRouter(TControlSurface& surface) : surface_(surface) {}

  void MouseMove(int x, int y);
  // True when a control took the press.
  bool MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // The pointer left the parent window.
  void MouseLeaveWindow();

  TGraphicControl* Captured() const { return capture_; }
  TGraphicControl* UnderPointer() const { return hover_; }
  // Drops the router's hold on a control (a control taken off the surface is dropped anyway).
  void Forget(TGraphicControl& control);

 private:
  TGraphicControl* ControlAt(int x, int y, bool allowDisabled) const;
  void Hover(TGraphicControl* control);
  bool OnSurface(const TGraphicControl* control) const;

  TControlSurface& surface_;
  TGraphicControl* capture_ = nullptr;
  TGraphicControl* hover_ = nullptr;
};
