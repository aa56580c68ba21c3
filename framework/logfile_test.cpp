/*
 * Runs the log on real files in a temporary folder made for each test, then reads them back as
 * lines. The log's own thread does the writing, so a test looks at the files only after flush has
 * returned or the log's destructor has joined that thread. utcStamp is checked apart from any
 * file, on fixed times.
 */
#include "framework/logfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/osfile.h"
#include "framework/process.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, the clock's ticks the tests
    // within one program.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = (std::filesystem::temp_directory_path() /
            ("orv_log_" + std::to_string(proc::currentProcessId()) + "_" + std::to_string(stamp)))
               .string();
    ASSERT_TRUE(fsx::createDirectories(dir_));
    path_ = fsx::joinPath(dir_, "Orvandel.log");
  }
  void TearDown() override {
    // With an error code passed in, a folder that cannot be removed does not throw.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir_), ec);
  }
  // The lines of a file, without their CR LF ends (none when it is missing).
  static std::vector<std::string> linesOf(const std::string& path) {
    std::string bytes;
    std::vector<std::string> lines;
    if (!fsx::readWholeFile(path, bytes)) return lines;
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
      // Going on would wrap: npos + 2 is 1, and the loop would search from there without end.
      if (end == std::string::npos) break;
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  std::string dir_, path_;
};

// The time of -1 ms needs a division that rounds down: day -1 and 86399999 ms into it, not day 0
// and -1 ms.
TEST(UtcStamp, CivilDatesAcrossLeapDaysCenturiesAndBeforeTheEpoch) {
  struct Case {
    int64_t unixMs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000"},
      {-1, "1969-12-31 23:59:59.999"},
      {951782400000, "2000-02-29 00:00:00.000"},
      {1709251199999, "2024-02-29 23:59:59.999"},
      {4102444800000, "2100-01-01 00:00:00.000"},
      {1797572096789, "2026-12-18 05:34:56.789"},
  };
  for (const Case& c : cases) EXPECT_EQ(utcStamp(c.unixMs), c.text) << c.unixMs;
}

TEST_F(LogFileTest, EachThreadsLinesArriveInOrderBehindTheirTimeAndThreadName) {
  constexpr int kThreads = 4, kLines = 500;
  {
    // 2000 lines of at most 37 bytes are 74000 bytes, far below this bound of 1048576, so nothing
    // is moved aside and one file holds them all.
    LogFile log(path_, 1 << 20);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i)
          log.write("w" + std::to_string(t), "line " + std::to_string(i));
      });
    // Joined before the flush, which waits only for lines queued before it was called.
    for (std::thread& w : writers) w.join();
    log.flush();
    EXPECT_EQ(linesOf(path_).size(), size_t{kThreads * kLines}) << "all there after flush";
  }
  const std::regex form(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (w\d) line (\d+)$)");
  std::map<std::string, int> next;
  std::string lastStamp;
  for (const std::string& line : linesOf(path_)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    // A thread name not seen yet starts at 0 in the map, so each thread must count 0, 1, 2 and so
    // on without a gap.
    EXPECT_EQ(std::stoi(m[3]), next[m[2]]++) << line;
    // The stamps have a fixed width with the largest unit first, so comparing them as text
    // compares the times.
    EXPECT_GE(m[1].str(), lastStamp) << "times never go back";
    lastStamp = m[1];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["w" + std::to_string(t)], kLines);
}

TEST_F(LogFileTest, ALineBreakInsideATextStaysOneLine) {
  {
    LogFile log(path_, 1 << 20);
    log.write("run", "first\r\nsecond\nthird");
  }
  const std::vector<std::string> lines = linesOf(path_);
  ASSERT_EQ(lines.size(), 1u);
  // CR and LF each become a space, hence the two spaces after "first".
  EXPECT_TRUE(lines[0].ends_with(" run first  second third")) << lines[0];
}

TEST_F(LogFileTest, ALaterLogAppendsToTheFileOfAnEarlierOne) {
  { LogFile(path_, 1 << 20).write("ui", "first start"); }
  { LogFile(path_, 1 << 20).write("ui", "second start"); }
  const std::vector<std::string> lines = linesOf(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("first start"));
  EXPECT_TRUE(lines[1].ends_with("second start"));
}

TEST_F(LogFileTest, PastItsSizeTheFileIsMovedAsideOnceAndBegunAfresh) {
  constexpr int64_t kMax = 2000;
  const std::string text(70, 'x');  // some 100 bytes a line with the time and thread
  constexpr int kLines = 100;
  {
    LogFile log(path_, kMax);
    for (int i = 0; i < kLines; ++i) {
      log.write("run", std::to_string(i) + " " + text);
      log.flush();  // one line a write: the bound is looked at before each
    }
  }
  int64_t size = 0, keptSize = 0;
  ASSERT_TRUE(fsx::fileSize(path_, size));
  ASSERT_TRUE(fsx::fileSize(LogFile::keptPath(path_), keptSize));
  EXPECT_LE(size, kMax);
  EXPECT_LE(keptSize, kMax);
  EXPECT_FALSE(fsx::fileExists(path_ + ".2"));
  // The newest lines are in the file, the ones just before them in the kept one: no gap.
  const std::vector<std::string> kept = linesOf(LogFile::keptPath(path_));
  const std::vector<std::string> now = linesOf(path_);
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(now.empty());
  auto numberOf = [](const std::string& line) {
    // The 5 is the length of " run ", which leaves the line's number in front.
    std::istringstream in(line.substr(line.find(" run ") + 5));
    int n = -1;
    in >> n;
    return n;
  };
  EXPECT_EQ(numberOf(now.back()), kLines - 1);
  EXPECT_EQ(numberOf(now.front()), numberOf(kept.back()) + 1);
}

// The log takes the size of the existing file (5002 bytes) when it is constructed, so the first
// line already finds it over 1000.
TEST_F(LogFileTest, AFileAlreadyPastItsSizeIsMovedAsideBeforeTheFirstLine) {
  ASSERT_TRUE(fsx::writeWholeFile(path_, std::string(5000, 'o') + "\r\n"));
  { LogFile(path_, 1000).write("ui", "start"); }
  EXPECT_EQ(linesOf(path_).size(), 1u);
  EXPECT_EQ(linesOf(LogFile::keptPath(path_)), std::vector<std::string>{std::string(5000, 'o')});
}

// The log makes a missing file but not its folder. Lines that fail to be written still count as
// handled, or flush would wait forever.
TEST_F(LogFileTest, ALogThatCannotBeWrittenLosesItsLinesWithoutStoppingItsWriters) {
  const std::string nowhere = fsx::joinPath(fsx::joinPath(dir_, "missing folder"), "a.log");
  {
    LogFile log(nowhere, 1 << 20);
    log.write("run", "lost");
    log.flush();  // returns all the same
  }
  EXPECT_FALSE(fsx::fileExists(nowhere));
}

}  // namespace
