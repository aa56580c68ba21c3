/*
 * Turns a written speed into bytes per second and back, and picks the limit a run uses. Both
 * directions take their units from unitOf, so a suffix means the same when read and when written.
 * Values too large for 64 bits are refused, not clamped.
 */
#include "Units/SpeedLimit.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int64_t kKiB = 1024;

int64_t unitOf(char suffix) {
  switch (suffix) {
    case 'K':
    case 'k':
      return kKiB;
    case 'M':
    case 'm':
      return kKiB * kKiB;
    case 'G':
    case 'g':
      return kKiB * kKiB * kKiB;
    default:
      return 0;
  }
}
}  // namespace

const char kSpeedTextForm[] =
    "bytes per second, a whole number optionally followed by K, M or G (units of 1024)";

std::optional<int64_t> parseSpeed(std::string_view text) {
  int64_t unit = 1;
  if (!text.empty() && unitOf(text.back()) != 0) {
    unit = unitOf(text.back());
    text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 a 7
    // still fits, an 8 does not.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n > kMax / unit) return std::nullopt;
  return n * unit;
}

std::string speedText(int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return "0";
  // Largest unit first, so 2097152 becomes "2M" and not "2048K"; 1536 divides by none and stays in
  // bytes.
  for (const char suffix : {'G', 'M', 'K'}) {
    const int64_t unit = unitOf(suffix);
    if (bytesPerSecond % unit == 0) return std::to_string(bytesPerSecond / unit) + suffix;
  }
  return std::to_string(bytesPerSecond);
}

std::vector<int64_t> speedSteps() {
  return {0, 512 * kKiB, kKiB * kKiB, 2 * kKiB * kKiB, 4 * kKiB * kKiB, 8 * kKiB * kKiB};
}

int64_t effectiveSpeedLimit(std::optional<int64_t> playerChoice, int64_t operatorDefault) {
  return std::max<int64_t>(playerChoice.value_or(operatorDefault), 0);
}
