#include "graphics/Bitmap.h"

#include <gtest/gtest.h>

#include "graphics/Picture.h"
#include "graphics/PngImage.h"

namespace {

// A picture whose pixel tells its column (blue) and row (green), with a chosen alpha.
TPngImage ramp(int w, int h, uint8_t alpha) {
  TPngImage img(TPngColorType::RgbAlpha, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.Scanline(y)[3 * x] = uint8_t(x);
      img.Scanline(y)[3 * x + 1] = uint8_t(y);
      img.Scanline(y)[3 * x + 2] = 200;
      img.AlphaScanline(y)[x] = alpha;
    }
  }
  return img;
}

TEST(Bitmap, RowsArePaddedTopDownAndResizingKeepsPixels) {
  TBitmap b(TPixelFormat::pf24bit, 5, 3);
  EXPECT_EQ(b.Stride(), 16u);  // 15 bytes rounded up to whole 4-byte words
  b.Scanline(1)[3] = 7;
  b.SetSize(9, 2);
  EXPECT_EQ(b.Scanline(1)[3], 7);
  EXPECT_EQ(b.Pixel(8, 1), (TRgba{0, 0, 0, 255}));
  TBitmap g(TPixelFormat::pf8bit, 3, 1);
  EXPECT_EQ(g.Stride(), 4u);
  g.Canvas().FillRect({1, 0, 3, 1}, clWhite);
  EXPECT_EQ(g.Scanline(0)[0], 0);
  EXPECT_EQ(g.Scanline(0)[1], 255);
}

// A side of 0 holds no pixels: growing from it, or to it, has nothing to keep (a progress bar
// whose layout gives it no width, then some).
TEST(Bitmap, ResizingFromOrToNoWidthGivesBlankPixels) {
  TBitmap b(TPixelFormat::pf24bit, 0, 3);
  b.SetSize(2, 3);
  EXPECT_EQ(b.Pixel(1, 2), (TRgba{0, 0, 0, 255}));
  b.SetSize(0, 2);
  b.SetSize(1, 1);
  EXPECT_EQ(b.Pixel(0, 0), (TRgba{0, 0, 0, 255}));
}

TEST(Bitmap, StretchDrawPicksNearestPixels) {
  // 23 columns into 22: destination column k shows source column k * 23 / 22.
  TBitmap b(TPixelFormat::pf24bit, 30, 3);
  b.Canvas().StretchDraw({4, 0, 26, 3}, ramp(23, 3, 255));
  for (int k = 0; k < 22; ++k) EXPECT_EQ(b.Pixel(4 + k, 1).b, k * 23 / 22) << k;
  EXPECT_EQ(b.Pixel(3, 1), (TRgba{0, 0, 0, 255}));  // untouched outside
  EXPECT_EQ(b.Pixel(26, 1), (TRgba{0, 0, 0, 255}));
}

TEST(Bitmap, DrawBlendsByAlphaAndSkipsTransparentPixels) {
  TBitmap b(TPixelFormat::pf24bit, 4, 4);
  b.Canvas().FillRect({0, 0, 4, 4}, ColorFromRgb(100, 50, 0));
  b.Canvas().Draw(0, 0, ramp(2, 2, 128));
  const TRgba p = b.Pixel(1, 1);
  EXPECT_EQ(p.r, (200 * 128 + 100 * 127 + 127) / 255);
  EXPECT_EQ(p.g, (1 * 128 + 50 * 127 + 127) / 255);
  b.Canvas().Draw(2, 2, ramp(2, 2, 0));
  EXPECT_EQ(b.Pixel(3, 3), (TRgba{0, 50, 100, 255}));
}

