/*
 * Keeps bytes in a string with one position that Write and Read share and move on, so it must be
 * set back before written bytes can be read.
 */
#pragma once
// Byte streams: an in-memory stream with a read/write position.
#include <cstdint>
#include <string>

class TMemoryStream {
 public:
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t n) {
    data_.resize(static_cast<size_t>(n));
    // Shrinking pulls the position back to the new end.
    if (pos_ > n) pos_ = n;
  }
  int64_t Position() const { return pos_; }
  void SetPosition(int64_t p) { pos_ = p; }
  int64_t Write(const void* p, int64_t n);
  int64_t Read(void* p, int64_t n);
  void Clear() {
    data_.clear();
    pos_ = 0;
  }
  const std::string& Bytes() const { return data_; }
  std::string& Bytes() { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};
