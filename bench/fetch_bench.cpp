// Bulk fetch of 20,000 small files (1 to 8 KB) through download.php under PHP's built-in server:
// the number of requests and the time of a whole run into an empty folder, against fetching the
// same ".bz2" copies one GET each with curl (over one kept-alive connection where the server
// keeps connections: PHP's built-in server closes each one, so a keep-alive static server serves
// that baseline too). Then a quick start over 100,000 up-to-date entries against a stat walk.
//
//   fetch_bench [small|quick|all|log]   (log: the small files with and without the launcher's log)
#include <bzlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "bench/timing.h"
#include "tests/engine_fixture.h"
#include "tests/support/engine_support.h"

namespace fs = std::filesystem;

namespace {

// A whole run; its time and final status line.
double timeRun(testsupport::RunWindow& w, const std::string& base, const std::string& game,
               std::string& status) {
  const auto t0 = Clock::now();
  const enginetest::RunResult r = enginetest::runUpdate(w, base, game);
  const auto t1 = Clock::now();
  status = r.status;
  if (!r.boxes.empty())
    std::printf("  box: %s | %s\n", r.boxes[0].caption.c_str(), r.boxes[0].text.c_str());
  return seconds(t0, t1);
}

// curl fetching every ".bz2" copy one GET each, in one process (one connection when kept alive).
double timeCurl(const std::string& base, const std::vector<enginetest::Entry>& entries,
                const std::string& scratch) {
  const std::string out = scratch + "/curl-out";
  fs::create_directories(out);
  std::string cfg;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string path = entries[i].path;
    for (char& c : path)
      if (c == '\\') c = '/';
    cfg += "url = \"" + base + path + ".bz2\"\noutput = \"" + out + "/" + std::to_string(i) +
           ".bz2\"\n";
  }
  enginetest::writeBytes(scratch + "/curl.cfg", cfg);
  const double t = timeShell("curl -s --fail -K '" + scratch + "/curl.cfg'");
  size_t got = 0;
  for (const auto& e : fs::directory_iterator(out)) got += e.is_regular_file();
  if (got != entries.size()) std::printf("  curl fetched %zu of %zu\n", got, entries.size());
  fs::remove_all(out);
  return t;
}

// 20,000 small files (1 to 8 KB), the same every time; bytes: their sum.
std::vector<enginetest::Entry> smallGame(int64_t& bytes) {
  std::vector<enginetest::Entry> entries;
  uint64_t x = 88172645463325252ull;
  bytes = 0;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const size_t size = 1024 + x % (7 * 1024 + 1);
    std::string content(size, '\0');
    // Half text-like, half noise: game data compresses a little, not a lot.
    uint64_t y = x;
    for (size_t k = 0; k < size; ++k) {
      y = y * 6364136223846793005ull + 1442695040888963407ull;
      content[k] = k % 2 ? static_cast<char>(y >> 56) : "abcdefgh \n"[(y >> 40) % 10];
    }
    enginetest::Entry e{
        "Data\\Set" + std::to_string(i % 40) + "\\item" + std::to_string(i) + ".txt", content};
    bytes += static_cast<int64_t>(size);
    entries.push_back(std::move(e));
  }
  return entries;
}

