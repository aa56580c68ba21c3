/*
 * Converts between the stored bytes of a string block and its 16 texts. Parsing moves one offset
 * through the bytes and checks the space left before each read. After a failure, the block may be
 * partly filled.
 */
#include "tools/common/StringBlock.h"

bool parseStringBlock(const std::string& bytes, StringBlock& block) {
  size_t at = 0;
  for (auto& t : block) {
    t.clear();
    // Bytes that end exactly between entries are valid; the loop still runs on to clear the
    // remaining texts.
    if (at == bytes.size()) continue;
    if (bytes.size() - at < 2) return false;
    const size_t n = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    at += 2;
    if (bytes.size() - at < 2 * n) return false;
    for (size_t i = 0; i < n; ++i, at += 2) {
      t.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[at]) |
                                        (static_cast<uint8_t>(bytes[at + 1]) << 8)));
    }
  }
  return true;
}

std::string composeStringBlock(const StringBlock& block) {
  std::string b;
  for (const auto& t : block) {
    b.push_back(static_cast<char>(t.size() & 0xFF));
    b.push_back(static_cast<char>(t.size() >> 8));
    for (const char16_t c : t) {
      b.push_back(static_cast<char>(c & 0xFF));
      b.push_back(static_cast<char>(c >> 8));
    }
  }
  return b;
}
