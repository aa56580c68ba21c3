// The single decoder's stream: set up, fed, drained block by block and ended.
#include "Units/Bzip2Stream.h"

#include <cstdlib>

#include "framework/errors.h"

namespace {
// Matches the signature of bzfree; the opaque pointer is not needed.
void releaseWithFree(void*, void* p) { std::free(p); }
}  // namespace

void Bzip2Stream::start() {
  end();
  char* nextIn = strm_.next_in;
  const unsigned availIn = strm_.avail_in;
  ORV_CHECK(BZ2_bzDecompressInit(&strm_, 0, 0) == BZ_OK, "Units\\DownloaderThread");
  live_ = true;
  // Bytes left over from the previous stream become the start of this one.
  strm_.next_in = nextIn;
  strm_.avail_in = availIn;
}

void Bzip2Stream::restart() {
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  start();
}

void Bzip2Stream::end() {
  // Makes repeated calls harmless, the destructor's included.
  if (!live_) return;
  char* nextIn = strm_.next_in;
  const unsigned availIn = strm_.avail_in;
  // Set up with the library's default allocator, plain malloc.
  if (strm_.bzfree == nullptr) strm_.bzfree = releaseWithFree;
  BZ2_bzDecompressEnd(&strm_);
  // Null allocators make the next set-up choose the library's defaults again.
  strm_.bzalloc = nullptr;
  strm_.bzfree = nullptr;
  strm_.opaque = nullptr;
  strm_.next_in = nextIn;
  strm_.avail_in = availIn;
  live_ = false;
}

bool Bzip2Stream::startAfterText() {
  end();
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  // Unlike in start, a failure is kept in lost_ rather than checked.
  live_ = BZ2_bzDecompressInit(&strm_, 0, 0) == BZ_OK;
  lost_ = !live_;
  return live_;
}

void Bzip2Stream::feed(const char* data, size_t n) {
  // Only the pointer is kept: the caller's buffer must outlive its decoding.
  strm_.next_in = const_cast<char*>(data);
  strm_.avail_in = static_cast<unsigned>(n);
}

int Bzip2Stream::decode(char* out, uint32_t cap, uint32_t& produced) {
  strm_.next_out = out;
  strm_.avail_out = cap;
  const int status = live_ ? BZ2_bzDecompress(&strm_) : BZ_PARAM_ERROR;
  // avail_out counts down from cap, so a stream that is not live yields 0.
  produced = cap - strm_.avail_out;
  return status;
}
