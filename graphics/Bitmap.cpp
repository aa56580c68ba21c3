// Bitmaps and the drawing operations of canvases.
#include "graphics/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "framework/errors.h"
#include "graphics/Blend.h"

namespace {

uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
  // Weights summing to 256, so white stays 255 and black 0.
  return uint8_t((r * 77 + g * 150 + b * 29) >> 8);
}

}  // namespace

// --- rectangles ---

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  // Right and bottom edges are exclusive, so rectangles that only touch count as disjoint:
  // {0,0,4,4} with {4,0,8,4} gives left 4 and right 4, hence the zero rectangle.
  if (r.left >= r.right || r.top >= r.bottom) return {};
  return r;
}

bool IsRectEmpty(const TRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// --- TCanvas ---

TRect TCanvas::Visible(const TRect& logical) const {
  // Moves the rectangle to surface coordinates, then cuts it by the clip and by the bounds. The
  // bounds are needed as well because SetClipRect accepts any rectangle, while the block
  // primitives of TBitmapCanvas write without range checks.
  const TRect s{logical.left + origin_.x, logical.top + origin_.y, logical.right + origin_.x,
                logical.bottom + origin_.y};
  return IntersectRect(IntersectRect(s, clip_), bounds_);
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
  StretchDraw({x, y, x + graphic.Width(), y + graphic.Height()}, graphic);
}

void TCanvas::StretchDraw(const TRect& r, const TGraphic& graphic) {
  if (IsRectEmpty(r) || graphic.Empty()) return;
  const TRect vis = Visible(r);
  if (IsRectEmpty(vis)) return;
  const int gw = graphic.Width(), gh = graphic.Height();
  const int64_t rw = r.Width(), rh = r.Height();
  // The unclipped corner, from which source pixels are counted, so clipping hides part of the
  // picture without shifting it. With left at -1 and no scaling, surface column 0 shows source
  // column 1.
  const int left = r.left + origin_.x, top = r.top + origin_.y;
  TBitmap block(TPixelFormat::pf32bit, vis.Width(), vis.Height());
  block.SetAlphaFormat(TAlphaFormat::afDefined);
  bool opaque = true;
  for (int y = vis.top; y < vis.bottom; ++y) {
    // The offset stays below rh, so gy stays below gh as Pixel requires. Two source rows over four
    // destination rows give 0, 0, 1, 1. The product is 64-bit because two large int sizes could
    // overflow.
    const int gy = int(int64_t(y - top) * gh / rh);
    uint8_t* out = block.Scanline(y - vis.top);
    for (int x = vis.left; x < vis.right; ++x) {
      const int gx = int(int64_t(x - left) * gw / rw);
      const TRgba p = graphic.Pixel(gx, gy);
      out[0] = p.b;
      out[1] = p.g;
      out[2] = p.r;
      out[3] = p.a;
      opaque = opaque && p.a == 255;
      out += 4;
    }
  }
  // One visible pixel with alpha below 255 sends the whole block through blending. For a fully
  // opaque block a plain copy gives the same colours at less cost.
  if (opaque) {
    PutBlock(vis.left, vis.top, block, {0, 0, block.Width(), block.Height()});
  } else {
    BlendBlock(vis.left, vis.top, block);
  }
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& src, const TRect& srcRect) {
  if (IsRectEmpty(dest) || IsRectEmpty(srcRect)) return;
  const TRect vis = Visible(dest);
  if (IsRectEmpty(vis)) return;
  const int left = dest.left + origin_.x, top = dest.top + origin_.y;
  const TRect srcBounds{0, 0, src.Width(), src.Height()};
  if (dest.Width() == srcRect.Width() && dest.Height() == srcRect.Height()) {
    // Unscaled: the visible part, narrowed further to what the source has.
    TRect s{srcRect.left + (vis.left - left), srcRect.top + (vis.top - top),
            srcRect.left + (vis.right - left), srcRect.top + (vis.bottom - top)};
    // Whatever is cut off the source's left or top moves the destination by the same amount.
    // Copying {-2,0,2,1} to {0,0,4,1} reads from source column 0 and writes from column 2, leaving
    // columns 0 and 1 untouched.
    const TRect sc = IntersectRect(s, srcBounds);
    if (IsRectEmpty(sc)) return;
    PutBlock(vis.left + (sc.left - s.left), vis.top + (sc.top - s.top), src, sc);
    return;
  }
  const int64_t dw = dest.Width(), dh = dest.Height();
  TBitmap block(TPixelFormat::pf24bit, vis.Width(), vis.Height());
  for (int y = vis.top; y < vis.bottom; ++y) {
    const int sy = srcRect.top + int(int64_t(y - top) * srcRect.Height() / dh);
    uint8_t* out = block.Scanline(y - vis.top);
    for (int x = vis.left; x < vis.right; ++x) {
      const int sx = srcRect.left + int(int64_t(x - left) * srcRect.Width() / dw);
      // When scaling, a destination pixel that maps outside the source stays zero and is therefore
      // written as black.
      TRgba p{};
      if (sx >= 0 && sy >= 0 && sx < src.Width() && sy < src.Height()) p = src.Pixel(sx, sy);
      out[0] = p.b;
      out[1] = p.g;
      out[2] = p.r;
      out += 3;
    }
  }
  PutBlock(vis.left, vis.top, block, {0, 0, block.Width(), block.Height()});
}

void TCanvas::FillRect(const TRect& r, TColor color) {
  const TRect vis = Visible(r);
  if (!IsRectEmpty(vis)) FillBlock(vis, color);
}

// --- TBitmap ---

TBitmap::TBitmap(TPixelFormat format, int width, int height)
    : format_(format), canvas_(std::make_unique<TBitmapCanvas>(*this)) {
  // SetSize ends by calling the canvas, so canvas_ has to exist before this runs.
  SetSize(width, height);
}

TBitmap::TBitmap(const TBitmap& other)
    : format_(other.format_),
      alphaFormat_(other.alphaFormat_),
      width_(other.width_),
      height_(other.height_),
      stride_(other.stride_),
      data_(other.data_),
      canvas_(std::make_unique<TBitmapCanvas>(*this)) {
  // The copy has its own canvas, tied to its own pixels. That canvas starts with empty bounds and
  // would draw nothing until told the size; the other bitmap's origin and clip are not taken over.
  canvas_->Resized();
}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  if (this != &other) {
    format_ = other.format_;
    alphaFormat_ = other.alphaFormat_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    data_ = other.data_;
    // The canvas still refers to this bitmap, so only its bounds and clip are renewed; its origin
    // stays.
    canvas_->Resized();
  }
  return *this;
}

