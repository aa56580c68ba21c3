/*
 * Feeds composePremultiplied small pictures built in memory and checks the bitmap that comes out.
 * The tests cover the rounding of each channel, the place of each pixel and the refusal of other
 * colour types.
 */
#include "window/Background.h"

#include <gtest/gtest.h>

#include "framework/errors.h"

namespace {

// The inputs are listed red first, the expected values blue first, as the bitmap stores them.
struct PixelCase {
  uint8_t r, g, b, a;
  uint8_t wantB, wantG, wantR;
};

TEST(Background, PremultipliesEveryPixelWithRounding) {
  const PixelCase cases[] = {
      {200, 100, 50, 0, 0, 0, 0},         // fully transparent: black whatever the colour
      {200, 100, 50, 255, 50, 100, 200},  // opaque: colour kept
      {255, 1, 127, 128, 64, 1, 128},     // 1*128/255 = 0.502 -> 1; 127*128/255 = 63.75 -> 64
      {1, 127, 254, 127, 127, 63, 0},     // 1*127/255 = 0.498 -> 0; 254*127/255 = 126.5 -> 127
      {3, 85, 170, 1, 1, 0, 0},           // 170/255 = 0.667 -> 1; 85/255 = 0.333 -> 0
  };
  // One row with one pixel for each case, so the index of a case is also its x.
  TPngImage png(TPngColorType::RgbAlpha, static_cast<int>(std::size(cases)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint8_t* c = png.Scanline(0) + 3 * i;
    c[0] = cases[i].b;
    c[1] = cases[i].g;
    c[2] = cases[i].r;
    png.AlphaScanline(0)[i] = cases[i].a;
  }
  TBitmap out;
  composePremultiplied(png, out);
  ASSERT_EQ(out.PixelFormat(), TPixelFormat::pf32bit);
  ASSERT_EQ(out.Width(), static_cast<int>(std::size(cases)));
  ASSERT_EQ(out.Height(), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint8_t* p = out.Scanline(0) + 4 * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(p[0], cases[i].wantB);
    EXPECT_EQ(p[1], cases[i].wantG);
    EXPECT_EQ(p[2], cases[i].wantR);
    // The fourth byte is the alpha itself, which must come through unchanged.
    EXPECT_EQ(p[3], cases[i].a);
  }
}

TEST(Background, KeepsRowsInPlace) {
  TPngImage png(TPngColorType::RgbAlpha, 2, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) {
      // The values 0, 1, 10, 11, 20 and 21 all differ, so a swapped or flipped row would show;
      // full alpha keeps them as they are.
      png.Scanline(y)[3 * x + 2] = uint8_t(10 * y + x);  // red carries the position
      png.AlphaScanline(y)[x] = 255;
    }
  }
  TBitmap out;
  composePremultiplied(png, out);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(out.Scanline(y)[4 * x + 2], 10 * y + x);
  }
}

TEST(Background, RefusesPicturesWithoutAlphaChannel) {
  // GreyAlpha does carry alpha, so this also shows that having alpha is not enough without
  // truecolour.
  for (auto type : {TPngColorType::Rgb, TPngColorType::GreyAlpha, TPngColorType::Palette}) {
    TPngImage png(type, 4, 4);
    TBitmap out;
    EXPECT_THROW(composePremultiplied(png, out), Exception);
  }
}

}  // namespace
