#pragma once
// What the player chose in the launcher and keeps from one start to the next, in a small text file
// of their own (never in the operator's settings inside the launcher). UTF-8 lines "name=value";
// today one: "speed-limit=<speedText>".
#include <cstdint>
#include <optional>
#include <string>

struct PlayerChoices {
  // Bytes per second; 0: the player chose no limit. Absent: no choice made, the operator's default
  // applies (effectiveSpeedLimit).
  std::optional<int64_t> speedLimit;
};

// The choices in the file at path. A missing, unreadable or damaged file, or a line that cannot be
// read, is no choice: the player never hears of it. Unknown lines are skipped.
PlayerChoices readPlayerChoices(const std::string& path);

// Writes the choices to path as one step (a power cut leaves the old file or the new one), making
// its folder when missing. False when it could not be written; the old file is then unchanged.
[[nodiscard]] bool writePlayerChoices(const std::string& path, const PlayerChoices& choices);

// Where this player's choices live: Windows "<roaming application data>\Orvandel\launcher.ini",
// elsewhere "$XDG_CONFIG_HOME/orvandel/launcher.ini" (or "~/.config/..."). Empty when the system
// names no such folder.
std::string playerChoicesPath();
