#pragma once
// The single decoder: one bzip2 stream at a time on the calling thread, its input handed in as it
// arrives and its output taken a block at a time. It is the judge of every stream: what the
// parallel decoder cannot vouch for comes back here.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>

class Bzip2Stream {
 public:
  Bzip2Stream() = default;
  ~Bzip2Stream() { end(); }
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;

  // A fresh stream; input not yet decoded stays to be decoded.
  void start();
  // A fresh stream with no input (an entry that starts over).
  void restart();
  // The stream is over; its input not yet decoded stays (the next stream's start).
  void end();
  // After a text in place of a stream: a fresh stream with no input. False when the library
  // could not set one up: the decoder is lost and takes nothing more.
  bool startAfterText();
  bool lost() const { return lost_; }

  // Input to decode next (at most 4 GiB: the library counts it in 32 bits).
  void feed(const char* data, size_t n);
  // Input not yet decoded.
  size_t inputLeft() const { return strm_.avail_in; }
  // Decodes into out, up to cap bytes; produced: the bytes written there. The library's result
  // (BZ_PARAM_ERROR once the stream was ended, as the library says itself).
  int decode(char* out, uint32_t cap, uint32_t& produced);
  // The compressed bytes of the current stream taken so far.
  int64_t inputTotal() const {
    return static_cast<int64_t>((static_cast<uint64_t>(strm_.total_in_hi32) << 32) |
                                strm_.total_in_lo32);
  }

 private:
  bz_stream strm_{};
  bool live_ = false;
  bool lost_ = false;
};
