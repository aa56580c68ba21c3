#pragma once
// Progress on the application's taskbar button. Windows wraps ITaskbarList3 and the main window;
// headless code may plug in a recorder.
#include <cstdint>

// What the taskbar button shows: nothing, the progress value, or work going on that has no
// measure yet (waiting for a server, putting files in place).
enum class TaskbarState { NoProgress, Normal, Busy, Paused };

class TaskbarList {
 public:
  virtual ~TaskbarList() = default;
  virtual void SetProgressValue(uint64_t done, uint64_t total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};
