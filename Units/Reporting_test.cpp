// Pending values, status ids and the taskbar as the window sees them.
#include <gtest/gtest.h>

#include <thread>

#include "Units/DownloaderThread.h"
#include "Units/StatusTexts.h"
#include "framework/ui_dispatch.h"
#include "tests/support/engine_support.h"

namespace {

using testsupport::RecordingTaskbar;
using testsupport::RunWindow;

// A run object that is never started: the calls run directly on the test's (UI) thread.
struct Reporter {
  // Declared before thr because thr is built from pointers into it; members are destroyed in
  // reverse, so the window also outlives the run object.
  RunWindow w;
  TDownloaderThread thr{true, w.settings("http://127.0.0.1/"), &w.taskbarPtr, &w.storedTimestamp};
};

TEST(ShowFields, NothingPendingChangesNothing) {
  Reporter r;
  // These values are set on the controls directly, so a stray write by showFields would replace
  // them and show up below.
  r.w.fileBar.SetPosition(5);
  r.w.downloadLabel.SetCaption("kept");
  r.thr.showFields();
  EXPECT_EQ(r.w.fileBar.Position(), 5);
  EXPECT_EQ(r.w.fileBar.Max(), 100);
  EXPECT_EQ(r.w.downloadLabel.Caption(), "kept");
  EXPECT_TRUE(r.w.taskbar.calls().empty());
}

TEST(ShowFields, AppliesEachPendingValueOnce) {
  Reporter r;
  r.thr.pendingFields.setFilePosition(3)
      .setFileMax(9)
      .setStatusText("s")
      .setDownloadText("d")
      .setSpeedText("first");
  r.thr.pendingFields.setSpeedText("second");  // the later value wins
  r.thr.showFields();
  EXPECT_EQ(r.w.fileBar.Position(), 3);
  EXPECT_EQ(r.w.fileBar.Max(), 9);
  EXPECT_EQ(r.w.statusLabel.Caption(), "s");
  EXPECT_EQ(r.w.downloadLabel.Caption(), "d");
  EXPECT_EQ(r.w.speedLabel.Caption(), "second");
  EXPECT_EQ(r.w.totalBar.Position(), 0);
  EXPECT_EQ(r.w.totalBar.Max(), 100);
  EXPECT_TRUE(r.w.taskbar.calls().empty());  // no total position pending

  // Applied values are no longer pending.
  r.w.speedLabel.SetCaption("window");
  // The controls are changed without the run knowing. Had the first showFields left its values
  // pending, the second would put back "second" and 9.
  r.w.fileBar.SetMax(50);
  r.thr.showFields();
  EXPECT_EQ(r.w.speedLabel.Caption(), "window");
  EXPECT_EQ(r.w.fileBar.Max(), 50);
}

TEST(ShowFields, TaskbarValueUsesTheMaxBeforeThisCall) {
  Reporter r;
  // applyFields reads the bar's Max before the view applies the new one. The first pass therefore
  // reports 5 of 100, and the next one, with the Max now 10, reports 7 of 10.
  r.thr.pendingFields.setTotalPosition(5).setTotalMax(10);
  r.thr.showFields();
  EXPECT_EQ(r.w.totalBar.Position(), 5);
  EXPECT_EQ(r.w.totalBar.Max(), 10);
  r.thr.pendingFields.setTotalPosition(7);
  r.thr.showFields();
  const auto calls = r.w.taskbar.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].isState);
  EXPECT_EQ(calls[0].done, 5u);
  EXPECT_EQ(calls[0].total, 100u);  // the old Max
  EXPECT_EQ(calls[1].done, 7u);
  EXPECT_EQ(calls[1].total, 10u);
}

// The taskbar can be absent in two ways, a pointer to a null pointer or no pointer at all, and
// both are tried because the code has to check each level before it calls.
TEST(ShowFields, WithoutTaskbarTheControlsStillUpdate) {
  RunWindow w;
  w.taskbarPtr = nullptr;
  TDownloaderThread thr(true, w.settings("http://127.0.0.1/"), &w.taskbarPtr, &w.storedTimestamp);
  thr.pendingFields.setTotalPosition(4).setTotalMax(8).setStatusText("x");
  thr.showFields();
  thr.setTaskbarState(TaskbarState::Normal);
  EXPECT_EQ(w.totalBar.Position(), 4);
  EXPECT_EQ(w.totalBar.Max(), 8);
  EXPECT_EQ(w.statusLabel.Caption(), "x");
  // The recording taskbar still exists in the window, so an empty list shows that no call reached
  // it.
  EXPECT_TRUE(w.taskbar.calls().empty());

  TDownloaderThread noPointer(true, w.settings("http://127.0.0.1/"), nullptr, &w.storedTimestamp);
  noPointer.pendingFields.setTotalPosition(6);
  noPointer.showFields();
  EXPECT_EQ(w.totalBar.Position(), 6);
}

