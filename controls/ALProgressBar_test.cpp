#include "controls/ALProgressBar.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "controls/Palette.h"
#include "graphics/Bitmap.h"
#include "graphics/PngImage.h"

namespace {

constexpr TRgba kBack{10, 20, 30, 255};
constexpr TRgba kPeak{0, 0, 255, 255};   // red
constexpr TRgba kDecor{0, 255, 0, 255};  // green

// The bar picture: every pixel tells its own column and row.
TRgba barAt(int x, int y) { return {uint8_t(x), uint8_t(x >> 8), uint8_t(100 + y), 255}; }

TPngImage solid(TPngColorType type, int w, int h, TRgba c) {
  TPngImage img(type, w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img.Scanline(y);
    for (int x = 0; x < w; ++x) row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
    if (uint8_t* a = img.AlphaScanline(y)) std::fill(a, a + w, c.a);
  }
  return img;
}

TPngImage barPicture(int w, int h) {
  TPngImage img(TPngColorType::Rgb, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRgba c = barAt(x, y);
      img.Scanline(y)[3 * x] = c.b, img.Scanline(y)[3 * x + 1] = c.g;
      img.Scanline(y)[3 * x + 2] = c.r;
    }
  }
  return img;
}

struct Box {
  int left, top, right, bottom;
  bool has(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Compares the whole frame with what each pixel should show: the decoration where given, else
// the peak inside its rectangle, else the bar inside the fill, else the background.
void expectFrame(const TALProgressBar& pb, Box fill, Box peak, Box decor = {0, 0, 0, 0}) {
  const TBitmap& f = pb.Frame();
  ASSERT_EQ(f.Width(), pb.Width());
  ASSERT_EQ(f.Height(), pb.Height());
  int wrong = 0;
  for (int y = 0; y < f.Height(); ++y) {
    for (int x = 0; x < f.Width(); ++x) {
      const TRgba want = decor.has(x, y)  ? kDecor
                         : peak.has(x, y) ? kPeak
                         : fill.has(x, y) ? barAt(x, y)
                                          : kBack;
      if (f.Pixel(x, y) != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(f.Pixel(x, y).r) << ","
                      << int(f.Pixel(x, y).g) << "," << int(f.Pixel(x, y).b) << " want "
                      << int(want.r) << "," << int(want.g) << "," << int(want.b);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The window's bars: 495 x 23, peak 23 x 23, PeakOffsetX -1.
struct WindowBar : TALProgressBar {
  WindowBar() {
    SetBackground(solid(TPngColorType::Rgb, 495, 23, kBack));
    SetBar(barPicture(495, 23));
    SetPeak(solid(TPngColorType::RgbAlpha, 23, 23, kPeak));
    SetPeakX(-1);
  }
};

// A parent surface whose canvas counts the blocks copied onto it.
class CountingCanvas : public TBitmapCanvas {
 public:
  using TBitmapCanvas::TBitmapCanvas;
  int puts = 0;
  TRect last;

 protected:
  void PutBlock(int x, int y, const TBitmap& src, const TRect& r) override {
    ++puts;
    last = {x, y, x + r.Width(), y + r.Height()};
    TBitmapCanvas::PutBlock(x, y, src, r);
  }
};

class CountingSurface : public TControlSurface {
 public:
  CountingSurface() : bitmap(TPixelFormat::pf24bit, 800, 600), canvas(bitmap) { canvas.Resized(); }
  void WithCanvas(const std::function<void(TCanvas&)>& draw) override { draw(canvas); }
  void InvalidateRect(const TRect&) override {}
  TBitmap bitmap;
  CountingCanvas canvas;
};

TEST(ALProgressBar, StartsAsTheDefaultsSay) {
  TALProgressBar pb;
  EXPECT_EQ(pb.Width(), 200);
  EXPECT_EQ(pb.Height(), 20);
  EXPECT_EQ(pb.Min(), 0);
  EXPECT_EQ(pb.Max(), 100);
  EXPECT_EQ(pb.Position(), 0);
  EXPECT_EQ(pb.Direction(), pdLeftToRight);
  EXPECT_TRUE(pb.Background().Empty() && pb.Bar().Empty() && pb.Peak().Empty() &&
              pb.Decoration().Empty());
  EXPECT_TRUE(pb.Visible());
  EXPECT_TRUE(pb.Enabled());
}

TEST(ALProgressBar, WorkedExampleOnTheParentInOneCopy) {
  CountingSurface parent;
  WindowBar pb;
  pb.SetBounds(166, 334, pb.Width(), pb.Height());
  parent.Insert(pb);
  parent.canvas.puts = 0;

  pb.SetPosition(37);  // L = 37 * 495 / 100 = 183
  expectFrame(pb, {0, 0, 183, 23}, {171, 0, 193, 23});
  // Shown at once, in one copy of the whole frame at the control's place.
  EXPECT_EQ(parent.canvas.puts, 1);
  EXPECT_EQ(parent.canvas.last.left, 166);
  EXPECT_EQ(parent.canvas.last.top, 334);
  EXPECT_EQ(parent.canvas.last.right, 166 + 495);
  EXPECT_EQ(parent.canvas.last.bottom, 334 + 23);
  for (int x : {0, 182, 183, 192, 193, 494}) {
    EXPECT_EQ(parent.bitmap.Pixel(166 + x, 334 + 5), pb.Frame().Pixel(x, 5)) << x;
  }

  pb.SetPosition(100);  // whole bar, no peak
  expectFrame(pb, {0, 0, 495, 23}, {0, 0, 0, 0});
}

TEST(ALProgressBar, PositionAgainstTheRange) {
  const struct {
    const char* name;
    int64_t min, max, position;
    Box fill, peak;
  } cases[] = {
      {"at Min", 0, 100, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"below Min", 10, 100, -5, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"Max equal to Min", 50, 50, 70, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"Max below Min", 100, 0, 50, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"above Max", 0, 100, 250, {0, 0, 495, 23}, {0, 0, 0, 0}},
      // L = 1 * 495 / 1000 = 0: no bar, the peak centred on the start edge.
      {"L is 0", 0, 1000, 1, {0, 0, 0, 0}, {-12, 0, 10, 23}},
      {"negative range", -200, -100, -150, {0, 0, 247, 23}, {235, 0, 257, 23}},
      {"64-bit", 0, 10'000'000'000, 5'000'000'000, {0, 0, 247, 23}, {235, 0, 257, 23}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowBar pb;
    pb.SetMin(c.min);
    pb.SetMax(c.max);
    pb.SetPosition(c.position);
    EXPECT_EQ(pb.Min(), c.min);  // stored as given
    EXPECT_EQ(pb.Max(), c.max);
    EXPECT_EQ(pb.Position(), c.position);
    expectFrame(pb, c.fill, c.peak);
  }
}

TEST(ALProgressBar, FillLengthIsTruncatedAndExact) {
  const struct {
    int64_t min, max, position;
    int32_t side, want;
  } cases[] = {
      {0, 3, 1, 10, 3},
      {0, 3, 2, 10, 6},
      {0, 100, 37, 495, 183},
      {0, 10'000'000'000, 5'000'000'000, 495, 247},
      {0, 100, 100, 495, 495},
      {0, 100, 101, 495, 495},
      {0, 100, 0, 495, 0},
      {0, 100, 50, 0, 0},
      // Products beyond 64 bits still come out exact.
      {0, INT64_MAX, INT64_MAX / 2, 495, 247},
      {INT64_MIN, INT64_MAX, INT64_MAX - 1, 495, 494},
      {INT64_MIN, INT64_MAX, 0, 495, 247},
      {INT64_MIN, INT64_MAX, INT64_MAX, 495, 495},
      {INT64_MIN, INT64_MAX, INT64_MIN + 1, INT32_MAX, 0},
      {0, 3, 2, INT32_MAX, 1431655764},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TALProgressBar::FillLength(c.position, c.min, c.max, c.side), c.want)
        << c.min << " " << c.max << " " << c.position << " " << c.side;
  }
}

TEST(ALProgressBar, FourDirections) {
  // 40 x 30, position 25 of 100: L = 10 across, 7 down (7.5 truncated). A 7 x 5 peak spans 6
  // pixels across (2 * (7 / 2)) or 4 down (2 * (5 / 2)); offsets (1, -2).
  const struct {
    TProgressDirection dir;
    Box fill, peak;
  } cases[] = {
      {pdLeftToRight, {0, 0, 10, 30}, {8, 10, 14, 15}},
      {pdRightToLeft, {30, 0, 40, 30}, {28, 10, 34, 15}},
      {pdTopToBottom, {0, 0, 40, 7}, {17, 3, 24, 7}},
      {pdBottomToTop, {0, 23, 40, 30}, {17, 19, 24, 23}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.dir));
    TALProgressBar pb;
    pb.SetBackground(solid(TPngColorType::Rgb, 40, 30, kBack));
    pb.SetBar(barPicture(40, 30));
    pb.SetPeak(solid(TPngColorType::RgbAlpha, 7, 5, kPeak));
    pb.SetPeakX(1);
    pb.SetPeakY(-2);
    pb.SetPosition(25);
    pb.SetProgressDirection(c.dir);
    EXPECT_EQ(pb.Direction(), c.dir);
    expectFrame(pb, c.fill, c.peak);
  }
}

// A peak picture whose every pixel tells where it came from: blue its column, red its row; green
// 250 marks it (the bar's green is at most 1, the background's 20).
constexpr uint8_t kPeakMark = 250;
TPngImage coordinatePeak(int w, int h, bool clearFirstColumn) {
  TPngImage img(TPngColorType::RgbAlpha, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = img.Scanline(y) + 3 * x;
      px[0] = uint8_t(x), px[1] = kPeakMark, px[2] = uint8_t(y);
      img.AlphaScanline(y)[x] = clearFirstColumn && x == 0 ? 0 : 255;
    }
  }
  return img;
}

TEST(ALProgressBar, PeaksTallerThanTheBarOrOnePixelWide) {
  // P is the peak's rectangle by the bar's arithmetic, reaching past the control where the picture
  // is larger than it. Where P's side equals the picture's, the picture lands pixel for pixel;
  // elsewhere it is scaled, and every shown pixel must still come from inside the picture.
  // Horizontal bars are 495 x 23 (L = 183 at 37, 490 at 99), vertical ones 40 x 30 (L = 15 at
  // 50); PeakOffsetX -1 as in the window.
  const struct {
    const char* name;
    TProgressDirection dir;
    int64_t position;
    int pw, ph;
    bool blended;  // a transparent first column: the picture is blended, not copied
    Box fill, peak;
  } cases[] = {
      // Rows -9..31 of the control show rows 0..40 of the picture.
      {"41 high", pdLeftToRight, 37, 22, 41, false, {0, 0, 183, 23}, {171, -9, 193, 32}},
      {"41, blended", pdLeftToRight, 37, 22, 41, true, {0, 0, 183, 23}, {171, -9, 193, 32}},
      // (23 - 40) / 2 = -8 and (40 + 23) / 2 = 31: 39 rows for 40, scaled.
      {"40 high", pdLeftToRight, 37, 22, 40, false, {0, 0, 183, 23}, {171, -8, 193, 31}},
      {"41, at the end", pdLeftToRight, 99, 22, 41, false, {0, 0, 490, 23}, {478, -9, 500, 32}},
      {"41, leftward", pdRightToLeft, 37, 22, 41, false, {312, 0, 495, 23}, {300, -9, 322, 32}},
      {"60 wide, vertical", pdBottomToTop, 50, 60, 8, true, {0, 15, 40, 30}, {-11, 11, 49, 19}},
      // One pixel along the travel: 2 * (1 / 2) = 0 pixels, nothing drawn.
      {"1 wide", pdLeftToRight, 37, 1, 23, false, {0, 0, 183, 23}, {0, 0, 0, 0}},
      {"1 x 41", pdLeftToRight, 37, 1, 41, false, {0, 0, 183, 23}, {0, 0, 0, 0}},
      {"1 x 1", pdLeftToRight, 37, 1, 1, false, {0, 0, 183, 23}, {0, 0, 0, 0}},
      // One pixel across a vertical bar: (40 - 1) / 2 - 1 = 18 to (1 + 40) / 2 - 1 = 19, drawn.
      {"1 wide, vertical", pdTopToBottom, 50, 1, 8, false, {0, 0, 40, 15}, {18, 11, 19, 19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool across = c.dir == pdLeftToRight || c.dir == pdRightToLeft;
    const int w = across ? 495 : 40, h = across ? 23 : 30;
    CountingSurface parent;
    const TRgba outside{7, 77, 177, 255};
    parent.bitmap.Canvas().FillRect({0, 0, 800, 600},
                                    ColorFromRgb(outside.r, outside.g, outside.b));
    const int left = 100, top = 200;
    TALProgressBar pb;
    pb.SetBackground(solid(TPngColorType::Rgb, w, h, kBack));
    pb.SetBar(barPicture(w, h));
    pb.SetProgressDirection(c.dir);
    pb.SetPeakX(-1);
    pb.SetPeak(coordinatePeak(c.pw, c.ph, c.blended));
    pb.SetBounds(left, top, w, h);
    parent.Insert(pb);
    pb.SetPosition(c.position);

    const TBitmap& f = pb.Frame();
    ASSERT_EQ(f.Width(), w);
    ASSERT_EQ(f.Height(), h);
    const int pWidth = c.peak.right - c.peak.left, pHeight = c.peak.bottom - c.peak.top;
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const TRgba got = f.Pixel(x, y);
        const TRgba under = c.fill.has(x, y) ? barAt(x, y) : kBack;
        bool ok;
        if (!c.peak.has(x, y)) {
          ok = got == under;
        } else if (c.blended && x == c.peak.left && pWidth == c.pw) {
          ok = got == under;
        } else {
          ok = got.g == kPeakMark && got.b < c.pw && got.r < c.ph &&
               (pWidth != c.pw || got.b == x - c.peak.left) &&
               (pHeight != c.ph || got.r == y - c.peak.top);
        }
        if (!ok && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g)
                        << "," << int(got.b);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // On the parent: the frame at the control's place, nothing around it touched.
    int spilled = 0;
    for (int y = 0; y < 600; ++y) {
      for (int x = 0; x < 800; ++x) {
        const bool inside = x >= left && x < left + w && y >= top && y < top + h;
        const TRgba want = inside ? f.Pixel(x - left, y - top) : outside;
        if (parent.bitmap.Pixel(x, y) != want && ++spilled <= 5) {
          ADD_FAILURE() << "parent pixel (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(spilled, 0);
  }
}

TEST(ALProgressBar, DecorationLiesOnTopAndPicturesBlendByAlpha) {
  WindowBar pb;
  // Transparent but for an opaque 10 x 5 block at (168, 0), drawn at offset (2, 1).
  TPngImage decor = solid(TPngColorType::RgbAlpha, 495, 23, {0, 0, 0, 0});
  for (int y = 0; y < 5; ++y) {
    for (int x = 168; x < 178; ++x) {
      decor.Scanline(y)[3 * x + 1] = 255;
      decor.AlphaScanline(y)[x] = 255;
    }
  }
  pb.SetDecoration(decor);
  pb.SetDecorX(2);
  pb.SetDecorY(1);
  pb.SetPosition(37);
  expectFrame(pb, {0, 0, 183, 23}, {171, 0, 193, 23}, {170, 1, 180, 6});

  // A half-transparent peak mixes with what lies under it; the bar is opaque.
  TPngImage half = solid(TPngColorType::RgbAlpha, 23, 23, {0, 0, 200, 128});
  pb.SetPeak(half);
  pb.SetDecoration(TPngImage());
  const TRgba under = barAt(175, 10);
  const TRgba got = pb.Frame().Pixel(175, 10);
  EXPECT_EQ(got.r, (200 * 128 + under.r * 127 + 127) / 255);
  EXPECT_EQ(got.g, (under.g * 127 + 127) / 255);
  EXPECT_EQ(pb.Frame().Pixel(185, 10).r, (200 * 128 + kBack.r * 127 + 127) / 255);
}

TEST(ALProgressBar, PictureSettersCopyAndBackgroundSizesTheControl) {
  TALProgressBar pb;
  const TPngImage background = solid(TPngColorType::RgbAlpha, 30, 10, {1, 2, 3, 0});
  const TPngImage bar = solid(TPngColorType::RgbAlpha, 30, 10, {4, 5, 6, 0});
  const TPngImage peak = solid(TPngColorType::RgbAlpha, 3, 3, {7, 8, 9, 50});
  pb.SetBackground(background);
  pb.SetBar(bar);
  pb.SetPeak(peak);
  pb.SetDecoration(peak);
  EXPECT_EQ(pb.Width(), 30);
  EXPECT_EQ(pb.Height(), 10);
  EXPECT_EQ(pb.Background().TransparencyMode(), TPngTransparencyMode::ptmNone);
  EXPECT_EQ(pb.Bar().TransparencyMode(), TPngTransparencyMode::ptmNone);
  EXPECT_EQ(pb.Peak().TransparencyMode(), TPngTransparencyMode::ptmPartial);
  EXPECT_EQ(pb.Decoration().TransparencyMode(), TPngTransparencyMode::ptmPartial);
  EXPECT_EQ(background.TransparencyMode(), TPngTransparencyMode::ptmPartial);  // caller's copy
  EXPECT_EQ(pb.Background().Pixel(0, 0), (TRgba{1, 2, 3, 255}));
  // The fully transparent background and bar still show their colours, opaque.
  pb.SetPosition(50);
  EXPECT_EQ(pb.Frame().Pixel(5, 9), (TRgba{4, 5, 6, 255}));
  EXPECT_EQ(pb.Frame().Pixel(25, 9), (TRgba{1, 2, 3, 255}));
}

TEST(ALProgressBar, WithoutBackgroundThePreviousFrameStays) {
  WindowBar pb;
  pb.SetPosition(80);
  pb.Background().Clear();  // the property is the control's own picture
  pb.SetPosition(20);       // L = 99
  // New: bar to column 98, peak on 87..108. Beyond, the previous frame: its fill to column 395
  // with its peak on 384..405, then the old background.
  const struct {
    int x;
    TRgba want;
  } cases[] = {{50, barAt(50, 3)}, {100, kPeak}, {200, barAt(200, 3)}, {383, barAt(383, 3)},
               {390, kPeak},       {405, kPeak}, {406, kBack},         {494, kBack}};
  for (const auto& c : cases) EXPECT_EQ(pb.Frame().Pixel(c.x, 3), c.want) << c.x;
}

TEST(ALProgressBar, HiddenBarComposesButDoesNotDrawOnItsParent) {
  CountingSurface parent;
  WindowBar pb;
  parent.Insert(pb);
  pb.SetVisible(false);
  parent.canvas.puts = 0;
  pb.SetPosition(50);
  EXPECT_EQ(parent.canvas.puts, 0);
  EXPECT_EQ(pb.Frame().Pixel(100, 5), barAt(100, 5));
}

TEST(ALProgressBar, RegistersOnTheCustomPage) {
  alprogressbar::Register();
  const auto all = RegisteredComponents();
  EXPECT_NE(std::find(all.begin(), all.end(), TPaletteEntry{"Custom", "TALProgressBar"}),
            all.end());
}

}  // namespace
