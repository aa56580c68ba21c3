#pragma once
// One program per game folder: the launcher (or the headless driver) holds a lock file in the
// folder for as long as it runs, so a second one started there (a double double-click) leaves the
// folder alone instead of writing the same temporaries. The system releases the lock with the
// process: a crash or a power cut leaves nothing stale behind.
#include <cstdint>
#include <string>

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Result {
    Held,         // this process holds the folder
    Busy,         // another process does; holder() says which, when it can be read
    Unavailable,  // no lock file can be made there (a read-only folder): nobody can hold it
  };
  // Takes the lock file at path (made when missing) and writes this process's id into it.
  [[nodiscard]] Result acquire(const std::string& path);
  bool held() const { return handle_ != kNone; }
  // The process id the lock file names (0 when unknown).
  uint32_t holder() const { return holder_; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  uint32_t holder_ = 0;
};