TEST(PostStatus, TagAndTextWithOtherPendingValues) {
  Reporter r;
  r.thr.pendingFields.setFileMax(77);
  r.thr.postStatus(stDownloading, "Data\\x.pak");
  // A status with an argument is tagged with the negated id, here -4, while a plain one further
  // down carries the id itself, 8.
  EXPECT_EQ(r.w.statusLabel.Tag(), -4);
  EXPECT_EQ(r.w.statusLabel.Caption(), "Downloading Data\\x.pak");
  // Posting a status applies the other pending values in the same pass, so the Max set beforehand
  // arrives with it.
  EXPECT_EQ(r.w.fileBar.Max(), 77);

  r.thr.postStatus(stDownloadingList);
  EXPECT_EQ(r.w.statusLabel.Tag(), 8);
  EXPECT_EQ(r.w.statusLabel.Caption(), "Downloading updates list");
}

TEST(PostStatus, TextComesFromTheCurrentLanguageList) {
  Reporter r;
  r.w.texts.Clear();
  // The list is replaced after the run object was built, so the text must be looked up at the time
  // of the post. Entries count from 0, and id 7 reads "lang2 text 7".
  for (int i = 0; i < 13; ++i) r.w.texts.Add("lang2 text " + std::to_string(i));
  r.thr.postStatus(stUpToDate);
  EXPECT_EQ(r.w.statusLabel.Caption(), "lang2 text 7");
}

TEST(PostStatus, IdOutsideTheListRaisesTheListError) {
  Reporter r;
  // textOf turns to the English table only for ids past the list but inside that table. The
  // table's own size and -1 miss that range, so the list's index check raises the error.
  EXPECT_THROW(r.thr.postStatus(static_cast<int>(englishStatusTexts().size())), EListError);
  EXPECT_THROW(r.thr.textOf(-1), EListError);
  EXPECT_EQ(r.thr.textOf(12), "Path is case-sensitive - try to correct it.");
}

TEST(ShowButtonsAndLabels, FollowTheRunsState) {
  Reporter r;
  // showButtons passes on the flag as it stands when called, so the flag has to be set first.
  r.thr.buttonsEnabled = false;
  r.thr.showButtons();
  EXPECT_FALSE(r.w.startButton.Enabled());
  EXPECT_FALSE(r.w.checkButton.Enabled());
  r.thr.buttonsEnabled = true;
  r.thr.showButtons();
  EXPECT_TRUE(r.w.startButton.Enabled());
  EXPECT_TRUE(r.w.checkButton.Enabled());

  r.thr.showLabels(false);
  EXPECT_FALSE(r.w.downloadLabel.Visible());
  EXPECT_FALSE(r.w.speedLabel.Visible());
  r.thr.showLabels(true);
  EXPECT_TRUE(r.w.downloadLabel.Visible());
  EXPECT_TRUE(r.w.speedLabel.Visible());
}

// From a worker the calls wait for the UI thread, and the controls change only there.
TEST(PostStatus, FromAWorkerRunsOnTheUiThread) {
  Reporter r;
  std::thread::id changedOn;
  // Records which thread changed the label, to be compared with the test's own thread at the end.
  r.w.statusLabel.onInvalidate = [&](TControl&) { changedOn = std::this_thread::get_id(); };
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      r.thr.pendingFields.setTotalPosition(2);
      r.thr.postStatus(stChecking);
      // This id is in neither table, so textOf throws before the caption is set, and the text of
      // stChecking stays on the label.
      r.thr.postStatus(99);
    } catch (...) {
      // An exception leaving a std::thread's function would end the program, so it is stored and
      // examined after the join.
      error = std::current_exception();
    }
    done = true;
  });
  // Synchronize blocks the worker until this thread runs the call, so the test has to pump before
  // it joins; joining first would leave both waiting.
  ASSERT_TRUE(ui::pumpUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  worker.join();
  EXPECT_EQ(changedOn, std::this_thread::get_id());
  EXPECT_EQ(r.w.statusLabel.Caption(), "Checking files, please wait...");
  // The total position was pending when the first status was posted and was applied along with it.
  EXPECT_EQ(r.w.totalBar.Position(), 2);
  ASSERT_TRUE(error);  // the list error reaches the worker
  EXPECT_THROW(std::rethrow_exception(error), EListError);
}

}  // namespace
