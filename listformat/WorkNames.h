#pragma once
// The names the launcher gives its own files in the game folder while it updates: the temporary a
// file is decoded into, the kept compressed bytes of a large file, and the journal that lists
// them. No list entry may take one of these names, or a download would write over another entry;
// the list reader and the publisher both refuse them. Header only: the publisher links no engine.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

inline constexpr std::string_view kPartialSuffix = ".orvtmp";
inline constexpr std::string_view kKeptSuffix = ".orvbz2";
inline constexpr std::string_view kJournalName = "download.journal";

inline std::string partialPathOf(const std::string& path) {
  return path + std::string(kPartialSuffix);
}
inline std::string keptPathOf(const std::string& path) { return path + std::string(kKeptSuffix); }

// Whether a list path (any letter case, as Windows compares names) is one of those names. Runs
// for every entry of a list: it compares in place rather than on a lower-case copy.
inline bool isLauncherWorkName(std::string_view path) {
  auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(), [](char s, char p) {
             return s == static_cast<char>(std::tolower(static_cast<unsigned char>(p)));
           });
  };
  return endsWith(kPartialSuffix) || endsWith(kKeptSuffix) ||
         (path.size() == kJournalName.size() && endsWith(kJournalName));
}
