// A chunk index as the launcher reads it from the store: whatever it accepts is exactly one index
// (written back, the same bytes), its chunks within the cutter's limits and adding up to the file.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_entry.h"
#include "listformat/ChunkIndex.h"

using fuzzentry::check;

static void runOne(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto index = listformat::readChunkIndex(bytes);
  if (!index) return;
  check(listformat::indexBytes(*index) == bytes);
  uint64_t total = 0;
  for (size_t i = 0; i < index->chunks.size(); ++i) {
    const listformat::ChunkRef& c = index->chunks[i];
    check(c.size >= 1 && c.size <= listformat::kChunkLimits.max);
    check(i + 1 == index->chunks.size() || c.size >= listformat::kChunkLimits.min);
    check(c.stored >= 1 && c.stored <= listformat::maxStoredChunk());
    total += c.size;
  }
  check(total == index->fileSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
