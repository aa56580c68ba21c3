#pragma once
// Windowless controls: they have no window of their own and paint on their parent's surface.
//
// A parent surface (TControlSurface) is the parent window's client area on Windows, or an
// off-screen bitmap (TBitmapSurface). It keeps its windowless children in paint order (later ones
// on top), paints an area by filling it with its colour and painting every visible child that
// meets it, and hands out a canvas for a control that repaints itself at once.
//
// A control placed on a surface routes its invalidation (TControl::Invalidate, through
// onInvalidate) to the surface; the surface repaints the control's rectangle later (a window) or
// at once (a bitmap).
#include <functional>
#include <vector>

#include "framework/control.h"
#include "graphics/Bitmap.h"
#include "graphics/Canvas.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during a mouse event.
using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32;
// The press is the second of a double-click.
constexpr TShiftState ssDouble = 64;

class TGraphicControl;

class TControlSurface {
 public:
  virtual ~TControlSurface();

  // Adds the control on top of the others and makes this its parent surface.
  void Insert(TGraphicControl& control);
  void Remove(TGraphicControl& control);
  const std::vector<TGraphicControl*>& Controls() const { return controls_; }

  // Fills area (the surface's coordinates, as the canvas's logical ones) with Color, then paints
  // every visible control meeting it, in order, each clipped to area and to its own bounds.
  void PaintArea(TCanvas& canvas, const TRect& area);

  // Runs draw with a canvas on the surface (surface coordinates).
  virtual void WithCanvas(const std::function<void(TCanvas&)>& draw) = 0;
  // Has r repainted, controls underneath included.
  virtual void InvalidateRect(const TRect& r) = 0;

  TColor Color = clWhite;

 private:
  std::vector<TGraphicControl*> controls_;
};

// An off-screen parent: a 24-bit bitmap of the parent's client area. Invalidation repaints at once.
class TBitmapSurface : public TControlSurface {
 public:
  TBitmapSurface(int width, int height, TColor color = clWhite);
  ~TBitmapSurface() override;
  TBitmap& Bitmap() { return bitmap_; }
  void PaintAll() { InvalidateRect({0, 0, bitmap_.Width(), bitmap_.Height()}); }

  void WithCanvas(const std::function<void(TCanvas&)>& draw) override { draw(bitmap_.Canvas()); }
  void InvalidateRect(const TRect& r) override;

 private:
  TBitmap bitmap_;
};

class TGraphicControl : public TControl {
 public:
  using TNotifyEvent = std::function<void(TControl* sender)>;
  using TMouseEvent =
      std::function<void(TControl* sender, TMouseButton button, TShiftState shift, int x, int y)>;

  TGraphicControl() = default;
  ~TGraphicControl() override;
  TGraphicControl(const TGraphicControl&) = delete;
  TGraphicControl& operator=(const TGraphicControl&) = delete;

  TControlSurface* ParentSurface() const { return surface_; }

  // Paints on a canvas of the parent surface: the origin moves to the control's top-left corner
  // and the clip narrows to its bounds for the duration.
  void PaintOn(TCanvas& parentCanvas);
  // Paints at once: on the parent surface when the control has one and is visible; otherwise
  // Paint still runs, on a canvas that draws nowhere.
  void Repaint();

  void SetBounds(int left, int top, int width, int height) override;

  // Mouse input from the parent window, in the control's coordinates, as its message handling
  // delivers it (see TMouseRouter). A left release after a left press raises the click first,
  // when it lies inside the control, and then MouseUp.
  void MouseDownMessage(TMouseButton button, TShiftState shift, int x, int y);
  void MouseUpMessage(TMouseButton button, TShiftState shift, int x, int y);
  void MouseEnterMessage();
  void MouseLeaveMessage();

  TNotifyEvent OnClick, OnMouseEnter, OnMouseLeave;
  TMouseEvent OnMouseDown, OnMouseUp;

 protected:
  // Draws the control in its own coordinates ((0, 0) is its top-left corner).
  virtual void Paint(TCanvas& canvas) = 0;
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Click();

 private:
  friend class TControlSurface;
  TControlSurface* surface_ = nullptr;
  bool clicked_ = false;  // a left press arrived and its release has not
};