void smallFiles(const std::string& scratch) {
  enginetest::Site site;
  if (!site.running()) {
    std::printf("small files: %s\n", site.error().c_str());
    return;
  }
  int64_t bytes = 0;
  std::vector<enginetest::Entry> entries = smallGame(bytes);
  std::printf("small files: publishing %zu files (%.1f MB)...\n", entries.size(), bytes / 1e6);
  site.publish(entries);

  testsupport::RunWindow w;
  testsupport::TempFolder game;
  site.server().clearRequests();
  std::string status;
  const double run = timeRun(w, site.baseUrl(), game.path(), status);
  const auto requests = site.requests();
  size_t posts = 0;
  for (const auto& r : requests) posts += r.method == "POST";
  int64_t listed = 0;  // the listed (compressed) bytes that batches are measured in
  for (const auto& e : entries) listed += static_cast<int64_t>(enginetest::bzip2(e.content).size());
  const size_t limitPosts = static_cast<size_t>((listed + batchSizeLimit - 1) / batchSizeLimit);

  // The floor of any client that installs these files: decoding the bzip2 copies alone.
  std::vector<std::string> packed;
  for (const auto& e : entries) packed.push_back(enginetest::bzip2(e.content));
  std::string out(16384, '\0');
  const auto d0 = Clock::now();
  for (std::string& p : packed) {
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffDecompress(out.data(), &len, p.data(), static_cast<unsigned>(p.size()), 0, 0);
  }
  const double decode = seconds(d0, Clock::now());

  const double curlPhp = timeCurl(site.baseUrl(), entries, scratch);
  // A static server that keeps connections alive, serving the same folder.
  double curlKeepAlive = -1;
  const std::string py = scratch + "/serve.py";
  enginetest::writeBytes(py,
                         "import http.server, sys\n"
                         "class H(http.server.SimpleHTTPRequestHandler):\n"
                         "    protocol_version = 'HTTP/1.1'\n"
                         "    disable_nagle_algorithm = True\n"
                         "    def log_message(self, *a): pass\n"
                         "http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), "
                         "lambda *a, **k: H(*a, directory=sys.argv[2], **k)).serve_forever()\n");
  const int port = orvtest::freeLoopbackPort();
  const std::string pidFile = scratch + "/py.pid";
  if (std::system(("python3 '" + py + "' " + std::to_string(port) + " '" + site.docroot() +
                   "' >/dev/null 2>&1 & echo $! > '" + pidFile + "'; sleep 1")
                      .c_str()) == 0) {
    curlKeepAlive = timeCurl("http://127.0.0.1:" + std::to_string(port) + "/", entries, scratch);
    std::system(("kill $(cat '" + pidFile + "')").c_str());
  }

  std::printf("20,000 small files, %.1f MB listed as bzip2 copies\n", listed / 1e6);
  std::printf("  whole run          %.2f s  status \"%s\"\n", run, status.c_str());
  std::printf("  requests           %zu (1 list + %zu POSTs; goal <= 1 + %zu)\n", requests.size(),
              posts, limitPosts);
  std::printf("  bzip2 decode alone %.2f s (one thread, in memory: the floor of the run)\n",
              decode);
  std::printf("  curl, PHP server   %.2f s (one GET each; the server closes every connection)\n",
              curlPhp);
  std::printf("  time ratio         %.3f (run / curl on PHP; goal <= 0.5)\n", run / curlPhp);
  if (curlKeepAlive > 0) {
    std::printf("  curl, keep-alive   %.2f s (one GET each over one connection, Python server)\n",
                curlKeepAlive);
    std::printf("  time ratio         %.3f (run / curl keep-alive; goal <= 0.5)\n",
                run / curlKeepAlive);
  }
}

