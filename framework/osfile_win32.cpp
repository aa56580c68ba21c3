/*
 * Backs OsFile and the fsx functions with the wide-character Windows API. UTF-8 paths are widened
 * on the way in, and handles are kept in h_ as integers with -1 for closed. A failing call's
 * GetLastError value is handed to setLastError, which callers read through lastOsError().
 * Replacing a file leans on several parts here: replaceFile moves with write-through, which lets
 * flushFolders do nothing, and whyNotReplaced explains a refusal afterwards.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/osfile.h"
#include "framework/osfile_internal.h"
#include "framework/win32_util.h"

namespace fsx::detail {
const char kSep = '\\';
}
using fsx::detail::setLastError;

namespace {
// h_ stores the handle as an integer. INVALID_HANDLE_VALUE is -1 in that form, the same value that
// marks a closed OsFile.
HANDLE handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring wpath(const std::string& p) { return win32::wide(fsx::detail::nativePath(p)); }

// With no share bit set the result is 0, and others cannot open the file for reading, writing or
// deleting while it is held.
DWORD shareFlags(unsigned share) {
  DWORD f = 0;
  if (share & ShareRead) f |= FILE_SHARE_READ;
  if (share & ShareWrite) f |= FILE_SHARE_WRITE;
  if (share & ShareDelete) f |= FILE_SHARE_DELETE;
  return f;
}

// Attributes with links followed; INVALID_FILE_ATTRIBUTES when missing.
DWORD attributes(const std::string& path) {
  const std::wstring w = wpath(path);
  DWORD a = GetFileAttributesW(w.c_str());
  // For a link GetFileAttributesW describes the link itself. Opening the path follows it, so the
  // attributes are then asked of the target's handle.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Access 0 is enough to read attributes, and full sharing avoids disturbing other users of the
    // file. Without FILE_FLAG_BACKUP_SEMANTICS a link to a folder could not be opened.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;  // a dangling link
    BY_HANDLE_FILE_INFORMATION info;
    a = GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
    CloseHandle(h);
  }
  return a;
}
}  // namespace

bool OsFile::CreateAlways(const std::string& path, unsigned share) {
  // The former file is closed first, so a failed open leaves the object closed and not still on
  // that file.
  Close();
  HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_WRITE, shareFlags(share), nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setLastError(GetLastError());
    return false;
  }
  h_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool OsFile::OpenRead(const std::string& path, unsigned share) {
  Close();
  HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_READ, shareFlags(share), nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setLastError(GetLastError());
    return false;
  }
  h_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool OsFile::OpenAppend(const std::string& path, unsigned share) {
  Close();
  HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_WRITE, shareFlags(share), nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setLastError(GetLastError());
    return false;
  }
  // The returned value can also be the low half of a real position, so GetLastError has the last
  // word. The pointer is set just this once: a later Seek moves where writes go.
  if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    setLastError(GetLastError());
    CloseHandle(h);
    return false;
  }
  h_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool OsFile::Write(const void* p, uint32_t n, uint32_t& written) {
  written = 0;
  if (h_ == -1) {
    setLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const char* b = static_cast<const char*>(p);
  while (written < n) {
    DWORD w = 0;
    if (!WriteFile(handle(h_), b + written, n - written, &w, nullptr)) {
      setLastError(GetLastError());
      return false;
    }
    // A call that succeeds but takes nothing would keep this loop turning for ever, so it is made
    // an error.
    if (w == 0) {
      setLastError(ERROR_WRITE_FAULT);
      return false;
    }
    written += w;
  }
  return true;
}

bool OsFile::Seek(int64_t offset) {
  if (h_ == -1) {
    setLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(handle(h_), to, nullptr, FILE_BEGIN) != 0;
}

bool OsFile::Read(void* p, uint32_t n, uint32_t& got) {
  got = 0;
  if (h_ == -1) {
    setLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD r = 0;
  if (!ReadFile(handle(h_), p, n, &r, nullptr)) {
    const DWORD e = GetLastError();
    // The end of the file, or a pipe whose writer has closed, is no failure: the result is true
    // with got at 0, as in the POSIX version.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return true;
    setLastError(e);
    return false;
  }
  got = r;
  return true;
}

void OsFile::Close() {
  if (h_ != -1) {
    CloseHandle(handle(h_));
    h_ = -1;
  }
}

namespace fsx {

// Folders count too, and a link counts only when its target can be opened.
bool fileExists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool directoryExists(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool createDirectory(const std::string& path) {
  if (!CreateDirectoryW(wpath(path).c_str(), nullptr)) {
    setLastError(GetLastError());
    return false;
  }
  return true;
}

namespace {
// Write-through makes the call wait until the move is on the disk, which flushFolders relies on.
// Copying is not allowed, so a move to another volume fails.
bool moveOver(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
}  // namespace

bool replaceFile(const std::string& from, const std::string& to) {
  const std::wstring source = wpath(from), target = wpath(to);
  if (moveOver(source, target)) return true;
  // Taken at once, since the attribute query below may change the thread's last error.
  DWORD error = GetLastError();
  // A read-only game file (copied from a disc, unpacked by an old tool) is still the launcher's
  // to replace.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (moveOver(source, target)) return true;
    error = GetLastError();
    // The second move failed too, so the target gets its read-only mark back, and the caller sees
    // the newer error.
    SetFileAttributesW(target.c_str(), attributes);
  }
  setLastError(error);
  return false;
}

namespace {
bool flushOne(const std::string& path, DWORD& error) {
  // FlushFileBuffers needs a handle with write access, though nothing is written. Sharing
  // everything lets the open succeed beside other users who share in turn.
  HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  const bool flushed = FlushFileBuffers(h);
  if (!flushed) error = GetLastError();
  CloseHandle(h);
  return flushed;
}
}  // namespace

bool flushFiles(const std::vector<std::string>& paths) {
  // Each flush waits for the disk; a few at once let the disk's queue take them together.
  const size_t workers = std::min<size_t>(4, (paths.size() + 7) / 8);
  std::atomic<size_t> next{0};
  std::atomic<DWORD> firstError{ERROR_SUCCESS};
  auto work = [&] {
    // next hands each index to one worker only. Once firstError is set, workers take no further
    // files but finish the one in hand.
    for (size_t i = next++; i < paths.size() && firstError == ERROR_SUCCESS; i = next++) {
      DWORD error = ERROR_SUCCESS;
      if (!flushOne(paths[i], error)) {
        // Zero stands for no error in firstError, so a failure without a code needs another value
        // or it would pass as success.
        if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
        DWORD none = ERROR_SUCCESS;
        // Swaps only while firstError is still zero, so a later failure does not replace the
        // first.
        firstError.compare_exchange_strong(none, error);
      }
    }
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread is a worker itself.
  for (size_t k = 1; k < workers; ++k) helpers.emplace_back(work);
  work();
  // The helpers use this function's locals by reference and must end before it returns.
  for (std::thread& t : helpers) t.join();
  if (firstError == ERROR_SUCCESS) return true;
  // Set here and not in the workers: the error is stored per thread, and the caller reads its own.
  setLastError(firstError);
  return false;
}

// Every move into place is made with MOVEFILE_WRITE_THROUGH: it returns once the folder's record
// is on the disk.
bool flushFolders(const std::vector<std::string>& /*paths*/) { return true; }

