// Headless ANSI code page: Windows-1252.
#include "framework/text.h"

namespace text {
namespace {
// 0x80..0x9F; 0 marks the five undefined bytes.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::string ansiToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F) {
      // The table starts at byte 80, so 80 reads entry 0 and gives U+20AC, while 81 finds a 0 and
      // gives U+FFFD.
      appendUtf8(out, kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

std::string utf8ToAnsi(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = decodeUtf8(s, i);
    // These code points equal their byte values. U+0080..U+009F are left out because those bytes
    // stand for other characters here.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char r = '?';
    for (int k = 0; k < 32; ++k) {
      // U+20AC matches at k = 0 and yields byte 80. Without a match r stays '?', also for the
      // U+FFFD of an invalid sequence.
      if (kHigh[k] && kHigh[k] == cp) r = static_cast<char>(0x80 + k);
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace text
