/*
 * Turns amounts into short text. The unit is picked from the value as it will be rounded, and only
 * then is the value divided and printed. Rates are rounded to whole bytes and go through the byte
 * formatter, so both change unit at the same points.
 */
#include "tools/common/Amounts.h"

#include <cmath>
#include <cstdio>

namespace {

std::string printed(const char* format, double value, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

std::string formatBytes(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // The unit is chosen after rounding, so 999,960 bytes reads "1.0 MB", not "1000.0 KB".
  if (std::llround(b) < 1000) return printed("%.0f %s", b, "B");
  // 999,949 / 100 rounds to 9999 and prints 999.9 KB; 999,950 rounds to 10000 and moves on to MB.
  if (std::round(b / 100.0) < 10000) return printed("%.1f %s", b / 1e3, "KB");
  if (std::round(b / 1e5) < 10000) return printed("%.1f %s", b / 1e6, "MB");
  return printed("%.2f %s", b / 1e9, "GB");
}

std::string formatRate(double bytesPerSecond) {
  return formatBytes(std::llround(bytesPerSecond)) + "/s";
}

std::string formatDuration(double seconds) {
  // Written as a negated test so that NaN becomes 0 too, along with negative values.
  if (!(seconds > 0)) seconds = 0;
  char text[48];
  // 9.96 s rounds to 100 tenths, so it leaves this branch and prints "10 s" rather than "10.0 s".
  if (std::round(seconds * 10) < 100) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  const long long whole = std::llround(seconds);
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    // Rounds to the nearest minute before splitting: 7620 s gives 127 minutes, so 2 h 07 min.
    const long long minutes = (whole + 30) / 60;
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

std::string countText(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
