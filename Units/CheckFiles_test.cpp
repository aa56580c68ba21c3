#include "Units/CheckFiles.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "Units/test_support.h"
#include "framework/osfile.h"

using testsupport::md5Hex;

namespace {

uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

enum class Local { Missing, Same, Different };

struct Row {
  const char* path;
  Local local;
  bool once, critical;
  double stamp;
  bool fetched;
};

// The game folder, a run object that is never started (CheckFiles runs on the test's thread, which
// is the UI thread), and the stored stamp of 100.
class CheckFilesTest : public ::testing::Test {
 protected:
  static constexpr double kStored = 100.0;

  std::vector<File> makeList(const std::vector<Row>& rows) {
    std::vector<File> list;
    int64_t size = 1;
    for (const Row& r : rows) {
      const std::string content = std::string("content of ") + r.path;
      if (r.local != Local::Missing) {
        EXPECT_TRUE(fsx::writeWholeFile(r.path, r.local == Local::Same ? content : content + "!"));
      }
      list.emplace_back(r.critical, r.once, r.path, md5Hex(content), size++, bitsOf(r.stamp));
    }
    return list;
  }

  testsupport::RunWindow w;
  testsupport::TempFolder dir;
  testsupport::CurrentFolder cwd{dir.path()};
  TDownloaderThread thr{true, w.settings("http://127.0.0.1:9/"), &w.taskbarPtr, &w.storedTimestamp};
};

void expectOutcome(const std::vector<Row>& rows, const std::vector<File>& list,
                   int64_t totalBytes) {
  std::vector<std::string> expected, got;
  int64_t sum = 0;
  for (const Row& r : rows)
    if (r.fetched) expected.push_back(r.path);
  ASSERT_FALSE(list.empty());
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    got.push_back(list[i].path);
    sum += list[i].size;
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(totalBytes, sum);
  const File& marker = list.back();
  EXPECT_TRUE(marker.path.empty());
  EXPECT_EQ(marker.size, 0);
  EXPECT_FALSE(marker.critical || marker.once);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(CheckFilesTest, FullCheckOutcomes) {
  const std::vector<Row> rows = {
      {"missing.txt", Local::Missing, false, false, 1, true},
      {"missing-once.txt", Local::Missing, true, false, 1, true},
      {"different-once.txt", Local::Different, true, false, 1, false},
      {"same.txt", Local::Same, false, false, 1000, false},  // the stamp does not matter here
      {"different.txt", Local::Different, false, false, 1, true},
      {"different-critical.txt", Local::Different, false, true, 1, true},
      {"same-critical.txt", Local::Same, false, true, 1, false},
  };
  std::vector<File> list = makeList(rows);
  CheckFiles(&thr, list, 0, kStored);
  expectOutcome(rows, list, thr.totalBytes);
}

// Two listed sizes near 2^63 (a hostile list) add up to the limit, not to a negative total.
TEST(ListedTotal, HeldAtTheLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  auto ofSizes = [](std::initializer_list<int64_t> sizes) {
    std::vector<File> list;
    for (int64_t s : sizes) list.emplace_back(false, false, "f", std::string(32, '0'), s, 0);
    return list;
  };
  EXPECT_EQ(listedTotal(ofSizes({})), 0);
  EXPECT_EQ(listedTotal(ofSizes({5, 7})), 12);
  EXPECT_EQ(listedTotal(ofSizes({kMax - 1, kMax - 1})), kMax);
  EXPECT_EQ(listedTotal(ofSizes({kMax, 1, -5})), kMax - 5);
  EXPECT_EQ(listedTotal(ofSizes({kMin + 1, kMin + 1})), kMin);
}

TEST_F(CheckFilesTest, QuickCheckOutcomes) {
  const std::vector<Row> rows = {
      {"missing.txt", Local::Missing, false, false, 1, true},
      {"different-old.txt", Local::Different, false, false, 99, false},  // trusted by its stamp
      {"different-equal.txt", Local::Different, false, false, kStored, false},
      {"same-newer.txt", Local::Same, false, false, 101, true},  // fetched without a digest
      {"same-nan.txt", Local::Same, false, false, kNaN, true},
      {"different-once-newer.txt", Local::Different, true, false, 500, false},
      {"different-critical-old.txt", Local::Different, false, true, 1, true},  // always digested
      {"same-critical-newer.txt", Local::Same, false, true, 500, false},
  };
  std::vector<File> list = makeList(rows);
  CheckFiles(&thr, list, 1, kStored);
  expectOutcome(rows, list, thr.totalBytes);
}

TEST_F(CheckFilesTest, ManyFilesAcrossAllWorkers) {
  std::vector<Row> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bin";
    names.push_back(name);
  }
  for (int i = 0; i < 300; ++i) {
    const Local local = i % 3 == 0 ? Local::Different : i % 3 == 1 ? Local::Same : Local::Missing;
    rows.push_back({names[i].c_str(), local, false, i % 7 == 0, 1, local != Local::Same});
  }
  std::vector<File> list = makeList(rows);
  CheckFiles(&thr, list, 0, kStored);
  expectOutcome(rows, list, thr.totalBytes);
}

TEST_F(CheckFilesTest, CriticalEntriesComeFirstByExchange) {
  const std::vector<Row> rows = {
      {"n1", Local::Missing, false, false, 1, true}, {"c1", Local::Missing, false, true, 1, true},
      {"n2", Local::Missing, false, false, 1, true}, {"c2", Local::Missing, false, true, 1, true},
      {"n3", Local::Missing, false, false, 1, true},
  };
  std::vector<File> list = makeList(rows);
  CheckFiles(&thr, list, 0, kStored);
  std::vector<std::string> order;
  for (const File& f : list) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "n2", "n1", "n3", ""}));
  EXPECT_EQ(thr.totalBytes, 1 + 2 + 3 + 4 + 5);
}

