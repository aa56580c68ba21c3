#pragma once
// The speed-limit menu of the progress area: one line per step a player can choose, in the
// window's language, the limit in force checked.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/stringlist.h"

// Texts of each language block: the line without a limit, and the line of a limit ("%1": the
// speed as the speed line shows it).
inline constexpr int kNoSpeedLimitText = 25;
inline constexpr int kSpeedLimitText = 26;

struct SpeedMenuLine {
  std::string text;
  bool checked = false;
};

// One line per speedSteps() entry, in that order; the step equal to current is checked (none
// when the operator's default is not among the steps).
std::vector<SpeedMenuLine> speedMenuLines(const TStringList& texts, int64_t current);
