#pragma once
// The rules of the file list that the publisher writes and the launcher reads: which paths a list
// may name, how its texts are spelled, and where the stamp of the last update lives. Every tool
// that writes or reads a list uses these, so the publisher can never publish what the launcher
// refuses. Portable: no window code, no engine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listformat/ListEdition.h"
#include "listformat/WorkNames.h"

namespace listformat {

// Well-formed UTF-8 without overlong forms or surrogates: two spellings of one name must not exist.
[[nodiscard]] bool isValidUtf8(std::string_view s);

// Value of one hex digit (either case), or -1.
[[nodiscard]] int hexValue(char c);
// Lower-case hex digits of n bytes.
[[nodiscard]] std::string hexText(const unsigned char* p, size_t n);
// Exactly 2 * n hex digits into n bytes; false (out unspecified) otherwise.
[[nodiscard]] bool decodeHex(std::string_view hex, unsigned char* out, size_t n);

// An attribute value as the list spells it.
[[nodiscard]] std::string xmlEscape(std::string_view s);
// A publication stamp as the list spells it: 16 upper-case hex digits of the IEEE-754 bits.
[[nodiscard]] std::string stampText(double stamp);
// A stamp read back: hex digits of either case, at most 16 of them after leading zeros; nothing
// for any other text (a sign, a prefix, a space, an empty value).
[[nodiscard]] std::optional<double> stampFromText(std::string_view text);

// One entry of files.xml as the publisher writes it.
struct ListEntry {
  bool self = false;  // the launcher's own entry: no stamp, no flags
  bool critical = false, once = false;
  std::string path;       // list form, "\" separators
  std::string hash;       // 32 lower-case hex digits
  int64_t size = 0;       // bytes of the ".bz2" copy
  int64_t unpacked = -1;  // bytes of the file itself; -1: not listed
  double stamp = 0.0;
  std::string chunks;  // digestText of the file's chunk index (ChunkIndex.h); empty: none
  // An earlier list's path of a file with this content (a moved file), which launchers may
  // rebuild it from; empty: none.
  std::string from;
};
// The whole list: byte-order mark, declaration, the root with the edition's attributes, the self
// entry first, then the others in order.
[[nodiscard]] std::string listDocument(const std::vector<ListEntry>& entries,
                                       const ListEdition& edition = {});

// Why a list path (UTF-8, "\" separators) cannot be installed, in words for the operator; empty
// when it names an ordinary Windows file strictly inside the game folder that is none of the
// launcher's own (work).
[[nodiscard]] std::string pathProblem(std::string_view path, const WorkNames& work);
[[nodiscard]] inline bool isSafeListPath(std::string_view path, const WorkNames& work) {
  return pathProblem(path, work).empty();
}

// What one batch request to download.php may name. The server refuses more than 100,000 names,
// more than 1 MiB of compressed names or 16 MiB of unpacked ones (server/README.md). The launcher
// closes a batch before either cap: its joined names stay under 1,000,000 bytes, so even names
// that bzip2 cannot shrink (it adds under 1% and a few hundred bytes) pack below 1 MiB.
struct BatchCaps {
  size_t names = 100000;
  size_t nameBytes = 1000000;  // the names as sent: each path + ".bz2", "*" between them
};

// Where the stamp of the last successful update lives relative to the launcher's folder: gameExe's
// folder + "data.dat". The folder ends at the last "\", "/" or ":", the separators Windows itself
// accepts when it starts gameExe, so the stamp lies beside the game executable.
[[nodiscard]] std::string stampPlace(std::string_view gameExe);
// stampPlace below launcherDir (with or without its trailing separator).
[[nodiscard]] std::string storedStampPath(const std::string& launcherDir,
                                          const std::string& gameExe);
// Where the record of the accepted list sequences lives: beside the stamp.
[[nodiscard]] std::string sequencePlace(std::string_view gameExe);
[[nodiscard]] std::string storedSequencePath(const std::string& launcherDir,
                                             const std::string& gameExe);

}  // namespace listformat
