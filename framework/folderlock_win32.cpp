// Windows side of the folder lock: the lock file opened for writing with no write sharing (others
// may still read the holder's id), gone with the handle that holds it.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "framework/folderlock.h"
#include "framework/osfile_internal.h"
#include "framework/process.h"
#include "framework/win32_util.h"

namespace {
uint32_t pidIn(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char text[32] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(h, text, sizeof text - 1, &got, nullptr);
  CloseHandle(h);
  return read && got > 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}
}  // namespace

FolderLock::~FolderLock() {
  if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FolderLock::Result FolderLock::acquire(const std::string& path) {
  const std::wstring wide = win32::wide(fsx::detail::nativePath(path));
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_SHARING_VIOLATION) return Result::Unavailable;
    holder_ = pidIn(wide);
    return Result::Busy;
  }
  const std::string pid = std::to_string(proc::currentProcessId());
  DWORD written = 0;
  // The lock holds without the id; only the refusal's message loses it.
  if (SetEndOfFile(h))
    (void)WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  handle_ = reinterpret_cast<intptr_t>(h);
  holder_ = proc::currentProcessId();
  return Result::Held;
}
