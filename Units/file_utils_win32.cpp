// Windows side of the list helpers: the locale-aware path order and the stamp file write.
#include <windows.h>

#include "Units/file_utils.h"
#include "framework/text.h"

namespace {
std::wstring wide(const std::string& utf8) {
  const std::u16string w = text::utf8To16(utf8);
  return std::wstring(w.begin(), w.end());
}
}  // namespace

bool pathLess(const File& a, const File& b) {
  if (b.path.empty()) return false;
  if (a.path.empty()) return true;
  const std::wstring wa = wide(a.path), wb = wide(b.path);
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(),
                        static_cast<int>(wa.size()), wb.c_str(),
                        static_cast<int>(wb.size())) == CSTR_LESS_THAN;
}

bool replaceFileContents(const std::string& path, const std::string& bytes, unsigned long& error) {
  const std::wstring target = wide(path);
  const std::wstring temp = target + L".tmp";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && FlushFileBuffers(h);
  error = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (ok && MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (ok) error = GetLastError();
  DeleteFileW(temp.c_str());
  return false;
}
