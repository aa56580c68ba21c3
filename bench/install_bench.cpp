// Install benchmark: about 200 MB of game-like data (compressible text and incompressible binary
// files, large and small), published with the publisher, served by PHP's built-in server with
// download.php, installed into an empty folder by a real update run. In the same run the same
// bzip2 streams are decoded by `bzip2 -dc` (to /dev/null, and piped into md5sum). Prints the
// throughput ratio install / decode and the install's peak memory.
//
//   orv-bench [--repeat N] [--work FOLDER] [--no-idle-halt] [--drop-every MB] [--paired-hold]
//                                                              (build it in a Release tree)
//
// --paired-hold adds, to each round, the same install without the player's pause and speed limit
// (the transfer loop asks nothing between its slices) and prints the rounds' ratios held / unheld.
//
// --drop-every MB adds one install over a link that drops every reply after MB megabytes (the
// server announces the whole length, sends that much and closes): the launcher resumes large
// files with Range and asks batches again from the entry that was cut. It prints the bytes
// received against the compressed copies' sizes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Units/DownloaderThread.h"
#include "bench/child_run.h"
#include "bench/gamedata.h"
#include "framework/ui_dispatch.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"
#include "tools/publisher/publisher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Spec {
  const char* folder;
  int count;
  size_t size;
  int kind;  // 0 text, 1 random, 2 alternating
};

// About 200 MB: large files go one per request, the rest in batches.
const Spec kSpecs[] = {
    {"Textures\\HD", 4, 12000000, 1}, {"Scripts\\World", 3, 15000000, 0},
    {"Data\\Tables", 100, 500000, 0}, {"Sound\\Fx", 200, 150000, 1},
    {"Data\\Misc", 1000, 25000, 2},
};

size_t fileCount() {
  size_t n = 0;
  for (const Spec& s : kSpecs) n += static_cast<size_t>(s.count);
  return n;
}

int64_t generate(const fs::path& game) {
  const fs::path marker = game / ".complete";
  int64_t total = 0;
  for (const Spec& s : kSpecs)
    total += static_cast<int64_t>(s.count) * static_cast<int64_t>(s.size);
  if (fs::exists(marker)) return total;
  fs::remove_all(game);
  std::mt19937_64 rng(20240601);
  for (const Spec& s : kSpecs) {
    std::string folder = s.folder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    fs::create_directories(game / folder);
    for (int i = 0; i < s.count; ++i) {
      std::ofstream out(game / folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary);
      const int kind = s.kind == 2 ? i % 2 : s.kind;
      if (kind == 0)
        writeTextLike(out, s.size, rng);
      else
        writeRandom(out, s.size, rng);
    }
  }
  std::ofstream(marker) << "ok\n";
  return total;
}

// The child: one update run into an empty game folder, with the launcher's own limits. Writes the
// bytes it received to receivedFile when one is named.
int installChild(const std::string& baseUrl, const std::string& gameDir,
                 const std::string& receivedFile = "", bool held = true) {
  testsupport::RunWindow w;
  testsupport::CurrentFolder here(gameDir);
  DownloadSettings settings = w.settings(baseUrl);
  settings.limits = TransferLimits();
  // Without a player's hold the transfer loop asks nothing between its slices.
  if (!held) settings.control = nullptr;
  testsupport::applyDecoderChoice(settings.limits);
  TDownloaderThread thr(true, settings, &w.taskbarPtr, &w.storedTimestamp);
  thr.launcherDir = gameDir;
  if (!testsupport::runToEnd(thr, std::chrono::hours(2))) return 2;
  if (!receivedFile.empty())
    std::ofstream(receivedFile) << thr.session->http.receivedBytes() << "\n";
  return w.statusLabel.Tag() == stDownloadComplete ? 0 : 1;
}

// The child: the same streams fed straight from disk to the decoding sink, without HTTP.
int sinkChild(const std::string& site, const std::string& all, const std::string& gameDir) {
  testsupport::RunWindow w;
  TDownloaderThread thr(true, w.settings("http://127.0.0.1:1/"), &w.taskbarPtr, &w.storedTimestamp);
  TMemoryStream listBytes;
  {
    std::ifstream in(fs::path(site) / "files.xml", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    listBytes.Write(ss.str().data(), static_cast<int64_t>(ss.str().size()));
    listBytes.SetPosition(0);
  }
  FileSet set;
  File self;
  if (!parseFileList(listBytes, set, self)) return 1;
  // In the order of all.bz2: the copies' paths, sorted.
  std::vector<File> list(set.begin(), set.end());
  auto copyOf = [&](const File& f) {
    std::string rel = f.path + ".bz2";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return fs::path(site) / rel;
  };
  std::sort(list.begin(), list.end(),
            [&](const File& a, const File& b) { return copyOf(a) < copyOf(b); });
  for (const File& f : list) {
    std::string folder = f.path.substr(0, f.path.find_last_of('\\') + 1);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    fs::create_directories(fs::path(gameDir) / folder);
  }
  testsupport::CurrentFolder here(gameDir);
  thr.cursor = FetchCursor(list);
  DecodeSink sink(*thr.session, thr.cursor, thr);
  thr.doneBytes = 0;
  thr.totalBytes = static_cast<int64_t>(fs::file_size(all));
  bool ok = true;
  auto feed = [&] {
    std::ifstream in(all, std::ios::binary);
    std::vector<char> chunk(16384);  // libcurl's usual block
    while (in && ok) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const size_t n = static_cast<size_t>(in.gcount());
      if (n && !sink.take(chunk.data(), n)) ok = false;
    }
  };
  // On a worker thread, as in a run, with the UI thread serving its calls.
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    feed();
    finished = true;
  });
  ui::pumpUntil([&] { return finished.load(); }, std::chrono::hours(1));
  worker.join();
  return ok && thr.cursor.atEnd() && thr.mismatches() == 0 ? 0 : 1;
}

