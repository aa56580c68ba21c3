// A fetched chunk as the launcher judges it: whatever the bytes and whatever size the index
// claims, the decoder writes no further than that size, and it takes the bytes exactly when they
// decode (by zstd's own one-shot call) to that size and content.
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "listformat/ChunkDecoder.h"

using fuzzentry::check;

static void runOne(const uint8_t* data, size_t size) {
  if (size < 3) return;
  // The first three bytes: the size the index claims (up to the cutter's largest chunk).
  const uint32_t claimed =
      (data[0] | data[1] << 8 | data[2] << 16) % (listformat::kChunkLimits.max + 1);
  const std::string_view stored(reinterpret_cast<const char*>(data) + 3, size - 3);
  // What the bytes really are, with room to spare.
  std::vector<unsigned char> reference(listformat::kChunkLimits.max + 1);
  const size_t n =
      ZSTD_decompress(reference.data(), reference.size(), stored.data(), stored.size());
  const bool whole = !ZSTD_isError(n) && n == claimed;
  listformat::ChunkRef ref{listformat::chunkDigest(reference.data(), whole ? n : 0), claimed,
                           static_cast<uint32_t>(stored.size())};
  std::vector<unsigned char> out(claimed);
  static listformat::ChunkDecoder decoder;
  const bool taken = decoder.decode(stored, ref, out.data());
  check(taken == whole);
  if (taken) check(std::equal(out.begin(), out.end(), reference.begin()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
