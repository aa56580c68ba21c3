#include "controls/ImgBtn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/MouseRouter.h"
#include "controls/Palette.h"
#include "framework/msgbox.h"
#include "framework/ui_dispatch.h"
#include "graphics/Bitmap.h"

namespace {

// Deterministic pseudo-random bytes.
struct Lcg {
  uint32_t s;
  uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return uint8_t(s >> 24);
  }
};

// A strip of `frames` blocks of w x h; block `zeroBlock` (if any) has all colour bytes zero.
TPngImage strip(TPngColorType type, int w, int h, int frames, uint32_t seed, int zeroBlock = -1) {
  TPngImage img(type, w, h * frames);
  if (type == TPngColorType::Palette) {
    std::vector<TPngColor> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    img.SetPalette(pal);
  }
  Lcg rnd{seed};
  for (int y = 0; y < img.Height(); ++y) {
    uint8_t* row = img.Scanline(y);
    const bool zero = zeroBlock >= 0 && y / h == zeroBlock;
    for (int k = 0; k < w * img.BytesPerPixel(); ++k) row[k] = zero ? 0 : rnd.next();
    if (uint8_t* a = img.AlphaScanline(y)) {
      for (int x = 0; x < w; ++x) a[x] = rnd.next();
    }
  }
  return img;
}

TPicture pictureOf(const TGraphic& g) {
  TPicture p;
  p.SetGraphic(&g);
  return p;
}

TPngImage plain(int w, int h, TRgba c) {
  TPngImage img(TPngColorType::Rgb, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.Scanline(y)[3 * x] = c.b, img.Scanline(y)[3 * x + 1] = c.g;
      img.Scanline(y)[3 * x + 2] = c.r;
    }
  }
  return img;
}

bool samePng(const TPicture& p, const TPngImage& want) {
  const TPngImage* got = p.Png();
  if (!got || got->Width() != want.Width() || got->Height() != want.Height() ||
      got->ColorType() != want.ColorType()) {
    return false;
  }
  for (int y = 0; y < want.Height(); ++y) {
    const size_t n = size_t(want.Width()) * size_t(want.BytesPerPixel());
    if (!std::equal(want.Scanline(y), want.Scanline(y) + n, got->Scanline(y))) return false;
    if (want.AlphaScanline(y) &&
        !std::equal(want.AlphaScanline(y), want.AlphaScanline(y) + want.Width(),
                    got->AlphaScanline(y))) {
      return false;
    }
  }
  return true;
}

// The frames the strip must give: block 0, then each block XORed over the frame before, alpha of
// the top block throughout.
std::vector<TPngImage> expectedFrames(const TPngImage& s, int h, int frames) {
  std::vector<TPngImage> out;
  TPngImage f = s.CopyRows(0, h);
  out.push_back(f);
  const int n = s.Width() * s.BytesPerPixel();
  for (int i = 1; i < frames; ++i) {
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < n; ++k) f.Scanline(y)[k] ^= s.Scanline(i * h + y)[k];
    }
    out.push_back(f);
  }
  return out;
}

class ImgBtnTest : public ::testing::Test {
 protected:
  void SetUp() override { msgbox::clearRecorded(); }
  void TearDown() override { msgbox::setListener(nullptr); }
};

TEST_F(ImgBtnTest, StartsAsTheDefaultsSay) {
  TImgBtn b;
  EXPECT_EQ(b.FramesCount(), 1u);
  EXPECT_EQ(b.Interval(), 1000u);
  EXPECT_EQ(b.FrameIndex(), 0u);
  EXPECT_EQ(b.State(), TImgBtn::stUp);
  EXPECT_FALSE(b.Pressed());
  EXPECT_FALSE(b.FramesBuilt());
  EXPECT_TRUE(b.Enabled());
  EXPECT_FALSE(b.AutoSize());
  EXPECT_TRUE(b.Timer().Enabled());
  EXPECT_EQ(b.Timer().Interval(), 1000u);
  EXPECT_TRUE(b.OverPict().Empty() && b.DownPict().Empty() && b.UpPict().Empty() &&
              b.DisPict().Empty());
  b.SetInterval(30);
  EXPECT_EQ(b.Timer().Interval(), 30u);
}