std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

// One install over a link that drops every reply after dropEveryMb megabytes.
int dropRound(const orvtest::PhpServer& server, const fs::path& work, const fs::path& target,
              int64_t packedBytes, double dropEveryMb) {
  const auto cut = static_cast<int64_t>(dropEveryMb * 1e6);
  server.clearRequests();
  server.setRules("* close-after " + std::to_string(cut) + "\n");
  fs::remove_all(target);
  fs::create_directories(target);
  const fs::path receivedFile = work / "received.txt";
  const Measured m = runAndWait(
      {selfExe(), "install", server.baseUrl(), target.string() + "/", receivedFile.string()});
  server.setRules("");
  fs::remove_all(target);
  int64_t received = 0;
  std::ifstream(receivedFile) >> received;
  if (m.status != 0) {
    std::fprintf(stderr, "install over a dropping link failed (%d)\n", m.status);
    return 1;
  }
  std::printf(
      "link dropping every %.1f MB: install %.2f s, %zu requests, received %.1f MB for %.1f MB of "
      "copies (%.3fx)\n",
      dropEveryMb, m.seconds, server.requests().size(), received / 1e6, packedBytes / 1e6,
      static_cast<double>(received) / static_cast<double>(packedBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "install") return installChild(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "install-unheld")
    return installChild(argv[2], argv[3], "", false);
  if (argc == 5 && std::string(argv[1]) == "install")
    return installChild(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::string(argv[1]) == "sink") return sinkChild(argv[2], argv[3], argv[4]);

  int repeat = 5;
  fs::path work = "/tmp/orv-bench";
  bool noIdleHalt = false;
  double dropEveryMb = 0;
  bool pairedHold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-idle-halt") noIdleHalt = true;
    if (a == "--paired-hold") pairedHold = true;
    if (i + 1 >= argc) continue;
    if (a == "--repeat")
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--work")
      work = argv[++i];
    else if (a == "--drop-every")
      dropEveryMb = std::atof(argv[++i]);
  }
  // On a virtual machine an idle processor halts and the host may hand it elsewhere; waking it
  // costs the next thread to run there its caches. Asking for zero wake-up latency keeps idle
  // processors polling while the measurements run (root only; the kernel drops the request when
  // the descriptor closes at exit).
  if (noIdleHalt) {
    const int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const int32_t zero = 0;
    if (fd < 0 || write(fd, &zero, sizeof zero) != sizeof zero) {
      std::cerr << "--no-idle-halt: cannot write /dev/cpu_dma_latency: " << std::strerror(errno)
                << "\n";
      return 1;
    }
    std::cout << "idle processors poll instead of halting while this runs" << std::endl;
  }
  const fs::path game = work / "game", site = work / "site", all = work / "all.bz2";
  fs::create_directories(work);

  std::cout << "generating game data in " << game << " ..." << std::endl;
  const int64_t rawBytes = generate(game);

  std::cout << "publishing ..." << std::endl;
  publisher::Options po;
  po.gameDir = game.string();
  po.outDir = site.string();
  std::ostringstream pout, perr;
  const auto publishStart = Clock::now();
  if (publisher::run(po, pout, perr) != 0) {
    std::cerr << perr.str();
    return 1;
  }
  const double publishSeconds = std::chrono::duration<double>(Clock::now() - publishStart).count();

  // The same streams in one file for the decoder alone.
  int64_t packedBytes = 0;
  {
    std::ofstream out(all, std::ios::binary | std::ios::trunc);
    std::vector<fs::path> copies;
    for (const auto& e : fs::recursive_directory_iterator(site))
      if (e.is_regular_file() && e.path().extension() == ".bz2") copies.push_back(e.path());
    std::sort(copies.begin(), copies.end());
    for (const auto& c : copies) {
      std::ifstream in(c, std::ios::binary);
      out << in.rdbuf();
      packedBytes += static_cast<int64_t>(fs::file_size(c));
    }
  }

  orvtest::PhpServer server(site.string());
  if (!server.running() || !server.installDownloadScript()) {
    std::cerr << "PHP server: " << server.error() << "\n";
    return 1;
  }

  const std::string q = orvtest::shellQuote(all.string());
  const fs::path target = work / "installed";
  constexpr int kRuns = 5;
  Measured best[kRuns];
  for (auto& m : best) m.seconds = m.cpuSeconds = 1e30;
  long installRss = 0;
  const char* names[kRuns] = {"bzip2 -dc", "bzip2 -dc | md5sum", "sink alone", "install",
                              "lbzip2 -dc"};
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<double> pairedRatios, lbzipRatios, holdRatios;
  for (int r = 0; r < repeat; ++r) {
    Measured m[kRuns];
    // The install runs right after bzip2 -dc, so each round's ratio compares two runs made under
    // the same load: this machine's speed drifts by tens of percent between minutes.
    m[0] = runAndWait({"/bin/sh", "-c", "bzip2 -dc " + q + " > /dev/null"});
    fs::remove_all(target);
    fs::create_directories(target);
    m[3] = runAndWait({selfExe(), "install", server.baseUrl(), target.string() + "/"});
    fs::remove_all(target);
    fs::create_directories(target);
    m[2] = runAndWait({selfExe(), "sink", site.string(), all.string(), target.string() + "/"});
    m[1] = runAndWait({"/bin/sh", "-c", "bzip2 -dc " + q + " | md5sum > /dev/null"});
    // The parallel decoder on every core, paired with the install in the same round.
    m[4] = runAndWait({"/bin/sh", "-c", "lbzip2 -dc -n " + cores + " " + q + " > /dev/null"});
    std::printf("round %d:", r + 1);
    for (int i = 0; i < kRuns; ++i) {
      if (m[i].status != 0) {
        std::fprintf(stderr, "\n%s failed (%d)\n", names[i], m[i].status);
        return 1;
      }
      std::printf("  %s %.2f s (cpu %.2f)", names[i], m[i].seconds, m[i].cpuSeconds);
      best[i].seconds = std::min(best[i].seconds, m[i].seconds);
      best[i].cpuSeconds = std::min(best[i].cpuSeconds, m[i].cpuSeconds);
    }
    pairedRatios.push_back(m[0].seconds / m[3].seconds);
    lbzipRatios.push_back(m[4].seconds / m[3].seconds);
    std::printf("  ratio %.2f, against lbzip2 %.2f\n", pairedRatios.back(), lbzipRatios.back());
    installRss = std::max(installRss, m[3].maxRssKb);
    if (pairedHold) {
      // The same install with no player's hold at all, right after the one with an unused one.
      fs::remove_all(target);
      fs::create_directories(target);
      const Measured u =
          runAndWait({selfExe(), "install-unheld", server.baseUrl(), target.string() + "/"});
      if (u.status != 0) {
        std::fprintf(stderr, "install without a hold failed (%d)\n", u.status);
        return 1;
      }
      holdRatios.push_back(m[3].seconds / u.seconds);
      std::printf("  without a hold %.2f s (cpu %.2f): held / unheld %.3f\n", u.seconds,
                  u.cpuSeconds, holdRatios.back());
    }
  }
  fs::remove_all(target);

  std::printf("\ndata: %.1f MB in %zu files, %.1f MB compressed (published in %.1f s)\n",
              rawBytes / 1e6, fileCount(), packedBytes / 1e6, publishSeconds);
  std::printf("best of %d, wall (cpu):", repeat);
  for (int i = 0; i < kRuns; ++i)
    std::printf("  %s %.2f s (%.2f s)", names[i], best[i].seconds, best[i].cpuSeconds);
  std::printf("\ninstall throughput: %.1f MB/s; bzip2 -dc: %.1f MB/s\n",
              rawBytes / 1e6 / best[3].seconds, rawBytes / 1e6 / best[0].seconds);
  std::printf(
      "install / decode throughput, best of each: %.2f wall, %.2f cpu (against bzip2 -dc | md5sum: "
      "%.2f)\n",
      best[0].seconds / best[3].seconds, best[0].cpuSeconds / best[3].cpuSeconds,
      best[1].seconds / best[3].seconds);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  };
  std::sort(pairedRatios.begin(), pairedRatios.end());
  std::sort(lbzipRatios.begin(), lbzipRatios.end());
  std::printf(
      "install / decode throughput, median of the rounds' own ratios: %.2f (%.2f to %.2f)\n",
      median(pairedRatios), pairedRatios.front(), pairedRatios.back());
  std::printf(
      "install / lbzip2 -dc -n %s throughput, median of the rounds' own ratios: %.2f (%.2f to "
      "%.2f)\n",
      cores.c_str(), median(lbzipRatios), lbzipRatios.front(), lbzipRatios.back());
  std::printf("install peak memory: %.1f MB\n", installRss / 1024.0);
  if (!holdRatios.empty()) {
    std::sort(holdRatios.begin(), holdRatios.end());
    std::printf("install with an unused pause and limit / without: median %.3f (%.3f to %.3f)\n",
                median(holdRatios), holdRatios.front(), holdRatios.back());
  }
  if (dropEveryMb > 0) return dropRound(server, work, target, packedBytes, dropEveryMb);
  return 0;
}
