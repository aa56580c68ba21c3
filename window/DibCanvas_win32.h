#pragma once
// A canvas on a 32-bit top-down DIB section selected into a memory device context, so the
// framework's pixel drawing and the system's text drawing (on DC()) meet on one surface.
#include <windows.h>

#include "graphics/Bitmap.h"
#include "graphics/Canvas.h"

class TDibCanvas : public TCanvas {
 public:
  TDibCanvas();
  ~TDibCanvas() override;

  // Gives the surface this size (contents undefined afterwards). False when the system refuses.
  [[nodiscard]] bool Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  HDC DC() const { return dc_; }
  HBITMAP Bitmap() const { return bitmap_; }
  // Pixel rows: blue, green, red, unused; Stride() bytes each. Call GdiFlush before reading
  // after text drawing (the primitives here do it themselves).
  uint8_t* Bits() const { return bits_; }
  size_t Stride() const { return size_t(width_) * 4; }

  // The union of the areas written since the last reset (surface coordinates).
  const TRect& Dirty() const { return dirty_; }
  void ResetDirty() { dirty_ = {}; }

 protected:
  void PutBlock(int x, int y, const TBitmap& src, const TRect& srcRect) override;
  void BlendBlock(int x, int y, const TBitmap& bgra) override;
  void FillBlock(const TRect& r, TColor color) override;

 private:
  void Touch(const TRect& r);
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0, height_ = 0;
  TRect dirty_;
};
