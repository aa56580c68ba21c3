#include "Units/CheckFiles.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifdef _WIN32
#include <windows.h>

#include "framework/win32_util.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "tests/support/engine_support.h"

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
  for (const File& f : list) {
    got.push_back(f.path);
    sum += f.size;
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(totalBytes, sum);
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
  CheckFiles(&thr, list, CheckMode::Full, kStored);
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
  CheckFiles(&thr, list, CheckMode::Quick, kStored);
  expectOutcome(rows, list, thr.totalBytes);
}

#ifndef _WIN32
// Lets a reader that is stuck opening a pipe nobody writes to go on after a while (it then reads
// an empty file), so a check that waits there fails the test instead of hanging it.
class PipeWatchdog {
 public:
  explicit PipeWatchdog(const std::string& path)
      : thread_([this, path] {
          std::unique_lock<std::mutex> lock(m_);
          if (done_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
          const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // fails with no reader
          if (fd >= 0) {
            released = true;
            ::close(fd);
          }
        }) {}
  ~PipeWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  std::atomic<bool> released{false};

 private:
  std::mutex m_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};
#endif

// Something at an entry's path that is not a readable file. Whenever the check reads the entry,
// it shows the path with the system's error code and the entry is fetched; a quick check that
// trusts the entry's stamp does not look at it. What lies there is left as it is, and the other
// entries are checked as usual.
TEST_F(CheckFilesTest, LocalFileThatCannotBeReadIsFetched) {
  struct Obstacle {
    const char* what;
    std::function<void(const std::string& path)> make;
    bool refusesToOpen;  // false: it opens and reads as an empty file
  };
#ifdef _WIN32
  std::vector<HANDLE> held;
#endif
  const Obstacle obstacles[] = {
      {"a folder",
       [](const std::string& path) {
         ASSERT_TRUE(fsx::createDirectory(path));
         ASSERT_TRUE(fsx::writeWholeFile(path + "\\inside.txt", "inside"));
       },
       true},
#ifdef _WIN32
      {"a file held without sharing",
       [&held](const std::string& path) {
         ASSERT_TRUE(fsx::writeWholeFile(path, "held"));
         HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         held.push_back(h);
       },
       true},
#else
      {"a named pipe nobody writes to",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, false},
#endif
  };
  struct Mode {
    const char* what;
    CheckMode checkMode;
    bool critical;
    double stamp;
    bool looks;  // whether the check opens the file
  };
  const Mode modes[] = {
      {"full check", CheckMode::Full, false, 1, true},
      {"quick check, critical", CheckMode::Quick, true, 1, true},
      {"quick check, stamp not newer", CheckMode::Quick, false, 1, false},
  };
  int n = 0;
  for (const Obstacle& o : obstacles) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(o.what) + ", " + m.what);
      const std::string path = "obstacle" + std::to_string(n++) + ".pak";
      std::vector<Row> rows = {
          {"missing.txt", Local::Missing, false, false, 1, true},
          {"same.txt", Local::Same, false, false, 1, false},
          {"different.txt", Local::Different, false, false, 1, m.checkMode == CheckMode::Full},
      };
      std::vector<File> list = makeList(rows);
      o.make(path);
      list.emplace_back(m.critical, false, path, md5Hex("content"), 7, bitsOf(m.stamp));
      rows.push_back({path.c_str(), Local::Different, false, m.critical, m.stamp, m.looks});
      msgbox::clearRecorded();
#ifndef _WIN32
      PipeWatchdog watchdog(path);
#endif
      CheckFiles(&thr, list, m.checkMode, kStored);
#ifndef _WIN32
      EXPECT_FALSE(watchdog.released) << "the check waited for someone to write to the pipe";
#endif
      expectOutcome(rows, list, thr.totalBytes);
      const auto boxes = msgbox::recorded();
      if (m.looks && o.refusesToOpen) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, path);
        EXPECT_GT(std::stoul(boxes[0].caption), 0u);
        EXPECT_EQ(boxes[0].icon, MbIcon::None);
      } else {
        EXPECT_TRUE(boxes.empty()) << boxes[0].caption << ": " << boxes[0].text;
      }
      EXPECT_TRUE(fsx::fileExists(path));
    }
  }
#ifdef _WIN32
  for (HANDLE h : held) {
    CloseHandle(h);
  }
#endif
  std::string inside;
  EXPECT_TRUE(fsx::readWholeFile("obstacle0.pak\\inside.txt", inside));
  EXPECT_EQ(inside, "inside");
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
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  expectOutcome(rows, list, thr.totalBytes);
}

