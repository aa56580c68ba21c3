// The system's ANSI code page through the Windows conversions.
#include <windows.h>

#include "framework/text.h"
#include "framework/win32_util.h"

namespace text {

std::string ansiToUtf8(const std::string& s) {
  // The Windows conversion treats a zero length as an error, so empty text is answered here.
  if (s.empty()) return {};
  // The first call has no buffer and only returns the needed length; the second fills exactly that
  // many characters. Passing the size explicitly means no terminator is counted.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return win32::narrow(w);
}

std::string utf8ToAnsi(const std::string& s) {
  if (s.empty()) return {};
  // WideCharToMultiByte reads only UTF-16, hence the detour.
  const std::wstring w = win32::wide(s);
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace text
