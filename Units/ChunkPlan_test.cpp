#include "Units/ChunkPlan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "framework/osfile.h"
#include "tests/support/engine_support.h"

namespace {

std::string randomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The index the publisher would write for content (stored sizes stand in: nothing here reads the
// store).
listformat::ChunkIndex indexOf(const std::string& content) {
  listformat::ChunkIndex index;
  size_t at = 0;
  for (uint32_t len : listformat::chunkLengths(bytesOf(content), content.size())) {
    index.chunks.push_back({listformat::chunkDigest(bytesOf(content) + at, len), len, len / 2 + 1});
    at += len;
  }
  index.fileSize = content.size();
  return index;
}

TEST(ChunkPlan, AnEditedFileTakesAllButTheChunksAroundTheEditFromItsOldEdition) {
  testsupport::TempFolder dir;
  const std::string oldContent = randomText(2000000, 1);
  std::string newContent = oldContent;
  newContent.insert(1000000, "inserted");
  newContent.erase(1500000, 5000);
  const std::string donor = dir.path() + "game.pak";
  ASSERT_TRUE(fsx::writeWholeFile(donor, oldContent));

  const auto held = heldChunks(donor, {});
  ASSERT_TRUE(held);
  const listformat::ChunkIndex index = indexOf(newContent);
  const ChunkPlan plan = planRebuild(index, {*held});
  ASSERT_EQ(plan.heldAt.size(), index.chunks.size());
  EXPECT_GE(plan.fetchCount, 1u);
  EXPECT_LE(plan.fetchCount, 4u);
  // Every held chunk is where the plan says: the old file's bytes there are the new chunk's.
  size_t at = 0;
  int64_t fetchBytes = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const uint32_t len = index.chunks[i].size;
    if (plan.heldAt[i]) {
      EXPECT_EQ(plan.heldAt[i]->donor, 0u);
      EXPECT_EQ(oldContent.substr(static_cast<size_t>(plan.heldAt[i]->offset), len),
                newContent.substr(at, len));
    } else {
      fetchBytes += index.chunks[i].stored;
    }
    at += len;
  }
  EXPECT_EQ(plan.fetchBytes, fetchBytes);
  EXPECT_GT(plan.heldBytes, static_cast<int64_t>(newContent.size()) - 4 * 256 * 1024);
}

TEST(ChunkPlan, WithoutADonorEveryChunkIsFetched) {
  testsupport::TempFolder dir;
  const auto held = heldChunks(dir.path() + "missing.pak", {});
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
  const listformat::ChunkIndex index = indexOf(randomText(300000, 2));
  const ChunkPlan plan = planRebuild(index, {*held});
  EXPECT_EQ(plan.fetchCount, index.chunks.size());
  EXPECT_EQ(plan.heldBytes, 0);
}

// An unfinished rebuild's first bytes are a second donor: every whole chunk in them is taken from
// there, the one it was cut inside is fetched, and what the old file holds still comes from it.
TEST(ChunkPlan, TheFirstBytesOfAnUnfinishedRebuildGiveTheChunksTheOldEditionLacks) {
  testsupport::TempFolder dir;
  const std::string oldContent = randomText(1500000, 4);
  const std::string newContent = randomText(1000000, 5) + oldContent;
  const std::string oldFile = dir.path() + "game.pak", progress = dir.path() + "game.pak.part";
  ASSERT_TRUE(fsx::writeWholeFile(oldFile, oldContent));
  ASSERT_TRUE(fsx::writeWholeFile(progress, newContent.substr(0, 700000)));

  const listformat::ChunkIndex index = indexOf(newContent);
  const ChunkPlan plan = planRebuild(index, {*heldChunks(oldFile, {}), *heldChunks(progress, {})});
  size_t at = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const uint32_t len = index.chunks[i].size;
    const bool wholeInProgress = at + len <= 700000;
    if (wholeInProgress) {
      ASSERT_TRUE(plan.heldAt[i]) << i;
      EXPECT_EQ(plan.heldAt[i]->donor, 1u) << i;
      EXPECT_EQ(plan.heldAt[i]->offset, static_cast<int64_t>(at)) << i;
    } else if (at >= 1000000 + 256 * 1024) {
      ASSERT_TRUE(plan.heldAt[i]) << i;  // past the new start's last cut: the old edition's
      EXPECT_EQ(plan.heldAt[i]->donor, 0u) << i;
    }
    at += len;
  }
  // Only the chunks across the progress's end and the new start's end are fetched.
  EXPECT_GE(plan.fetchCount, 1u);
  EXPECT_LE(plan.fetchCount, 2u + (1000000 - 700000) / listformat::kChunkLimits.min);
  EXPECT_LT(plan.fetchBytes, 600000);
}

TEST(ChunkPlan, AStopEndsTheCutOfTheDonor) {
  testsupport::TempFolder dir;
  const std::string donor = dir.path() + "big.pak";
  ASSERT_TRUE(fsx::writeWholeFile(donor, randomText(3000000, 3)));
  int asked = 0;
  EXPECT_FALSE(heldChunks(donor, [&] { return ++asked > 1; }));
}

}  // namespace
