// POSIX side of the folder lock: an advisory lock (flock) on the lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "framework/folderlock.h"
#include "framework/osfile_internal.h"
#include "framework/process.h"

namespace {
uint32_t pidIn(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}
}  // namespace

FolderLock::~FolderLock() {
  if (held()) ::close(static_cast<int>(handle_));
}

FolderLock::Result FolderLock::acquire(const std::string& path) {
  const int fd = ::open(fsx::detail::nativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    holder_ = busy ? pidIn(fd) : 0;
    ::close(fd);
    return busy ? Result::Busy : Result::Unavailable;
  }
  const std::string pid = std::to_string(proc::currentProcessId());
  // The lock holds without the id; only a refusal's message would miss it.
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t wrote = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)wrote;
  }
  handle_ = fd;
  holder_ = proc::currentProcessId();
  return Result::Held;
}
