#pragma once
// Progress on the application's taskbar button through the shell's ITaskbarList3.
#include <shobjidl.h>
#include <windows.h>

#include "framework/taskbar.h"

class TWinTaskbar : public TaskbarList {
 public:
  // Creates the shell's taskbar list (CLSID_TaskbarList, CLSCTX_ALL) for progress on window.
  // nullptr when the object cannot be created.
  static TWinTaskbar* Create(HWND window);
  ~TWinTaskbar() override;
  TWinTaskbar(const TWinTaskbar&) = delete;
  TWinTaskbar& operator=(const TWinTaskbar&) = delete;

  // Kept until the button exists, then shown; shown again whenever the button is made anew.
  void SetProgressValue(uint64_t done, uint64_t total) override;
  void SetProgressState(TaskbarState state) override;

  // The message the shell sends the window once its button exists (again after Explorer
  // restarted); an elevated window is let to receive it.
  static UINT ButtonCreatedMessage();
  // The button exists (now or anew): the kept state and value go to it.
  void ButtonCreated();
  bool ButtonReady() const { return buttonReady_; }

  // The last values handed to the shell (what the taskbar shows).
  uint64_t LastDone() const { return lastDone_; }
  uint64_t LastTotal() const { return lastTotal_; }
  TaskbarState LastState() const { return lastState_; }

 private:
  TWinTaskbar(ITaskbarList3* list, HWND window) : list_(list), window_(window) {}
  ITaskbarList3* list_;
  HWND window_;
  uint64_t lastDone_ = 0, lastTotal_ = 0;
  TaskbarState lastState_ = TaskbarState::NoProgress;
  bool buttonReady_ = false;  // before it, the shell drops what it is told
};

// Whether this system has the taskbar list: version 6.1 (Windows 7) or later.
bool taskbarSupported(DWORD major, DWORD minor);
// The running system's version as the system reports it.
void systemVersion(DWORD& major, DWORD& minor);
