#pragma once
// Windows-only helpers of the framework: UTF-8 <-> UTF-16 (wchar_t) strings.
#include <string>

#include "framework/text.h"

namespace win32 {
inline std::wstring wide(const std::string& s) {
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string narrow(const wchar_t* p, size_t n) {
  return text::utf16To8(std::u16string(p, p + n));
}
inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }
}  // namespace win32
