#pragma once
// Text conversions at the platform edge.
//
// The UTF conversions are hand-written and never fail: an invalid sequence (a bad UTF-8 byte, a
// truncated or over-long sequence, an encoded surrogate, an unpaired UTF-16 surrogate) becomes one
// U+FFFD replacement character.
#include <string>

namespace text {
std::u16string utf8To16(const std::string& s);
std::string utf16To8(const std::u16string& s);
// The system's 8-bit (ANSI) code page; Windows-1252 when headless. Headless: the five bytes that
// Windows-1252 leaves undefined (81 8D 8F 90 9D) become U+FFFD; characters it cannot encode become
// '?'. Windows: MultiByteToWideChar / WideCharToMultiByte with CP_ACP.
std::string ansiToUtf8(const std::string& s);
std::string utf8ToAnsi(const std::string& s);
// Valid UTF-8 with every invalid sequence replaced by U+FFFD (as utf8To16 reads it).
std::string sanitizeUtf8(const std::string& s);
// Appends one code point as UTF-8 (U+FFFD for surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);
// Decodes the code point at s[i], advancing i past it (or past the maximal bad subpart, giving
// U+FFFD). i must be < s.size().
char32_t decodeUtf8(const std::string& s, size_t& i);
}  // namespace text