std::unique_ptr<TGraphic> TBitmap::Clone() const { return std::make_unique<TBitmap>(*this); }

int TBitmap::BytesPerPixel() const {
  switch (format_) {
    case TPixelFormat::pf8bit:
      return 1;
    case TPixelFormat::pf24bit:
      return 3;
    case TPixelFormat::pf32bit:
      return 4;
  }
  return 3;
}

void TBitmap::SetPixelFormat(TPixelFormat f) {
  if (f == format_) return;
  format_ = f;
  const int w = width_, h = height_;
  // Forgetting the old size and data stops SetSize from returning early or copying rows laid out
  // for the former bytes per pixel.
  width_ = height_ = 0;
  data_.clear();
  SetSize(w, h);
}

void TBitmap::SetSize(int width, int height) {
  // The limit is 2^28 pixels, so 16384x16384 still passes. The product is taken in 64 bits so that
  // it cannot wrap, and the throw comes before this function changes any member.
  if (width < 0 || height < 0 || int64_t(width) * int64_t(height) > (int64_t(1) << 28)) {
    throw Exception("Invalid bitmap size " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (width == width_ && height == height_ && !data_.empty()) return;
  // Adding 3 and clearing the two low bits rounds up to a multiple of 4: three 24-bit pixels take
  // 9 bytes, 9 + 3 = 12, stride 12.
  const size_t stride = (size_t(width) * size_t(BytesPerPixel()) + 3) & ~size_t(3);
  std::vector<uint8_t> data(stride * size_t(height), 0);
  const size_t keepBytes = size_t(std::min(width, width_)) * size_t(BytesPerPixel());
  // With no width on either side there is nothing to keep, and no rows to copy from or into.
  const int keepRows = keepBytes > 0 ? std::min(height, height_) : 0;
  for (int y = 0; y < keepRows; ++y) {
    std::memcpy(data.data() + stride * size_t(y), data_.data() + stride_ * size_t(y), keepBytes);
  }
  // The members change only after the rows are copied, since the copy needs the old stride_, and
  // after the allocation, so a failed one leaves the bitmap as it was.
  data_ = std::move(data);
  stride_ = stride;
  width_ = width;
  height_ = height;
  canvas_->Resized();
}

TRgba TBitmap::Pixel(int x, int y) const {
  const uint8_t* p = Scanline(y) + size_t(x) * size_t(BytesPerPixel());
  switch (format_) {
    case TPixelFormat::pf8bit:
      return {p[0], p[0], p[0], 255};
    case TPixelFormat::pf24bit:
      return {p[0], p[1], p[2], 255};
    case TPixelFormat::pf32bit:
      switch (alphaFormat_) {
        case TAlphaFormat::afIgnored:
          return {p[0], p[1], p[2], 255};
        case TAlphaFormat::afDefined:
          return {p[0], p[1], p[2], p[3]};
        case TAlphaFormat::afPremultiplied: {
          const uint8_t a = p[3];
          if (a == 0) return {};
          // Divides by alpha with rounding. A colour byte larger than its alpha would exceed 255:
          // 200 at alpha 128 gives 398, which the cast would wrap to 142 without the limit.
          auto un = [a](uint8_t c) { return uint8_t(std::min(255, (c * 255 + a / 2) / a)); };
          return {un(p[0]), un(p[1]), un(p[2]), a};
        }
      }
  }
  return {};
}

// --- TBitmapCanvas ---

TBitmapCanvas::TBitmapCanvas(TBitmap& owner) : TCanvas(TRect{}), bmp_(owner) {}

void TBitmapCanvas::Resized() { SetBounds({0, 0, bmp_.Width(), bmp_.Height()}); }

void TBitmapCanvas::PutBlock(int x, int y, const TBitmap& src, const TRect& s) {
  const int dbpp = bmp_.BytesPerPixel(), sbpp = src.BytesPerPixel();
  for (int row = 0; row < s.Height(); ++row) {
    const uint8_t* in = src.Scanline(s.top + row) + size_t(s.left) * size_t(sbpp);
    uint8_t* out = bmp_.Scanline(y + row) + size_t(x) * size_t(dbpp);
    // Equal layouts copy whole rows. 32-bit pairs take the pixel loop instead, because their
    // fourth byte must become 255 rather than the source's alpha.
    if (dbpp == sbpp && dbpp != 4) {
      std::memmove(out, in, size_t(s.Width()) * size_t(dbpp));
      continue;
    }
    for (int i = 0; i < s.Width(); ++i, in += sbpp, out += dbpp) {
      uint8_t b, g, r;
      if (sbpp == 1) {
        b = g = r = in[0];
      } else {
        b = in[0], g = in[1], r = in[2];
      }
      if (dbpp == 1) {
        out[0] = greyOf(r, g, b);
      } else {
        out[0] = b, out[1] = g, out[2] = r;
        if (dbpp == 4) out[3] = 255;  // colour copies are opaque
      }
    }
  }
}

void TBitmapCanvas::BlendBlock(int x, int y, const TBitmap& bgra) {
  const int dbpp = bmp_.BytesPerPixel();
  for (int row = 0; row < bgra.Height(); ++row) {
    const uint8_t* in = bgra.Scanline(row);
    uint8_t* out = bmp_.Scanline(y + row) + size_t(x) * size_t(dbpp);
    for (int i = 0; i < bgra.Width(); ++i, in += 4, out += dbpp) {
      const uint8_t a = in[3];
      if (a == 0) continue;
      if (dbpp == 1) {
        out[0] = BlendChannel(greyOf(in[2], in[1], in[0]), out[0], a);
        continue;
      }
      for (int c = 0; c < 3; ++c) out[c] = BlendChannel(in[c], out[c], a);
      // Coverage adds up without passing 255: alpha 128 over 128 gives 128 + 64 = 192, and over
      // 255 stays 255.
      if (dbpp == 4) out[3] = uint8_t(a + (out[3] * (255 - a) + 127) / 255);
    }
  }
}

void TBitmapCanvas::FillBlock(const TRect& r, TColor color) {
  // Red sits in the lowest byte, the reverse of the order in memory: 0x003264 is red 100, green
  // 50, blue 0 and is stored as 0, 50, 100.
  const uint8_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
  const int bpp = bmp_.BytesPerPixel();
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* out = bmp_.Scanline(y) + size_t(r.left) * size_t(bpp);
    for (int x = r.left; x < r.right; ++x, out += bpp) {
      if (bpp == 1) {
        out[0] = greyOf(red, green, blue);
      } else {
        out[0] = blue, out[1] = green, out[2] = red;
        if (bpp == 4) out[3] = 255;
      }
    }
  }
}
