#pragma once
// The temporary of the entry being received ("<path>.orvtmp" beside where it goes): opened empty,
// filled with decoded blocks that are digested and written on the writer's thread while the next
// one is decoded, then handed over whole to be moved into place once its digest matched, or
// removed. A cut, wrong or hostile reply never reaches the file it replaces.
#include <openssl/md5.h>

#include <array>
#include <cstdint>
#include <string>

#include "Units/BlockWriter.h"
#include "Units/StagedFiles.h"
#include "Units/file_utils.h"
#include "framework/osfile.h"
#include "listformat/WorkNames.h"

class EntryFile {
 public:
  EntryFile();
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  // What stopped the writer: the digest, or a write (what it wrote of what it was given, and the
  // OS error).
  struct WriteFailure {
    bool digest = false;
    uint32_t written = 0, produced = 0;
    unsigned long error = 0;
  };

  // Opens an empty temporary for e beside targetPath (others may write it too while it is the
  // phase's first: the launcher's copy is started from it). 0, or the OS error (nothing open).
  unsigned long open(const File& e, const std::string& targetPath, bool firstOfPhase);
  // Empties the open temporary for a fresh start: fresh digest, nothing decoded. 0, or the OS
  // error.
  unsigned long restart();
  // The open temporary is complete: closed and handed over for staging.
  StagedFile close();
  // The temporary, if any, is closed and removed.
  void discard();

  // Whether a temporary is open, and whose.
  bool isOpen() const { return open_; }
  bool holds(const File& e) const { return open_ && entry_.path == e.path; }
  const File& entry() const { return entry_; }
  // Where the file goes once whole (the entry's path, or beside the running launcher).
  const std::string& target() const { return target_; }

  // Digests and writes decoded blocks, in order, on a second thread (see BlockWriter).
  BlockWriter& writer() { return writer_; }
  const WriteFailure& writeFailure() const { return writeFailure_; }
  // Bytes decoded into it so far.
  int64_t decoded() const { return decoded_; }
  void addDecoded(int64_t n) { decoded_ += n; }
  // The digest of every block consumed (the caller drained the writer first).
  std::array<unsigned char, 16> digest();
  // Digests and writes one block (on the writer's thread, or inline for a stream's last block).
  bool consumeBlock(const char* block, uint32_t produced);

 private:
  void digestInit();

  bool open_ = false;
  File entry_;  // a copy: the list may go before the entry is done
  std::string target_, temp_;
  OsFile file_;
  MD5_CTX md5_{};
  int64_t decoded_ = 0;
  WriteFailure writeFailure_;
  BlockWriter writer_;  // last: its thread ends before the state it writes
};
