/*
 * Checks that a chunk is taken only when its bytes and its ChunkRef agree. One good chunk is
 * compressed and described, then each case alters a copy of the bytes, the description or both,
 * and the decoder's verdict is compared with the expected one.
 */
#include "listformat/ChunkDecoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string compressed(const std::string& content) {
  // ZSTD_compressBound gives room for the worst case; the resize then cuts the string to the
  // length really written.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
  return out;
}

// Every way a stored chunk can differ from what the index says is refused, and the decoder never
// writes past the listed size (the output buffer is exactly that large, under the sanitizers).
TEST(ChunkDecoder, OnlyTheChunkTheIndexDescribesIsTaken) {
  std::string content(70000, '\0');
  // Gives repeatable content that is not one constant byte: index 1 yields 247, index 2 yields
  // 494, which is kept as 238.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  const std::string stored = compressed(content);
  const listformat::ChunkRef ref{listformat::chunkDigest(bytesOf(content), content.size()),
                                 static_cast<uint32_t>(content.size()),
                                 static_cast<uint32_t>(stored.size())};
  const struct Case {
    const char* what;
    std::function<void(std::string& bytes, listformat::ChunkRef& r)> change;
    bool taken;
  } cases[] = {
      {"as stored", [](std::string&, listformat::ChunkRef&) {}, true},
      {"a byte changed", [](std::string& b, listformat::ChunkRef&) { b[b.size() / 2] ^= 0x10; },
       false},
      {"cut",
       [](std::string& b, listformat::ChunkRef& r) {
         // The listed length shrinks along with the bytes, so the length comparison passes and the
         // incomplete frame itself has to be refused.
         b.pop_back();
         --r.stored;
       },
       false},
      {"longer than listed", [](std::string& b, listformat::ChunkRef&) { b += "x"; }, false},
      {"decoding to more than listed",
       [](std::string&, listformat::ChunkRef& r) { r.size -= 1000; }, false},
      {"decoding to less than listed",
       [](std::string&, listformat::ChunkRef& r) { r.size += 1000; }, false},
      {"another chunk's digest", [](std::string&, listformat::ChunkRef& r) { r.digest[0] ^= 1; },
       false},
      {"not zstd at all", [](std::string& b, listformat::ChunkRef&) { b.assign(b.size(), 'z'); },
       false},
  };
  listformat::ChunkDecoder decoder;  // one for all: a failure leaves it fit for the next
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = stored;
    listformat::ChunkRef r = ref;
    c.change(bytes, r);
    // Sized from the altered description: in the case of 1000 bytes less, the frame holds 70000
    // bytes and the buffer 69000.
    std::vector<unsigned char> out(r.size);
    EXPECT_EQ(decoder.decode(bytes, r, out.data()), c.taken);
    if (c.taken) {
      EXPECT_EQ(std::string(out.begin(), out.end()), content);
    }
  }
}

}  // namespace
