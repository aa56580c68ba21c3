// Reads the running launcher's windows for the end-to-end test (a console program in the same
// Wine session):
//   windows                    one line per launcher window:
//                              "background|foreground LEFT TOP RIGHT BOTTOM visible enabled"
//   labels                     "<name>=<caption>" for every label of the layout
//   wait-label NAME TEXT MS    waits until the label's caption contains TEXT (exit 1 on timeout)
//   wait-windows MS            waits until both windows are visible (exit 1 on timeout)
//   wait-gone MS               waits until no launcher window is left (exit 1 on timeout)
//   close background|foreground MS
//                              asks that window to close as the taskbar and Alt+F4 do
//                              (WM_SYSCOMMAND SC_CLOSE), waits until no launcher window is
//                              visible and prints how long that took (exit 1 on timeout)
//   dpi                        "<screen dpi> <foreground window dpi> <awareness>", the awareness
//                              of the launcher's foreground window: unaware|system|per-monitor
//   region                     the foreground window's region, one "LEFT TOP RIGHT BOTTOM"
//                              rectangle per line in window coordinates
//   animated                   the layout's rectangle ("LEFT TOP RIGHT BOTTOM") of every control
//                              whose pictures play frames: what it shows depends on the moment
// The probe is per-monitor aware itself, so that every rectangle it prints is in the screen's
// pixels whatever the launcher declares.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/win32_util.h"
#include "window/Layout.h"

namespace {

struct Found {
  HWND background = nullptr, foreground = nullptr;
};

BOOL CALLBACK collect(HWND w, LPARAM lp) {
  wchar_t cls[64];
  if (!GetClassNameW(w, cls, 64) || std::wstring(cls) != L"OrvandelForm") return TRUE;
  auto* f = reinterpret_cast<Found*>(lp);
  (GetWindow(w, GW_OWNER) ? f->foreground : f->background) = w;
  return TRUE;
}

Found find() {
  Found f;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&f));
  return f;
}

std::string textOf(HWND w) {
  const int n = GetWindowTextLengthW(w);
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(w, buf.data(), n + 1);
  return win32::narrow(buf.data(), static_cast<size_t>(got > 0 ? got : 0));
}

// The caption of the label of that name, from its mirror window; false when there is none.
bool labelText(HWND foreground, const std::string& name, std::string& text) {
  const auto& controls = mainFormLayout().controls;
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].kind != ControlKind::Label || name != controls[i].name) continue;
    HWND mirror = GetDlgItem(foreground, kLabelMirrorIdBase + static_cast<int>(i));
    if (!mirror) return false;
    text = textOf(mirror);
    return true;
  }
  return false;
}

void printWindow(const char* what, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  std::printf("%s %ld %ld %ld %ld %d %d\n", what, r.left, r.top, r.right, r.bottom,
              IsWindowVisible(w) ? 1 : 0, IsWindowEnabled(w) ? 1 : 0);
}

// The functions of later systems than the build targets, looked up where they run.
template <class F>
F user32Function(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

void becomeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = user32Function<SetContext>("SetProcessDpiAwarenessContext")) {
    const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    if (set(perMonitorV2)) return;
  }
  SetProcessDPIAware();
}

int printDpi(HWND w) {
  using WindowContext = HANDLE(WINAPI*)(HWND);
  using Awareness = int(WINAPI*)(HANDLE);
  using WindowDpi = UINT(WINAPI*)(HWND);
  auto context = user32Function<WindowContext>("GetWindowDpiAwarenessContext");
  auto awareness = user32Function<Awareness>("GetAwarenessFromDpiAwarenessContext");
  auto windowDpi = user32Function<WindowDpi>("GetDpiForWindow");
  if (!context || !awareness || !windowDpi) return 1;
  HDC screen = GetDC(nullptr);
  const int screenDpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  static const char* const names[] = {"unaware", "system", "per-monitor"};
  const int a = awareness(context(w));
  std::printf("%d %u %s\n", screenDpi, windowDpi(w), a >= 0 && a <= 2 ? names[a] : "invalid");
  return 0;
}

