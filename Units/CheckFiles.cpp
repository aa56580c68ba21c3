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

namespace {
// The entries whose mark is set, in their order.
void keepMarked(std::vector<File>& entries, const std::vector<uint8_t>& marks) {
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!marks[i]) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}
}  // namespace

TCheckerThread::TCheckerThread(RunView* view, TMutex* indexLock, int32_t* nextIndex,
                               const std::vector<File>* entries, std::vector<uint8_t>* toFetch,
                               CheckMode checkMode, double storedTimestamp,
                               std::function<bool()> runStopped)
    : TThread(true),
      checkMode(checkMode),
      storedTimestamp(storedTimestamp),
      entries(entries),
      toFetch(toFetch),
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

void TCheckerThread::showBox(const MessageRecord& box) {
  if (view)
    Synchronize([this, &box] { view->showBox(box); });
  else
    showMessage(box.text, box.caption, box.icon);
}

void TCheckerThread::Execute() {
  const size_t endIndex = entries->size();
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

    const File& e = (*entries)[static_cast<size_t>(i)];
    uint8_t& fetch = (*toFetch)[static_cast<size_t>(i)];
    if (!fetch) continue;
    try {
      if (!fsx::fileExists(e.path)) continue;  // missing: fetched
      if (e.once) {
        fetch = 0;  // an existing copy is never replaced
        continue;
      }
      if (e.critical || checkMode == CheckMode::Full) {
        if (moves) showProgressNow();
        std::array<uint8_t, 16> md{};
        std::optional<MessageRecord> unreadable;
        if (FileDigest(e.path, md, runStopped, &unreadable) && md == e.hash) fetch = 0;
        if (unreadable) showBox(*unreadable);
        continue;
      }
      // A NaN on either side compares false and leaves the entry to be fetched.
      if (checkMode == CheckMode::Quick && e.timestamp <= storedTimestamp) fetch = 0;
    } catch (const std::exception& ex) {
      // The entry stays in the list (it will be fetched); the other entries go on.
      showBox(app::exceptionReport(ex.what()));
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
  // An entry listed without compressed bytes has no stream to fetch.
  std::vector<uint8_t> toFetch(count);
  for (size_t i = 0; i < count; ++i) toFetch[i] = entries[i].size != 0 ? 1 : 0;
  {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    std::vector<std::unique_ptr<TCheckerThread>> workers;
    workers.reserve(n);
    for (unsigned w = 0; w < n; ++w)
      workers.push_back(std::make_unique<TCheckerThread>(
          thr->settings.view, &indexLock, &nextIndex, &entries, &toFetch, checkMode,
          storedTimestamp, [thr] { return thr->Terminated(); }));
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
  keepMarked(entries, toFetch);
  thr->totalBytes = listedTotal(entries);

  thr->pendingFields.setStatusText("");
  thr->showFields();
}
