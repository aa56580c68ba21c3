#pragma once
// Pictures that can be drawn: the common face of PNG images and bitmaps.
#include <cstdint>
#include <memory>

struct TRgba {
  uint8_t b = 0, g = 0, r = 0, a = 0;
  bool operator==(const TRgba&) const = default;
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  // Pixel (x, y) as blue, green, red and alpha (straight, not premultiplied); alpha is 255 where
  // the graphic has no transparency. Requires 0 <= x < Width(), 0 <= y < Height().
  virtual TRgba Pixel(int x, int y) const = 0;
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
};
