// The kept compressed copies of large entries (see KeptCopies.h).
#include "Units/KeptCopies.h"

#include "listformat/WorkNames.h"

namespace {
// With the 16-byte hash and the 8-byte size, these 8 bytes make a 32-byte header in front of the
// kept data.
constexpr char kKeptMagic[8] = {'O', 'R', 'V', 'K', 'E', 'P', 'T', '1'};
static_assert(sizeof kKeptMagic + 16 + 8 == kKeptHeaderSize);
}  // namespace

std::string keptHeader(const File& e) {
  std::string h(kKeptMagic, sizeof kKeptMagic);
  h.append(reinterpret_cast<const char*>(e.hash.data()), e.hash.size());
  // The size goes in lowest byte first whatever the machine's byte order: 1000 (0x3E8) becomes E8
  // 03 and six zeros.
  for (int i = 0; i < 8; ++i)
    h += static_cast<char>((static_cast<uint64_t>(e.size) >> (8 * i)) & 0xFF);
  return h;
}

// A copy counts only if its header matches the entry's hash and size, so one kept for other
// content under the same path fails.
bool KeptCopies::trusted(const File& e, int64_t& bytes) const {
  OsFile f;
  if (!f.OpenRead(keptPathOf(e.path), ShareRead | ShareWrite)) return false;
  char header[kKeptHeaderSize];
  uint32_t got = 0;
  if (!f.Read(header, sizeof header, got) || got != sizeof header) return false;
  if (std::string(header, sizeof header) != keptHeader(e)) return false;
  int64_t total = 0;
  if (!fsx::fileSize(keptPathOf(e.path), total)) return false;
  // The header is not data: a 1032-byte file holds 1000 kept bytes, and a bare header gives 0.
  bytes = total - static_cast<int64_t>(kKeptHeaderSize);
  return bytes <= e.size;
}

bool KeptCopies::openAt(const std::string& entryPath, int64_t at, OsFile& reader) {
  return reader.OpenRead(keptPathOf(entryPath), ShareRead | ShareWrite) &&
         reader.Seek(kKeptHeaderSize + at);
}

bool KeptCopies::open(const File& e, bool fresh) {
  const std::string name = keptPathOf(e.path);
  // Registered before the file is opened, so drop can remove it even when the append below fails.
  onDisk_.insert(name);
  bytes_ = 0;
  if (!fresh) {
    int64_t total = 0;
    // The header is not checked here; the existing file must already have passed trusted.
    if (!writer_.OpenAppend(name, ShareRead)) return false;
    if (fsx::fileSize(name, total)) bytes_ = total - static_cast<int64_t>(kKeptHeaderSize);
    return true;
  }
  const std::string header = keptHeader(e);
  uint32_t n = 0;
  if (writer_.CreateAlways(name, ShareRead) &&
      writer_.Write(header.data(), static_cast<uint32_t>(header.size()), n))
    return true;
  writer_.Close();
  fsx::removeFile(name);
  onDisk_.erase(name);
  return false;
}

// A short write fails too: bytes_ stays as it was and the writer is closed.
bool KeptCopies::append(const char* data, size_t n) {
  uint32_t written = 0;
  if (writer_.Write(data, static_cast<uint32_t>(n), written) && written == n) {
    bytes_ += static_cast<int64_t>(n);
    return true;
  }
  writer_.Close();
  return false;
}

void KeptCopies::drop(const std::string& entryPath) {
  const std::string name = keptPathOf(entryPath);
  if (!onDisk_.count(name)) return;
  fsx::removeFile(name);
  onDisk_.erase(name);
}

void KeptCopies::removeLeftover(const std::string& name) { fsx::removeFile(name); }
