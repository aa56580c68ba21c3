/*
 * Backs OsFile and the fsx functions with POSIX calls, keeping the descriptor in h_ with -1 for
 * closed. Paths go through nativePath on their way to the system, and a failing call's errno is
 * handed to setLastError for lastOsError(). For a replacement that outlasts a crash the order is:
 * write, flushFiles, replaceFile, then flushFolders for the folder that took the new name.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "framework/osfile.h"
#include "framework/osfile_internal.h"

namespace fsx::detail {
const char kSep = '/';
}
using fsx::detail::nativePath;
using fsx::detail::setLastError;

bool OsFile::CreateAlways(const std::string& path, unsigned /*share*/) {
  // The former file is closed first, so a failed open leaves the object closed and not still on
  // that file.
  Close();
  const int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    setLastError(errno);
    return false;
  }
  h_ = fd;
  return true;
}

bool OsFile::OpenRead(const std::string& path, unsigned /*share*/) {
  Close();
  const std::string p = nativePath(path);
  // Without O_NONBLOCK, opening a named pipe waits until something writes to it: a pipe lying
  // where a file is expected would stop the check for good. Reads block as before.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setLastError(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // like Windows: a folder is no file
    ::close(fd);
    setLastError(EISDIR);
    return false;
  }
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
  // O_NONBLOCK is taken out.
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    setLastError(errno);
    ::close(fd);
    return false;
  }
  h_ = fd;
  return true;
}

bool OsFile::OpenAppend(const std::string& path, unsigned /*share*/) {
  Close();
  // O_APPEND puts each write at the end the file has at that moment, even after a Seek or when
  // another process has added to it.
  const int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    setLastError(errno);
    return false;
  }
  h_ = fd;
  return true;
}

bool OsFile::Write(const void* p, uint32_t n, uint32_t& written) {
  written = 0;
  if (h_ == -1) {
    setLastError(EBADF);
    return false;
  }
  const char* b = static_cast<const char*>(p);
  // The system may take only part: of 10 bytes it may accept 6, and the next turn offers the last
  // 4. On failure written still tells how many bytes went out.
  while (written < n) {
    const ssize_t r = ::write(static_cast<int>(h_), b + written, n - written);
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastError(errno);
      return false;
    }
    written += static_cast<uint32_t>(r);
  }
  return true;
}

bool OsFile::Seek(int64_t offset) {
  if (h_ == -1) {
    setLastError(EBADF);
    return false;
  }
  static_assert(sizeof(off_t) == 8, "offsets past 4 GiB");
  if (::lseek(static_cast<int>(h_), static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  setLastError(errno);
  return false;
}

// Makes one successful read call, so got may be below n without an error. True with got at 0 means
// the end of the file when n is not 0.
bool OsFile::Read(void* p, uint32_t n, uint32_t& got) {
  got = 0;
  if (h_ == -1) {
    setLastError(EBADF);
    return false;
  }
  for (;;) {
    const ssize_t r = ::read(static_cast<int>(h_), p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastError(errno);
      return false;
    }
    got = static_cast<uint32_t>(r);
    return true;
  }
}

void OsFile::Close() {
  if (h_ != -1) {
    ::close(static_cast<int>(h_));
    // With h_ reset a second Close does nothing; otherwise it could close a number the system has
    // since given to another file.
    h_ = -1;
  }
}

namespace fsx {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(nativePath(path).c_str(), &st) == 0;
}

bool directoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path) {
  if (::mkdir(nativePath(path).c_str(), 0755) != 0) {
    setLastError(errno);
    return false;
  }
  return true;
}

// rename swaps the name in one step, so others see either the old file or the new one. It fails
// across file systems.
bool replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0) return true;
  setLastError(errno);
  return false;
}

namespace {
// Beyond a few files one flush of the whole file system is far cheaper than one per file: each
// fsync waits for its own journal commit.
constexpr size_t kFlushOneByOne = 4;

// Opens path and runs sync (fsync: the file; syncfs: its whole file system) on it.
bool syncOpened(const std::string& path, int flags, int (*sync)(int)) {
  const int fd = ::open(nativePath(path).c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    setLastError(errno);
    return false;
  }
  const bool flushed = sync(fd) == 0;
  // Stored before close, which may change errno.
  if (!flushed) setLastError(errno);
  ::close(fd);
  return flushed;
}

bool flushEach(const std::vector<std::string>& paths, int flags) {
#ifdef __linux__
  // Five or more paths get one syncfs through the first of them, so all must lie on the same file
  // system. Up to four are flushed one by one.
  if (paths.size() > kFlushOneByOne) return syncOpened(paths.front(), flags, ::syncfs);
#endif
  for (const std::string& p : paths)
    if (!syncOpened(p, flags, ::fsync)) return false;
  return true;
}

// "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives ".".
std::string folderOf(const std::string& path) {
  const std::string native = nativePath(path);
  const size_t sep = native.find_last_of('/');
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : native.substr(0, sep);
}
}  // namespace

bool flushFiles(const std::vector<std::string>& paths) {
  return paths.empty() || flushEach(paths, O_RDONLY);
}

bool flushFolders(const std::vector<std::string>& paths) {
  // A new name is part of the folder's own data, which flushing the file need not cover. The set
  // drops repeats: "d/a", "d/b" and "e/c" leave "d" and "e".
  std::set<std::string> folders;
  for (const std::string& p : paths) folders.insert(folderOf(p));
  return folders.empty() || flushEach({folders.begin(), folders.end()}, O_RDONLY | O_DIRECTORY);
}

bool fileSize(const std::string& path, int64_t& size) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError(errno ? errno : EISDIR);
    return false;
  }
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool freeBytes(const std::string& folder, int64_t& bytes) {
  struct statvfs st {};
  if (::statvfs(nativePath(folder).c_str(), &st) != 0) {
    setLastError(errno);
    return false;
  }
  const uint64_t block = st.f_frsize ? st.f_frsize : 1;
  const uint64_t blocks = st.f_bavail;
  // The limit is checked before multiplying, as the product could overflow: with 4096-byte blocks
  // most is 2251799813685247, and a higher count gives INT64_MAX.
  const uint64_t most = static_cast<uint64_t>(INT64_MAX) / block;
  bytes = blocks > most ? INT64_MAX : static_cast<int64_t>(blocks * block);
  return true;
}

bool removeFile(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(nativePath(path).c_str()) == 0 || errno == ENOENT) return true;
  setLastError(errno);
  return false;
}

bool isDiskFullError(unsigned long error) { return error == ENOSPC || error == EDQUOT; }

// Nothing holds a file against a rename here.
ReplaceRefusal whyNotReplaced(const std::string&, unsigned long error) {
  if (error == ETXTBSY || error == EBUSY) return ReplaceRefusal::InUse;
  if (error == EACCES || error == EPERM || error == EROFS) return ReplaceRefusal::Denied;
  return ReplaceRefusal::Other;
}

bool isNotFoundError(unsigned long error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

std::string exePath() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer may hold a cut path and is doubled for another try.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string currentDir() {
  std::vector<char> buf(PATH_MAX + 1);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool setCurrentDir(const std::string& path) { return ::chdir(nativePath(path).c_str()) == 0; }

}  // namespace fsx
