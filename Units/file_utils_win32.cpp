// Windows side of the list helpers: the locale-aware path order and the stamp file write.
#include <windows.h>

#include <array>

#include "Units/file_utils.h"
#include "framework/text.h"
#include "listformat/WorkNames.h"

namespace {
// Compares paths and replaces small files through the wide-character Windows API, taking UTF-8
// from its callers. Both comparisons convert their arguments through ComparedPath, which falls
// back to wide() for long paths. sameFileName compares ordinally, while pathLess follows the
// user's locale, so the two need not agree on which names are equal.
std::wstring wide(const std::string& utf8) {
  const std::u16string w = text::utf8To16(utf8);
  return std::wstring(w.begin(), w.end());
}
}  // namespace

namespace {
// A path's UTF-16 units for one comparison. The order runs for every insertion into the list's set
// (100,000 entries and more), so paths that fit the buffer are converted without an allocation.
class ComparedPath {
 public:
  // The loop runs only while two slots are free, so a surrogate pair cannot overrun the buffer:
  // U+1F600 becomes D83D DE00. A path that does not fit is converted again from its start into
  // long_.
  explicit ComparedPath(const std::string& utf8) {
    size_t i = 0;
    while (i < utf8.size() && n_ + 2 <= buf_.size()) {
      const char32_t cp = text::decodeUtf8(utf8, i);
      if (cp >= 0x10000) {
        buf_[n_++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        buf_[n_++] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        buf_[n_++] = static_cast<wchar_t>(cp);
      }
    }
    if (i < utf8.size()) {
      long_ = wide(utf8);
      n_ = long_.size();
    }
  }
  // The buffer has no terminating null, so callers must pass size() along, and the pointer is good
  // only while this object lives.
  const wchar_t* data() const { return long_.empty() ? buf_.data() : long_.c_str(); }
  int size() const { return static_cast<int>(n_); }

 private:
  std::array<wchar_t, 512> buf_;
  size_t n_ = 0;
  std::wstring long_;
};
}  // namespace

bool sameFileName(const std::string& a, const std::string& b) {
  const ComparedPath wa(a), wb(b);
  return CompareStringOrdinal(wa.data(), wa.size(), wb.data(), wb.size(), TRUE) == CSTR_EQUAL;
}

bool pathLess(const File& a, const File& b) {
  // Testing b first makes two empty paths equal; otherwise an empty path sorts before all others.
  if (b.path.empty()) return false;
  if (a.path.empty()) return true;
  const ComparedPath wa(a.path), wb(b.path);
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.data(), wa.size(), wb.data(),
                        wb.size()) == CSTR_LESS_THAN;
}

// Writes and flushes a temporary file, then renames it over the target, so a failed write leaves
// the old contents in place.
bool replaceFileContents(const std::string& path, const std::string& bytes, unsigned long& error) {
  const std::wstring target = wide(path);
  const std::wstring temp = wide(replacementPathOf(path));
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && FlushFileBuffers(h);
  // Read before CloseHandle, which could overwrite the error code.
  error = ok ? 0 : GetLastError();
  // The file was opened without sharing, so it must be closed before the move.
  CloseHandle(h);
  if (ok && MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (ok) error = GetLastError();
  DeleteFileW(temp.c_str());
  return false;
}
