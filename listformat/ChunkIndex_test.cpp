/*
 * Checks the index's byte form and the names derived from digests. A sample index is written and
 * read back, then its bytes are damaged in one place at a time and must be refused. The names are
 * compared with fixed text for a known digest.
 */
#include "listformat/ChunkIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace listformat;

// The chunks sit on the edges of what is allowed: one of the largest size, one of the smallest,
// and a 4-byte tail that only the last place permits. The stored sizes are made up, as no
// compression happens here; the + 1 keeps them above 0, giving 2 for the tail.
ChunkIndex sampleIndex() {
  ChunkIndex index;
  const std::string a(kChunkLimits.max, 'a'), b(kChunkLimits.min, 'b'), c = "tail";
  for (const std::string* part : {&a, &b, &c}) {
    const auto* p = reinterpret_cast<const unsigned char*>(part->data());
    index.chunks.push_back({chunkDigest(p, part->size()), static_cast<uint32_t>(part->size()),
                            static_cast<uint32_t>(part->size() / 3 + 1)});
    index.fileSize += part->size();
  }
  return index;
}

TEST(ChunkIndex, AnIndexReadsBackAsWritten) {
  const ChunkIndex index = sampleIndex();
  // A refused index would be an empty optional, which equals no index, so this also fails on
  // refusal.
  EXPECT_EQ(readChunkIndex(indexBytes(index)), index);
  EXPECT_EQ(readChunkIndex(indexBytes(ChunkIndex{})), ChunkIndex{});  // an empty file
}

TEST(ChunkIndex, BytesThatAreNotExactlyAnIndexAreRefused) {
  const std::string good = indexBytes(sampleIndex());
  auto setLe32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The header takes 20 bytes and each entry 40. Within an entry the digest fills the first 32, so
  // + 32 is the chunk's size and + 36 its stored size.
  const size_t first = 20, second = 60, third = 100;  // each entry's start
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // The count is at byte 16 and is really 3, so 4 and 2 both disagree with the length. Byte 8 is
  // the lowest of the file size, and cutting to 12 bytes ends in the middle of that field.
  const std::vector<Case> cases{
      {"another magic", [](std::string& s) { s[7] = '2'; }},
      {"cut short", [](std::string& s) { s.pop_back(); }},
      {"a byte more", [](std::string& s) { s.push_back('\0'); }},
      {"a count too high", [&](std::string& s) { setLe32(s, 16, 4); }},
      {"a count too low", [&](std::string& s) { setLe32(s, 16, 2); }},
      {"a chunk of no bytes", [&](std::string& s) { setLe32(s, third + 32, 0); }},
      {"a chunk past the most",
       [&](std::string& s) { setLe32(s, first + 32, kChunkLimits.max + 1); }},
      {"a middle chunk under the least",
       [&](std::string& s) { setLe32(s, second + 32, kChunkLimits.min - 1); }},
      {"a stored copy of no bytes", [&](std::string& s) { setLe32(s, first + 36, 0); }},
      {"a stored copy past the bound",
       [&](std::string& s) { setLe32(s, first + 36, maxStoredChunk() + 1); }},
      {"a file size the chunks do not add up to", [](std::string& s) { s[8] ^= 1; }},
      {"only the header's start", [](std::string& s) { s.resize(12); }},
  };
  // The undamaged bytes must be accepted first, or the refusals below would prove nothing.
  ASSERT_TRUE(readChunkIndex(good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(readChunkIndex(bytes));
  }
}

TEST(ChunkIndex, StoreNamesComeFromTheDigest) {
  const std::string abc = "abc";
  const ChunkDigest d = chunkDigest(reinterpret_cast<const unsigned char*>(abc.data()), 3);
  // The well-known SHA-256 of "abc".
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(digestText(d), hex);
  EXPECT_EQ(chunkStorePath(d), "chunkstore/ba/" + hex + ".zst");
  EXPECT_EQ(indexStorePath(d), "chunkstore/index/" + hex + ".idx");
  EXPECT_EQ(publicationRecordPath(1797480000000), "chunkstore/publications/1797480000000.txt");
  EXPECT_EQ(digestFromText("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), d);
  // 63 digits are too few; the next line has 64 characters again, but g is no hex digit.
  EXPECT_FALSE(digestFromText(hex.substr(1)));
  EXPECT_FALSE(digestFromText(hex.substr(1) + "g"));
}

}  // namespace