TEST_F(ImgBtnTest, StripBecomesXorChainOfFrames) {
  // The Start button: 201 x 40, 60 frames from a 201 x 2400 strip; block 7 is all zero.
  const TPngImage s = strip(TPngColorType::RgbAlpha, 201, 40, 60, 1234, 7);
  TImgBtn b;
  b.SetBounds(0, 0, 201, 40);
  b.SetFramesCount(60);
  b.SetUpPict(pictureOf(s));

  ASSERT_EQ(b.UpFrames().size(), 60u);
  const std::vector<TPngImage> want = expectedFrames(s, 40, 60);
  for (size_t i = 0; i < 60; ++i) EXPECT_TRUE(samePng(*b.UpFrames()[i], want[i])) << i;
  // Spot checks against the strip itself.
  const TPngImage& f1 = *b.UpFrames()[1]->Png();
  EXPECT_EQ(f1.Scanline(3)[5], s.Scanline(3)[5] ^ s.Scanline(43)[5]);
  EXPECT_EQ(f1.AlphaScanline(3)[5], s.AlphaScanline(3)[5]);
  EXPECT_EQ(b.UpFrames()[59]->Png()->AlphaScanline(39)[200], s.AlphaScanline(39)[200]);
  EXPECT_TRUE(samePng(*b.UpFrames()[7], *b.UpFrames()[6]->Png()));  // zero block repeats

  EXPECT_TRUE(samePng(b.UpPict(), s));  // the plain picture is the strip
  EXPECT_TRUE(b.Picture().Empty());     // nothing shown yet
  EXPECT_TRUE(b.OverFrames().empty() && b.DownFrames().empty() && b.DisFrames().empty());
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(ImgBtnTest, OneByteLayoutsXorTheirOneSample) {
  for (TPngColorType type :
       {TPngColorType::Palette, TPngColorType::Grey, TPngColorType::GreyAlpha}) {
    SCOPED_TRACE(int(type));
    const TPngImage s = strip(type, 5, 4, 3, 99);
    TImgBtn b;
    b.SetBounds(0, 0, 5, 4);
    b.SetFramesCount(3);
    b.SetDownPict(pictureOf(s));
    ASSERT_EQ(b.DownFrames().size(), 3u);
    const std::vector<TPngImage> want = expectedFrames(s, 4, 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(samePng(*b.DownFrames()[i], want[i])) << i;
    EXPECT_EQ(b.DownFrames()[2]->Png()->Scanline(3)[4],
              s.Scanline(3)[4] ^ s.Scanline(7)[4] ^ s.Scanline(11)[4]);
    EXPECT_EQ(b.DownFrames()[2]->Png()->Palette().size(), s.Palette().size());
  }
}

TEST_F(ImgBtnTest, PicturesThatAreNoStripGiveNoFramesSilently) {
  TBitmap notPng(TPixelFormat::pf24bit, 201, 2400);
  const struct {
    const char* name;
    TPicture picture;
  } cases[] = {
      {"the control's size", pictureOf(plain(201, 40, {1, 2, 3, 255}))},
      {"not a PNG", pictureOf(notPng)},
      {"empty", TPicture()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImgBtn b;
    b.SetBounds(0, 0, 201, 40);
    b.SetFramesCount(60);
    b.SetOverPict(c.picture);
    EXPECT_TRUE(b.OverFrames().empty());
    b.OnTimer(nullptr);  // a rebuild of all four lists: still nothing to say
  }
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(ImgBtnTest, MismatchedStripShowsTheDimensionBox) {
  TImgBtn b;
  b.SetName("StartBtn");
  b.SetBounds(0, 0, 201, 40);
  b.SetFramesCount(60);
  b.SetUpPict(pictureOf(strip(TPngColorType::Rgb, 201, 40, 50, 7)));  // 201 x 2000
  EXPECT_TRUE(b.UpFrames().empty());
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Wymiarowości się nie zgadzają w \"StartBtn\".");
  EXPECT_EQ(boxes[0].caption, "201x2000; 201x2400");
  EXPECT_EQ(boxes[0].icon, MbIcon::None);
}

TEST_F(ImgBtnTest, TicksDuringTheBoxDoNotRebuildAgain) {
  TImgBtn b;
  b.SetName("FullCheckBtn");
  b.SetBounds(0, 0, 10, 4);
  b.SetFramesCount(3);
  // Placed directly, as the window does: cut only by the next tick.
  b.OverPict().SetGraphic(&static_cast<const TGraphic&>(strip(TPngColorType::Rgb, 10, 4, 2, 1)));
  b.UpPict().SetGraphic(&static_cast<const TGraphic&>(strip(TPngColorType::Rgb, 10, 4, 3, 2)));
  b.DisPict().SetGraphic(&static_cast<const TGraphic&>(strip(TPngColorType::Rgb, 10, 5, 3, 3)));
  EXPECT_TRUE(b.UpFrames().empty());
  // A box's own message loop delivers further ticks: run one from inside each box.
  int reentered = 0;
  msgbox::setListener([&](const MessageRecord&) {
    if (++reentered < 10) b.OnTimer(nullptr);
  });
  b.OnTimer(nullptr);
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 2u);  // over and disabled, once each
  EXPECT_EQ(boxes[0].caption, "10x8; 10x12");
  EXPECT_EQ(boxes[1].caption, "10x15; 10x12");
  EXPECT_TRUE(b.FramesBuilt());
  EXPECT_EQ(b.UpFrames().size(), 3u);
  EXPECT_TRUE(b.OverFrames().empty() && b.DisFrames().empty());
}

TEST_F(ImgBtnTest, TicksStepThroughFramesAcrossStates) {
  const TPngImage up = strip(TPngColorType::Rgb, 6, 2, 4, 11);
  const TPngImage over = strip(TPngColorType::Rgb, 6, 2, 4, 12);
  TImgBtn b;
  b.SetBounds(0, 0, 6, 2);
  b.SetFramesCount(4);
  b.UpPict().SetGraphic(&up);
  b.OverPict().SetGraphic(&over);
  const auto wantUp = expectedFrames(up, 2, 4), wantOver = expectedFrames(over, 2, 4);

  for (int k = 0; k < 6; ++k) {
    b.OnTimer(nullptr);
    EXPECT_TRUE(samePng(b.Picture(), wantUp[size_t(k % 4)])) << k;
    EXPECT_EQ(b.FrameIndex(), uint32_t((k + 1) % 4));
  }
  // Index 2 now: entering shows the over frame at that index, and ticking goes on from there.
  b.OnMouseEnter(nullptr);
  EXPECT_TRUE(samePng(b.Picture(), wantOver[2]));
  b.OnTimer(nullptr);
  EXPECT_TRUE(samePng(b.Picture(), wantOver[2]));
  b.OnTimer(nullptr);
  EXPECT_TRUE(samePng(b.Picture(), wantOver[3]));

  // Count 0 means 1 and keeps the lists: every tick shows frame 0.
  b.SetFramesCount(0);
  EXPECT_EQ(b.FramesCount(), 1u);
  EXPECT_EQ(b.FrameIndex(), 0u);
  EXPECT_EQ(b.UpFrames().size(), 4u);
  for (int k = 0; k < 3; ++k) {
    b.OnTimer(nullptr);
    EXPECT_TRUE(samePng(b.Picture(), wantOver[0]));
    EXPECT_EQ(b.FrameIndex(), 0u);
  }

  // A new count resets the index and has the next tick cut every list again.
  b.SetFramesCount(2);
  EXPECT_FALSE(b.FramesBuilt());
  EXPECT_EQ(b.UpFrames().size(), 4u);  // until that tick
  b.OnTimer(nullptr);
  EXPECT_TRUE(b.UpFrames().empty());  // 6 x 8 is no strip of 2 frames of 6 x 2
  EXPECT_EQ(msgbox::recorded().size(), 2u);
  EXPECT_EQ(msgbox::recorded()[0].caption, "6x8; 6x4");
  EXPECT_TRUE(samePng(b.Picture(), over));  // the plain over picture
}

TEST_F(ImgBtnTest, FewerFramesMidAnimationStartOverAtTheirFirst) {
  // As the window holds its buttons: sized by what they show, pictures placed directly.
  const TPngImage six = strip(TPngColorType::RgbAlpha, 6, 2, 6, 31);
  const TPngImage three = strip(TPngColorType::RgbAlpha, 6, 2, 3, 32);
  TImgBtn b;
  b.SetAutoSize(true);
  b.SetBounds(0, 0, 6, 2);
  b.SetFramesCount(6);
  b.UpPict().SetGraphic(&six);
  for (int k = 0; k < 5; ++k) b.OnTimer(nullptr);  // frame 4 shown, index 5
  ASSERT_EQ(b.FrameIndex(), 5u);

  b.UpPict().SetGraphic(&three);
  b.SetFramesCount(3);
  const auto want = expectedFrames(three, 2, 3);
  for (int k = 0; k < 4; ++k) {
    b.OnTimer(nullptr);
    ASSERT_EQ(b.UpFrames().size(), 3u);
    EXPECT_TRUE(samePng(b.Picture(), want[size_t(k % 3)])) << k;
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Height(), 2);
  }
}

TEST_F(ImgBtnTest, ListStillCutForFewerFramesKeepsCyclingWhileARebuildWaits) {
  // Two frames cut, then four-frame pictures and FramesCount 4. The next tick's rebuild stops at
  // the over picture's dimension box; ticks handled inside the box step the index past the up
  // list, which still holds the two old frames.
  const TPngImage oldUp = strip(TPngColorType::Rgb, 6, 2, 2, 41);
  const TPngImage newUp = strip(TPngColorType::Rgb, 6, 2, 4, 42);
  const TPngImage badOver = strip(TPngColorType::Rgb, 6, 2, 3, 43);
  TImgBtn b;
  b.SetAutoSize(true);
  b.SetBounds(0, 0, 6, 2);
  b.SetFramesCount(2);
  b.UpPict().SetGraphic(&oldUp);
  b.OnTimer(nullptr);
  ASSERT_EQ(b.UpFrames().size(), 2u);

  b.UpPict().SetGraphic(&newUp);
  b.OverPict().SetGraphic(&badOver);
  b.SetFramesCount(4);
  const auto wantOld = expectedFrames(oldUp, 2, 2), wantNew = expectedFrames(newUp, 2, 4);
  std::vector<bool> shownOld;
  std::vector<std::pair<int, int>> sizes;
  msgbox::setListener([&](const MessageRecord&) {
    for (uint32_t i = 0; i < 4; ++i) {
      b.OnTimer(nullptr);
      shownOld.push_back(samePng(b.Picture(), wantOld[i % 2]));
      sizes.emplace_back(b.Width(), b.Height());
    }
  });
  b.OnTimer(nullptr);

  ASSERT_EQ(msgbox::recorded().size(), 1u);
  EXPECT_EQ(msgbox::recorded()[0].caption, "6x6; 6x8");
  // Every tick showed an old frame of the control's size, never the strip itself.
  EXPECT_EQ(shownOld, std::vector<bool>(4, true));
  const std::vector<std::pair<int, int>> same(4, {6, 2});
  EXPECT_EQ(sizes, same);
  // So the rebuild went on to cut the new strip by the control's own size.
  ASSERT_EQ(b.UpFrames().size(), 4u);
  EXPECT_TRUE(samePng(b.Picture(), wantNew[0]));  // index 4 of 4 wrapped to 0
  b.OnTimer(nullptr);
  EXPECT_TRUE(samePng(b.Picture(), wantNew[1]));
}

TEST_F(ImgBtnTest, StateTable) {
  const TRgba O{1, 0, 0, 255}, D{2, 0, 0, 255}, U{3, 0, 0, 255}, X{4, 0, 0, 255};
  TImgBtn b;
  b.SetBounds(0, 0, 4, 3);
  b.SetOverPict(pictureOf(plain(4, 3, O)));
  b.SetDownPict(pictureOf(plain(4, 3, D)));
  b.SetUpPict(pictureOf(plain(4, 3, U)));
  b.SetDisPict(pictureOf(plain(4, 3, X)));
  enum Ev { Enter, Leave, DownL, UpL, DownR, UpR, Disable, Enable, Tick };
  const struct {
    Ev ev;
    int state;
    bool pressed;
    TRgba shown;
  } steps[] = {
      {Enter, 2, false, O},   {DownR, 2, false, O}, {DownL, 1, true, D},
      {Leave, 1, true, D},    {Enter, 1, true, D},  {UpR, 1, false, D},  // any release clears
      {Leave, 3, false, U},   {DownL, 1, true, D},  {Leave, 1, true, D},
      {UpL, 3, false, U},  // released outside: up, not over
      {Enter, 2, false, O},   {Tick, 2, false, O},  {UpL, 3, false, U},
      {Disable, 0, false, X}, {DownL, 0, false, X}, {Enter, 0, false, X},
      {Leave, 0, false, X},   {Tick, 0, false, X},  {UpL, 0, false, X},
      {Enable, 3, false, U},  {Enter, 2, false, O},
  };
  int i = 0;
  for (const auto& s : steps) {
    switch (s.ev) {
      case Enter:
        b.MouseEnterMessage();
        break;
      case Leave:
        b.MouseLeaveMessage();
        break;
      case DownL:
        b.MouseDownMessage(TMouseButton::mbLeft, ssLeft, 1, 1);
        break;
      case UpL:
        b.MouseUpMessage(TMouseButton::mbLeft, 0, 1, 1);
        break;
      case DownR:
        b.MouseDownMessage(TMouseButton::mbRight, ssRight, 1, 1);
        break;
      case UpR:
        b.MouseUpMessage(TMouseButton::mbRight, 0, 1, 1);
        break;
      case Disable:
        b.SetEnabled(false);
        break;
      case Enable:
        b.SetEnabled(true);
        break;
      case Tick:
        b.OnTimer(nullptr);
        break;
    }
    EXPECT_EQ(b.State(), s.state) << "step " << i;
    EXPECT_EQ(b.Pressed(), s.pressed) << "step " << i;
    ASSERT_FALSE(b.Picture().Empty()) << "step " << i;
    EXPECT_EQ(b.Picture().Graphic()->Pixel(0, 0), s.shown) << "step " << i;
    ++i;
  }
}

TEST_F(ImgBtnTest, DisablingShowsThePlainPictureThenTheTickItsFrame) {
  const TPngImage dis = strip(TPngColorType::Rgb, 3, 2, 5, 21);
  TImgBtn b;
  b.SetBounds(0, 0, 3, 2);
  b.SetFramesCount(5);
  b.SetDisPict(pictureOf(dis));
  b.OnTimer(nullptr);
  b.OnTimer(nullptr);  // index 2
  b.SetEnabled(false);
  EXPECT_FALSE(b.Enabled());
  EXPECT_TRUE(samePng(b.Picture(), dis));
  b.OnTimer(nullptr);
  EXPECT_TRUE(samePng(b.Picture(), expectedFrames(dis, 2, 5)[2]));
}

TEST_F(ImgBtnTest, AutoSizeSetsTheSizeTheNextRebuildUses) {
  TImgBtn b;
  b.SetAutoSize(true);
  b.SetFramesCount(3);
  b.UpPict().SetGraphic(&static_cast<const TGraphic&>(plain(7, 5, {9, 9, 9, 255})));
  b.OverPict().SetGraphic(&static_cast<const TGraphic&>(strip(TPngColorType::Rgb, 7, 5, 3, 4)));
  b.SetEnabled(true);  // shows the up picture: the control becomes 7 x 5
  EXPECT_EQ(b.Width(), 7);
  EXPECT_EQ(b.Height(), 5);
  b.OnTimer(nullptr);
  EXPECT_EQ(b.OverFrames().size(), 3u);
  EXPECT_TRUE(b.UpFrames().empty());
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(ImgBtnTest, ClickComesBeforeTheReleaseOnTheParent) {
  const TRgba O{1, 0, 0, 255}, D{2, 0, 0, 255}, U{3, 0, 0, 255};
  TBitmapSurface parent(40, 30, clWhite);
  TImgBtn b;
  b.SetAutoSize(true);
  b.SetBounds(10, 10, 4, 3);
  b.SetOverPict(pictureOf(plain(4, 3, O)));
  b.SetDownPict(pictureOf(plain(4, 3, D)));
  b.SetUpPict(pictureOf(plain(4, 3, U)));
  parent.Insert(b);
  b.SetEnabled(true);
  TMouseRouter mouse(parent);

  std::vector<std::string> seen;
  auto shown = [&] { return parent.Bitmap().Pixel(11, 11).b; };  // what the parent shows
  b.OnClick = [&](TControl*) {
    seen.push_back("click state " + std::to_string(b.State()) + " shows " +
                   std::to_string(shown()));
  };
  b.OnMouseUp = [&](TControl*, TMouseButton, TShiftState, int, int) {
    seen.push_back("up state " + std::to_string(b.State()) + " shows " + std::to_string(shown()));
  };

  EXPECT_EQ(shown(), U.b);
  mouse.MouseMove(11, 11);
  EXPECT_EQ(shown(), O.b);
  EXPECT_TRUE(mouse.MouseDown(TMouseButton::mbLeft, ssLeft, 11, 11));
  EXPECT_EQ(shown(), D.b);
  mouse.MouseUp(TMouseButton::mbLeft, 0, 12, 11);
  EXPECT_EQ(seen, (std::vector<std::string>{"click state 1 shows 2", "up state 3 shows 3"}));

  // Press, drag out, release outside: no click, the up picture.
  seen.clear();
  mouse.MouseMove(11, 11);
  mouse.MouseDown(TMouseButton::mbLeft, ssLeft, 11, 11);
  mouse.MouseMove(30, 25);
  EXPECT_EQ(shown(), D.b);
  mouse.MouseUp(TMouseButton::mbLeft, 0, 30, 25);
  EXPECT_EQ(seen, (std::vector<std::string>{"up state 3 shows 3"}));
  EXPECT_EQ(b.State(), TImgBtn::stUp);
  EXPECT_EQ(parent.Bitmap().Pixel(20, 20), (TRgba{255, 255, 255, 255}));  // the parent's colour

  // A double-click (press, release, second press, release) is one click.
  seen.clear();
  int clicks = 0;
  b.OnClick = [&](TControl*) { ++clicks; };
  mouse.MouseMove(11, 11);
  mouse.MouseDown(TMouseButton::mbLeft, ssLeft, 11, 11);
  mouse.MouseUp(TMouseButton::mbLeft, 0, 11, 11);
  EXPECT_TRUE(mouse.MouseDown(TMouseButton::mbLeft, ssLeft | ssDouble, 11, 11));
  EXPECT_EQ(shown(), D.b);  // the second press still shows as a press
  mouse.MouseUp(TMouseButton::mbLeft, 0, 11, 11);
  EXPECT_EQ(clicks, 1);

  // A disabled button gets no press at all.
  seen.clear();
  b.SetEnabled(false);
  EXPECT_FALSE(mouse.MouseDown(TMouseButton::mbLeft, ssLeft, 11, 11));
  mouse.MouseUp(TMouseButton::mbLeft, 0, 11, 11);
  EXPECT_TRUE(seen.empty());
}

TEST_F(ImgBtnTest, TimerTicksArriveOnTheUiThread) {
  ui::initMainThread();
  TImgBtn b;
  b.SetFramesCount(1000);
  b.SetInterval(10);
  EXPECT_TRUE(ui::pumpUntil([&] { return b.FrameIndex() >= 3; }, std::chrono::seconds(20)));
  // Stopped, it stays still.
  b.Timer().SetEnabled(false);
  const uint32_t at = b.FrameIndex();
  ui::pumpUntil([] { return false; }, std::chrono::milliseconds(60));
  EXPECT_EQ(b.FrameIndex(), at);
}

// An interval of 0 stops the ticks, as a disabled timer does; a new interval starts them again.
TEST_F(ImgBtnTest, IntervalZeroStopsTheTicks) {
  ui::initMainThread();
  TImgBtn b;
  b.SetFramesCount(1000);
  b.SetInterval(10);
  ASSERT_TRUE(ui::pumpUntil([&] { return b.FrameIndex() >= 2; }, std::chrono::seconds(20)));
  b.SetInterval(0);
  EXPECT_EQ(b.Interval(), 0u);
  const uint32_t at = b.FrameIndex();
  ui::pumpUntil([] { return false; }, std::chrono::milliseconds(60));
  EXPECT_EQ(b.FrameIndex(), at);
  b.SetInterval(10);
  EXPECT_TRUE(ui::pumpUntil([&] { return b.FrameIndex() > at; }, std::chrono::seconds(20)));
}

TEST_F(ImgBtnTest, RegistersOnTheCustomPage) {
  imgbtn::Register();
  const auto all = RegisteredComponents();
  EXPECT_NE(std::find(all.begin(), all.end(), TPaletteEntry{"Custom", "TImgBtn"}), all.end());
}

}  // namespace
