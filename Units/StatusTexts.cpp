/*
 * Builds the text table from an include list and fills placeholders in a single pass, so inserted
 * arguments are not scanned again.
 */
#include "Units/StatusTexts.h"

std::vector<std::string> englishStatusTexts() {
  return {
#define ORV_TEXT(id, text) text,
#include "Units/StatusTexts.inc"
#undef ORV_TEXT
  };
}

// Only one digit counts: "%10" is "%1" followed by a 0.
std::string fillIn(const std::string& text, const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const size_t n = static_cast<size_t>(next - '1');
    if (text[i] == '%' && next >= '1' && next <= '9' && n < arguments.size()) {
      out += arguments[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}
