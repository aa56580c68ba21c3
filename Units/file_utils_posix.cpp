// POSIX side of the list helpers: the path order and the stamp file write.
//
// The path order mirrors the Windows user-locale comparison with its ignore-case flag for the
// paths a file list holds: letters compare without case; the apostrophe and the hyphen are skipped
// and only break ties; other ASCII symbols sort before digits, and digits before letters, in the
// Windows symbol order. Characters outside ASCII fold a few common upper-case ranges (Latin-1,
// Latin Extended-A, Greek, Cyrillic) and sort after the ASCII letters by code point; accented
// letters therefore do not sort next to their base letters as they do on Windows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "Units/file_utils.h"
#include "framework/text.h"

namespace {

constexpr std::string_view symbolOrder = " !\"#$%&()*,./:;?@[\\]^_`{|}~+<=>";
constexpr uint32_t tieBreakOnly = 0;  // apostrophe and hyphen

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 32;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130 && c != 0x138) return c + 1;
  return c;
}

uint32_t weight(char32_t c) {
  c = fold(c);
  if (c == '\'' || c == '-') return tieBreakOnly;
  if (c < 0x80) {
    const size_t s = symbolOrder.find(static_cast<char>(c));
    if (s != std::string_view::npos) return 1 + static_cast<uint32_t>(s);
    if (c >= '0' && c <= '9') return 100 + (c - '0');
    if (c >= 'a' && c <= 'z') return 200 + (c - 'a');
    return 50 + c;  // control characters, after the symbols and before the digits
  }
  return 300 + c;
}

std::vector<uint32_t> weights(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(weight(text::decodeUtf8(s, i)));
  return out;
}

std::vector<uint32_t> withoutTieBreakers(const std::vector<uint32_t>& w) {
  std::vector<uint32_t> out;
  for (uint32_t x : w) {
    if (x != tieBreakOnly) out.push_back(x);
  }
  return out;
}

}  // namespace

bool pathLess(const File& a, const File& b) {
  if (b.path.empty()) return false;
  if (a.path.empty()) return true;
  const std::vector<uint32_t> wa = weights(a.path), wb = weights(b.path);
  const std::vector<uint32_t> pa = withoutTieBreakers(wa), pb = withoutTieBreakers(wb);
  if (pa != pb) return pa < pb;
  return wa < wb;
}

bool replaceFileContents(const std::string& path, const std::string& bytes, unsigned long& error) {
  std::string target = path;
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = static_cast<unsigned long>(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ok = false;
    }
  }
  ok = ok && ::fsync(fd) == 0;
  error = ok ? 0 : static_cast<unsigned long>(errno);
  ::close(fd);
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  if (ok) error = static_cast<unsigned long>(errno);
  std::remove(temp.c_str());
  return false;
}
