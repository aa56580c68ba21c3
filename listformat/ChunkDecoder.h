#pragma once
// A chunk as the store holds it (one zstd frame) turned back into its bytes, and judged: the
// launcher takes a fetched chunk only when it decodes to exactly its listed size and content.
#include <memory>
#include <string_view>

#include "listformat/ChunkIndex.h"

struct ZSTD_DCtx_s;

namespace listformat {

class ChunkDecoder {
 public:
  ChunkDecoder();
  ~ChunkDecoder();
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // Decodes stored into out, which has room for ref.size bytes and no more: true when it held
  // exactly ref.stored bytes making one frame of exactly ref.size bytes whose SHA-256 is
  // ref.digest. Anything else (a damaged, cut, padded, larger or foreign chunk) is false, and out
  // holds nothing to use.
  [[nodiscard]] bool decode(std::string_view stored, const ChunkRef& ref, unsigned char* out);

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* c) const;
  };
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> context_;
};

}  // namespace listformat
