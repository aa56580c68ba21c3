#pragma once
// An ordered list of UTF-8 texts; indexing past the end raises EListError like the platform list.
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors.h"

// The text of a file's bytes as UTF-8, decoded as the platform's list loader does: a UTF-8 or
// UTF-16 (LE/BE) byte-order mark selects that encoding, otherwise the system's 8-bit code page.
std::string decodeTextBytes(const std::string& bytes);

// Calls line(std::string_view) for each line of text, split at CR, LF or CR LF; a last line
// without a break counts, nothing after a final break does.
template <class Line>
void forEachLine(std::string_view text, Line line) {
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      line(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) line(text.substr(start));
}

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int i) const;
  void Add(std::string s) { items_.push_back(std::move(s)); }
  void Clear() { items_.clear(); }

  // Decodes bytes with decodeTextBytes and splits them with forEachLine.
  void LoadFromBytes(const std::string& bytes);

 private:
  std::vector<std::string> items_;
};
