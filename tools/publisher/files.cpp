/*
 * Converts between UTF-8 text and file system paths, and reads, writes and removes files without
 * throwing for ordinary file errors. Failures come back as false, or are dropped in removeQuietly,
 * so callers word their own messages.
 */
#include "tools/publisher/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace publisher {

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

bool toUtf8(const fs::path& p, std::string& out) {
  try {
    const std::u8string u = p.u8string();
    out.assign(u.begin(), u.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string display(const fs::path& p) {
  std::string s;
  return toUtf8(p, s) ? s : std::string("<unprintable name>");
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool readAll(const fs::path& p, std::string& bytes) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  bytes = ss.str();
  // An empty file sets a failure flag on ss, not on f, so it still reads successfully as an empty
  // text.
  return !f.bad();
}

bool writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is buffered, so a full disk shows up in the check that follows.
  f.close();
  return !f.fail();
}

bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  if (!p.empty()) fs::remove(p, ec);
}

fs::path copyPath(const fs::path& outDir, const std::string& listPath) {
  std::string rel = listPath;
  // For example, data\a.png becomes data/a.png.bz2 under outDir.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return outDir / u8path(rel + ".bz2");
}

}  // namespace publisher
