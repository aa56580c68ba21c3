#pragma once
// The player's hold on a run's transfers: pause, and one speed limit shared by every transfer of
// the run. The window or the headless driver changes it from its own thread, whenever it likes;
// the run's thread asks it between libcurl's poll slices. It outlives the runs it is handed to.
#include <algorithm>
#include <atomic>
#include <cstdint>

class TransferControl {
 public:
  void pause() { paused_.store(true); }
  void resume() { paused_.store(false); }
  bool paused() const { return paused_.load(); }
  // Bytes per second over all the run's transfers together; 0 (or less) lifts the limit.
  void setLimit(int64_t bytesPerSecond) { limit_.store(std::max<int64_t>(bytesPerSecond, 0)); }
  int64_t limit() const { return limit_.load(); }

 private:
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> limit_{0};
};
