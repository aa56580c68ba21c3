/*
 * Decides from its first characters alone whether an address counts as a web page.
 */
#include "window/Links.h"

namespace {
// Only s is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}
}  // namespace

bool isWebAddress(std::string_view address) {
  return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}
