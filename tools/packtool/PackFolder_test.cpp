/*
 * Checks the folder reader and the placeholder pictures, using PNG bytes made in memory by
 * TPngImage. The chunk and file-name checks run over tables of cases, while the folder tests write
 * files into a temporary directory made afresh for each test. Two tests also pass the result
 * through composePack and TPngPack, which shows that the pictures can be read back from a pack and
 * are not merely listed.
 */
#include "tools/packtool/PackFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "graphics/PngImage.h"
#include "graphics/PngPack.h"

namespace {
namespace fs = std::filesystem;

std::string png(TPngColorType type, int w, int h) { return TPngImage(type, w, h).SaveToBytes(); }

TEST(PngCheck, OnlyCompleteDatastreamsPass) {
  const std::string good = png(TPngColorType::RgbAlpha, 3, 2);
  ASSERT_EQ(pngProblem(good), "");
  std::string badCrc = good;
  // IEND fills the last 12 bytes, so 20 from the end falls in the chunk before it.
  badCrc[good.size() - 20] ^= 0x10;  // inside IDAT (or its CRC)
  std::string badIhdr = good;
  badIhdr[20] ^= 1;  // IHDR's width
  std::string notIhdr = good;
  // Byte 12, after 8 of signature and 4 of length, starts the first chunk's type. X is still a
  // letter, and the order is checked before the CRC, so the CRC mismatch this also causes is not
  // what gets reported.
  notIhdr[12] = 'X';
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"empty", "", "no PNG signature"},
      {"other signature", "GIF89a" + good.substr(6), "no PNG signature"},
      {"signature only", good.substr(0, 8), "no IEND"},
      {"cut inside IEND", good.substr(0, good.size() - 1), "no IEND"},
      {"cut before IEND", good.substr(0, good.size() - 12), "no IEND"},
      {"bytes after IEND", good + "x", "bytes follow the IEND chunk"},
      {"second PNG after IEND", good + good, "bytes follow the IEND chunk"},
      {"changed IDAT", badCrc, "wrong CRC"},
      {"changed IHDR", badIhdr, "chunk IHDR has a wrong CRC"},
      {"first chunk not IHDR", notIhdr, "first chunk is not IHDR"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(pngProblem(c.bytes).find(c.problem), std::string::npos)
        << c.what << ": " << pngProblem(c.bytes);
  }
}

TEST(PackFileNames, CanonicalIdsOnly) {
  // "5 .png" fails because stoll stops after one of the stem's two characters; 2147483648 fits
  // long long but not int32_t.
  const struct {
    const char* name;
    bool ok;
    int32_t id;
  } cases[] = {{"-1.png", true, -1},
               {"50.png", true, 50},
               {"0.png", true, 0},
               {"2147483647.png", true, 2147483647},
               {"-2147483648.png", true, INT32_MIN},
               {"2147483648.png", false, 0},
               {"050.png", false, 0},
               {"+5.png", false, 0},
               {"-0.png", false, 0},
               {"5.PNG", false, 0},
               {"5.png.bak", false, 0},
               {"bg.png", false, 0},
               {".png", false, 0},
               {"5 .png", false, 0}};
  for (const auto& c : cases) {
    // This start value matches no case, so a true result without a written id fails the comparison
    // below.
    int32_t id = 12345;
    EXPECT_EQ(packIdOfFileName(c.name, id), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

class PackFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orv-packfolder-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An interrupted run may have left files here, and the reader would take them in.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& bytes) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(fsx::writeWholeFile((dir_ / name).string(), bytes));
  }
  fs::path dir_;
};

TEST_F(PackFolderTest, BuildsAPackTheLauncherReads) {
  put("-1.png", png(TPngColorType::RgbAlpha, 8, 6));
  put("50.png", png(TPngColorType::Rgb, 2, 1));
  // Sorted as text, 150.png would come before 50.png, so the order checked below shows that ids
  // sort as numbers.
  put("150.png", png(TPngColorType::Palette, 1, 4));
  put("logo.png", png(TPngColorType::Rgb, 1, 1));
  put("notes.txt", "x");
  fs::create_directory(dir_ / "layout");
  std::vector<std::string> warnings;
  const PackImages images = readPackFolder(dir_.string(), warnings);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].first, -1);
  EXPECT_EQ(images[1].first, 50);
  EXPECT_EQ(images[2].first, 150);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("logo.png"), std::string::npos);

  TPngPack pack;
  pack.LoadBytes(composePack(images));
  TPngImage img;
  // The pictures differ in size, so a height of 4 and then a width of 8 tell which one came back.
  pack.GetImage(150, img);
  EXPECT_EQ(img.Height(), 4);
  pack.GetImage(-1, img);
  EXPECT_EQ(img.Width(), 8);
}

TEST_F(PackFolderTest, RefusesBrokenPicturesNamingTheFile) {
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"7.png", png(TPngColorType::Rgb, 2, 2) + "junk", "bytes follow the IEND chunk"},
      {"-1.png", png(TPngColorType::Rgb, 2, 2), "8-bit truecolour with alpha"},
      {"8.png", "not a png", "no PNG signature"},
  };
  for (const auto& c : cases) {
    // The previous case's broken file would otherwise still be there and could raise its own error
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put(c.name, c.bytes);
    std::vector<std::string> warnings;
    try {
      readPackFolder(dir_.string(), warnings);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir_);
  std::vector<std::string> warnings;
  EXPECT_THROW(readPackFolder(dir_.string(), warnings), Exception);  // no folder
  fs::create_directories(dir_);
  EXPECT_THROW(readPackFolder(dir_.string(), warnings), Exception);  // no pictures
}

TEST(Placeholder, HasEveryPictureTheWindowAsksFor) {
  TPngPack pack;
  pack.LoadBytes(composePack(placeholderImages()));
  TPngImage img;
  pack.GetImage(-1, img);
  EXPECT_EQ(img.Width(), 800);
  EXPECT_EQ(img.Height(), 600);
  EXPECT_EQ(img.ColorType(), TPngColorType::RgbAlpha);
  // Asks for 50 to 55 and 150 to 155.
  for (int base : {0, 100}) {
    for (int k = 50; k <= 55; ++k) EXPECT_NO_THROW(pack.GetImage(base + k, img)) << base + k;
  }
}
}  // namespace
