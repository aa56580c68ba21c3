#pragma once
// The verification workers: each takes list indexes under one lock and settles one entry at a time.
#include <cstdint>
#include <vector>

#include "Units/file_utils.h"
#include "controls/ALProgressBar.h"
#include "framework/sync.h"
#include "framework/thread.h"

// The sum of the entries' listed sizes, held at the int64_t limits rather than overflowing.
int64_t listedTotal(const std::vector<File>& entries);

class TCheckerThread : public TThread {
 public:
  // Starts running at once. The list's last element must be the end marker; entries before it
  // whose size is 0 have nothing to fetch and are skipped.
  TCheckerThread(TALProgressBar* progressBar, TMutex* indexLock, int32_t* nextIndex,
                 std::vector<File>* entries, int checkMode, double storedTimestamp);
  ~TCheckerThread() override;

 protected:
  void Execute() override;

 private:
  void showProgress();     // queued
  void showProgressNow();  // waits until the window has applied it

  static constexpr size_t progressSteps = 1000;

  int checkMode;
  double storedTimestamp;
  std::vector<File>* entries;
  int32_t* nextIndex;
  TMutex* indexLock;
  TALProgressBar* progressBar;
  int64_t progressValue = 0;  // index of the entry taken last
};
