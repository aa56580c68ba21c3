// What the window does around a run: an address no run can use, and a run's end.
#include "window/RunPolicy.h"

#include <gtest/gtest.h>

#include <iostream>

#include "framework/application.h"
#include "framework/msgbox.h"
#include "framework/ui_dispatch.h"

namespace {

void printBoxes() {
  msgbox::setListener([](const MessageRecord& r) {
    std::cerr << "[" << r.caption << "|" << r.text << "|" << static_cast<int>(r.icon) << "]"
              << std::endl;
  });
}

TEST(RunPolicy, BaseAddressMustEndWithSlash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string& address : std::vector<std::string>{"http://127.0.0.1/files", ""}) {
    EXPECT_EXIT(
        {
          printBoxes();
          requireUsableBaseAddress(address);
        },
        testing::ExitedWithCode(1),
        "\\[Error\\|Address is not ending with \"/\"! \\(Did you use Quillory\\?\\)\\|1\\]");
  }
  msgbox::clearRecorded();
  requireUsableBaseAddress("http://127.0.0.1/files/");
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(RunPolicy, FetchFailureShowsItsReportThenEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RunEnd failed{RunOutcome::FetchFailed,
                      {{"damaged", "BZ_Error: -4", MbIcon::None},
                       {"Data\\a.pak", "Unable to download...", MbIcon::Error}},
                      ""};
  EXPECT_EXIT(
      {
        printBoxes();
        concludeRun(failed);
        std::cerr << "the launcher went on\n";
        std::exit(7);
      },
      testing::ExitedWithCode(0), "\\[Unable to download...\\|Data\\\\a.pak\\|1\\]");
}

TEST(RunPolicy, OtherEndsShowTheirBoxesAndGoOn) {
  ui::initMainThread();
  msgbox::clearRecorded();
  concludeRun(
      {RunOutcome::ListNotFetched, {{"files.xml", "Unable to download...", MbIcon::Error}}, ""});
  concludeRun({RunOutcome::UpToDate, {}, ""});
  concludeRun({RunOutcome::Failed, {}, "Invalid hash: nothex"});
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(boxes[1].text, "Invalid hash: nothex");  // the standard exception report
  EXPECT_EQ(boxes[1].icon, MbIcon::Error);
  EXPECT_FALSE(app::terminateRequested());
  concludeRun({RunOutcome::SelfUpdateStarted, {}, ""});
  EXPECT_TRUE(app::terminateRequested());
}

}  // namespace
