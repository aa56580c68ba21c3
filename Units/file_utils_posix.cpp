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

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "Units/file_utils.h"
#include "framework/text.h"
#include "listformat/WorkNames.h"

namespace {

constexpr std::string_view symbolOrder = " !\"#$%&()*,./:;?@[\\]^_`{|}~+<=>";
constexpr uint32_t tieBreakOnly = 0;  // apostrophe and hyphen

constexpr char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 32;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130 && c != 0x138) return c + 1;
  return c;
}

constexpr uint32_t weight(char32_t c) {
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

// The order runs for every insertion into the list's set (100,000 entries and more): ASCII takes
// its weight from a table, and the weights are compared as they are read, never collected.
constexpr std::array<uint32_t, 0x80> asciiWeights = [] {
  std::array<uint32_t, 0x80> t{};
  for (char32_t c = 0; c < 0x80; ++c) t[c] = weight(c);
  return t;
}();

constexpr int64_t endOfPath = -1;  // below every weight: a path sorts before its extensions

// The weights of one path in order; with skipTieBreakers the apostrophes and hyphens are passed.
class WeightReader {
 public:
  WeightReader(const std::string& s, size_t from, bool skipTieBreakers)
      : s_(s), skip_(skipTieBreakers), i_(from) {}
  int64_t next() {
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      uint32_t w;
      if (c < 0x80) {
        ++i_;
        w = asciiWeights[c];
      } else {
        w = weight(text::decodeUtf8(s_, i_));
      }
      if (!skip_ || w != tieBreakOnly) return w;
    }
    return endOfPath;
  }

 private:
  const std::string& s_;
  const bool skip_;
  size_t i_;
};

// Paths next to each other in the list share long leading folders. Equal ASCII bytes are equal
// characters with equal weights in both sequences, so the comparison may begin after them.
size_t commonAsciiPrefix(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i] && static_cast<unsigned char>(a[i]) < 0x80) ++i;
  return i;
}

// <0, 0 or >0 as the weight sequences of a and b from byte `from` on compare.
int compareWeights(const std::string& a, const std::string& b, size_t from, bool skipTieBreakers) {
  WeightReader ra(a, from, skipTieBreakers), rb(b, from, skipTieBreakers);
  for (;;) {
    const int64_t wa = ra.next(), wb = rb.next();
    if (wa != wb) return wa < wb ? -1 : 1;
    if (wa == endOfPath) return 0;
  }
}

}  // namespace

bool sameFileName(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (fold(text::decodeUtf8(a, i)) != fold(text::decodeUtf8(b, j))) return false;
  return i == a.size() && j == b.size();
}

bool pathLess(const File& a, const File& b) {
  if (b.path.empty()) return false;
  if (a.path.empty()) return true;
  const size_t from = commonAsciiPrefix(a.path, b.path);
  const int primary = compareWeights(a.path, b.path, from, true);
  if (primary != 0) return primary < 0;
  return compareWeights(a.path, b.path, from, false) < 0;
}

bool replaceFileContents(const std::string& path, const std::string& bytes, unsigned long& error) {
  std::string target = path;
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  const std::string temp = replacementPathOf(target);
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
