/*
 * Copies bytes into and out of the stream at its position.
 */
#include "framework/stream.h"

#include <cstring>

int64_t TMemoryStream::Write(const void* p, int64_t n) {
  if (n <= 0 || pos_ < 0) return 0;
  const auto end = static_cast<size_t>(pos_ + n);
  // A position past the end is allowed: resize fills the gap with zeros. Size 3, position 5 and n
  // 2 give size 7.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(&data_[static_cast<size_t>(pos_)], p, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Read(void* p, int64_t n) {
  if (n <= 0 || pos_ < 0 || pos_ >= Size()) return 0;
  const int64_t got = n < Size() - pos_ ? n : Size() - pos_;
  std::memcpy(p, data_.data() + pos_, static_cast<size_t>(got));
  pos_ += got;
  return got;
}
