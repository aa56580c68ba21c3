#pragma once
// The publisher: turns a game folder into what the update server hosts, files.xml and a ".bz2"
// copy of every file beside it (mirroring the folder tree), optionally signed.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "listformat/WorkNames.h"

namespace publisher {

constexpr int kDefaultChunkLevel = 19;
// How many publications' chunks a prune keeps unless told: players who fetched one of the last few
// lists still find theirs, and a store holds few editions.
constexpr unsigned kDefaultKeep = 5;

struct Options {
  std::string gameDir;    // UTF-8
  std::string outDir;     // UTF-8
  std::string rulesFile;  // optional: "critical <glob>" / "once <glob>" lines
  std::string selfName;   // optional: the launcher's path inside the game folder
  // optional: the game executable the launchers start ("/" or "\\" between folders); their stamp
  // lies beside it, and a list naming that place is refused
  std::string gameExe;
  // optional: Ed25519 private keys (PEM) that sign files.xml, each adding its signature (the old
  // and the new key while launchers move to a new key)
  std::vector<std::string> signKeyFiles;
  std::string makeKeyFile;  // optional: write a new private key there, print its public key
  // optional: the list's sequence, above the earlier list's; by default one above it and at least
  // the publication time in milliseconds since 1970
  std::optional<uint64_t> sequence;
  std::optional<int64_t> lifetime;  // optional: seconds until the list expires; none: it does not
  // Sign the output folder's list again (a new sequence, the expiry from now) without touching
  // its files; gameDir is not used.
  bool resign = false;
  // The chunk store beside the copies (chunks.h), its new chunks compressed with zstd at
  // chunkLevel (the default measured: bench/README-install.md).
  bool chunks = true;
  int chunkLevel = kDefaultChunkLevel;
  // After publishing, remove from the store what none of the newest `keep` publications needs
  // (prune.h); kDefaultKeep when not given.
  bool prune = false;
  std::optional<unsigned> keep;
  unsigned threads = 0;   // 0: one per processor
  bool terminal = false;  // output is a terminal: progress is one redrawn line
};

// Parses the command line (without the program name). False with a message on bad usage.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// Runs the tool: reports to out / err, returns the exit code (0 done, 1 refused or failed,
// 2 bad usage).
int run(const Options& options, std::ostream& out, std::ostream& err);

// --- pieces the tests reach directly ---

struct Rule {
  bool critical = false;  // otherwise "once"
  std::string glob;
};
// Reads a rules file's text; false with a message naming the line on a bad line.
bool parseRules(const std::string& text, std::vector<Rule>& rules, std::string& error);
// "*" matches any run of characters ("\" included), "?" one character; case-insensitive (ASCII).
bool globMatch(const std::string& glob, const std::string& path);
// Why a list path cannot be carried by the list and installed on Windows beside the launcher's own
// files (work); empty when it can.
std::string pathProblem(const std::string& listPath, const listformat::WorkNames& work);
// Writes a new Ed25519 private key (PEM) to path; publicHex receives the 64-digit public key.
bool makeKey(const std::string& path, std::string& publicHex, std::string& error);

}  // namespace publisher
