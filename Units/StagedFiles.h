#pragma once
// Verified files on their way into place. A file's temporary is moved over the old file only
// once its data is on the disk, and the moves themselves are on the disk before the run records
// its stamp: after a power cut the folder holds the old file or the new one, never a renamed file
// of zeros that the quick check would take for up to date.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/osfile.h"

// The disk's part in making files permanent, in the order a power cut cannot undo. The run calls
// the platform through it; tests wrap it to see that order. Called from more than one thread.
class DiskSteps {
 public:
  virtual ~DiskSteps() = default;
  [[nodiscard]] virtual bool flushFiles(const std::vector<std::string>& paths);
  [[nodiscard]] virtual bool replaceFile(const std::string& from, const std::string& to);
  [[nodiscard]] virtual bool flushFolders(const std::vector<std::string>& paths);
  // The bytes that may still be written on the disk of the folder (fsx::freeBytes).
  [[nodiscard]] virtual bool freeBytes(const std::string& folder, int64_t& bytes);
  // Replaces a small file (the stamp) in one step, its bytes flushed before the move.
  [[nodiscard]] virtual bool replaceContents(const std::string& path, const std::string& bytes,
                                             unsigned long& error);
};

// A verified temporary and where it goes. path is the entry's list path (for reports).
struct StagedFile {
  std::string temp, target, path;
};

// A staged file that could not be moved into place: the error and why. The temporary of a file
// that another program holds stays (verified, for the next run to move); any other goes.
struct RefusedFile {
  StagedFile file;
  unsigned long error = 0;
  fsx::ReplaceRefusal why = fsx::ReplaceRefusal::Other;
  bool tempKept() const { return why == fsx::ReplaceRefusal::InUse; }
};

struct SettleResult {
  std::vector<StagedFile> placed;
  std::vector<RefusedFile> refused;
  // Whether the moves of the placed files are on the disk; a stamp may cover them only then.
  bool movesOnDisk = true;

  void add(SettleResult&& later);
};

class StagedFiles {
 public:
  // inUseWaitMs: how long a target that another program holds is waited for.
  StagedFiles(DiskSteps& disk, long inUseWaitMs) : disk_(disk), inUseWaitMs_(inUseWaitMs) {}
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  void add(StagedFile file) { staged_.push_back(std::move(file)); }

  // Settles what is staged now on a thread of its own, so that the disk's flush overlaps the next
  // transfer; its results wait for settle(). One such settle runs at a time.
  void settleInBackground();
  // Waits for the settle in the background, then settles what is staged now: every file's data
  // on the disk, each moved into place, then the moves on the disk. The results of both. When
  // the data cannot be flushed nothing of that group is moved: its temporaries go and every file
  // is refused with that error (the old files stay).
  SettleResult settle();

 private:
  SettleResult settleGroup(std::vector<StagedFile> files) const;
  bool place(const StagedFile& f, RefusedFile& refusal) const;
  void joinBackground();

  DiskSteps& disk_;
  const long inUseWaitMs_;
  std::vector<StagedFile> staged_;
  std::thread background_;
  SettleResult backgroundResult_;  // the background thread's until it is joined
  SettleResult settled_;           // joined results not yet handed out
};
