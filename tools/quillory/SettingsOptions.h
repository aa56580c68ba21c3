#pragma once
// The settings options shared by Quillory and the build's blob writer.
#include <string>
#include <vector>

#include "window/Settings.h"

// Options:
//   --base-url URL       must end with "/"
//   --game-exe PATH      relative to the launcher's folder, "\" separators
//   --shortcut NAME      desktop shortcut name without ".lnk"; "" for none
//   --no-shortcut TEXT   "0": write the shortcut at every start; anything else: never
//   --spare TEXT, --spare-flag TEXT
//   --public-key HEX     the operator's Ed25519 key (64 hex digits); "" removes it
//   --speed-limit VALUE  the players' default speed limit (parseSpeed); "" or "0" removes it
extern const char kSettingsOptionsHelp[];

// If args[i] is a settings option, applies it (and its value) to fields, moves i past it and
// returns true. Raises Exception when the value is missing.
bool applySettingsOption(const std::vector<std::string>& args, size_t& i, SettingsFields& fields);

// The settings options that args (options and their values, from index 1) do not give, in the
// order of the help text; empty when every field is given. A launcher whose stored settings
// cannot be read is rewritten only from a complete set, so no field is lost without a word.
std::vector<std::string> missingSettingsOptions(const std::vector<std::string>& args);

// What the operator must hear about settings that are valid but will not do all they may expect:
// empty when nothing. A plain-HTTP address without a key means the launcher never replaces
// itself (its own copy cannot be trusted without a signed list).
std::string settingsWarning(const SettingsFields& fields);

// One "name=value" line per field, in blob order; publicKey and speedLimit only when present.
std::string describeSettings(const SettingsFields& fields);
