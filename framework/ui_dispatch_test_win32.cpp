// The Windows wake-up: posted work runs inside an ordinary GetMessage loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "framework/msgbox.h"
#include "framework/thread.h"
#include "framework/ui_dispatch.h"

namespace {

// A plain message loop like the launcher's; ends on WM_QUIT or after a safety timer.
void messageLoop() {
  // Without a window SetTimer ignores the id passed in and returns a new one, so the loop must
  // compare against that value.
  const UINT_PTR timer = SetTimer(nullptr, 0, 20000, nullptr);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 on error; comparing with 0 ends the loop on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) {
      ADD_FAILURE() << "message loop timed out";
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  KillTimer(nullptr, timer);
}

TEST(UiDispatchWin32, PostRunsInOrdinaryMessageLoop) {
  ui::initMainThread();
  const DWORD mainId = GetCurrentThreadId();
  DWORD ranOn = 0;
  int key = 0;
  std::thread worker([&] {
    ui::post(&key, [&] {
      ranOn = GetCurrentThreadId();
      // Quits the loop of the calling thread, so it ends messageLoop only if the call runs on the
      // main thread.
      PostQuitMessage(0);
    });
  });
  messageLoop();
  worker.join();
  // If the call never ran, ranOn is still 0, which is no thread's id, and this fails.
  EXPECT_EQ(ranOn, mainId);
}

TEST(UiDispatchWin32, RunSyncServedByMessageLoop) {
  ui::initMainThread();
  const DWORD mainId = GetCurrentThreadId();
  std::atomic<int> n{0};
  std::atomic<DWORD> wrongThread{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      ui::runSync([&] {
        if (GetCurrentThreadId() != mainId) wrongThread = GetCurrentThreadId();
        ++n;
      });
    }
    // Sent after the 50 earlier runSync calls have returned, so the quit cannot overtake them.
    ui::runSync([] { PostQuitMessage(0); });
  });
  messageLoop();
  worker.join();
  EXPECT_EQ(n, 50);
  EXPECT_EQ(wrongThread, 0u);
}

TEST(UiDispatchWin32, HeadlessMessageBoxRecorded) {
  const char* v = std::getenv("ORV_HEADLESS_MSGBOX");
  if (!v || std::string(v) != "1") GTEST_SKIP() << "needs ORV_HEADLESS_MSGBOX=1";
  // Drops what earlier tests recorded, so the count of 1 below covers this call alone.
  msgbox::clearRecorded();
  showMessage("text \xE2\x82\xAC", "caption", MbIcon::Information);
  const auto r = msgbox::recorded();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "text \xE2\x82\xAC");
  EXPECT_EQ(r[0].icon, MbIcon::Information);
}

}  // namespace
