/*
 * Encodes and decodes a Windows version resource, a tree of nested blocks that share one header
 * layout. Encoding works from the leaves up, because a block's length is known only once its
 * children are in place: strings, their language table, then the root with the fixed numbers.
 * Decoding goes from the root down over views into the caller's bytes and collects into a
 * temporary, so the caller's object changes only on success. Both directions rely on the same
 * four-byte alignment.
 */
#include "tools/common/VersionInfo.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "framework/text.h"

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint16_t kBinary = 0, kText = 1;

void putWord(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void putDword(std::string& out, uint32_t v) {
  putWord(out, static_cast<uint16_t>(v & 0xFFFF));
  putWord(out, static_cast<uint16_t>(v >> 16));
}

void putTextZ(std::string& out, const std::string& utf8) {
  for (const char16_t c : text::utf8To16(utf8)) putWord(out, static_cast<uint16_t>(c));
  putWord(out, 0);
}

void pad4(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}

// Overwrites two bytes that must already exist, which lets a length be filled in after the
// content.
void setWord(std::string& out, size_t at, size_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// One block: its length, its value's length, its kind, its key, its value, then its children,
// each part starting on a four-byte boundary.
std::string block(const std::string& key, const std::string& value, size_t valueLength,
                  uint16_t type, const std::vector<std::string>& children = {}) {
  // Six zero bytes hold the place of the three header words until the sizes are known.
  std::string b(6, '\0');
  putTextZ(b, key);
  pad4(b);
  b += value;
  for (const std::string& child : children) {
    // Padding goes before each child, not after it, so the length stored below leaves out any
    // padding that follows the block. Offsets count from this block's start, which works when
    // nested because each child itself starts on a four-byte boundary.
    pad4(b);
    b += child;
  }
  setWord(b, 0, b.size());
  setWord(b, 2, valueLength);
  setWord(b, 4, type);
  return b;
}

std::string fixedInfo(const VersionInfo& info) {
  auto high = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[0]} << 16 | v[1]; };
  auto low = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[2]} << 16 | v[3]; };
  std::string f;
  // Thirteen dwords make the 52 bytes that encodeVersionInfo states as the value length and
  // readFixed requires. Their order is the format, so readFixed finds the versions at indexes 2 to
  // 5.
  for (const uint32_t v :
       {kFixedSignature, 0x00010000u, high(info.fileVersion), low(info.fileVersion),
        high(info.productVersion), low(info.productVersion), 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
    putDword(f, v);
  return f;
}

// A block read from the resource: where its value and its children are.
struct Block {
  std::string key;
  std::string_view value;     // from the aligned start of the value to the block's end
  std::string_view children;  // empty when the value ends the block
  uint16_t valueLength = 0, type = 0;
};

uint16_t wordAt(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t aligned(size_t at) { return (at + 3) & ~size_t{3}; }

// The UTF-16 text at the start of s up to its terminator (or s's end), and the bytes it took.
std::string textZ(std::string_view s, size_t& bytes) {
  std::u16string u;
  bytes = 0;
  // Reads whole units only, so an odd last byte is left out.
  while (bytes + 1 < s.size()) {
    const uint16_t c = wordAt(s, bytes);
    bytes += 2;
    if (c == 0) break;
    u += static_cast<char16_t>(c);
  }
  return text::utf16To8(u);
}

// The block at the start of s; its length (without the padding after it), or 0 when unreadable.
size_t readBlock(std::string_view s, Block& b) {
  if (s.size() < 6) return 0;
  const size_t length = wordAt(s, 0);
  // A length below 6 could not hold the header, and one beyond s would reach outside the bytes.
  if (length < 6 || length > s.size()) return 0;
  b.valueLength = wordAt(s, 2);
  b.type = wordAt(s, 4);
  size_t keyBytes = 0;
  b.key = textZ(s.substr(6, length - 6), keyBytes);
  // Both offsets are limited to the block's length, because substr throws when its start lies past
  // the end. A block that ends right after its key thus gets an empty value and no children.
  const size_t valueAt = std::min(aligned(6 + keyBytes), length);
  // Text values are counted in UTF-16 units and binary ones in bytes: "1.0" with its terminator
  // has length 4 and takes 8 bytes.
  const size_t valueBytes = b.type == kText ? size_t{b.valueLength} * 2 : b.valueLength;
  const size_t childrenAt = std::min(aligned(valueAt + valueBytes), length);
  b.value = s.substr(valueAt, length - valueAt);
  b.children = s.substr(childrenAt, length - childrenAt);
  return length;
}

// Calls each child block of a block's children area in turn; false when one is unreadable.
template <class Each>
bool forEachChild(std::string_view children, Each&& each) {
  size_t at = 0;
  while (at < children.size()) {
    Block child;
    const size_t length = readBlock(children.substr(at), child);
    // A zero length must stop the loop, as the offset would otherwise never advance.
    if (length == 0) return false;
    each(child);
    // Skips the padding between siblings. After the last block this may step past the end, which
    // is why the loop tests with < and not for equality.
    at = aligned(at + length);
  }
  return true;
}

bool readFixed(std::string_view value, VersionInfo& info) {
  // Guards the dword reads below, which do no bounds checks of their own.
  if (value.size() < 52) return false;
  auto dword = [&value](size_t i) {
    return static_cast<uint32_t>(wordAt(value, i * 4)) |
           static_cast<uint32_t>(wordAt(value, i * 4 + 2)) << 16;
  };
  if (dword(0) != kFixedSignature) return false;
  auto parts = [](uint32_t high, uint32_t low) {
    return std::array<uint16_t, 4>{
        static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high & 0xFFFF),
        static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low & 0xFFFF)};
  };
  info.fileVersion = parts(dword(2), dword(3));
  info.productVersion = parts(dword(4), dword(5));
  return true;
}

