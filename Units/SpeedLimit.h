#pragma once
// A speed limit as people write it: the operator in the launcher's settings, the player in the
// launcher's own choices, a tester on the headless driver's command line. One reading for all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Bytes per second as curl's --limit-rate reads them: decimal digits with an optional suffix K, M
// or G (either case; units of 1,024). "0" means no limit. Nothing else is a speed: no sign, no
// spaces, no fraction, no value beyond 64 bits.
std::optional<int64_t> parseSpeed(std::string_view text);
// What parseSpeed reads, in words, for the messages that refuse a value.
extern const char kSpeedTextForm[];

// The shortest text parseSpeed reads back as bytesPerSecond: "512K", "2M", "1500"; "0" for no
// limit (and for anything below zero, which limits nothing either).
std::string speedText(int64_t bytesPerSecond);

// The limits a player picks from, smallest first after 0 (no limit).
std::vector<int64_t> speedSteps();

// The limit a run goes by: the player's choice when they made one (0 included: a player who chose
// no limit keeps it), else the operator's default. Never below zero.
int64_t effectiveSpeedLimit(std::optional<int64_t> playerChoice, int64_t operatorDefault);