// The same 20,000-file install into empty folders with and without the launcher's log, in
// alternating rounds: what writing a line per request and per file costs.
void pairedLog(const std::string& scratch) {
  enginetest::Site site;
  if (!site.running()) {
    std::printf("log: %s\n", site.error().c_str());
    return;
  }
  int64_t bytes = 0;
  site.publish(smallGame(bytes));
  std::vector<double> ratios;
  int64_t logBytes = 0;
  for (int round = 0; round < 5; ++round) {
    double seconds[2] = {0, 0};
    for (const bool logged : {round % 2 == 0, round % 2 != 0}) {
      testsupport::RunWindow w;
      testsupport::TempFolder game;
      const std::string logPath = scratch + "/run.log";
      std::filesystem::remove(logPath);
      if (logged) w.log = std::make_shared<LogFile>(logPath, int64_t{1} << 30);
      std::string status;
      seconds[logged] = timeRun(w, site.baseUrl(), game.path(), status);
      if (logged) {
        w.log.reset();  // all written
        logBytes = static_cast<int64_t>(std::filesystem::file_size(logPath));
      }
    }
    ratios.push_back(seconds[1] / seconds[0]);
    std::printf("  round %d: without %.2f s, with the log %.2f s, ratio %.3f\n", round + 1,
                seconds[0], seconds[1], ratios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "20,000 small files with the log (%.1f MB of lines) against without: ratio median "
      "%.3f (range %.3f-%.3f)\n",
      logBytes / 1e6, ratios[ratios.size() / 2], ratios.front(), ratios.back());
}

void quickStart() {
  enginetest::Site site;
  if (!site.running()) {
    std::printf("quick start: %s\n", site.error().c_str());
    return;
  }
  testsupport::TempFolder game;
  std::vector<enginetest::Entry> entries;
  std::vector<std::string> native;
  std::printf("quick start: writing 100,000 files...\n");
  for (int i = 0; i < 100000; ++i) {
    enginetest::Entry e{"Data\\d" + std::to_string(i % 100) + "\\f" + std::to_string(i) + ".dat",
                        "x", false, false, 1.0 + i % 50};
    e.uploaded = false;
    const std::string path = enginetest::joinNative(game.path(), e.path);
    if (i < 100) fs::create_directories(fs::path(path).parent_path());
    enginetest::writeBytes(path, e.content);
    native.push_back(path);
    entries.push_back(std::move(e));
  }
  site.publish(entries);
  testsupport::RunWindow w;
  w.storedTimestamp = 1000.0;  // every listed stamp is older: a quick start with nothing to do
  double bestRun = 1e9, bestStat = 1e9, bestCurl = 1e9, bestXml = 1e9, cpuRun = 1e9, cpuStat = 1e9;
  int64_t runPeak = 0;
  std::string status;
  const std::string curlList = "curl -s --fail -o /dev/null '" + site.baseUrl() + "files.xml'";
  for (int round = 0; round < 3; ++round) {
    const int64_t before = residentMemory("VmRSS");
    resetPeakMemory();
    double c0 = cpuSeconds();
    bestRun = std::min(bestRun, timeRun(w, site.baseUrl(), game.path(), status));
    cpuRun = std::min(cpuRun, cpuSeconds() - c0);
    runPeak = std::max(runPeak, residentMemory("VmHWM") - before);
    c0 = cpuSeconds();
    const auto t0 = Clock::now();
    struct stat st;
    size_t found = 0;
    for (const std::string& p : native) found += ::stat(p.c_str(), &st) == 0;
    bestStat = std::min(bestStat, seconds(t0, Clock::now()));
    cpuStat = std::min(cpuStat, cpuSeconds() - c0);
    if (found != native.size()) std::printf("  stat walk missed files\n");
    // The floors of reading the list: its transfer alone, and the XML parser alone on its text.
    bestCurl = std::min(bestCurl, timeShell(curlList));
    std::string text = site.listXml;
    const auto x0 = Clock::now();
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(text.data(), text.size())) std::printf("  list does not parse\n");
    bestXml = std::min(bestXml, seconds(x0, Clock::now()));
  }
  std::printf("quick start over 100,000 up-to-date entries (list %.1f MB), best of 3\n",
              site.listXml.size() / 1e6);
  std::printf("  whole run          %.3f s  status \"%s\"\n", bestRun, status.c_str());
  std::printf("  stat walk          %.3f s\n", bestStat);
  std::printf("  time ratio         %.1f (run / stat walk; goal <= 5)\n", bestRun / bestStat);
  std::printf(
      "  processor time     run %.3f s (this process; the server's apart), stat walk %.3f s: "
      "%.1f\n",
      cpuRun, cpuStat, cpuRun / cpuStat);
  std::printf("  list by curl alone %.3f s (a process of its own)\n", bestCurl);
  std::printf("  pugixml alone      %.3f s (parsing the list's text in place)\n", bestXml);
  std::printf("  run's peak memory  %.1f MB above the process before it\n", runPeak / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const std::string scratch = orvtest::makeScratchDir("fetch-bench");
  if (what == "small" || what == "all") smallFiles(scratch);
  if (what == "quick" || what == "all") quickStart();
  if (what == "log") pairedLog(scratch);
  orvtest::removeTree(scratch);
  return 0;
}
