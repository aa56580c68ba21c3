#include "window/Taskbar_win32.h"

TWinTaskbar* TWinTaskbar::Create(HWND window) {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr) {
    return nullptr;
  }
  // Older shells want HrInit before use; it is harmless where it is not needed.
  list->HrInit();
  // The launcher runs as administrator: the shell's message comes from a lower level.
  ChangeWindowMessageFilterEx(window, ButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
  return new TWinTaskbar(list, window);
}

UINT TWinTaskbar::ButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void TWinTaskbar::ButtonCreated() {
  buttonReady_ = true;
  SetProgressState(lastState_);
  if (lastState_ == TaskbarState::Normal) SetProgressValue(lastDone_, lastTotal_);
}

TWinTaskbar::~TWinTaskbar() { list_->Release(); }

void TWinTaskbar::SetProgressValue(uint64_t done, uint64_t total) {
  lastDone_ = done;
  lastTotal_ = total;
  if (buttonReady_) list_->SetProgressValue(window_, done, total);
}

void TWinTaskbar::SetProgressState(TaskbarState state) {
  lastState_ = state;
  if (!buttonReady_) return;
  switch (state) {
    case TaskbarState::NoProgress:
      list_->SetProgressState(window_, TBPF_NOPROGRESS);
      break;
    case TaskbarState::Normal:
      list_->SetProgressState(window_, TBPF_NORMAL);
      break;
    case TaskbarState::Busy:
      list_->SetProgressState(window_, TBPF_INDETERMINATE);
      break;
    case TaskbarState::Paused:
      list_->SetProgressState(window_, TBPF_PAUSED);
      break;
  }
}

bool taskbarSupported(DWORD major, DWORD minor) { return major > 6 || (major == 6 && minor > 0); }

void systemVersion(DWORD& major, DWORD& minor) {
  // GetVersionEx reports what the manifest declares support for (Windows 7 here); that is the
  // version the taskbar decision is about.
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&info);
#pragma GCC diagnostic pop
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
}
