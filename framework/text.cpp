// Portable UTF-8 / UTF-16 conversions (the ANSI ones live in text_win32.cpp / text_posix.cpp).
#include "framework/text.h"

namespace text {

void appendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so U+FFFD takes the three-byte branch and no output ever
  // holds an encoded surrogate.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The lead byte fixes the length and the first bits, and each continuation byte adds six more.
// Every path moves i on by at least one, which the callers' loops need in order to end.
char32_t decodeUtf8(const std::string& s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // over-long
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // over-long
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    ++i;  // stray continuation byte, C0, C1, F5..FF
    return 0xFFFD;
  }
  size_t k = i + 1;
  for (int n = 1; n < len; ++n, ++k) {
    // The text ends inside a sequence: i lands on s.size(), so the caller's loop stops after this
    // one replacement.
    if (k >= s.size()) {
      i = k;
      return 0xFFFD;
    }
    const unsigned char d = b(k);
    // Only the second byte has a narrowed range; once it fits, later bytes may be anything in
    // 80..BF.
    const unsigned char l = n == 1 ? lo : 0x80, h = n == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      i = k;  // the maximal subpart becomes one U+FFFD; d is read again
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i = k;
  return cp;
}

std::string sanitizeUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII are copied whole: a file list is mostly ASCII and megabytes long.
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out.append(s, i, run - i);
    i = run;
    if (i < s.size()) appendUtf8(out, decodeUtf8(s, i));
  }
  return out;
}

std::u16string utf8To16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = decodeUtf8(s, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = F600, whose upper ten bits give D83D and lower ten DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      // One unit is enough here, and decodeUtf8 never returns a surrogate that could be mistaken
      // for half a pair.
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16To8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A high surrogate without a low one after it consumes only itself, so the next unit is still
    // read on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex.
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, c);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

}  // namespace text
