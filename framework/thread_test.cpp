/*
 * Exercises TThread together with the UI queue, using the test's main thread as the UI thread.
 * Work from a worker runs only while the main thread pumps, through pumpUntil, pumpOnce or a
 * WaitFor, so each test chooses when to pump and checks what ran before and after. Escaped
 * exceptions are observed as recorded message boxes. The final tests cover the terminate handler,
 * the message recorder and the failed-check exit.
 */
#include "framework/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "framework/application.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/ui_dispatch.h"

using namespace std::chrono_literals;

namespace {

// Runs a given function as Execute and hands it the thread object, so a test body can call
// Synchronize, Queue or Terminated on its own thread.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body)
      : TThread(true), body_(std::move(body)) {}
  // The worker may still be using body_, which is destroyed before the base destructor gets to
  // wait.
  ~LambdaThread() override { TerminateAndWait(); }
  using TThread::Queue;
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::initMainThread();
    // Runs calls left over from an earlier test. The records are cleared afterwards because such a
    // call may itself report an error.
    ui::pumpOnce();
    msgbox::clearRecorded();
  }
};

TEST_F(ThreadTest, SynchronizeRunsOnUiThreadAndWaits) {
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn, workerId;
  std::atomic<bool> afterSync{false};
  // The plain variables here are read only after WaitFor has joined the worker, so they need no
  // atomics.
  bool ranBeforeReturn = false;
  LambdaThread t([&](LambdaThread& self) {
    workerId = std::this_thread::get_id();
    bool ran = false;
    self.Synchronize([&] {
      // The delay exposes a Synchronize that returns too early: ran would still be false when the
      // worker copies it.
      std::this_thread::sleep_for(50ms);
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    ranBeforeReturn = ran;
    afterSync = true;
  });
  t.Start();
  EXPECT_TRUE(ui::pumpUntil([&] { return afterSync.load(); }, 10s));
  t.WaitFor();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_NE(workerId, mainId);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_TRUE(t.Finished());
}

TEST_F(ThreadTest, SynchronizeOnUiThreadRunsDirectly) {
  bool ran = false;
  ui::runSync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, ExceptionInSynchronizeReachesWorker) {
  std::string caught;
  LambdaThread t([&](LambdaThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  t.Start();
  t.WaitFor();  // on the UI thread: keeps serving Synchronize
  EXPECT_EQ(caught, "boom");
  // The worker caught the rethrown exception, so nothing escaped Execute and no report was made.
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(ThreadTest, QueueRunsLaterOnUiThread) {
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  LambdaThread t([&](LambdaThread& self) {
    self.Queue([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
  });
  // Finished is polled with sleeps instead of calling WaitFor, which would pump on this thread and
  // run the queued call too soon.
  t.Start();
  while (!t.Finished()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran, 0);  // nothing runs until the UI thread pumps
  EXPECT_TRUE(ui::pumpUntil([&] { return ran == 1; }, 10s));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ThreadTest, QueuedCallsOfDestroyedThreadNeverRun) {
  std::atomic<int> ran{0};
  {
    LambdaThread t([&](LambdaThread& self) {
      // All five calls are queued before the thread finishes, and nothing pumps until the block's
      // end destroys it.
      for (int i = 0; i < 5; ++i) self.Queue([&] { ++ran; });
    });
    t.Start();
    while (!t.Finished()) std::this_thread::sleep_for(1ms);
  }
  ui::pumpOnce();
  // The condition never holds, so this pumps for the full 50 ms and gives a late call the chance
  // to show up.
  ui::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(ran, 0);
}

TEST_F(ThreadTest, RemoveQueuedKeepsOtherOwners) {
  int a = 0, b = 0;
  // Only the addresses of these two matter: they serve as distinct owner keys.
  int ka = 0, kb = 0;
  ui::post(&ka, [&] { ++a; });
  ui::post(&kb, [&] { ++b; });
  ui::removeQueued(&ka);
  ui::pumpOnce();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST_F(ThreadTest, ExceptionEscapingExecuteIsReported) {
  LambdaThread t([](LambdaThread&) { throw std::runtime_error("worker failed"); });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "worker failed");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_FALSE(boxes[0].caption.empty());
  EXPECT_EQ(boxes[0].caption.find('.'), std::string::npos);  // no extension
}

TEST_F(ThreadTest, NonStandardExceptionIsReportedEmpty) {
  // An int carries no what(), so the report has an empty text but must still appear.
  LambdaThread t([](LambdaThread&) { throw 42; });
  t.Start();
  t.WaitFor();
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "");
}

TEST_F(ThreadTest, WaitForIsIdempotentAndSafeUnstarted) {
  LambdaThread never([](LambdaThread&) {});
  never.WaitFor();
  never.WaitFor();
  // This body ends only on Terminate, so TerminateAndWait has to set the flag before it waits; the
  // WaitFor after it finds nothing left to join.
  LambdaThread t([](LambdaThread& self) {
    while (!self.Terminated()) std::this_thread::sleep_for(1ms);
  });
  t.Start();
  t.TerminateAndWait();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST_F(ThreadTest, DestroyWhileWorkerSynchronizes) {
  std::atomic<int> syncs{0};
  {
    // The worker is nearly always inside Synchronize, so destruction is likely to begin while it
    // waits for the UI thread.
    LambdaThread t([&](LambdaThread& self) {
      while (!self.Terminated()) self.Synchronize([&] { ++syncs; });
    });
    t.Start();
    // Ensures that several round trips have completed before the block ends and the destructor
    // runs.
    ui::pumpUntil([&] { return syncs > 3; }, 10s);
  }  // the destructor pumps while it waits: no deadlock
  EXPECT_GT(syncs, 3);
}

TEST_F(ThreadTest, ManyWorkersSynchronize) {
  std::atomic<int> total{0};
  int onUi = 0;  // only touched on the UI thread
  std::vector<std::unique_ptr<LambdaThread>> ts;
  for (int i = 0; i < 4; ++i) {
    ts.push_back(std::make_unique<LambdaThread>([&](LambdaThread& self) {
      // Four workers with 100 calls each must give exactly 400. A lost or repeated call would
      // change the sum, and so could increments running on more than one thread.
      for (int k = 0; k < 100; ++k) self.Synchronize([&] { ++onUi; });
      ++total;
    }));
    ts.back()->Start();
  }
  EXPECT_TRUE(ui::pumpUntil([&] { return total == 4; }, 30s));
  // Destroying the threads joins them all before the count is checked.
  ts.clear();
  EXPECT_EQ(onUi, 400);
}

TEST_F(ThreadTest, TerminateCallsHandler) {
  int called = 0;
  app::setTerminateHandler([&] { ++called; });
  app::terminate();
  EXPECT_TRUE(app::terminateRequested());
  EXPECT_EQ(called, 1);
  // Called from another thread, the request is expected to have reached the handler once the UI
  // thread has pumped.
  std::thread([] { app::terminate(); }).join();
  ui::pumpOnce();
  EXPECT_EQ(called, 2);
  // The handler captures the local counter by reference, so it must be removed before the test
  // returns.
  app::setTerminateHandler(nullptr);
}

TEST(MsgBoxTest, RecordsAndCallsListener) {
  msgbox::clearRecorded();
  std::vector<std::string> heard;
  msgbox::setListener([&](const MessageRecord& r) { heard.push_back(r.caption + "|" + r.text); });
  showMessage("Hello \xC3\xA9", "Cap", MbIcon::Warning);
  // Removed for the same reason: the listener refers to heard, which ends with this test.
  msgbox::setListener(nullptr);
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Hello \xC3\xA9");
  EXPECT_EQ(boxes[0].caption, "Cap");
  EXPECT_EQ(boxes[0].icon, MbIcon::Warning);
  EXPECT_EQ(heard, std::vector<std::string>{"Cap|Hello \xC3\xA9"});
  msgbox::clearRecorded();
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(ErrorsDeathTest, InternalCheckFailedExits) {
  // The statement runs in a child process, so the exit with code 3 does not end the test program.
  EXPECT_EXIT(ORV_CHECK(1 + 1 == 3, "unit.pas"), ::testing::ExitedWithCode(3), "");
}

}  // namespace
