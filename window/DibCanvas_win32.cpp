/*
 * Draws framework blocks and GDI output onto the same pixels of a 32-bit bitmap held in a memory
 * device context. Resize must have succeeded before a block primitive runs, because the primitives
 * write straight through bits_. They flush GDI's batch, write their rows, then pass the rectangle
 * to Touch, which widens the dirty area until the caller resets it. They do not test coordinates
 * against the surface, so callers must pass blocks already clipped to it.
 */
#include "window/DibCanvas_win32.h"

#include <algorithm>
#include <cstring>

#include "controls/paint_win32.h"
#include "graphics/Blend.h"

TDibCanvas::TDibCanvas() : TCanvas(TRect{}) { dc_ = CreateCompatibleDC(nullptr); }

TDibCanvas::~TDibCanvas() {
  // GDI does not delete a bitmap that is selected into a context, so the context's first bitmap
  // goes back in before the deletes.
  if (dc_ && oldBitmap_) SelectObject(dc_, oldBitmap_);
  if (bitmap_) DeleteObject(bitmap_);
  if (dc_) DeleteDC(dc_);
}

bool TDibCanvas::Resize(int width, int height) {
  if (width == width_ && height == height_ && bitmap_) return true;
  if (!dc_ || width <= 0 || height <= 0) return false;
  uint8_t* bits = nullptr;
  HBITMAP bmp = CreateDib32(dc_, width, height, bits);
  if (!bmp) return false;
  HGDIOBJ previous = SelectObject(dc_, bmp);
  // The first selection returns the context's own bitmap; later ones return the previous DIB,
  // which is deleted below.
  if (!oldBitmap_) oldBitmap_ = previous;
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = bmp;
  bits_ = bits;
  width_ = width;
  height_ = height;
  SetBounds({0, 0, width, height});
  dirty_ = {};
  return true;
}

void TDibCanvas::Touch(const TRect& r) {
  if (IsRectEmpty(r)) return;
  if (IsRectEmpty(dirty_)) {
    dirty_ = r;
  } else {
    // The result is a bounding box: {0,0,10,10} and {20,5,30,15} give {0,0,30,15}, gaps included.
    dirty_ = {std::min(dirty_.left, r.left), std::min(dirty_.top, r.top),
              std::max(dirty_.right, r.right), std::max(dirty_.bottom, r.bottom)};
  }
}

void TDibCanvas::PutBlock(int x, int y, const TBitmap& src, const TRect& s) {
  GdiFlush();
  const int sbpp = src.BytesPerPixel();
  for (int row = 0; row < s.Height(); ++row) {
    const uint8_t* in = src.Scanline(s.top + row) + size_t(s.left) * size_t(sbpp);
    uint8_t* out = bits_ + Stride() * size_t(y + row) + size_t(x) * 4;
    for (int i = 0; i < s.Width(); ++i, in += sbpp, out += 4) {
      if (sbpp == 1) {
        out[0] = out[1] = out[2] = in[0];
      } else {
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
      }
      out[3] = 255;
    }
  }
  Touch({x, y, x + s.Width(), y + s.Height()});
}

void TDibCanvas::BlendBlock(int x, int y, const TBitmap& bgra) {
  GdiFlush();
  for (int row = 0; row < bgra.Height(); ++row) {
    const uint8_t* in = bgra.Scanline(row);
    uint8_t* out = bits_ + Stride() * size_t(y + row) + size_t(x) * 4;
    for (int i = 0; i < bgra.Width(); ++i, in += 4, out += 4) {
      const uint8_t a = in[3];
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) out[c] = BlendChannel(in[c], out[c], a);
      out[3] = 255;
    }
  }
  Touch({x, y, x + bgra.Width(), y + bgra.Height()});
}

void TDibCanvas::FillBlock(const TRect& r, TColor color) {
  GdiFlush();
  // TColor keeps red in its low byte: 0xF0A010 gives red 0x10, green 0xA0, blue 0xF0.
  const uint8_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* out = bits_ + Stride() * size_t(y) + size_t(r.left) * 4;
    for (int x = r.left; x < r.right; ++x, out += 4) {
      out[0] = blue, out[1] = green, out[2] = red, out[3] = 255;
    }
  }
  Touch(r);
}
