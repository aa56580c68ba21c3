#pragma once
// Windowless controls on a real window: a canvas on a device context, and a window as the parent
// surface of its controls.
//
// Wiring a window: surface.Insert(control) for each control in paint order; in the window
// procedure answer WM_PAINT with surface.HandlePaint(), WM_ERASEBKGND with 1 (the paint covers
// the area), and pass mouse messages to RouteMouseMessage with a TMouseRouter of the surface.
#include <windows.h>

#include "controls/GraphicControl.h"
#include "controls/MouseRouter.h"
#include "graphics/Bitmap.h"

// The mouse message's key flags (and Alt) as the controls' shift state.
TShiftState shiftOf(WPARAM wp);

// Draws on a device context. bounds: the part of the device that may be drawn on (a window's
// client rectangle).
class THdcCanvas : public TCanvas {
 public:
  THdcCanvas(HDC dc, const TRect& bounds) : TCanvas(bounds), dc_(dc) {}
  HDC Handle() const { return dc_; }

 protected:
  void PutBlock(int x, int y, const TBitmap& src, const TRect& srcRect) override;
  void BlendBlock(int x, int y, const TBitmap& bgra) override;
  void FillBlock(const TRect& r, TColor color) override;

 private:
  HDC dc_;
};

// The header of a top-down device-independent bitmap of w x h pixels at 24 or 32 bits.
BITMAPINFO DibHeader(int w, int h, int bits);
// A 32-bit top-down DIB section of width x height for dc; bits receives its pixel rows (blue,
// green, red, alpha; width * 4 bytes each, no padding). Null when the system refuses.
[[nodiscard]] HBITMAP CreateDib32(HDC dc, int width, int height, uint8_t*& bits);

// Copies the colour channels of srcRect of the bitmap to (x, y) of the device context in one
// operation. False when the system refused.
[[nodiscard]] bool CopyBitmapToDC(HDC dc, int x, int y, const TBitmap& src, const TRect& srcRect);

// A window's client area as the parent surface of windowless controls. Invalidation is the
// window's own (the area is repainted at the next WM_PAINT); a control that repaints at once draws
// on the window's device context.
class TWindowSurface : public TControlSurface {
 public:
  explicit TWindowSurface(HWND window) : window_(window) {}
  HWND Window() const { return window_; }

  void WithCanvas(const std::function<void(TCanvas&)>& draw) override;
  void InvalidateRect(const TRect& r) override;

  // WM_PAINT: composes the area to repaint off screen (surface colour, then the controls) and
  // copies it to the window in one operation. False when the window could not be painted.
  [[nodiscard]] bool HandlePaint();
  // Paints area of the client rectangle on dc the same way.
  [[nodiscard]] bool PaintTo(HDC dc, const TRect& area);

 private:
  HWND window_;
};

// Hands a window's mouse message to the router: moves (with TrackMouseEvent so leaving the window
// is reported), presses and double presses (the window captures the mouse until every button is
// up), releases and WM_MOUSELEAVE. False for other messages. The window's procedure still answers
// the message as it would (usually 0).
bool RouteMouseMessage(TMouseRouter& router, HWND window, UINT msg, WPARAM wp, LPARAM lp);
