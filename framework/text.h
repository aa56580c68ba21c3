#pragma once
// Text conversions at the platform edge.
#include <string>

namespace text {
std::u16string utf8To16(const std::string& s);
std::string utf16To8(const std::u16string& s);
// The system's 8-bit (ANSI) code page; Windows-1252 when headless.
std::string ansiToUtf8(const std::string& s);
std::string utf8ToAnsi(const std::string& s);
}  // namespace text
