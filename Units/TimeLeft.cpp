// The time left's rate: each sample weighs by its length against a time constant of a few seconds.
#include "Units/TimeLeft.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr double kTimeConstantSeconds = 5.0;
// Before this much was watched the rate is mostly the connection's start.
constexpr double kSettledAfterSeconds = 3.0;
// Beyond this the figure helps nobody (a line that nearly stopped).
constexpr int64_t kLongestShownSeconds = 100 * 3600;
}  // namespace

void TimeLeft::sample(int64_t bytes, double seconds) {
  if (seconds <= 0 || bytes < 0) return;
  const double rate = static_cast<double>(bytes) / seconds;
  const double weight =
      watched_ == 0 ? 1.0 : 1.0 - std::exp(-seconds / kTimeConstantSeconds);
  rate_ += weight * (rate - rate_);
  watched_ += seconds;
}

void TimeLeft::restart() {
  rate_ = 0;
  watched_ = 0;
}

std::optional<int64_t> TimeLeft::secondsFor(int64_t remaining) const {
  if (watched_ < kSettledAfterSeconds || rate_ < 1 || remaining <= 0) return std::nullopt;
  const double seconds = std::ceil(static_cast<double>(remaining) / rate_);
  if (seconds > kLongestShownSeconds) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

std::string formatDuration(int64_t seconds) {
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds < 0 ? 0 : seconds));
  return text;
}
