#pragma once
// Where a file is cut into the pieces of the chunk store. A cut depends only on the 64 bytes
// before it (a gear rolling hash), so an insert or a delete moves the cuts near it and no
// others: two editions of a file share every chunk away from their differences. The publisher
// and the launcher cut with these exact rules; any other cut would never find an old chunk.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace listformat {

// Bytes per chunk: none shorter than min except a file's last, none longer than max; average
// (a power of two) is what the cuts aim at.
struct ChunkLimits {
  uint32_t min = 0, average = 0, max = 0;
};
// Measured with orv-bench's chunk mode (bench/README-install.md): small enough that a scattered
// change costs little beside it, large enough that a fresh install is not a storm of requests.
inline constexpr ChunkLimits kChunkLimits{16 * 1024, 64 * 1024, 256 * 1024};

// Finds the cuts of one stream fed in pieces of any size; the cuts never depend on how the
// stream was split.
class ChunkCutter {
 public:
  explicit ChunkCutter(ChunkLimits limits = kChunkLimits);

  // How many of the n bytes belong to the chunk under way: n when it goes on past them, else
  // the count up to its last byte, after which the next chunk begins.
  size_t take(const unsigned char* data, size_t n);
  // Bytes of the chunk under way so far.
  uint32_t pending() const { return length_; }

 private:
  ChunkLimits limits_;
  uint32_t hashFrom_;                // the first byte of a chunk whose hash can matter
  uint64_t maskBefore_, maskAfter_;  // below and past the average: harder, then easier to cut
  uint64_t hash_ = 0;
  uint32_t length_ = 0;
};

// Gathers the chunks of a stream fed in pieces of any size and hands each one over whole.
class ChunkSplitter {
 public:
  // Takes one chunk (at most limits.max bytes); false stops the stream.
  using Take = std::function<bool(const unsigned char* chunk, size_t n)>;
  explicit ChunkSplitter(Take take, ChunkLimits limits = kChunkLimits);

  // False once take refused a chunk.
  bool feed(const unsigned char* data, size_t n);
  // The stream's last chunk, if any; false when take refused it.
  bool finish();

 private:
  Take take_;
  ChunkCutter cutter_;
  std::vector<unsigned char> chunk_;
};

// The lengths of the chunks of a whole buffer, in order (none for an empty one).
std::vector<uint32_t> chunkLengths(const unsigned char* data, size_t n,
                                   ChunkLimits limits = kChunkLimits);

}  // namespace listformat
