// What orv-publish shows: the redrawn terminal line with its rate and time left, computed on a
// clock the test moves, and the plain per-file lines for logs.
#include "tools/publisher/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using publisher::FileOutcome;
using publisher::Progress;

constexpr int64_t MB = 1000000;

// The last state drawn on a terminal: the text after the last carriage return, without the
// blanks that cover a longer earlier line.
std::string lastDrawn(const std::string& out) {
  std::string line = out.substr(out.rfind('\r') + 1);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

TEST(Progress, TerminalLineShowsFilesBytesRateAndTimeLeft) {
  double now = 100;
  std::ostringstream out;
  Progress p(out, true, [&] { return now; });
  p.begin(4, 100 * MB);
  EXPECT_EQ(lastDrawn(out.str()), "0/4 files, 0 B of 100.0 MB");

  now = 110;
  p.advance(20 * MB);
  p.fileDone("a.dat", FileOutcome::New, 5 * MB);
  // 25 MB in 10 s: 2.5 MB/s, 75 MB to go. The file finished within the redraw interval.
  EXPECT_EQ(lastDrawn(out.str()), "0/4 files, 20.0 MB of 100.0 MB, 2.0 MB/s, 40 s left");
  now = 110.3;
  p.tick();
  EXPECT_EQ(lastDrawn(out.str()), "1/4 files, 25.0 MB of 100.0 MB, 2.4 MB/s, 31 s left");

  // Shorter lines cover the longer line before them; stop leaves a blank line to write on.
  const size_t widest = out.str().size() - out.str().rfind('\r') - 1;
  p.stop();
  const std::string all = out.str();
  EXPECT_EQ(all.find('\n'), std::string::npos) << all;
  EXPECT_EQ(all.substr(all.size() - widest - 2), "\r" + std::string(widest, ' ') + "\r");
}

TEST(Progress, WithoutATerminalEachFileIsOnePlainLine) {
  double now = 0;
  std::ostringstream out;
  Progress p(out, false, [&] { return now; });
  p.begin(3, 3 * MB);
  p.advance(MB);
  p.tick();
  EXPECT_EQ(out.str(), "");
  p.fileDone("Data\\Maps\\a.dat", FileOutcome::New, 0);
  p.fileDone("readme.txt", FileOutcome::Unchanged, MB);
  p.fileDone("bin\\game.exe", FileOutcome::Changed, MB);
  p.stop();
  EXPECT_EQ(out.str(),
            "1/3 files, 1.0 MB of 3.0 MB: new Data\\Maps\\a.dat\n"
            "2/3 files, 2.0 MB of 3.0 MB: unchanged readme.txt\n"
            "3/3 files, 3.0 MB of 3.0 MB: changed bin\\game.exe\n");
}

}  // namespace
