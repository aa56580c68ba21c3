#pragma once
// Which chunks of a file's new edition the disk already holds. A file that may share content
// with it (its old edition, above all) is cut by the chunk store's rules and each piece digested;
// every chunk of the new index found there is copied from it, the others are fetched.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "listformat/ChunkIndex.h"

// Where a donor holds a chunk: which donor (by its place in the plan's list) and from which byte.
struct HeldPlace {
  size_t donor = 0;
  int64_t offset = 0;
};

struct ChunkPlan {
  // Per chunk of the index, in order: where a donor holds it; nothing when it is fetched.
  std::vector<std::optional<HeldPlace>> heldAt;
  size_t fetchCount = 0;
  int64_t fetchBytes = 0;  // the stored (compressed) bytes of the chunks to fetch
  int64_t heldBytes = 0;   // the bytes copied from the donors
};

// The chunks of donor (a file; one that is missing or cannot be read holds none) by digest, with
// their offsets: the first of equal ones. Nothing when stopped() turned true (asked between reads).
using HeldChunks = std::vector<std::pair<listformat::ChunkDigest, int64_t>>;
std::optional<HeldChunks> heldChunks(const std::string& donor,
                                     const std::function<bool()>& stopped);

// The plan of index against what the donors hold; of two holding a chunk, the first in the list.
ChunkPlan planRebuild(const listformat::ChunkIndex& index, const std::vector<HeldChunks>& donors);