TEST_F(CheckFilesTest, CriticalEntriesComeFirstByExchange) {
  const std::vector<Row> rows = {
      {"n1", Local::Missing, false, false, 1, true}, {"c1", Local::Missing, false, true, 1, true},
      {"n2", Local::Missing, false, false, 1, true}, {"c2", Local::Missing, false, true, 1, true},
      {"n3", Local::Missing, false, false, 1, true},
  };
  std::vector<File> list = makeList(rows);
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  std::vector<std::string> order;
  for (const File& f : list) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "n2", "n1", "n3"}));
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
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "missing.txt");
  EXPECT_EQ(thr.totalBytes, 3);
  std::string ini;
  ASSERT_TRUE(fsx::readWholeFile("settings.ini", ini));
  EXPECT_EQ(ini, "content of settings.ini!");
}

TEST_F(CheckFilesTest, NothingLeftMeansAnEmptyList) {
  std::vector<File> none;
  CheckFiles(&thr, none, CheckMode::Full, kStored);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(thr.totalBytes, 0);

  std::vector<File> upToDate = makeList({{"same.txt", Local::Same, false, false, 1, false}});
  thr.totalBytes = 77;
  CheckFiles(&thr, upToDate, CheckMode::Full, kStored);
  EXPECT_TRUE(upToDate.empty());
  EXPECT_EQ(thr.totalBytes, 0);
}

TEST_F(CheckFilesTest, WindowShowsTheCheckThenAnEmptyStatus) {
  std::vector<File> list = makeList({{"a", Local::Missing, false, false, 1, true},
                                     {"b", Local::Missing, false, false, 1, true},
                                     {"c", Local::Same, false, false, 1, false}});
  w.statusLabel.SetTag(0);
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  EXPECT_EQ(w.totalBar.Max(), 3);
  EXPECT_EQ(w.statusLabel.Tag(), 1);
  EXPECT_EQ(w.statusLabel.Caption(), "");
  ASSERT_GE(w.statusHistory.size(), 2u);
  EXPECT_EQ(w.statusHistory[w.statusHistory.size() - 2], "Checking files, please wait...");
}

// The workers move the bar in steps on long lists; whatever they skipped or queued, the bar
// ends at the number of entries.
TEST_F(CheckFilesTest, BarEndsAtTheListLength) {
  for (const size_t count : {size_t{0}, size_t{3}, size_t{2500}}) {
    std::vector<File> list;
    for (size_t i = 0; i < count; ++i)
      list.emplace_back(false, false, "missing" + std::to_string(i), std::string(32, '0'), 1, 0);
    w.totalBar.SetPosition(-1);
    CheckFiles(&thr, list, CheckMode::Quick, kStored);
    EXPECT_EQ(w.totalBar.Max(), static_cast<int64_t>(count));
    EXPECT_EQ(w.totalBar.Position(), static_cast<int64_t>(count)) << count << " entries";
  }
}

// A run being stopped hands on a list with nothing to fetch rather than an unchecked one.
TEST_F(CheckFilesTest, StoppedRunFetchesNothing) {
  std::vector<File> list = makeList({{"a", Local::Missing, false, false, 1, true}});
  thr.Terminate();
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(thr.totalBytes, 0);
}

// A file of size bytes that takes no room: its length is set, nothing is written.
bool makeHoles(const std::string& path, int64_t size) {
#ifdef _WIN32
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = size;
  const bool made = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return made;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool made = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return made;
#endif
}

// Close during a full check: the workers stop between two reads of a file, not after digesting
// all of it. The file is 64 GiB of holes, far more than any machine digests in the time allowed.
TEST_F(CheckFilesTest, StopDuringAFullCheckEndsItsWorkersBetweenReads) {
  ASSERT_TRUE(makeHoles("huge.pak", int64_t{64} << 30));
  std::vector<File> list = makeList({{"a.txt", Local::Same, false, false, 1, false}});
  list.emplace_back(false, false, "huge.pak", md5Hex("other"), 7, bitsOf(1));
  std::thread closer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    thr.Terminate();
  });
  const auto started = std::chrono::steady_clock::now();
  CheckFiles(&thr, list, CheckMode::Full, kStored);
  const auto took = std::chrono::steady_clock::now() - started;
  closer.join();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(thr.totalBytes, 0);
  EXPECT_LT(took, std::chrono::seconds(20));
  RecordProperty(
      "stopped_after_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
