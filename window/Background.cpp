#include "window/Background.h"

#include "framework/errors.h"

int mulDiv255(int c, int a) { return (2 * c * a + 255) / 510; }

void composePremultiplied(const TPngImage& picture, TBitmap& out) {
  if (picture.ColorType() != TPngColorType::RgbAlpha || picture.BitDepth() != 8) {
    throw Exception("The background picture is not an 8-bit RGBA PNG");
  }
  const int w = picture.Width(), h = picture.Height();
  out.SetPixelFormat(TPixelFormat::pf32bit);
  out.SetSize(w, h);
  out.SetAlphaFormat(TAlphaFormat::afPremultiplied);
  for (int y = 0; y < h; ++y) {
    const uint8_t* colour = picture.Scanline(y);  // blue, green, red
    const uint8_t* alpha = picture.AlphaScanline(y);
    uint8_t* dst = out.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const int a = alpha[x];
      dst[0] = uint8_t(mulDiv255(colour[0], a));
      dst[1] = uint8_t(mulDiv255(colour[1], a));
      dst[2] = uint8_t(mulDiv255(colour[2], a));
      dst[3] = uint8_t(a);
      colour += 3;
      dst += 4;
    }
  }
}
