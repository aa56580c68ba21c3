#pragma once
// The names the launcher gives its own files in the game folder: the temporary a file is decoded
// into, the kept compressed bytes of a large file, what an interrupted rebuild from chunks had
// written, the journal that lists them, the self-update
// script, the stamp of the last update, the record of the newest list accepted, and the sibling a
// file is written to before it replaces the stamp or the journal. No list entry may take one of
// these names, or the launcher and the list would write over each other for ever; the list reader
// and the publisher both refuse them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kPartialSuffix = ".orvtmp";
inline constexpr std::string_view kKeptSuffix = ".orvbz2";
// The temporary of a file with a chunk index, kept when its run ended before it was whole: the
// next rebuild takes the chunks it holds from it as from the old edition.
inline constexpr std::string_view kRebuildProgressSuffix = ".orvchunks";
inline constexpr std::string_view kJournalName = "download.journal";
// In the launcher's folder.
inline constexpr std::string_view kUpdateScriptName = "update.bat";
// In the launcher's folder: held by the one launcher (or driver) that updates the folder.
inline constexpr std::string_view kFolderLockName = "launcher.lock";
// Beside the game executable (listformat::storedStampPath).
inline constexpr std::string_view kStampName = "data.dat";
// Beside the stamp: the highest list sequence accepted per base address
// (listformat::storedSequencePath).
inline constexpr std::string_view kSequenceName = "files.seq";
// replaceFileContents writes here first, then moves it over the file.
inline constexpr std::string_view kReplacementSuffix = ".tmp";

// The launcher's log: beside it, named after its executable ("Orvandel.exe": "Orvandel.log"),
// moved aside once (LogFile::keptPath) when it passes this size.
inline constexpr std::string_view kLogSuffix = ".log";
inline constexpr std::string_view kKeptLogSuffix = ".log.1";
// Beside the log: the launcher's crash dumps ("<stem>-<time>.dmp") and the note of the newest.
inline constexpr std::string_view kDumpSuffix = ".dmp";
inline constexpr std::string_view kCrashNoteSuffix = ".crash";
inline constexpr int64_t kLogMaxBytes = 1 << 20;

// The launcher's path without ".exe": its log and crash dumps are named after it.
std::string launcherStemOf(std::string_view exePath);
inline std::string logPathOf(std::string_view exePath) {
  return launcherStemOf(exePath) + std::string(kLogSuffix);
}

inline std::string partialPathOf(const std::string& path) {
  return path + std::string(kPartialSuffix);
}
inline std::string keptPathOf(const std::string& path) { return path + std::string(kKeptSuffix); }
inline std::string rebuildProgressPathOf(const std::string& path) {
  return path + std::string(kRebuildProgressSuffix);
}
inline std::string replacementPathOf(const std::string& path) {
  return path + std::string(kReplacementSuffix);
}

namespace listformat {

// Which list paths name the launcher's own files. Where the stamp lies follows from the game
// executable the launcher starts; a tool that does not know it can only refuse the other names,
// and a "data.dat" anywhere may then be an ordinary game file.
class WorkNames {
 public:
  // The game executable is not known: the stamp's place is not checked.
  WorkNames();
  // For a launcher that starts gameExe (relative to its folder).
  explicit WorkNames(std::string_view gameExe);

  // Also the log and crash reports of a launcher at launcherPath (a list path, or the file name
  // of one in the game folder's top): "<stem>.log" and its kept ".log.1", "<stem>.crash" and
  // every "<stem>-....dmp".
  void addLauncher(std::string_view launcherPath);

  // Whether a list path names one of the launcher's files, in any letter case (Windows compares
  // names so). Runs for every entry of a list: no copies.
  [[nodiscard]] bool contains(std::string_view path) const;
  // Whether the path could be the place of the stamp or the sequence record (or their siblings)
  // for some game executable, while this one is not known.
  [[nodiscard]] bool mayBeARecord(std::string_view path) const;
  // The stamp's place in list form; empty when unknown or outside the game folder.
  [[nodiscard]] const std::string& stampPath() const { return stamp_; }

 private:
  std::string stamp_;
  bool gameKnown_ = false;
  std::vector<std::string> exact_;         // whole list paths, the records' among them when known
  std::vector<std::string> dumpPrefixes_;  // "<stem>-" of each launcher's crash dumps
};

}  // namespace listformat
