#include "listformat/ChunkDecoder.h"

#include <zstd.h>

#include "framework/errors.h"

namespace listformat {

void ChunkDecoder::FreeContext::operator()(ZSTD_DCtx_s* c) const { ZSTD_freeDCtx(c); }

ChunkDecoder::ChunkDecoder() : context_(ZSTD_createDCtx()) {
  ORV_CHECK(context_ != nullptr, "listformat\\ChunkDecoder");
}

ChunkDecoder::~ChunkDecoder() = default;

bool ChunkDecoder::decode(std::string_view stored, const ChunkRef& ref, unsigned char* out) {
  if (stored.size() != ref.stored) return false;
  // Decoding stops at the room given: a frame larger than listed fails instead of writing past.
  const size_t n = ZSTD_decompressDCtx(context_.get(), out, ref.size, stored.data(), stored.size());
  return !ZSTD_isError(n) && n == ref.size && chunkDigest(out, n) == ref.digest;
}

}  // namespace listformat
