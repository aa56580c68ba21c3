#pragma once
// The chunk store as the publisher writes it and the launcher reads it: every chunk stored once,
// zstd-compressed, under the SHA-256 of its content; per file an index naming its chunks in order,
// stored under the SHA-256 of the index itself, which the signed list names. Everything in the
// store is named by its content, so it never changes once written (hosts may cache it forever).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listformat/Chunking.h"

namespace listformat {

using ChunkDigest = std::array<unsigned char, 32>;  // SHA-256

[[nodiscard]] ChunkDigest chunkDigest(const unsigned char* data, size_t n);
[[nodiscard]] std::string digestText(const ChunkDigest& digest);  // 64 lower-case hex digits
// Exactly 64 hex digits of either case; nothing otherwise.
[[nodiscard]] std::optional<ChunkDigest> digestFromText(std::string_view text);

struct ChunkRef {
  ChunkDigest digest{};
  uint32_t size = 0;    // the chunk's bytes
  uint32_t stored = 0;  // bytes of its compressed copy in the store
  bool operator==(const ChunkRef&) const = default;
};

struct ChunkIndex {
  uint64_t fileSize = 0;  // the chunks' sizes add up to it
  std::vector<ChunkRef> chunks;
  bool operator==(const ChunkIndex&) const = default;
};

// The largest compressed copy a chunk of limits.max bytes may have (zstd never grows data by more).
[[nodiscard]] uint32_t maxStoredChunk(ChunkLimits limits = kChunkLimits);

// An index's bytes: "ORVCHIX1", the file's size (8 bytes), the count (4), then per chunk its
// digest (32), size (4) and stored size (4); numbers little-endian.
[[nodiscard]] std::string indexBytes(const ChunkIndex& index);
// The index in bytes, or nothing unless they are exactly one the cutter could have made: every
// chunk limits.min to limits.max bytes (the last one from 1), stored in 1 to maxStoredChunk bytes,
// the sizes adding up to fileSize.
[[nodiscard]] std::optional<ChunkIndex> readChunkIndex(std::string_view bytes,
                                                       ChunkLimits limits = kChunkLimits);

// Where the store's files live, relative to the folder of files.xml ("/" separators, as in an
// address). Chunks spread over 256 folders by their first two digits, so no folder gets huge.
inline constexpr std::string_view kChunkStoreFolder = "chunkstore";
[[nodiscard]] std::string chunkStorePath(const ChunkDigest& digest);  // chunkstore/ab/<hex>.zst
[[nodiscard]] std::string indexStorePath(const ChunkDigest& digest);  // chunkstore/index/<hex>.idx
// The publisher's record of which indexes the list of sequence `sequence` names, one digest per
// line, so that pruning the store knows what each kept publication needs. Launchers never read it.
[[nodiscard]] std::string publicationRecordPath(
    uint64_t sequence);  // chunkstore/publications/<n>.txt

}  // namespace listformat
