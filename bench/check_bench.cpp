// Full check throughput: CheckFiles over about 2 GB in 2,000 files (warm page cache) against
// md5sum of the same files on every core (xargs -P). Also the quick start over 100,000 up-to-date
// entries against a plain stat walk of the same files.
//
//   check_bench [full|quick|all] [scratch folder]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Units/DownloaderThread.h"
#include "bench/timing.h"
#include "tests/engine_fixture.h"
#include "tests/support/engine_support.h"

namespace fs = std::filesystem;

namespace {

// Fills a buffer with cheap pseudo-random bytes (incompressible enough, fast to make).
void fill(std::string& buf, uint64_t seed) {
  // The + 1 keeps seed 0 from giving a zero state, which the shifts and xors below could never
  // leave.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  // Only whole 8-byte words are filled; a remainder of up to 7 bytes would keep its old contents.
  // The 1 MiB buffer has none.
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&buf[i], &x, 8);
  }
}

// CheckFiles on the benchmark's (UI) thread, as the run calls it.
double timeCheck(std::vector<File> list, CheckMode mode, double stamp, size_t& left) {
  // The window and the thread object are built before the clock starts, so their setup is not part
  // of the result. The list is this function's own copy: CheckFiles shortens it, and what remains
  // is reported through left.
  testsupport::RunWindow w;
  TDownloaderThread thr(true, w.settings("http://127.0.0.1:9/"), &w.taskbarPtr, &w.storedTimestamp);
  const auto t0 = Clock::now();
  CheckFiles(&thr, list, mode, stamp);
  const auto t1 = Clock::now();
  left = list.size();
  return seconds(t0, t1);
}

// Writes the files with their true hashes, then times CheckFiles and md5sum in turn for three
// rounds and keeps the best of each. Taking turns exposes both to the same disturbances on the
// machine.
void fullCheck(const std::string& root) {
  const int files = 2000;
  const size_t size = 1 << 20;  // 2,000 x 1 MiB = about 2.1 GB
  const std::string dir = root + "/full";
  fs::create_directories(dir);
  std::vector<File> list;
  std::string buf(size, '\0');
  std::printf("full check: writing %d files of %zu bytes...\n", files, size);
  for (int i = 0; i < files; ++i) {
    fill(buf, static_cast<uint64_t>(i));
    const std::string rel = "d" + std::to_string(i % 20) + "\\f" + std::to_string(i) + ".bin";
    const std::string path = enginetest::joinNative(dir, rel);
    fs::create_directories(fs::path(path).parent_path());
    enginetest::writeBytes(path, buf);
    // The size given is 1000 although the file has 1,048,576 bytes. The run still expects nothing
    // left, which holds only if the full check does not compare the two.
    list.emplace_back(false, false, rel, enginetest::md5Hex(buf), 1000, 0);
  }
  // This may return 0 when the number is unknown; xargs then runs as many processes as it can.
  // With 25 files to a process, 2,000 files make 80 runs of md5sum.
  const unsigned cores = std::thread::hardware_concurrency();
  const std::string md5cmd = "cd '" + dir + "' && find . -type f -print0 | xargs -0 -P " +
                             std::to_string(cores) + " -n 25 md5sum > /dev/null";
  timeShell(md5cmd);  // warms the page cache
  testsupport::CurrentFolder here(dir);
  double bestCheck = 1e9, bestMd5 = 1e9;
  for (int round = 0; round < 3; ++round) {
    size_t left = 0;
    // The list is passed by copy, so every round starts from all 2,000 entries, and the copying is
    // done before the clock starts.
    bestCheck = std::min(bestCheck, timeCheck(list, CheckMode::Full, 0, left));
    if (left != 0) std::printf("  unexpected: %zu entries left to fetch\n", left);
    bestMd5 = std::min(bestMd5, timeShell(md5cmd));
  }
  // Decimal units: 2,000 x 1,048,576 bytes is 2.10 GB, and a run of 0.5 s would print as about
  // 4,194 MB/s.
  const double gb = files * static_cast<double>(size) / 1e9;
  std::printf("full check of %.2f GB in %d files, %u cores, best of 3 (warm cache)\n", gb, files,
              cores);
  std::printf("  CheckFiles        %.3f s  %.0f MB/s\n", bestCheck, gb * 1000 / bestCheck);
  std::printf("  md5sum -P %-3u     %.3f s  %.0f MB/s\n", cores, bestMd5, gb * 1000 / bestMd5);
  std::printf("  throughput ratio  %.3f (CheckFiles / md5sum; goal >= 0.95)\n",
              bestMd5 / bestCheck);
  fs::remove_all(dir);
}

