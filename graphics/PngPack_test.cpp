/*
 * Exercises the pack reader on packs built in memory, both good and malformed. composePack makes
 * the regular ones; the odd layouts are put together from record() and sealed by sealPackBody, so
 * that their digest is right and the layout checks are reached. Each picture in a pack has its own
 * dimensions, which expectSize uses to tell which one was found. LoadBytes ends the process on a
 * bad pack, so those cases run as death tests.
 */
#include "graphics/PngPack.h"

#include <gtest/gtest.h>

#include "framework/errors.h"

namespace {
// A picture whose size tells which one came back.
std::string png(int w, int h) {
  TPngImage img(TPngColorType::RgbAlpha, w, h);
  return img.SaveToBytes();
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string record(int32_t id, int32_t offset) {
  // Reserved gets a value other than the 0 that composePack writes, so packs built from these
  // records load only if the reader ignores that field.
  return le32(static_cast<uint32_t>(id)) + le32(0xDEADBEEF) + le32(static_cast<uint32_t>(offset));
}

void expectSize(TPngPack& pack, int32_t id, int w, int h) {
  TPngImage img;
  pack.GetImage(id, img);
  EXPECT_EQ(img.Width(), w) << "id " << id;
  EXPECT_EQ(img.Height(), h) << "id " << id;
}

class PngPackTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for each death test instead of going on from
  // a bare fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { res::clearTestResources(); }
};

TEST_F(PngPackTest, PicturesComeBackByIdInAnyOrderOfLookups) {
  TPngPack pack;
  pack.LoadBytes(composePack({{-1, png(8, 6)}, {50, png(3, 2)}, {150, png(5, 1)}}));
  EXPECT_EQ(pack.Directory().size(), 3u);
  expectSize(pack, 150, 5, 1);
  expectSize(pack, -1, 8, 6);
  expectSize(pack, 50, 3, 2);
  expectSize(pack, 150, 5, 1);
}

TEST_F(PngPackTest, OfTwoEqualIdsTheRecordNearerTheEndWins) {
  TPngPack pack;
  // The directory reads 7 (4x4), 8, 7 (1x1), so the lookup of 7 meets the 4x4 picture first.
  pack.LoadBytes(composePack({{7, png(1, 1)}, {8, png(2, 2)}, {7, png(4, 4)}}));
  expectSize(pack, 7, 4, 4);
}

TEST_F(PngPackTest, SinglePictureHasOneRecordAtOffsetZero) {
  TPngPack pack;
  pack.LoadBytes(composePack({{-1, png(2, 3)}}));
  ASSERT_EQ(pack.Directory().size(), 1u);
  EXPECT_EQ(pack.Directory()[0].Offset, 0);
  expectSize(pack, -1, 2, 3);
}

TEST_F(PngPackTest, LoadingTwiceKeepsOneDirectoryAndUnknownIdsRaise) {
  TPngImage img;
  TPngPack pack;
  try {
    pack.GetImage(-1, img);
    ADD_FAILURE() << "an empty pack found a picture";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No such image!");
  }
  const std::string resource = composePack({{-1, png(2, 2)}, {50, png(1, 3)}});
  pack.LoadBytes(resource);
  pack.LoadBytes(resource);
  // Two records, not four: the second load replaces the first.
  EXPECT_EQ(pack.Directory().size(), 2u);
  expectSize(pack, 50, 1, 3);
  EXPECT_THROW(pack.GetImage(51, img), Exception);
  expectSize(pack, -1, 2, 2);  // a failed lookup leaves the pack usable
}

TEST_F(PngPackTest, BytesThatAreNoPngRaiseTheDecodersException) {
  TPngPack pack;
  // The 16 bytes of text stand where a picture would, and offset 0 lies below 16, so the pack
  // loads and the failure shows only on decoding.
  pack.LoadBytes(sealPackBody("not a png at all" + record(5, 0)));
  TPngImage img;
  EXPECT_THROW(pack.GetImage(5, img), Exception);
}

TEST_F(PngPackTest, FlippedBitAnywhereEndsWithExitCode1) {
  const std::string good = composePack({{-1, png(4, 4)}, {50, png(2, 2)}});
  const size_t n = good.size();
  // The 20-byte trailer and two 12-byte records lie behind the pictures, so this is the first byte
  // of the directory.
  const size_t dir = n - 20 - 24;
  struct Flip {
    size_t byte;
    int bit;
  };
  // Covers both sides of each border: the last picture byte, the first record's Id and Offset, the
  // last body byte, and the trailer's first, an inner and its last byte. A flip in the trailer
  // changes the key as well as the expected digest.
  const Flip flips[] = {{0, 0},       {1, 7},      {33, 2},     {dir - 1, 5}, {dir, 0},
                        {dir + 8, 1}, {n - 21, 7}, {n - 20, 0}, {n - 11, 4},  {n - 1, 7}};
  for (const Flip& f : flips) {
    std::string bad = good;
    bad[f.byte] = static_cast<char>(bad[f.byte] ^ (1 << f.bit));
    // The load runs in a child process, so its exit leaves this loop running.
    EXPECT_EXIT(TPngPack().LoadBytes(bad), ::testing::ExitedWithCode(1), "")
        << "byte " << f.byte << " bit " << f.bit;
  }
}

// Packs whose digest is right but whose layout is not: the reader must stop, not read past.
TEST_F(PngPackTest, MalformedPacksEndWithExitCode1) {
  const std::string pic = png(1, 1);
  const int32_t picLen = static_cast<int32_t>(pic.size());
  struct Case {
    const char* what;
    std::string resource;
  };
  // An empty body starts the walk at -12. In the three cases with a bad second offset the walk
  // stops properly at record(1, 0), and the range check refuses: picLen itself is already one too
  // far. With a directory only, the picture area is 0 bytes long, so even offset 0 is outside it.
  const Case cases[] = {
      {"shorter than the trailer", std::string(19, '\0')},
      {"empty body", sealPackBody("")},
      {"body shorter than a record", sealPackBody("abcde")},
      {"no record with offset 0", sealPackBody(pic + record(1, 5) + record(2, 7))},
      {"offset past the pictures", sealPackBody(pic + record(1, 0) + record(2, picLen))},
      {"negative offset", sealPackBody(pic + record(1, 0) + record(2, -4))},
      {"huge offset", sealPackBody(pic + record(1, 0) + record(2, 0x7FFFFFFF))},
      {"directory only", sealPackBody(record(1, 0))},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(TPngPack().LoadBytes(c.resource), ::testing::ExitedWithCode(1), "") << c.what;
  }
}

TEST_F(PngPackTest, RecordsInFrontOfTheFirstOffsetZeroAreNeverRead) {
  // A stray record (offset far outside) lies in front of the one with offset 0: not part of the
  // directory, so the pack loads.
  const std::string pic = png(3, 1);
  TPngPack pack;
  // The walk stops at record 4 right away, and the stray record's 12 bytes merely count as part of
  // the picture area.
  pack.LoadBytes(sealPackBody(pic + record(9, 0x7FFFFFFF) + record(4, 0)));
  ASSERT_EQ(pack.Directory().size(), 1u);
  expectSize(pack, 4, 3, 1);
}
}  // namespace
