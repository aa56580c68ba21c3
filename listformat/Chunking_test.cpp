/*
 * Checks the chunk cutter on generated buffers: that its cuts ignore how a stream is fed, respect
 * the length limits, stay put away from an edit and match one recorded list. The contents come
 * from fixed seeds, so a failure repeats on the next run. Every test cuts through chunkLengths,
 * and the first also drives a ChunkCutter by hand and compares the two. The edit test compares
 * digests instead of offsets, so a chunk counts as shared even when it has moved.
 */
#include "listformat/Chunking.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "listformat/ChunkIndex.h"

namespace {

using listformat::chunkLengths;
using listformat::kChunkLimits;

// The C++ standard fixes the output of mt19937, and the cast keeps the low 8 bits of each draw, so
// a seed gives the same bytes with every standard library.
std::vector<unsigned char> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (unsigned char& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

// The digests of a buffer's chunks, as the store would name them.
std::vector<std::string> chunkNames(const std::vector<unsigned char>& data) {
  std::vector<std::string> names;
  size_t at = 0;
  for (uint32_t len : chunkLengths(data.data(), data.size())) {
    names.push_back(listformat::digestText(listformat::chunkDigest(data.data() + at, len)));
    at += len;
  }
  return names;
}

TEST(Chunking, CutsDoNotDependOnHowTheStreamIsFed) {
  const auto data = randomBytes(3 << 20, 1);
  const auto whole = chunkLengths(data.data(), data.size());
  // The sizes go from a single byte, through one less than the 64 bytes the hash remembers, to 1
  // MiB, which is four times the longest chunk and so holds several cuts in one piece.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{4096}, size_t{100000}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    listformat::ChunkCutter cutter;
    std::vector<uint32_t> fed;
    uint32_t current = 0;
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min(piece, data.size() - at);
      const size_t used = cutter.take(data.data() + at, n);
      current += static_cast<uint32_t>(used);
      at += used;
      // A cut on the last byte of a piece returns n, just as a chunk that goes on does. Only
      // pending() tells the two apart.
      if (cutter.pending() == 0) {
        fed.push_back(current);
        current = 0;
      }
    }
    if (current > 0) fed.push_back(current);
    EXPECT_EQ(fed, whole);
  }
}

TEST(Chunking, EveryChunkKeepsWithinTheLimitsAndTheyCoverTheFile) {
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
  };
  // With equal bytes the hash stands still after 64 of them, so each mask gives one answer
  // throughout: the zeros are cut at min, at average or at max, never in between.
  const std::vector<Case> cases{
      {"random", randomBytes(8 << 20, 2)},
      {"zeros", std::vector<unsigned char>(3 << 20, 0)},
      {"shorter than min", randomBytes(kChunkLimits.min - 1, 3)},
      {"one byte", {42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lengths = chunkLengths(c.data.data(), c.data.size());
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), size_t{0}), c.data.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], kChunkLimits.max);
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], kChunkLimits.min);
      }
    }
  }
  // With n at 0 the loop is never entered, so the null pointer is not read.
  EXPECT_TRUE(chunkLengths(nullptr, 0).empty());
}

TEST(Chunking, RandomContentAveragesNearTheAimedSize) {
  const auto data = randomBytes(16 << 20, 4);
  const auto lengths = chunkLengths(data.data(), data.size());
  const double average = static_cast<double>(data.size()) / static_cast<double>(lengths.size());
  // The bounds are about 45,875 and 91,750 bytes, which for 16 MiB means between 183 and 365
  // chunks.
  EXPECT_GT(average, kChunkLimits.average * 0.7);
  EXPECT_LT(average, kChunkLimits.average * 1.4);
}

// Inserts and deletes move only the cuts near them: the new edition shares every other chunk.
TEST(Chunking, AnEditChangesOnlyTheChunksAroundIt) {
  const auto old = randomBytes(6 << 20, 5);
  const auto oldNames = chunkNames(old);
  const std::set<std::string> known(oldNames.begin(), oldNames.end());
  struct Edit {
    const char* name;
    size_t at, remove, insert;
  };
  // The one-byte prepend shifts every later offset, so the test fails if cuts depend on position
  // instead of content.
  for (const Edit& e : {Edit{"insert", 2 << 20, 0, 3000}, Edit{"delete", 3 << 20, 70000, 0},
                        Edit{"replace", 5 << 20, 100, 100}, Edit{"prepend", 0, 0, 1}}) {
    SCOPED_TRACE(e.name);
    std::vector<unsigned char> edited(old.begin(), old.begin() + e.at);
    const auto inserted = randomBytes(e.insert, 6);
    edited.insert(edited.end(), inserted.begin(), inserted.end());
    edited.insert(edited.end(), old.begin() + e.at + e.remove, old.end());
    size_t fresh = 0;
    for (const std::string& name : chunkNames(edited)) fresh += known.count(name) == 0;
    // The allowance covers the chunk that holds the edit and the neighbours up to the point where
    // old and new cuts meet again.
    EXPECT_LE(fresh, 3u) << "of " << oldNames.size();
  }
}

// Launchers and publishers of different versions meet in one store: the cuts of a fixed input are
// fixed forever.
TEST(Chunking, TheCutsOfAFixedInputNeverChange) {
  std::vector<unsigned char> data(1 << 20);
  uint32_t x = 12345;
  for (unsigned char& b : data) {
    // The unsigned product wraps modulo 2^32 on every platform. The top byte is taken because the
    // low bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  const auto lengths = chunkLengths(data.data(), data.size());
  // The lengths add up to 1,048,576, the whole buffer, and the last is below min because the data
  // ends there. A change to the gear table, the masks or the default limits shows up here.
  const std::vector<uint32_t> expected{62731, 68623, 71387, 26051, 71303, 72064,
                                       85757, 49425, 72268, 71983, 88480, 85519,
                                       18403, 66032, 51819, 84972, 1759};
  EXPECT_EQ(lengths, expected);
}

}  // namespace