// Builds 100,000 one-byte files whose stamps are all current, then compares a quick check with one
// stat call per file over five rounds. Times keep their lowest value, memory its highest.
void quickStart(const std::string& root) {
  const int files = 100000;
  const std::string dir = root + "/quick";
  std::printf("quick start: writing %d files...\n", files);
  std::vector<File> list;
  std::vector<std::string> native;
  for (int i = 0; i < files; ++i) {
    const std::string rel = "Data\\d" + std::to_string(i % 100) + "\\e" + std::to_string(i % 7) +
                            "\\file" + std::to_string(i) + ".dat";
    const std::string path = enginetest::joinNative(dir, rel);
    // i % 100 and i % 7 repeat together only after 700 steps, so the first 700 files already name
    // every folder and later ones need no create call.
    if (i < 700) fs::create_directories(fs::path(path).parent_path());
    enginetest::writeBytes(path, "x");
    native.push_back(path);
    // Stamps at or below the stored one: every entry is current.
    uint64_t bits;
    // Stamps run from 1.0 to 50.0, well below the 1000.0 passed to the check.
    const double stamp = 1.0 + (i % 50);
    std::memcpy(&bits, &stamp, 8);
    // The hash text must have 32 hex digits, or the File constructor throws.
    list.emplace_back(false, false, rel, std::string(32, '0'), 100, bits);
  }
  testsupport::CurrentFolder here(dir);
  double bestCheck = 1e9, bestStat = 1e9, cpuCheck = 1e9, cpuStat = 1e9;
  int64_t checkPeak = 0;
  for (int round = 0; round < 5; ++round) {
    size_t left = 0;
    std::vector<File> copy = list;  // made before the memory is measured: the run owns its list
    // Order matters here: the peak is reset after the list copy and before the check, or VmHWM
    // would still report an earlier, higher peak.
    const int64_t before = residentMemory("VmRSS");
    resetPeakMemory();
    double c0 = cpuSeconds();
    bestCheck = std::min(bestCheck, timeCheck(std::move(copy), CheckMode::Quick, 1000.0, left));
    // Processor time also covers the setup and teardown inside timeCheck, which the wall time
    // leaves out.
    cpuCheck = std::min(cpuCheck, cpuSeconds() - c0);
    checkPeak = std::max(checkPeak, residentMemory("VmHWM") - before);
    if (left != 0) std::printf("  unexpected: %zu entries left to fetch\n", left);
    c0 = cpuSeconds();
    const auto t0 = Clock::now();
    size_t found = 0;
    struct stat st;
    // Adds 1 for each file found, and the total is checked afterwards so that a walk over missing
    // files does not pass for a fast one.
    for (const std::string& p : native) found += ::stat(p.c_str(), &st) == 0;
    bestStat = std::min(bestStat, seconds(t0, Clock::now()));
    cpuStat = std::min(cpuStat, cpuSeconds() - c0);
    if (found != native.size()) std::printf("  stat walk missed files\n");
  }
  std::printf("quick check of %d up-to-date entries, best of 5 (warm cache)\n", files);
  std::printf("  CheckFiles (quick) %.3f s  (processor time %.3f s, all threads)\n", bestCheck,
              cpuCheck);
  std::printf("  stat walk          %.3f s  (processor time %.3f s, one thread)\n", bestStat,
              cpuStat);
  // Lower is better here, unlike the throughput ratio of the full check: 0.30 s against 0.15 s
  // gives 2.00, just within the goal.
  std::printf("  time ratio         %.2f (CheckFiles / stat walk; goal <= 2)\n",
              bestCheck / bestStat);
  std::printf("  processor ratio    %.2f\n", cpuCheck / cpuStat);
  std::printf("  peak memory        %.1f MB above the process before the check\n", checkPeak / 1e6);
  fs::remove_all(dir);
}

}  // namespace

// A first argument other than full, quick or all runs neither benchmark, but the scratch folder is
// still created and removed.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const std::string root =
      argc > 2 ? argv[2] : (fs::temp_directory_path() / "orv-check-bench").string();
  fs::create_directories(root);
  if (what == "full" || what == "all") fullCheck(root);
  if (what == "quick" || what == "all") quickStart(root);
  // Removes the whole folder, including one named on the command line and anything that was in it
  // before, so pass a folder that holds nothing else.
  fs::remove_all(root);
  return 0;
}
