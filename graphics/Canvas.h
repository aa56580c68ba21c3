#pragma once
// A drawing surface: an off-screen bitmap, or a window's device context on Windows.
//
// Coordinates are logical: the surface point is logical point + Origin(). Every drawing operation
// is clipped to ClipRect() (surface coordinates), which a surface starts with as its own bounds.
// A windowless control paints on its parent's canvas with the origin moved to its top-left corner
// and the clip narrowed to its bounds.
#include <cstdint>

#include "framework/control.h"
#include "graphics/Graphic.h"

class TBitmap;

// 0x00BBGGRR, as the platform's colour values.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor ColorFromRgb(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

struct TPoint {
  int x = 0, y = 0;
};

TRect IntersectRect(const TRect& a, const TRect& b);  // empty rectangles come out as {0,0,0,0}
bool IsRectEmpty(const TRect& r);

class TCanvas {
 public:
  virtual ~TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The graphic at its own size with its top-left corner at (x, y), blended by its alpha.
  void Draw(int x, int y, const TGraphic& graphic);
  // The graphic scaled (nearest pixel) into r, blended by its alpha. Nothing for an empty r.
  void StretchDraw(const TRect& r, const TGraphic& graphic);
  // The colour channels of srcRect of the bitmap into dest (scaled when the sizes differ); alpha
  // is ignored.
  void CopyRect(const TRect& dest, const TBitmap& src, const TRect& srcRect);
  void FillRect(const TRect& r, TColor color);

  TPoint Origin() const { return origin_; }
  void SetOrigin(TPoint p) { origin_ = p; }
  const TRect& ClipRect() const { return clip_; }
  void SetClipRect(const TRect& r) { clip_ = r; }
  // The surface's own extent (surface coordinates).
  const TRect& Bounds() const { return bounds_; }

 protected:
  explicit TCanvas(const TRect& bounds) : clip_(bounds), bounds_(bounds) {}
  void SetBounds(const TRect& bounds) {
    bounds_ = bounds;
    clip_ = bounds;
  }

  // Primitives, called with blocks already clipped (surface coordinates).
  // Colour channels of srcRect of src (8, 24 or 32 bits) to (x, y); same size.
  virtual void PutBlock(int x, int y, const TBitmap& src, const TRect& srcRect) = 0;
  // A 32-bit bitmap of straight-alpha blue-green-red-alpha pixels, blended at (x, y).
  virtual void BlendBlock(int x, int y, const TBitmap& bgra) = 0;
  virtual void FillBlock(const TRect& r, TColor color) = 0;

 private:
  // Surface rectangle for logical r, clipped; empty when nothing shows.
  TRect Visible(const TRect& logical) const;

  TPoint origin_;
  TRect clip_;
  TRect bounds_;
};

// Draws nowhere: the canvas of a control that has no parent surface to show on.
class TNullCanvas : public TCanvas {
 public:
  TNullCanvas() : TCanvas(TRect{}) {}

 protected:
  void PutBlock(int, int, const TBitmap&, const TRect&) override {}
  void BlendBlock(int, int, const TBitmap&) override {}
  void FillBlock(const TRect&, TColor) override {}
};
