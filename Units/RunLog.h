#pragma once
// What a run writes to the launcher's log: one line per event, each event's words in one place
// here. Nothing secret goes in (an address loses its user and password; the operator's key is
// never given to it) and no path beyond the game folder (files by their list path). Without a
// log file every call does nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Units/Retry.h"
#include "Units/RunView.h"
#include "framework/logfile.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "listformat/ListEdition.h"

// One request as it ended, for its line.
struct RequestRecord {
  std::string method, url;
  long status = 0;        // the reply's HTTP status; 0: none arrived
  int64_t bytes = 0;      // body bytes received
  int64_t fromByte = -1;  // the reply's first byte of the object (a resumed GET); -1: the start
  int64_t milliseconds = 0;
  std::string problem;  // empty when it ended well; else libcurl's or the run's words
};

class RunLog {
 public:
  RunLog() = default;
  // thread: the name the lines carry (the run's thread, the window's).
  RunLog(std::shared_ptr<LogFile> file, std::string thread);

  bool on() const { return file_ != nullptr; }

  void runStarted(std::string_view baseUrl, bool fullCheck);
  // signature: "none" (no operator key), "valid", or why it was refused.
  void listArrived(int64_t bytes, const listformat::ListEdition& edition,
                   std::string_view signature);
  void listRefused(std::string_view why);
  void checked(size_t filesToFetch, int64_t bytesToFetch, bool fullCheck);
  void request(const RequestRecord& r);
  void retrying(std::string_view what, int failedInRow, AttemptEnd why, long delayMs);
  void gaveUp(std::string_view what, int attempts, AttemptEnd why);
  void placed(std::string_view path);
  void notPlaced(std::string_view path, fsx::ReplaceRefusal why, unsigned long error);
  void box(const MessageRecord& box);
  void ended(RunOutcome outcome, std::string_view error);
  // The player's Start: the game's program (its name in the game folder) and whether it started.
  void gameStarted(std::string_view gameExe, bool started);
  // Anything else worth a line, in the caller's words.
  void note(std::string_view text);
  // Returns once every line so far is handed to the system (before the process ends at once).
  void flush();

 private:
  void line(std::string_view text);

  std::shared_ptr<LogFile> file_;
  std::string thread_;
};

// An address as the log may show it: any "user:password@" taken out.
std::string addressForLog(std::string_view url);
std::string_view attemptEndName(AttemptEnd end);
std::string_view runOutcomeName(RunOutcome outcome);
