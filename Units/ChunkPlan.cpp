/*
 * Cuts a donor file into chunks, digests them and keeps digest and offset pairs sorted, so that a
 * new index can be split into chunks to copy and chunks to fetch. heldChunks builds one table per
 * donor; planRebuild then has findHeld search those tables for every chunk of the index, in index
 * order. Sorting and searching share digestLess and must go on doing so, or the binary search
 * misses chunks.
 */
#include "Units/ChunkPlan.h"

#include <algorithm>

#include "framework/osfile.h"

namespace {

constexpr uint32_t kReadBlock = 1 << 20;

bool digestLess(const std::pair<listformat::ChunkDigest, int64_t>& a,
                const std::pair<listformat::ChunkDigest, int64_t>& b) {
  // Equal digests go by offset, which puts the lowest offset first among them.
  return a.first < b.first || (a.first == b.first && a.second < b.second);
}

}  // namespace

std::optional<HeldChunks> heldChunks(const std::string& donor,
                                     const std::function<bool()>& stopped) {
  HeldChunks held;
  OsFile file;
  if (!file.OpenRead(donor, ShareRead | ShareWrite)) return held;
  std::vector<unsigned char> block(kReadBlock);
  int64_t chunkStart = 0;
  listformat::ChunkSplitter chunks([&](const unsigned char* chunk, size_t n) {
    held.emplace_back(listformat::chunkDigest(chunk, n), chunkStart);
    // Chunks follow one another without gaps: after lengths 70000 and 90000 the third starts at
    // 160000.
    chunkStart += static_cast<int64_t>(n);
    return true;
  });
  for (;;) {
    if (stopped && stopped()) return std::nullopt;
    uint32_t got = 0;
    // A donor that cannot be read to its end offers what was read before.
    if (!file.Read(block.data(), kReadBlock, got) || got == 0) break;
    (void)chunks.feed(block.data(), got);
  }
  (void)chunks.finish();
  std::sort(held.begin(), held.end(), digestLess);
  return held;
}

namespace {
std::optional<HeldPlace> findHeld(const listformat::ChunkDigest& digest,
                                  const std::vector<HeldChunks>& donors) {
  for (size_t d = 0; d < donors.size(); ++d) {
    const HeldChunks& held = donors[d];
    // No offset is below 0, so this lands on the digest's first entry, or past its place when it
    // is absent; hence the equality check.
    const auto it =
        std::lower_bound(held.begin(), held.end(), std::make_pair(digest, int64_t{0}), digestLess);
    if (it != held.end() && it->first == digest) return HeldPlace{d, it->second};
  }
  return std::nullopt;
}
}  // namespace

ChunkPlan planRebuild(const listformat::ChunkIndex& index, const std::vector<HeldChunks>& donors) {
  ChunkPlan plan;
  plan.heldAt.reserve(index.chunks.size());
  for (const listformat::ChunkRef& c : index.chunks) {
    plan.heldAt.push_back(findHeld(c.digest, donors));
    if (plan.heldAt.back()) {
      plan.heldBytes += c.size;
    } else {
      ++plan.fetchCount;
      plan.fetchBytes += c.stored;
    }
  }
  return plan;
}
