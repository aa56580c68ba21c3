/*
 * Decides whether a path from a list would collide with a file the launcher writes itself. The
 * constructors and addLauncher collect whole names and dump prefixes, brought to the list's
 * spelling by listFormOf, and contains then compares each path with them without regard to ASCII
 * case. addLauncher adds to what the constructor set up, so it has to run before the paths it
 * should affect are checked.
 */
#include "listformat/WorkNames.h"

#include <algorithm>

#include "listformat/ListFormat.h"

namespace listformat {
namespace {

// Folds A to Z only, whatever the locale; the bytes of non-ASCII letters must match exactly.
bool sameLetter(char a, char b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(a) == lower(b);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         equalsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// The file a relative path names, as the list names it: "\" between folders, empty and "."
// folders dropped, ".." taking one back, as Windows resolves them. Empty when the path leaves the
// game folder (a drive, a root, more ".." than folders): no list path can name it then.
std::string listFormOf(std::string_view path) {
  // A colon anywhere refuses the path, which covers drive-relative forms such as "d:data.dat" as
  // well as "C:\...".
  if (path.empty() || path.find(':') != std::string_view::npos || path[0] == '\\' || path[0] == '/')
    return {};
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of("\\/", start);
    const std::string_view seg =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg == "..") {
      // Nothing is left to take back, so the path climbs out: "tools\..\bin\data.dat" becomes
      // "bin\data.dat", but "..\data.dat" gives empty.
      if (segments.empty()) return {};
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string form;
  for (const std::string_view seg : segments) {
    if (!form.empty()) form += '\\';
    form += seg;
  }
  return form;
}

std::vector<std::string> fixedNames() {
  const std::string journal(kJournalName);
  return {journal, replacementPathOf(journal), std::string(kUpdateScriptName),
          std::string(kFolderLockName)};
}

}  // namespace

WorkNames::WorkNames() : exact_(fixedNames()) {}

WorkNames::WorkNames(std::string_view gameExe)
    : stamp_(listFormOf(stampPlace(gameExe))), gameKnown_(true), exact_(fixedNames()) {
  // Outside the game folder there is no record to guard, yet gameKnown_ stays true, so
  // mayBeARecord answers false too.
  if (stamp_.empty()) return;
  const std::string sequence = listFormOf(sequencePlace(gameExe));
  for (const std::string& record : {stamp_, sequence}) {
    exact_.push_back(record);
    exact_.push_back(replacementPathOf(record));
  }
}

void WorkNames::addLauncher(std::string_view launcherPath) {
  const std::string stem = listFormOf(launcherStemOf(launcherPath));
  if (stem.empty()) return;
  for (const std::string_view suffix : {kLogSuffix, kKeptLogSuffix, kCrashNoteSuffix})
    exact_.push_back(stem + std::string(suffix));
  dumpPrefixes_.push_back(stem + "-");
}

bool WorkNames::contains(std::string_view path) const {
  // These suffixes count in every folder, while the names in exact_ must match the whole path.
  for (const std::string_view suffix : {kPartialSuffix, kKeptSuffix, kRebuildProgressSuffix})
    if (endsWithIgnoringCase(path, suffix)) return true;
  if (endsWithIgnoringCase(path, kDumpSuffix) &&
      std::any_of(dumpPrefixes_.begin(), dumpPrefixes_.end(), [&](const std::string& prefix) {
        // With the prefix "Orvandel-", "ORVANDEL-x.DMP" matches and "Orvandel.dmp" does not, for
        // want of the hyphen.
        return path.size() > prefix.size() &&
               equalsIgnoringCase(path.substr(0, prefix.size()), prefix);
      }))
    return true;
  return std::any_of(exact_.begin(), exact_.end(),
                     [&](const std::string& name) { return equalsIgnoringCase(path, name); });
}

bool WorkNames::mayBeARecord(std::string_view path) const {
  if (gameKnown_) return false;
  // Only the last segment counts, since the unknown game executable may lie in any folder.
  const size_t k = path.find_last_of('\\');
  const std::string_view name = k == std::string_view::npos ? path : path.substr(k + 1);
  for (const std::string_view record : {kStampName, kSequenceName}) {
    const std::string r(record);
    if (equalsIgnoringCase(name, r) || equalsIgnoringCase(name, replacementPathOf(r))) return true;
  }
  return false;
}

}  // namespace listformat

std::string launcherStemOf(std::string_view exePath) {
  // A name that is nothing but ".exe" is kept whole, so the stem does not become empty.
  if (exePath.size() > 4 && listformat::endsWithIgnoringCase(exePath, ".exe"))
    exePath.remove_suffix(4);
  return std::string(exePath);
}
