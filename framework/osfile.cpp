// The portable part of the file helpers: moves and the whole-path/whole-file helpers.
#include "framework/osfile.h"

#include "framework/osfile_internal.h"

namespace {
// One for each thread, so a failure on one does not overwrite the code another is about to read.
thread_local unsigned long t_lastError = 0;
}

unsigned long lastOsError() { return t_lastError; }

namespace fsx::detail {
void setLastError(unsigned long code) { t_lastError = code; }

std::string nativePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '/' || c == '\\') c = kSep;
  }
  return p;
}
}  // namespace fsx::detail

OsFile::OsFile(OsFile&& o) noexcept : h_(o.h_) { o.h_ = -1; }

// The handle held so far is closed first, or it would leak; moving onto itself must not close it.
OsFile& OsFile::operator=(OsFile&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = o.h_;
    o.h_ = -1;
  }
  return *this;
}

bool OsFile::IsOpen() const { return h_ != -1; }

namespace fsx {

bool createDirectories(const std::string& path) {
  const std::string p = detail::nativePath(path);
  const char sep = detail::kSep;
  if (p.empty()) return false;
  if (directoryExists(p)) return true;
  // Prefixes that cannot be created: the root, a drive ("C:"), a UNC server and share.
  size_t skipTo = 0;
  // With "\\srv\share\a", k is 5 after the server and 11 after the share, so the first prefix
  // tried is the whole path at i = 13.
  if (p.size() >= 2 && p[0] == sep && p[1] == sep) {
    size_t k = p.find(sep, 2);                            // after the server
    k = k == std::string::npos ? k : p.find(sep, k + 1);  // after the share
    skipTo = k == std::string::npos ? p.size() : k;
  }
  for (size_t i = 0; i <= p.size(); ++i) {
    // The end of the path counts as a separator, so the last folder is made too.
    if (i != p.size() && p[i] != sep) continue;
    if (i == 0 || i <= skipTo) continue;
    const std::string prefix = p.substr(0, i);
    // A prefix ending in a separator comes from a doubled one, as in "a//b"; its folder was dealt
    // with one step before.
    if (prefix.back() == ':' || prefix.back() == sep) continue;
    if (directoryExists(prefix)) continue;
    // Another program may make the folder between the check and this call; the failure is then no
    // failure.
    if (!createDirectory(prefix) && !directoryExists(prefix)) return false;
  }
  return directoryExists(p);
}

std::string exeDir() {
  const std::string p = exePath();
  const size_t k = p.find_last_of("\\/");
  return k == std::string::npos ? std::string() : p.substr(0, k + 1);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  const auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::string path(folder);
  if (!folder.empty() && !isSep(folder.back()) && (name.empty() || !isSep(name.front())))
    path += detail::kSep;
  path += name;
  return path;
}

std::string exeName() {
  const std::string p = exePath();
  const size_t k = p.find_last_of("\\/");
  return k == std::string::npos ? p : p.substr(k + 1);
}

bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  OsFile f;
  // Sharing for writing lets a file be read while a writer still has it open.
  if (!f.OpenRead(path, ShareRead | ShareWrite)) return false;
  char buf[65536];
  for (;;) {
    uint32_t got = 0;
    // A read that fails midway leaves the bytes read so far in out.
    if (!f.Read(buf, sizeof buf, got)) return false;
    if (got == 0) return true;
    out.append(buf, got);
  }
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
  OsFile f;
  if (!f.CreateAlways(path, ShareRead)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // Write takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three writes.
    const size_t chunk = bytes.size() - done > (1u << 30) ? (1u << 30) : bytes.size() - done;
    uint32_t written = 0;
    if (!f.Write(bytes.data() + done, static_cast<uint32_t>(chunk), written)) return false;
    done += written;
  }
  return true;
}

}  // namespace fsx
