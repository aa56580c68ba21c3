// Deciding which listed files differ from the local copies, on every processor at once.
#include "Units/CheckFiles.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/osfile.h"

int64_t listedTotal(const std::vector<File>& entries) {
  // The sizes come from the list: a hostile one may name sizes whose sum leaves int64_t.
  int64_t total = 0;
  for (const File& f : entries) {
    if (__builtin_add_overflow(total, f.size, &total))
      total =
          f.size > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return total;
}

TCheckerThread::TCheckerThread(RunView* view, TMutex* indexLock, int32_t* nextIndex,
                               std::vector<File>* entries, CheckMode checkMode,
                               double storedTimestamp, std::function<bool()> runStopped)
    : TThread(true),
      checkMode(checkMode),
      storedTimestamp(storedTimestamp),
      entries(entries),
      nextIndex(nextIndex),
      indexLock(indexLock),
      view(view),
      runStopped(std::move(runStopped)) {
  // Started only now: Execute reads the members set above.
  Start();
}

TCheckerThread::~TCheckerThread() { TerminateAndWait(); }

// Only the bar moves: these values do not go through the run's pending fields, and the taskbar
// is left alone. The value is taken now, so a call that runs late never reads a worker that is
// gone.
std::function<void()> TCheckerThread::progressCall() const {
  Fields position;
  position.setTotalPosition(progressValue);
  return [target = view, position] { target->showFields(position); };
}

void TCheckerThread::showProgress() {
  if (view) Queue(progressCall());
}

void TCheckerThread::showProgressNow() {
  if (view) Synchronize(progressCall());
}

void TCheckerThread::Execute() {
  // The end marker is the list's last element; it is recognised by its position, so an entry of
  // size 0 earlier in the list cannot stop the workers before the rest has been examined.
  const size_t endIndex = entries->size() - 1;
  // The bar moves at most progressSteps times: finer than a bar is wide, where one call per entry
  // kept the window's thread as busy as the check itself.
  const size_t step = std::max<size_t>(1, endIndex / progressSteps);
  while (true) {
    if (runStopped && runStopped()) return;
    indexLock->Acquire();
    const int32_t i = *nextIndex;
    progressValue = i;
    const bool atEnd = static_cast<size_t>(i) >= endIndex;
    if (!atEnd) ++*nextIndex;
    const bool moves = static_cast<size_t>(i) % step == 0;
    // Queued under the lock, so the positions reach the bar in the order they were taken.
    if (moves && !atEnd) showProgress();
    indexLock->Release();
    if (atEnd) {
      // Waited for: whatever was queued before, the bar ends at the list's length.
      showProgressNow();
      return;
    }

    File& e = (*entries)[static_cast<size_t>(i)];
    if (e.size == 0) continue;  // nothing to fetch for it; dropped with the up-to-date ones
    try {
      if (!fsx::fileExists(e.path)) continue;  // missing: fetched
      if (e.once) {
        e.size = 0;  // an existing copy is never replaced
        continue;
      }
      if (e.critical || checkMode == CheckMode::Full) {
        if (moves) showProgressNow();
        std::array<uint8_t, 16> md{};
        if (FileDigest(e.path, md, runStopped) && md == e.hash) e.size = 0;
        continue;
      }
      // A NaN on either side compares false and leaves the entry to be fetched.
      if (checkMode == CheckMode::Quick && e.timestamp <= storedTimestamp) e.size = 0;
    } catch (const std::exception& ex) {
      // The entry stays in the list (it will be fetched); the other entries go on.
      app::showException(ex.what());
    }
  }
}

void CheckFiles(TDownloaderThread* thr, std::vector<File>& entries, CheckMode checkMode,
                double storedTimestamp) {
  if (thr->Terminated()) {
    // A run that is being stopped fetches nothing: the list it hands on must still be well formed.
    entries.clear();
    thr->totalBytes = 0;
    return;
  }

  // Critical entries first, keeping their relative order.
  const size_t count = entries.size();
  size_t k = 0;
  while (k < count && entries[k].critical) ++k;
  for (size_t i = k + 1; i < count; ++i) {
    if (entries[i].critical) {
      std::swap(entries[k], entries[i]);
      ++k;
    }
  }

  thr->pendingFields.setTotalMax(static_cast<int64_t>(count)).setTotalPosition(0);
  thr->postStatus(stChecking);

  TMutex indexLock;
  int32_t nextIndex = 0;
  entries.push_back(File());
  {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    std::vector<std::unique_ptr<TCheckerThread>> workers;
    workers.reserve(n);
    for (unsigned w = 0; w < n; ++w)
      workers.push_back(std::make_unique<TCheckerThread>(thr->settings.view, &indexLock, &nextIndex,
                                                         &entries, checkMode, storedTimestamp,
                                                         [thr] { return thr->Terminated(); }));
    while (!workers.empty()) {
      workers.back()->WaitFor();
      workers.pop_back();
    }
  }

  if (thr->Terminated()) {
    entries.clear();
    thr->totalBytes = 0;
    return;
  }
  std::erase_if(entries, [](const File& f) { return f.size == 0; });
  thr->totalBytes = listedTotal(entries);
  if (!entries.empty()) entries.push_back(File());

  thr->pendingFields.setStatusText("");
  thr->showFields();
}
