// The default skin against the layout: every picture the layout names exists with the size and
// kind its control needs, and the image pack's pictures fit the buttons they are loaded into.
#include "window/Layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "graphics/PngImage.h"

namespace {

// ORV_SOURCE_DIR names the source tree; without it the path is relative, so the tests must then
// run from the tree's root.
std::string skinDir() {
  const char* src = std::getenv("ORV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/resources/skin/";
}

TPngImage load(const std::string& path) {
  TPngImage png;
  png.LoadFromFile(path);
  return png;
}

TEST(Layout, ButtonPicturesHaveTheirButtonsSize) {
  const FormLayout& form = mainFormLayout();
  // Counts the pictures compared, so that a layout without image buttons or picture names fails
  // instead of passing with nothing checked.
  int checked = 0;
  for (const ControlLayout& c : form.controls) {
    if (c.kind != ControlKind::ImageButton) continue;
    for (const char* name : {c.picture, c.overPict, c.downPict, c.upPict, c.disPict}) {
      if (!name) continue;
      const TPngImage png = load(skinDir() + "layout/" + name + ".png");
      EXPECT_EQ(png.Width(), c.width) << c.name << " " << name;
      EXPECT_EQ(png.Height(), c.height) << c.name << " " << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// The kinds matter to the form: BuildRegion cuts holes in the window only for button pictures
// whose mode is ptmPartial, so a picture saved in another kind could change the window's shape.
TEST(Layout, PictureKindsOfTheSkin) {
  const struct {
    const char* file;
    TPngColorType type;
    TPngTransparencyMode transparency;
  } cases[] = {
      {"layout/file_progress_background", TPngColorType::Rgb, TPngTransparencyMode::ptmNone},
      {"layout/total_progress_bar", TPngColorType::Rgb, TPngTransparencyMode::ptmNone},
      {"layout/file_progress_decoration", TPngColorType::RgbAlpha,
       TPngTransparencyMode::ptmPartial},
      {"layout/total_progress_peak", TPngColorType::RgbAlpha, TPngTransparencyMode::ptmPartial},
      {"layout/CloseBtn_over", TPngColorType::RgbAlpha, TPngTransparencyMode::ptmPartial},
      {"layout/MinBtn", TPngColorType::Rgb, TPngTransparencyMode::ptmBit},
      {"layout/engBtn", TPngColorType::Palette, TPngTransparencyMode::ptmNone},
      {"layout/secondlangBtn", TPngColorType::Palette, TPngTransparencyMode::ptmNone},
      {"-1", TPngColorType::RgbAlpha, TPngTransparencyMode::ptmPartial},
  };
  for (const auto& c : cases) {
    const TPngImage png = load(skinDir() + c.file + ".png");
    EXPECT_EQ(png.ColorType(), c.type) << c.file;
    EXPECT_EQ(png.BitDepth(), 8) << c.file;
    EXPECT_EQ(png.TransparencyMode(), c.transparency) << c.file;
  }
}

TEST(Layout, BarPicturesFitTheBars) {
  for (const char* name : {"file_progress", "total_progress"}) {
    const ControlLayout* c = mainFormLayout().find(name);
    // Stops the test here, since the lines below read through c.
    ASSERT_NE(c, nullptr);
    for (const char* pic : {c->barBackground, c->bar, c->decoration}) {
      const TPngImage png = load(skinDir() + "layout/" + pic + ".png");
      EXPECT_EQ(png.Width(), c->width) << pic;
      EXPECT_EQ(png.Height(), c->height) << pic;
    }
    // The peak is not compared with the bar's size: it has to be 23 by 23 pixels for both bars.
    const TPngImage peak = load(skinDir() + "layout/" + c->peak + ".png");
    EXPECT_EQ(peak.Width(), 23);
    EXPECT_EQ(peak.Height(), 23);
  }
}

TEST(Layout, LanguagePicturesFitTheStartFullCheckAndPauseButtons) {
  const ControlLayout* start = mainFormLayout().find("StartBtn");
  const ControlLayout* check = mainFormLayout().find("FullCheckBtn");
  const ControlLayout* pause = mainFormLayout().find("PauseBtn");
  ASSERT_TRUE(start && check && pause);
  // Each language base carries twelve pictures in four sets of three, at the same offsets that
  // ApplyLanguage and ShowPausePictures use.
  for (int base : {0, 100}) {
    for (int id = base + 50; id <= base + 61; ++id) {
      const TPngImage png = load(skinDir() + std::to_string(id) + ".png");
      // Offsets 50 to 52 belong to the full check button, 53 to 55 to Start and 56 to 61 to Pause,
      // three for pausing and three for resuming. Id 153, for example, has offset 53 and is
      // measured against Start.
      const ControlLayout* b = id - base < 53 ? check : id - base < 56 ? start : pause;
      // Start's up and over pictures are frame strips: one block per frame.
      const bool strip = id - base == 54 || id - base == 55;
      EXPECT_EQ(png.Width(), b->width) << id;
      // With a framesCount of 4 the pictures at offsets 54 and 55 must be four button heights
      // tall, while the disabled one at 53 keeps a single height.
      EXPECT_EQ(png.Height(), strip ? b->height * int(b->framesCount) : b->height) << id;
      EXPECT_EQ(png.ColorType(), TPngColorType::RgbAlpha) << id;
    }
  }
  const TPngImage background = load(skinDir() + "-1.png");
  EXPECT_EQ(background.Width(), mainFormLayout().clientWidth);
  EXPECT_EQ(background.Height(), mainFormLayout().clientHeight);
}

}  // namespace