TEST(Bitmap, OriginAndClipConfineDrawing) {
  TBitmap b(TPixelFormat::pf24bit, 10, 10);
  TCanvas& c = b.Canvas();
  c.SetOrigin({3, 2});
  c.SetClipRect({3, 2, 6, 5});
  c.FillRect({-5, -5, 50, 50}, clWhite);
  int white = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 3 && x < 6 && y >= 2 && y < 5;
      EXPECT_EQ(b.Pixel(x, y).r, inside ? 255 : 0) << x << "," << y;
      white += inside;
    }
  }
  EXPECT_EQ(white, 9);
  // Drawing partly outside keeps the picture's own pixels where it shows.
  c.SetClipRect(c.Bounds());
  c.SetOrigin({0, 0});
  c.Draw(-1, 8, ramp(3, 3, 255));
  EXPECT_EQ(b.Pixel(0, 8).b, 1);
  EXPECT_EQ(b.Pixel(0, 9).g, 1);
}

TEST(Bitmap, CopyRectTakesColoursOnly) {
  TBitmap src(TPixelFormat::pf32bit, 4, 2);
  src.SetAlphaFormat(TAlphaFormat::afDefined);
  for (int x = 0; x < 4; ++x) {
    uint8_t* p = src.Scanline(0) + 4 * x;
    p[0] = uint8_t(10 + x), p[1] = 20, p[2] = 30, p[3] = 0;  // fully transparent
  }
  TBitmap dst(TPixelFormat::pf24bit, 6, 2);
  dst.Canvas().CopyRect({1, 0, 4, 1}, src, {1, 0, 4, 1});
  EXPECT_EQ(dst.Pixel(0, 0), (TRgba{0, 0, 0, 255}));
  EXPECT_EQ(dst.Pixel(1, 0), (TRgba{11, 20, 30, 255}));
  EXPECT_EQ(dst.Pixel(3, 0), (TRgba{13, 20, 30, 255}));
  EXPECT_EQ(dst.Pixel(4, 0), (TRgba{0, 0, 0, 255}));
  // Scaled: two source columns over four destination columns.
  dst.Canvas().CopyRect({0, 1, 4, 2}, src, {0, 0, 2, 1});
  EXPECT_EQ(dst.Pixel(1, 1).b, 10);
  EXPECT_EQ(dst.Pixel(2, 1).b, 11);
}

TEST(Bitmap, PremultipliedPixelsReadStraight) {
  TBitmap b(TPixelFormat::pf32bit, 2, 1);
  b.SetAlphaFormat(TAlphaFormat::afPremultiplied);
  uint8_t* p = b.Scanline(0);
  p[0] = 50, p[1] = 100, p[2] = 128, p[3] = 128;
  EXPECT_EQ(b.Pixel(0, 0), (TRgba{100, 199, 255, 128}));
  EXPECT_EQ(b.Pixel(1, 0), (TRgba{0, 0, 0, 0}));
  b.SetAlphaFormat(TAlphaFormat::afIgnored);
  EXPECT_EQ(b.Pixel(0, 0), (TRgba{50, 100, 128, 255}));
}

TEST(Picture, HoldsACopyOfAnyGraphic) {
  TPngImage png = ramp(2, 2, 9);
  TPicture a;
  int changes = 0;
  a.OnChange = [&] { ++changes; };
  a.SetGraphic(&png);
  png.AlphaScanline(0)[0] = 77;  // the caller's object stays the caller's
  ASSERT_NE(a.Png(), nullptr);
  EXPECT_EQ(a.Png()->AlphaScanline(0)[0], 9);
  EXPECT_EQ(changes, 1);

  TPicture b = a;
  EXPECT_NE(b.Png(), a.Png());
  a.SetGraphic(a.Graphic());  // itself: still there
  EXPECT_EQ(a.Width(), 2);

  TBitmap bmp(TPixelFormat::pf24bit, 3, 1);
  a.SetGraphic(&bmp);
  EXPECT_EQ(a.Png(), nullptr);
  EXPECT_EQ(a.Width(), 3);
  a.SetGraphic(nullptr);
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(changes, 4);
}

}  // namespace