int printRegion(HWND w) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetWindowRgn(w, region);
  std::vector<char> data;
  if (kind != ERROR) {
    data.resize(GetRegionData(region, 0, nullptr));
    if (!data.empty() && !GetRegionData(region, static_cast<DWORD>(data.size()),
                                        reinterpret_cast<RGNDATA*>(data.data())))
      data.clear();
  }
  DeleteObject(region);
  if (data.empty()) return 1;
  const auto* header = reinterpret_cast<const RGNDATAHEADER*>(data.data());
  const auto* rects = reinterpret_cast<const RECT*>(data.data() + header->dwSize);
  for (DWORD i = 0; i < header->nCount; ++i)
    std::printf("%ld %ld %ld %ld\n", rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
  return 0;
}

template <class F>
bool waitFor(int ms, F done) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr,
                 "usage: orv-window-probe "
                 "windows|labels|wait-label|wait-windows|wait-gone|close|dpi|region|animated\n");
    return 2;
  }
  becomeDpiAware();
  const std::string& cmd = args[0];
  if (cmd == "windows") {
    const Found f = find();
    if (f.background) printWindow("background", f.background);
    if (f.foreground) printWindow("foreground", f.foreground);
    return f.background && f.foreground ? 0 : 1;
  }
  if (cmd == "labels") {
    const Found f = find();
    if (!f.foreground) return 1;
    for (const ControlLayout& c : mainFormLayout().controls) {
      std::string text;
      if (c.kind == ControlKind::Label && labelText(f.foreground, c.name, text)) {
        std::printf("%s=%s\n", c.name, text.c_str());
      }
    }
    return 0;
  }
  if (cmd == "wait-label" && args.size() == 4) {
    std::string last;
    const bool ok = waitFor(std::atoi(args[3].c_str()), [&] {
      const Found f = find();
      return f.foreground && labelText(f.foreground, args[1], last) &&
             last.find(args[2]) != std::string::npos;
    });
    std::printf("%s=%s\n", args[1].c_str(), last.c_str());
    return ok ? 0 : 1;
  }
  if (cmd == "wait-windows" && args.size() == 2) {
    return waitFor(std::atoi(args[1].c_str()),
                   [] {
                     const Found f = find();
                     return f.background && f.foreground && IsWindowVisible(f.background) &&
                            IsWindowVisible(f.foreground);
                   })
               ? 0
               : 1;
  }
  if (cmd == "wait-gone" && args.size() == 2) {
    return waitFor(std::atoi(args[1].c_str()),
                   [] {
                     const Found f = find();
                     return !f.background && !f.foreground;
                   })
               ? 0
               : 1;
  }
  if (cmd == "animated") {
    for (const ControlLayout& c : mainFormLayout().controls) {
      if (c.framesCount > 1)
        std::printf("%d %d %d %d\n", c.left, c.top, c.left + c.width, c.top + c.height);
    }
    return 0;
  }
  if (cmd == "dpi" || cmd == "region") {
    const Found f = find();
    if (!f.foreground) return 1;
    return cmd == "dpi" ? printDpi(f.foreground) : printRegion(f.foreground);
  }
  if (cmd == "close" && args.size() == 3) {
    const Found f = find();
    HWND target = args[1] == "foreground" ? f.foreground : f.background;
    if (!target) return 1;
    const ULONGLONG asked = GetTickCount64();
    PostMessageW(target, WM_SYSCOMMAND, SC_CLOSE, 0);
    const bool hidden = waitFor(std::atoi(args[2].c_str()), [] {
      const Found now = find();
      return !(now.background && IsWindowVisible(now.background)) &&
             !(now.foreground && IsWindowVisible(now.foreground));
    });
    std::printf("hidden after %llu ms\n", GetTickCount64() - asked);
    return hidden ? 0 : 1;
  }
  std::fprintf(stderr, "orv-window-probe: unknown command\n");
  return 2;
}
