// What the window does around a run: an address no run can use, and a run's end.
#include "window/RunPolicy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "framework/application.h"
#include "framework/logfile.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"

namespace {

// EXPECT_EXIT matches its pattern against the child's stderr, so each box is printed there as
// [caption|text|icon]; an error box ends in "|1]".
void printBoxes() {
  msgbox::setListener([](const MessageRecord& r) {
    std::cerr << "[" << r.caption << "|" << r.text << "|" << static_cast<int>(r.icon) << "]"
              << std::endl;
  });
}

TEST(RunPolicy, BaseAddressMustEndWithSlash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty address has no last character to look at, yet must be refused with the same box and
  // exit code.
  for (const std::string& address : std::vector<std::string>{"http://127.0.0.1/files", ""}) {
    EXPECT_EXIT(
        {
          printBoxes();
          requireUsableBaseAddress(address);
        },
        testing::ExitedWithCode(1),
        "\\[Error\\|Address is not ending with \"/\"! \\(Did you use Quillory\\?\\)\\|1\\]");
  }
  // The halting calls above ran in child processes; this one runs in the test itself, so boxes
  // recorded earlier are dropped before checking that a good address adds none.
  msgbox::clearRecorded();
  requireUsableBaseAddress("http://127.0.0.1/files/");
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(RunPolicy, FetchFailureShowsItsReportThenEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A record is filled as text, caption, icon, while printBoxes puts the caption first: the second
  // one comes out as [Unable to download...|Data\a.pak|1].
  const RunEnd failed{RunOutcome::FetchFailed,
                      {{"damaged", "BZ_Error: -4", MbIcon::None},
                       {"Data\\a.pak", "Unable to download...", MbIcon::Error}},
                      ""};
  // Should concludeRun return, the child leaves with 7 and the expected 0 is missed. The pattern
  // may match anywhere in the output, so the first box doesn't disturb it.
  EXPECT_EXIT(
      {
        printBoxes();
        concludeRun(failed);
        std::cerr << "the launcher went on\n";
        std::exit(7);
      },
      testing::ExitedWithCode(0), "\\[Unable to download...\\|Data\\\\a.pak\\|1\\]");
}

// Runs without a child process, since none of these outcomes may halt: a halt here would end the
// test program itself.
TEST(RunPolicy, OtherEndsShowTheirBoxesAndGoOn) {
  ui::initMainThread();
  msgbox::clearRecorded();
  concludeRun(
      {RunOutcome::ListNotFetched, {{"files.xml", "Unable to download...", MbIcon::Error}}, ""});
  concludeRun({RunOutcome::UpToDate, {}, ""});
  concludeRun({RunOutcome::Failed, {}, "Invalid hash: nothex"});
  const auto boxes = msgbox::recorded();
  // Three ends give two boxes: one from the report of the first, none for UpToDate, one made from
  // the error text of Failed.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(boxes[1].text, "Invalid hash: nothex");  // the standard exception report
  EXPECT_EQ(boxes[1].icon, MbIcon::Error);
  // Must be checked before the self-update below, which sets the request.
  EXPECT_FALSE(app::terminateRequested());
  concludeRun({RunOutcome::SelfUpdateStarted, {}, ""});
  EXPECT_TRUE(app::terminateRequested());
}

TEST(RunPolicy, WhatEndsTheProcessAtOnceLeavesItsLinesInTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(RunLog)> halt;
    int exitCode;
    const char* line;  // what the log must hold afterwards
  };
  const std::vector<Case> cases{
      {"unusable_address",
       [](RunLog log) { requireUsableBaseAddress("http://x/files", nullptr, log); }, 1,
       "box (error): Error: Address is not ending with"},
      {"failed_fetch",
       [](RunLog log) {
         // With an empty report concludeRun only flushes, so the case writes the line itself; the
         // address case finds the one written for its box.
         log.note("ends: fetch failed");
         concludeRun({RunOutcome::FetchFailed, {}, ""}, nullptr, log);
       },
       0, "ends: fetch failed"},
  };
  // A path of its own per case, the same in the test and its re-started child; read only once
  // every child has ended (a child runs the test up to its own case).
  auto pathOf = [](const Case& c) {
    return (std::filesystem::temp_directory_path() / (std::string("orv_halt_") + c.name + ".log"))
        .string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The child deletes its file first, so a log left by an earlier test run can't pass for this
    // one's.
    EXPECT_EXIT(
        {
          (void)fsx::removeFile(pathOf(c));
          c.halt(RunLog(std::make_shared<LogFile>(pathOf(c), 1 << 20), "ui"));
          std::exit(7);
        },
        testing::ExitedWithCode(c.exitCode), "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    EXPECT_TRUE(fsx::readWholeFile(pathOf(c), bytes));
    // The expected line is searched for as a part of the log, whatever else stands around it; a
    // miss prints the whole log.
    EXPECT_NE(bytes.find(c.line), std::string::npos) << bytes;
    (void)fsx::removeFile(pathOf(c));
  }
}

}  // namespace
