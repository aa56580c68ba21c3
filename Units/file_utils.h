#pragma once
// The file list: one entry (File), the list reader, the orderings and the text helpers.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "framework/msgbox.h"
#include "framework/stream.h"
#include "listformat/ChunkIndex.h"
#include "listformat/ListEdition.h"

struct File {
  bool critical = false;
  bool once = false;
  std::string path;  // UTF-8, "\" separators, relative to the game folder
  std::array<uint8_t, 16> hash{};
  int64_t size = 0;  // bytes of the compressed copy; 0: the list gives it nothing to fetch
  double timestamp = 0.0;
  // The decoded size the publisher listed ("unpacked"); -1 when the list does not say. Decoding
  // stops past it, so a hostile copy cannot fill the disk.
  int64_t unpackedSize = -1;
  // The digest of the file's chunk index in the list's chunk store; none when the list names none
  // (or names it in a form no publisher writes): the file comes as its ".bz2" copy.
  std::optional<listformat::ChunkDigest> chunkIndex;
  // Where the folder may hold this content already (an earlier path of a moved file) for the
  // rebuild from chunks to take it from; empty when the list names none, or names no safe path.
  std::string movedFrom;

  File() = default;
  // Hash text decoded as for a file entry; timestamp given as its IEEE-754 bits.
  File(bool critical, bool once, std::string path, const std::string& hashText, int64_t size,
       uint64_t timestampBits);
};

// Case-insensitive, locale-aware path order (the manifest set's key).
bool pathLess(const File& a, const File& b);
bool timestampLess(const File& a, const File& b);
// Whether two names are the same file name as Windows compares them (letter case ignored).
bool sameFileName(const std::string& a, const std::string& b);
// Whether a list path names the running launcher's own executable, which cannot be written over
// while it runs.
bool isRunningLauncher(const std::string& path);

struct PathLess {
  bool operator()(const File& a, const File& b) const { return pathLess(a, b); }
};
using FileSet = std::set<File, PathLess>;

// What the list's root says of the list. Only a signed list's edition means anything, so a
// malformed one is not a reason to refuse the list here: problem says why, for the caller.
struct ListHead {
  listformat::ListEdition edition;
  std::string problem;  // why the root's attributes cannot be read; empty when they can
};

// Reads the list from the stream's position to its end. True when read; false with the box that
// refuses the list in problem (a malformed stamp among the reasons). Raises Exception for a bad
// hash. A path that is not UTF-8 is read as its bytes, for the path check (listPathProblem). head,
// when given, receives what the root says.
bool readFileList(TMemoryStream& stream, FileSet& set, File& self, MessageRecord& problem,
                  ListHead* head = nullptr);
// readFileList that shows its box: false after it.
bool parseFileList(TMemoryStream& stream, FileSet& set, File& self);

// Decodes exactly 32 hex digits into self.hash; raises "Invalid hash: " + text otherwise.
void parseHash(File& self, const std::string& text);

// Conversions with the list reader's 4,096-unit capacities and the "Too long: " warning.
std::u16string fromUtf8(const std::string& s);
std::string toUtf8(const std::u16string& s);

// Replaces the file at path with bytes as one step: written and flushed to path + ".tmp"
// (replacementPathOf), then renamed over path, so a crash leaves either the old or the new
// contents. On failure returns false with the platform's error code in error and leaves path
// untouched.
[[nodiscard]] bool replaceFileContents(const std::string& path, const std::string& bytes,
                                       unsigned long& error);

// Reads up to 8 bytes of the file (data.dat) into stamp, zero-padded. True when read or when the
// file does not exist (stamp unchanged); false when it exists but cannot be read.
[[nodiscard]] bool readStoredTimestamp(const std::string& path, double& stamp);
