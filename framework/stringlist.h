#pragma once
// An ordered list of UTF-8 texts; indexing past the end raises EListError like the platform list.
#include <string>
#include <vector>

#include "framework/errors.h"

class TStringList {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int i) const;
  void Add(std::string s) { items_.push_back(std::move(s)); }
  void Clear() { items_.clear(); }

  // Decodes bytes as the platform's list loader does: a UTF-8 or UTF-16 (LE/BE) byte-order mark
  // selects that encoding, otherwise the system's 8-bit code page. Splits at CR, LF or CR LF.
  void LoadFromBytes(const std::string& bytes);

private:
  std::vector<std::string> items_;
};