bool fileSize(const std::string& path, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wpath(path).c_str(), GetFileExInfoStandard, &data)) {
    setLastError(GetLastError());
    return false;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The high half is widened before the shift, as 32 bits cannot be shifted by 32. High 1 and low
  // 5 give 4294967301.
  size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return true;
}

bool freeBytes(const std::string& folder, int64_t& bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wpath(folder).c_str(), &available, nullptr, nullptr)) {
    setLastError(GetLastError());
    return false;
  }
  // available is what this user may still take, quotas included; it is capped so that the signed
  // result cannot turn negative.
  bytes = static_cast<int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
  return true;
}

bool removeFile(const std::string& path) {
  if (DeleteFileW(wpath(path).c_str())) return true;
  const DWORD e = GetLastError();
  // A file that is already gone, or whose folder is, counts as removed.
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
  setLastError(e);
  return false;
}

bool isDiskFullError(unsigned long error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool isNotFoundError(unsigned long error) {
  // ERROR_CANT_RESOLVE_FILENAME covers links that lead in a circle, like ELOOP on POSIX.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_CANT_RESOLVE_FILENAME;
}

ReplaceRefusal whyNotReplaced(const std::string& target, unsigned long error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
      error == ERROR_USER_MAPPED_FILE)
    return ReplaceRefusal::InUse;
  if (error != ERROR_ACCESS_DENIED) return ReplaceRefusal::Other;
  // A running program's file also answers "access denied": it is in use when nobody else may
  // open it alone, and the player's rights are the problem when it opens.
  HANDLE h = CreateFileW(wpath(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return ReplaceRefusal::Denied;
  }
  // Of the failed trial opens only a sharing violation shows another holder; the rest count as
  // missing rights.
  return GetLastError() == ERROR_SHARING_VIOLATION ? ReplaceRefusal::InUse : ReplaceRefusal::Denied;
}

std::string exePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and the count equals the buffer size, so only a smaller
    // count is a whole path.
    if (n < buf.size()) return win32::narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string currentDir() {
  // This first call returns the size with the terminator, the second the length without it. A
  // second result of n or more means the folder changed to a longer one in between.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::vector<wchar_t> buf(n);
  const DWORD got = GetCurrentDirectoryW(n, buf.data());
  return got == 0 || got >= n ? std::string() : win32::narrow(buf.data(), got);
}

bool setCurrentDir(const std::string& path) {
  return SetCurrentDirectoryW(win32::wide(path).c_str()) != 0;
}

}  // namespace fsx
