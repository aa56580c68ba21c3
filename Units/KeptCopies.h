#pragma once
// The kept compressed copies of large entries ("<path>.orvbz2"), so an interrupted download goes
// on from the byte where it stopped, in the same run (HTTP Range) or in the next. This is the only
// code that creates, trusts, appends to, reads back or removes them. A copy starts with a header
// (a mark, the entry's digest and its listed size), so a later run resumes only the same entry.
#include <cstdint>
#include <set>
#include <string>

#include "Units/file_utils.h"
#include "framework/osfile.h"

// The bytes before the compressed data in a kept copy.
constexpr uint32_t kKeptHeaderSize = 32;
// The first bytes of a kept copy of e.
std::string keptHeader(const File& e);

class KeptCopies {
 public:
  // Whether a copy of e is on disk with e's digest and listed size, and no larger than that size;
  // its byte count (header excluded) in bytes.
  bool trusted(const File& e, int64_t& bytes) const;
  // Opens a copy of e's compressed bytes for reading at byte `at` of them (header excluded).
  static bool openAt(const std::string& entryPath, int64_t at, OsFile& reader);

  // Starts keeping e's bytes: anew (the header alone) or after what is kept. False when the disk
  // refuses: the download goes on, only a resume is lost.
  bool open(const File& e, bool fresh);
  bool isOpen() const { return writer_.IsOpen(); }
  // The bytes in the open copy (header excluded).
  int64_t bytes() const { return bytes_; }
  // Appends to the open copy; false when the disk refused them, and the copy is closed (its file
  // stays until drop, for what still reads it back).
  bool append(const char* data, size_t n);
  void close() { writer_.Close(); }

  // Removes the copy of the entry at entryPath, when this run made or kept one.
  void drop(const std::string& entryPath);
  // Removes a copy an earlier run left and journaled (by name) that nothing resumes.
  static void removeLeftover(const std::string& name);
  // Copies found on disk that this run keeps for resuming (names as keptPathOf gives them).
  void adopt(const std::set<std::string>& names) { onDisk_ = names; }
  // The copies this run made or kept, by name.
  const std::set<std::string>& onDisk() const { return onDisk_; }

 private:
  OsFile writer_;
  int64_t bytes_ = 0;
  std::set<std::string> onDisk_;
};
