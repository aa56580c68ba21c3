#include <windows.h>

#include "framework/win32_util.h"
#include "window/StringTable.h"

namespace strtab {
bool load(int id, std::string& text) {
  text.clear();
  if (id < 0 || id > 0xFFFF) return false;
  // With a zero buffer size LoadStringW hands out a read-only pointer into the resource itself,
  // so texts of any length come back whole.
  const wchar_t* p = nullptr;
  const int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                            reinterpret_cast<LPWSTR>(&p), 0);
  if (n <= 0 || p == nullptr) return false;
  text = win32::narrow(p, static_cast<size_t>(n));
  return true;
}

void setTestString(int, std::string) {}
void clearTestStrings() {}
}  // namespace strtab
