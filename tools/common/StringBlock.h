#pragma once
// A string-table block as stored in an executable: 16 texts (ids 16*(block-1) ... +15), each a
// 16-bit little-endian count of UTF-16 units followed by the units.
#include <array>
#include <string>

using StringBlock = std::array<std::u16string, 16>;

inline int stringBlockOf(int id) { return id / 16 + 1; }

// False when the bytes end inside an entry. Missing trailing entries read as empty texts.
[[nodiscard]] bool parseStringBlock(const std::string& bytes, StringBlock& block);
std::string composeStringBlock(const StringBlock& block);
