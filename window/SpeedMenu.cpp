/*
 * Builds one menu line per speed step; step 0 takes a text of its own, as there is no speed to
 * fill into "%1".
 */
#include "window/SpeedMenu.h"

#include "Units/DownloaderThread.h"  // formatSpeed
#include "Units/SpeedLimit.h"
#include "Units/StatusTexts.h"

std::vector<SpeedMenuLine> speedMenuLines(const TStringList& texts, int64_t current) {
  std::vector<SpeedMenuLine> lines;
  for (const int64_t step : speedSteps()) {
    std::string text =
        step == 0 ? texts[kNoSpeedLimitText]
                  : fillIn(texts[kSpeedLimitText], {formatSpeed(static_cast<double>(step))});
    lines.push_back({std::move(text), step == current});
  }
  return lines;
}
