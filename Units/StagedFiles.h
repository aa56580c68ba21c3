#pragma once
// Verified files on their way into place. A file's temporary is moved over the old file only
// once its data is on the disk, and the moves themselves are on the disk before the run records
// its stamp: after a power cut the folder holds the old file or the new one, never a renamed file
// of zeros that the quick check would take for up to date.
#include <string>
#include <vector>

#include "framework/osfile.h"

// The disk's part in making files permanent, in the order a power cut cannot undo. The run calls
// the platform through it; tests wrap it to see that order.
class DiskSteps {
 public:
  virtual ~DiskSteps() = default;
  [[nodiscard]] virtual bool flushFiles(const std::vector<std::string>& paths);
  [[nodiscard]] virtual bool replaceFile(const std::string& from, const std::string& to);
  [[nodiscard]] virtual bool flushFolders(const std::vector<std::string>& paths);
  // Replaces a small file (the stamp) in one step, its bytes flushed before the move.
  [[nodiscard]] virtual bool replaceContents(const std::string& path, const std::string& bytes,
                                             unsigned long& error);
};

// A verified temporary and where it goes. path is the entry's list path (for reports).
struct StagedFile {
  std::string temp, target, path;
};

// A staged file that could not be moved into place: the error and why; its temporary is gone.
struct RefusedFile {
  StagedFile file;
  unsigned long error = 0;
  fsx::ReplaceRefusal why = fsx::ReplaceRefusal::Other;
};

struct SettleResult {
  std::vector<StagedFile> placed;
  std::vector<RefusedFile> refused;
  // Whether the moves of the placed files are on the disk; a stamp may cover them only then.
  bool movesOnDisk = true;
};

class StagedFiles {
 public:
  // inUseWaitMs: how long a target that another program holds is waited for.
  StagedFiles(DiskSteps& disk, long inUseWaitMs) : disk_(disk), inUseWaitMs_(inUseWaitMs) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  void add(StagedFile file) { staged_.push_back(std::move(file)); }
  bool empty() const { return staged_.empty(); }

  // Every staged file's data on the disk, each moved into place, then the moves on the disk.
  // When the data cannot be flushed nothing is moved: the temporaries go and every file is
  // refused with that error (the old files stay).
  SettleResult settle();

 private:
  bool place(const StagedFile& f, RefusedFile& refusal);

  DiskSteps& disk_;
  const long inUseWaitMs_;
  std::vector<StagedFile> staged_;
};
