// Windows UI thread: posted work wakes a message-only window owned by the UI thread, whose window
// procedure runs the queue, so any ordinary message loop (and modal loops) runs the calls.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "framework/ui_dispatch.h"
#include "framework/ui_dispatch_internal.h"

namespace ui {
namespace {
constexpr UINT kWakeMessage = WM_APP + 0x2A1;
std::atomic<HWND> g_window{nullptr};
std::atomic<bool> g_wakePending{false};

LRESULT CALLBACK dispatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWakeMessage) {
    g_wakePending = false;  // cleared before running: a post meanwhile sends a new wake-up
    pumpOnce();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

namespace detail {
void platformInit() {
  static const wchar_t* kClass = L"OrvandelUiDispatch";
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dispatchProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  HWND old = g_window.load();
  if (old && GetWindowThreadProcessId(old, nullptr) == GetCurrentThreadId()) return;  // again
  HWND w = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  g_window = w;  // a window of a former UI thread is left alone (it dies with its thread)
  g_wakePending = false;
  platformWake();  // calls posted before initMainThread
}

void platformWake() {
  HWND w = g_window.load();
  if (!w) return;
  if (!g_wakePending.exchange(true)) {
    if (!PostMessageW(w, kWakeMessage, 0, 0)) g_wakePending = false;
  }
}
}  // namespace detail

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the real message loop
        pumpOnce();
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    pumpOnce();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const DWORD wait = static_cast<DWORD>(std::clamp<long long>(left, 1, 20));
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}
}  // namespace ui
