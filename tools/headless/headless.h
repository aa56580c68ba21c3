#pragma once
// The headless driver: one real update run of the engine on a game folder, without a window.
// Every change the window would show is printed as one line as it happens:
//
//   status: <text>          size: <text>          speed: <text>
//   file bar: <pos>/<max>   total bar: <pos>/<max>
//   labels: shown|hidden    buttons: enabled|disabled    taskbar: normal|busy|paused|off
//   box [error|warning|information] <caption>: <text>     (answered with its default button)
//   self: <path>: <what the check of the launcher's copy found>
//   folder: made <dir>       (a missing game folder is made: the check of an empty install)
//   result: <outcome> (<n> files fetched, <bytes> received, <bytes> written, <time>)
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Units/TransferControl.h"

namespace headless {

struct Options {
  std::string baseUrl;  // must end with "/"
  std::string gameExe;  // relative to the game folder; its folder holds data.dat
  std::string dir;      // the game folder; empty: the current folder
  std::string publicKey;
  bool fullCheck = false;
  bool skipPeerCheck = false;
  bool skipHostCheck = false;
  int64_t limitRate = 0;  // bytes per second over all of the run's transfers; 0: none
  std::string logPath;    // the run's events go there as the launcher logs them; empty: no log
};

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// Exit codes.
constexpr int kCompleted = 0;   // status 6 or 7
constexpr int kErrors = 1;      // an error was raised, bad options, a broken launcher copy
constexpr int kNotUpdated = 3;  // status 3 (list or files not fetched, digests differed) or the
                                // list was refused

// Runs one update run, prints as it goes and returns the exit code of its outcome. (A failed fetch
// ends the launcher's process; here it is one more outcome.) control, when given, is the player's
// pause and speed limit for the run, changed by whoever holds it while the run goes on.
int run(const Options& options, std::ostream& out,
        std::shared_ptr<TransferControl> control = nullptr);

// The player's keys, read from in until it ends: a line "p" (or "pause") holds the run's
// transfers, "r" (or "resume") lets them go on; other lines change nothing.
void followKeys(std::istream& in, TransferControl& control);

}  // namespace headless
