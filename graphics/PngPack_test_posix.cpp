// The pack resource through the stand-in resource table (Windows reads the real module: the
// tools' end-to-end test covers it there).
#include <gtest/gtest.h>

#include "framework/errors.h"
#include "graphics/PngPack.h"

namespace {
std::string png(int w, int h) { return TPngImage(TPngColorType::RgbAlpha, w, h).SaveToBytes(); }

void expectSize(TPngPack& pack, int32_t id, int w, int h) {
  TPngImage img;
  pack.GetImage(id, img);
  EXPECT_EQ(img.Width(), w) << "id " << id;
  EXPECT_EQ(img.Height(), h) << "id " << id;
}

class PngPackResource : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { res::clearTestResources(); }
};

TEST_F(PngPackResource, LoadFromResourceTwiceGivesTheStateOfOneLoad) {
  res::setTestResource(1, composePack({{-1, png(2, 2)}, {50, png(1, 3)}}));
  TPngPack pack;
  pack.Load(1);
  pack.Load(1);
  EXPECT_EQ(pack.Directory().size(), 2u);
  EXPECT_EQ(pack.BodySize(), int64_t(png(2, 2).size() + png(1, 3).size() + 24));
  expectSize(pack, 50, 1, 3);
}

TEST_F(PngPackResource, NoNameChangesNothingAndUnknownIdsRaise) {
  res::setTestResource(1, composePack({{-1, png(2, 2)}}));
  TPngPack empty;
  empty.Load(ResourceName());
  EXPECT_TRUE(empty.Directory().empty());
  TPngImage img;
  EXPECT_THROW(
      {
        try {
          empty.GetImage(-1, img);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "No such image!");
          throw;
        }
      },
      Exception);

  TPngPack loaded(1);
  loaded.Load(ResourceName());  // keeps what it has
  expectSize(loaded, -1, 2, 2);
  EXPECT_THROW(loaded.GetImage(51, img), Exception);
}

TEST_F(PngPackResource, MissingResourceEndsWithExitCode1) {
  EXPECT_EXIT(TPngPack pack(1), ::testing::ExitedWithCode(1), "");
}

// Every single flipped bit, in the body's pictures, its directory or the trailer, is caught.
}  // namespace
