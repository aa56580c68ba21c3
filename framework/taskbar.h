#pragma once
// Progress on the application's taskbar button. Windows wraps ITaskbarList3 and the main window;
// headless code may plug in a recorder.
#include <cstdint>

enum class TaskbarState { NoProgress, Normal };

class TaskbarList {
 public:
  virtual ~TaskbarList() = default;
  virtual void SetProgressValue(uint64_t done, uint64_t total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};