// A listed entry of size 0 has nothing to fetch. It must not end the examination early: the
// entries after it would all be downloaded over the player's files, once entries included.
TEST_F(CheckFilesTest, SizeZeroEntryDoesNotStopTheCheck) {
  const std::vector<Row> rows = {
      {"settings.ini", Local::Different, true, false, 1, false},
      {"same.txt", Local::Same, false, false, 1, false},
      {"missing.txt", Local::Missing, false, false, 1, true},
  };
  std::vector<File> list = makeList(rows);
  File empty(false, false, "listed-without-size.txt", std::string(32, '0'), 0, 0);
  list.insert(list.begin(), empty);
  CheckFiles(&thr, list, 0, kStored);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "missing.txt");
  EXPECT_EQ(thr.totalBytes, 3);
  std::string ini;
  ASSERT_TRUE(fsx::readWholeFile("settings.ini", ini));
  EXPECT_EQ(ini, "content of settings.ini!");
}

TEST_F(CheckFilesTest, NothingLeftMeansNoEndMarker) {
  std::vector<File> none;
  CheckFiles(&thr, none, 0, kStored);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(thr.totalBytes, 0);

  std::vector<File> upToDate = makeList({{"same.txt", Local::Same, false, false, 1, false}});
  thr.totalBytes = 77;
  CheckFiles(&thr, upToDate, 0, kStored);
  EXPECT_TRUE(upToDate.empty());
  EXPECT_EQ(thr.totalBytes, 0);
}

TEST_F(CheckFilesTest, WindowShowsTheCheckThenAnEmptyStatus) {
  std::vector<File> list = makeList({{"a", Local::Missing, false, false, 1, true},
                                     {"b", Local::Missing, false, false, 1, true},
                                     {"c", Local::Same, false, false, 1, false}});
  w.statusLabel.SetTag(0);
  CheckFiles(&thr, list, 0, kStored);
  EXPECT_EQ(w.totalBar.Max(), 3);
  EXPECT_EQ(w.statusLabel.Tag(), 1);
  EXPECT_EQ(w.statusLabel.Caption(), "");
  ASSERT_GE(w.statusHistory.size(), 2u);
  EXPECT_EQ(w.statusHistory[w.statusHistory.size() - 2], "Checking files, please wait...");
}

// A run being stopped hands on a list with nothing to fetch rather than an unchecked one.
TEST_F(CheckFilesTest, StoppedRunFetchesNothing) {
  std::vector<File> list = makeList({{"a", Local::Missing, false, false, 1, true}});
  thr.Terminate();
  CheckFiles(&thr, list, 0, kStored);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(thr.totalBytes, 0);
}

}  // namespace
