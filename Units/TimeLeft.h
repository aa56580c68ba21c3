#pragma once
// The time a fetch still needs, from its recent speed: an exponentially weighted rate over the
// last seconds, so that one slow or quick second does not make the figure jump, and nothing
// until enough of the fetch was seen to say anything.
#include <cstdint>
#include <optional>
#include <string>

class TimeLeft {
 public:
  // bytes arrived over seconds (a speed sample).
  void sample(int64_t bytes, double seconds);
  // The rate seen so far says nothing of what follows (a pause ended, the limit changed).
  void restart();
  // Whole seconds that remaining bytes still need; none until the rate has settled.
  std::optional<int64_t> secondsFor(int64_t remaining) const;

 private:
  double rate_ = 0;     // bytes per second, weighted towards the last seconds
  double watched_ = 0;  // seconds of samples since the start or the last restart
};

// "45 s", "3 min 05 s", "2 h 07 min": the units read the same in every language the launcher
// speaks.
std::string formatDuration(int64_t seconds);