// Takes the language and strings of the first table. False when a table block is unreadable or
// there is no table.
bool readStrings(const Block& stringFileInfo, VersionInfo& info) {
  bool tableSeen = false;
  return forEachChild(stringFileInfo.children,
                      [&](const Block& table) {
                        if (tableSeen) return;  // the first language only
                        tableSeen = true;
                        info.language = table.key;
                        forEachChild(table.children, [&](const Block& s) {
                          size_t bytes = 0;
                          // The value view runs to the end of the block, so textZ cuts it at the
                          // terminator.
                          info.strings.emplace_back(s.key, textZ(s.value, bytes));
                        });
                      }) &&
         tableSeen;
}

}  // namespace

// Keys are compared exactly, including case, and the first match wins.
std::optional<std::string> VersionInfo::text(std::string_view key) const {
  for (const auto& [k, v] : strings)
    if (k == key) return v;
  return std::nullopt;
}

// A known key keeps its place and a new one goes last; encodeVersionInfo writes the strings in
// this order.
void VersionInfo::setText(const std::string& key, const std::string& value) {
  for (auto& [k, v] : strings) {
    if (k == key) {
      v = value;
      return;
    }
  }
  strings.emplace_back(key, value);
}

std::string encodeVersionInfo(const VersionInfo& info) {
  std::vector<std::string> strings;
  for (const auto& [key, value] : info.strings) {
    std::string v;
    putTextZ(v, value);
    // The value's length is given in UTF-16 units, terminator included, hence the division by 2.
    strings.push_back(block(key, v, v.size() / 2, kText));
  }
  std::string translation;
  // The language key is eight hex digits, and Translation stores the same number as two words:
  // "040904B0" becomes 0x0409, then 0x04B0.
  const unsigned long code = std::strtoul(info.language.c_str(), nullptr, 16);
  putWord(translation, static_cast<uint16_t>(code >> 16));
  putWord(translation, static_cast<uint16_t>(code & 0xFFFF));
  const std::string stringInfo =
      block("StringFileInfo", "", 0, kText, {block(info.language, "", 0, kText, strings)});
  const std::string varInfo =
      block("VarFileInfo", "", 0, kText, {block("Translation", translation, 4, kBinary)});
  return block("VS_VERSION_INFO", fixedInfo(info), 52, kBinary, {stringInfo, varInfo});
}

bool decodeVersionInfo(std::string_view bytes, VersionInfo& info) {
  Block root;
  if (readBlock(bytes, root) == 0 || root.key != "VS_VERSION_INFO") return false;
  VersionInfo read;
  // Cleared so that a resource without string information yields an empty language, not whatever a
  // new VersionInfo starts with.
  read.language.clear();
  if (!readFixed(root.value, read)) return false;
  bool stringsRead = true;
  const bool childrenRead = forEachChild(root.children, [&](const Block& child) {
    if (child.key == "StringFileInfo") stringsRead = readStrings(child, read);
  });
  if (!childrenRead || !stringsRead) return false;
  info = std::move(read);
  return true;
}

// Accepts three or four numbers of at most 65535 separated by dots; a missing fourth is 0, so
// "1.2.3" gives 1, 2, 3, 0.
std::optional<std::array<uint16_t, 4>> versionNumber(std::string_view text) {
  std::array<uint16_t, 4> v{};
  size_t part = 0, at = 0;
  while (true) {
    // Reached with four parts only after another dot, so "1.2.3.4.5" is refused.
    if (part == 4) return std::nullopt;
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), n);
    // from_chars takes no leading space or sign, and an empty part such as the one in "1..2" fails
    // here too.
    if (ec != std::errc() || end == text.data() + at || n > 0xFFFF) return std::nullopt;
    v[part++] = static_cast<uint16_t>(n);
    at = static_cast<size_t>(end - text.data());
    if (at == text.size()) break;
    if (text[at] != '.') return std::nullopt;
    ++at;
  }
  if (part < 3) return std::nullopt;
  return v;
}

std::string versionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}
