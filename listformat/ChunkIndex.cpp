/*
 * Converts a chunk index to and from its byte form and derives digests and the store's file names.
 * indexBytes writes a fixed header and one fixed-size entry per chunk; readChunkIndex accepts only
 * bytes whose length, entries and total agree with each other and with the limits. The paths are
 * built from the digest's hex text, so equal content gets an equal name.
 */
#include "listformat/ChunkIndex.h"

#include <openssl/evp.h>

#include <cstring>

#include "listformat/ListFormat.h"

namespace listformat {
namespace {

constexpr std::string_view kMagic = "ORVCHIX1";
constexpr size_t kHeader = 8 + 8 + 4;
constexpr size_t kPerChunk = 32 + 4 + 4;

// Writes the low bytes of v, lowest first; higher bits are dropped, so v has to fit.
void putLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getLe(const char* p, int bytes) {
  uint64_t v = 0;
  // Starts at the highest byte: 70 11 01 00 (hex) grows from 0 through 1 and 0x111 to 0x11170,
  // which is 70000.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

ChunkDigest chunkDigest(const unsigned char* data, size_t n) {
  ChunkDigest d{};
  unsigned len = 0;
  EVP_Digest(data, n, d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

std::string digestText(const ChunkDigest& digest) { return hexText(digest.data(), digest.size()); }

std::optional<ChunkDigest> digestFromText(std::string_view text) {
  ChunkDigest d{};
  if (!decodeHex(text, d.data(), d.size())) return std::nullopt;
  return d;
}

// A max of 65536 would give 65536 + 512 + 1024 = 67072.
uint32_t maxStoredChunk(ChunkLimits limits) { return limits.max + limits.max / 128 + 1024; }

std::string indexBytes(const ChunkIndex& index) {
  std::string out(kMagic);
  out.reserve(kHeader + index.chunks.size() * kPerChunk);
  putLe(out, index.fileSize, 8);
  putLe(out, index.chunks.size(), 4);
  for (const ChunkRef& c : index.chunks) {
    out.append(reinterpret_cast<const char*>(c.digest.data()), c.digest.size());
    putLe(out, c.size, 4);
    putLe(out, c.stored, 4);
  }
  return out;
}

std::optional<ChunkIndex> readChunkIndex(std::string_view bytes, ChunkLimits limits) {
  // The length is tested first, since the fixed positions read below need the whole 20-byte
  // header.
  if (bytes.size() < kHeader || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  ChunkIndex index;
  index.fileSize = getLe(bytes.data() + 8, 8);
  const uint64_t count = getLe(bytes.data() + 16, 4);
  // Ties the count to the bytes at hand before anything is allocated from it, so a false count
  // cannot ask for a huge vector. For 140 bytes, (140 - 20) / 40 allows a count of 3 and no other.
  if ((bytes.size() - kHeader) % kPerChunk != 0 || (bytes.size() - kHeader) / kPerChunk != count)
    return std::nullopt;
  index.chunks.resize(count);
  uint64_t total = 0;
  const char* p = bytes.data() + kHeader;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    ChunkRef& c = index.chunks[i];
    std::memcpy(c.digest.data(), p, c.digest.size());
    c.size = static_cast<uint32_t>(getLe(p + 32, 4));
    c.stored = static_cast<uint32_t>(getLe(p + 36, 4));
    p += kPerChunk;
    // Only the last chunk may be smaller than limits.min, as it takes what is left of the file.
    const bool last = i + 1 == index.chunks.size();
    if (c.size == 0 || c.size > limits.max || (!last && c.size < limits.min) || c.stored == 0 ||
        c.stored > maxStoredChunk(limits))
      return std::nullopt;
    total += c.size;  // at most 2^32 chunks of under 2^32 bytes: no overflow
  }
  // Without chunks the loop is skipped and the total stays 0, so an empty index is valid only for
  // a file size of 0.
  if (total != index.fileSize) return std::nullopt;
  return index;
}

std::string chunkStorePath(const ChunkDigest& digest) {
  const std::string hex = digestText(digest);
  return std::string(kChunkStoreFolder) + "/" + hex.substr(0, 2) + "/" + hex + ".zst";
}

std::string indexStorePath(const ChunkDigest& digest) {
  return std::string(kChunkStoreFolder) + "/index/" + digestText(digest) + ".idx";
}

std::string publicationRecordPath(uint64_t sequence) {
  return std::string(kChunkStoreFolder) + "/publications/" + std::to_string(sequence) + ".txt";
}

}  // namespace listformat
