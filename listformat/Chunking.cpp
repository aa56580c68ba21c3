#include "listformat/Chunking.h"

#include <algorithm>
#include <array>
#include <bit>

namespace listformat {
namespace {

// One random 64-bit value per byte value, the same on every machine forever: a different table
// would cut everywhere else. Made by splitmix64 from a fixed seed.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x6f7276616e64656cULL;
  for (uint64_t& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// The hash's top bits: they depend on all of the last 64 bytes, its low bits only on the last few.
constexpr uint64_t topBits(int bits) { return bits <= 0 ? 0 : ~0ULL << (64 - bits); }

}  // namespace

ChunkCutter::ChunkCutter(ChunkLimits limits)
    : limits_(limits),
      // The hash forgets a byte after 64 more: starting it 64 bytes before min gives the same
      // value at min as hashing the whole chunk.
      hashFrom_(limits.min > 64 ? limits.min - 64 : 0),
      maskBefore_(topBits(std::bit_width(limits.average) - 1 + 2)),
      maskAfter_(topBits(std::bit_width(limits.average) - 1 - 2)) {}

size_t ChunkCutter::take(const unsigned char* data, size_t n) {
  size_t i = 0;
  if (length_ < hashFrom_) {
    const size_t skip = std::min<size_t>(n, hashFrom_ - length_);
    i += skip;
    length_ += static_cast<uint32_t>(skip);
  }
  while (i < n) {
    hash_ = (hash_ << 1) + kGear[data[i]];
    ++i;
    ++length_;
    if (length_ < limits_.min) continue;
    const uint64_t mask = length_ < limits_.average ? maskBefore_ : maskAfter_;
    if ((hash_ & mask) == 0 || length_ >= limits_.max) {
      hash_ = 0;
      length_ = 0;
      return i;
    }
  }
  return n;
}

ChunkSplitter::ChunkSplitter(Take take, ChunkLimits limits)
    : take_(std::move(take)), cutter_(limits) {
  chunk_.reserve(limits.max);
}

bool ChunkSplitter::feed(const unsigned char* data, size_t n) {
  for (size_t at = 0; at < n;) {
    const size_t used = cutter_.take(data + at, n - at);
    chunk_.insert(chunk_.end(), data + at, data + at + used);
    at += used;
    if (cutter_.pending() == 0) {
      if (!take_(chunk_.data(), chunk_.size())) return false;
      chunk_.clear();
    }
  }
  return true;
}

bool ChunkSplitter::finish() {
  if (chunk_.empty()) return true;
  const bool taken = take_(chunk_.data(), chunk_.size());
  chunk_.clear();
  return taken;
}

std::vector<uint32_t> chunkLengths(const unsigned char* data, size_t n, ChunkLimits limits) {
  std::vector<uint32_t> lengths;
  ChunkCutter cutter(limits);
  size_t at = 0;
  while (at < n) {
    const uint32_t before = cutter.pending();
    const size_t used = cutter.take(data + at, n - at);
    at += used;
    if (cutter.pending() == 0) lengths.push_back(before + static_cast<uint32_t>(used));
  }
  if (cutter.pending() > 0) lengths.push_back(cutter.pending());
  return lengths;
}

}  // namespace listformat
