/*
 * Turns text bytes into UTF-8 and splits them into a list's lines. A byte order mark at the start
 * selects UTF-8 or UTF-16 and is dropped; without one the bytes go through ansiToUtf8.
 */
#include "framework/stringlist.h"

#include "framework/text.h"

const std::string& TStringList::operator[](int i) const {
  if (i < 0 || i >= Count())
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  return items_[static_cast<size_t>(i)];
}

std::string decodeTextBytes(const std::string& bytes) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    return text::sanitizeUtf8(bytes.substr(3));
  }
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    const bool le = at(0) == 0xFF;
    std::u16string u;
    u.reserve(bytes.size() / 2);
    // Starts behind the two-byte mark. The bytes 41 00 in little-endian order and 00 41 in
    // big-endian order both give 0x0041.
    for (size_t k = 2; k + 1 < bytes.size(); k += 2) {
      u.push_back(static_cast<char16_t>(le ? at(k) | (at(k + 1) << 8) : (at(k) << 8) | at(k + 1)));
    }
    return text::utf16To8(u);  // an odd trailing byte is dropped
  }
  return text::ansiToUtf8(bytes);
}

void TStringList::LoadFromBytes(const std::string& bytes) {
  items_.clear();
  forEachLine(decodeTextBytes(bytes), [this](std::string_view line) { items_.emplace_back(line); });
}
