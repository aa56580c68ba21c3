#pragma once
// The verification workers: each takes list indexes under one lock and settles one entry at a time.
#include <cstdint>
#include <functional>
#include <vector>

#include "Units/RunView.h"
#include "Units/file_utils.h"
#include "framework/sync.h"
#include "framework/thread.h"

// Full: every entry without `once` by its digest. Quick: non-critical entries by their stamp.
enum class CheckMode { Full = 0, Quick = 1 };

// The sum of the entries' listed sizes, held at the int64_t limits rather than overflowing.
int64_t listedTotal(const std::vector<File>& entries);

class TCheckerThread : public TThread {
 public:
  // Starts running at once. Each worker takes the next index under indexLock and clears
  // toFetch[index] when the local copy needs nothing (toFetch has one element per entry; entries
  // it already clears are skipped). The workers move view's total bar (none when view is null).
  // runStopped: whether the run was asked to stop; the worker then ends within one read.
  TCheckerThread(RunView* view, TMutex* indexLock, int32_t* nextIndex,
                 const std::vector<File>* entries, std::vector<uint8_t>* toFetch,
                 CheckMode checkMode, double storedTimestamp,
                 std::function<bool()> runStopped = {});
  ~TCheckerThread() override;

 protected:
  void Execute() override;

 private:
  void showProgress();     // queued
  void showProgressNow();  // waits until the window has applied it
  // A box about an entry, shown by the view while this worker waits (owner-less without one).
  void showBox(const MessageRecord& box);
  // The total bar's Position on the UI thread, after this worker's progress so far.
  std::function<void()> progressCall() const;

  static constexpr size_t progressSteps = 1000;

  CheckMode checkMode;
  double storedTimestamp;
  const std::vector<File>* entries;
  std::vector<uint8_t>* toFetch;  // one byte per entry: distinct workers never share one
  int32_t* nextIndex;
  TMutex* indexLock;
  RunView* view;
  std::function<bool()> runStopped;
  int64_t progressValue = 0;  // index of the entry taken last
};
