/*
 * Converts an 8-bit RGBA picture, row by row, into a bitmap of the same size with its colours
 * multiplied by alpha.
 */
#include "window/Background.h"

#include "framework/errors.h"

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
      PremultiplyPixel(colour, alpha[x], dst);
      // The source has three bytes a pixel and keeps alpha in a separate row; the target has four.
      colour += 3;
      dst += 4;
    }
  }
}
