// Load benchmark for download.php under nginx and php-fpm with the project's own configurations
// (tests/support/nginx-stack.sh). A game-like folder is published with the publisher; simulated
// launchers then fetch it as the launcher does (files.xml, its signature, large copies one GET
// each, the rest in batches to download.php composed by the launcher's own planning code), first a
// few of them, then several times the pool's workers, then next to hostile clients. Every reply is
// compared byte for byte with the published copies. php-fpm's workers are watched through /proc.
//
//   orv-load-bench [--clients N] [--over N] [--seconds S] [--slow N] [--stalled N]
//                  [--only normal|over|hostile]      (build it in a Release tree)
//
// --clients: simulated launchers of the normal and hostile phases (8); --over: those of the phase
// past the pool (4 x pm.max_children); --seconds: length of each phase (12); --slow / --stalled:
// hostile clients that read their replies at 4 KB/s (pm.max_children) / not at all (4).
#include <arpa/inet.h>
#include <bzlib.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Units/DownloaderThread.h"
#include "Units/FetchFiles.h"
#include "Units/file_utils.h"
#include "bench/timing.h"
#include "framework/stream.h"
#include "tests/support/test_server.h"
#include "tools/publisher/publisher.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// --- the published folder ---

void appendTextLike(std::string& out, size_t n, std::mt19937_64& rng) {
  // The table has 18 entries and the index formula is tuned to that number. The square of r % 1000
  // is at most 998001, and 998001 / 55556 gives 17, the last index. Adding or removing words means
  // changing both the divisor and the remainder.
  static const char* words[] = {"spawn", "monster", "item",  "level", "quest", "reward",
                                "gold",  "map",     "npc",   "the",   "of",    "<entry",
                                "/>",    "id=",     "name=", "x=",    "true",  "false"};
  // The target is counted from what the string already holds, so the text is appended. A count of
  // zero leaves the string as it was.
  const size_t end = out.size() + n;
  while (out.size() < end) {
    const uint64_t r = rng();
    // Squaring a value from 0 to 999 crowds the results near zero. 236 of the 1000 values give
    // index 0, 28 give index 17, and 500 gives 250000 / 55556 = 4, "quest".
    out += words[(r % 1000) * (r % 1000) / 55556 % 18];  // skewed: low indexes far more often
    if ((r >> 20) % 5 == 0) out += std::to_string((r >> 24) % 100000);
    out += (r >> 40) % 11 == 0 ? '\n' : ' ';
  }
  // The last word, number or separator may run past the target, so the tail is cut to give exactly
  // n new bytes.
  out.resize(end);
}

// Appends raw generator output, eight bytes per draw, which bzip2 can't shrink.
void appendNoise(std::string& out, size_t n, std::mt19937_64& rng) {
  const size_t end = out.size() + n;
  while (out.size() < end) {
    const uint64_t r = rng();
    // The last draw is shortened to what is still needed: 20 bytes take 8, 8 and 4.
    out.append(reinterpret_cast<const char*>(&r), std::min<size_t>(8, end - out.size()));
  }
}

// Mixed alternates by file number within a group: even files are text, odd ones noise.
enum class Fill { Text, Noise, Mixed };
struct Group {
  const char* folder;
  int count;
  // Both bounds can be drawn, in bytes before compression.
  size_t minSize, maxSize;
  Fill fill;
};
// Two copies above 9 MiB (one GET each); the rest, about 20 MB of copies, goes in two batches.
const Group kGroups[] = {
    {"Textures/Big", 2, 10000000, 11500000, Fill::Noise},
    {"Sound/Fx", 200, 40000, 80000, Fill::Noise},
    {"Data/Tables", 60, 100000, 300000, Fill::Text},
    {"Data/Items", 1200, 500, 12000, Fill::Mixed},
    {"Scripts", 300, 200, 4000, Fill::Text},
};

// One generator with a fixed seed feeds all groups in table order, so each run builds the same
// folder. Changing a group's count or sizes also changes the content of the groups after it.
void generateGame(const fs::path& game) {
  std::mt19937_64 rng(20240611);
  for (const Group& g : kGroups) {
    fs::create_directories(game / g.folder);
    for (int i = 0; i < g.count; ++i) {
      // The + 1 makes maxSize reachable: 500 to 12000 becomes 500 + rng() % 11501.
      const size_t size = g.minSize + rng() % (g.maxSize - g.minSize + 1);
      std::string bytes;
      bytes.reserve(size);
      const bool text = g.fill == Fill::Text || (g.fill == Fill::Mixed && i % 2 == 0);
      text ? appendTextLike(bytes, size, rng) : appendNoise(bytes, size, rng);
      std::ofstream(game / g.folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary)
          << bytes;
    }
  }
}

// A file that can't be opened yields an empty string, not an error. loadPublished relies on this
// for a missing signature, which runRequests then doesn't ask for.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// List paths use backslashes while the published folder uses slashes. The argument is a copy, so
// the caller's path, which is also the key into Published::copies, stays unchanged.
std::string unixPath(std::string listPath) {
  std::replace(listPath.begin(), listPath.end(), '\\', '/');
  return listPath;
}

// What the simulated launchers know: the list as published, its entries in the order the launcher
// fetches them, and every copy's bytes to compare the replies with.
struct Published {
  // base stays empty until main has started the server. Request addresses are built from it, so
  // runRequests gives usable ones only after that.
  std::string base, list, sig;
  std::vector<File> entries;  // large ones first, no end marker
  // Index of the first entry fetched in a batch. It equals entries.size() when all entries are
  // large.
  size_t firstSmall = 0;
  // Requests keep pointers to these strings instead of copying them, and many threads read them at
  // once. The map must therefore outlive the requests and stay unchanged once the first of them is
  // built.
  std::unordered_map<std::string, std::string> copies;  // list path -> ".bz2" bytes
  int64_t copyBytes = 0;
};

// Builds the game folder, signs and publishes it into docroot, and adds download.php. The key is
// written beside docroot, not inside it, so the server doesn't offer it.
bool publish(const fs::path& work, const fs::path& docroot, std::string& error) {
  const fs::path game = work / "game";
  generateGame(game);
  std::string publicKey;
  if (!publisher::makeKey((work / "key.pem").string(), publicKey, error)) return false;
  publisher::Options po;
  po.gameDir = game.string();
  po.outDir = docroot.string();
  po.signKeyFiles = {(work / "key.pem").string()};
  std::ostringstream out, err;
  if (publisher::run(po, out, err) != 0) {
    error = err.str();
    return false;
  }
  // Replies are checked against the compressed copies alone, so the plain files can go once they
  // are published.
  fs::remove_all(game);
  return orvtest::installDownloadScript(docroot.string());
}

// Reads the list the way the launcher does and keeps its fetch order.
bool loadPublished(const fs::path& docroot, Published& p) {
  // The raw bytes are kept next to the parsed entries because the replies for the list and its
  // signature are compared byte for byte too.
  p.list = readAll(docroot / "files.xml");
  p.sig = readAll(docroot / "files.xml.sig");
  TMemoryStream stream;
  stream.Write(p.list.data(), static_cast<int64_t>(p.list.size()));
  // Writing leaves the position at the end, and the parser would find nothing to read without this
  // rewind.
  stream.SetPosition(0);
  FileSet set;
  File self;
  if (!parseFileList(stream, set, self)) return false;
  p.entries.assign(set.begin(), set.end());
  reorderLargeFirst(p.entries);
  // This search finds the boundary only because the reordering has put all large entries in front.
  // The same limit decides in runRequests where the single GETs end.
  p.firstSmall =
      static_cast<size_t>(std::find_if(p.entries.begin(), p.entries.end(),
                                       [](const File& f) { return f.size <= largeFileLimit; }) -
                          p.entries.begin());
  for (const File& f : p.entries) {
    std::string& bytes = p.copies[f.path];
    bytes = readAll(docroot / (unixPath(f.path) + ".bz2"));
    p.copyBytes += static_cast<int64_t>(bytes.size());
    // The size in the list is that of the compressed copy, not of the installed file. A copy of
    // another length means that list and folder don't belong together, and every later comparison
    // would be misleading.
    if (static_cast<int64_t>(bytes.size()) != f.size) return false;
  }
  return true;
}

// --- requests and their checks ---

enum Kind { kList, kSig, kLarge, kBatch, kKinds };
// Indexed by Kind, so the order must follow the enum. kKinds is the number of kinds, not a kind.
const char* const kKindNames[kKinds] = {"files.xml", "files.xml.sig", "large GET", "batch POST"};

using Pieces = std::vector<const std::string*>;

struct Request {
  Kind kind = kList;
  std::string url, body;  // body empty: GET
  // Points to strings owned elsewhere, mostly in Published. A batch lists one piece per requested
  // name, in the order of the names.
  Pieces expect;          // the reply, piece by piece
};

// Compares a reply with its expected pieces as it arrives, so no reply is held in memory.
struct ReplyCheck {
  const Pieces* expect = nullptr;
  // The next byte expected is byte `at` of piece number `piece`. Both carry over between calls,
  // because network blocks end anywhere within a copy.
  size_t piece = 0, at = 0;
  int64_t received = 0;
  bool differs = false;

  // One block may end one piece and begin the next. With pieces of 5 and 3 bytes and a block of 7,
  // the first pass compares 5 bytes, the second compares 2 and leaves `at` at 2. The reply counts
  // as complete after one more matching byte.
  void take(const char* data, size_t n) {
    // Counted before the comparison, so bytes that arrive after a difference still enter the
    // throughput figures.
    received += static_cast<int64_t>(n);
    while (n > 0 && !differs) {
      while (piece < expect->size() && at == (*expect)[piece]->size()) ++piece, at = 0;
      if (piece == expect->size()) {
        differs = true;  // longer than the copies
        return;
      }
      const std::string& s = *(*expect)[piece];
      const size_t k = std::min(n, s.size() - at);
      if (std::memcmp(data, s.data() + at, k) != 0) differs = true;
      data += k, n -= k, at += k;
    }
  }
  // Steps over finished and empty pieces at the end first. Without that, a reply that ends exactly
  // with its last piece would look unfinished, since take moves on to the next piece only when
  // more data comes.
  bool complete() {
    while (piece < expect->size() && at == (*expect)[piece]->size()) ++piece, at = 0;
    return !differs && piece == expect->size();
  }
  int64_t expectedBytes() const {
    int64_t n = 0;
    for (const std::string* s : *expect) n += static_cast<int64_t>(s->size());
    return n;
  }
};

// libcurl aborts a transfer when this returns less than it was given. The full count is returned
// even after a mismatch, so a wrong reply is still received and timed to its end.
size_t onReplyBytes(char* data, size_t size, size_t count, void* check) {
  static_cast<ReplyCheck*>(check)->take(data, size * count);
  return size * count;
}

struct Outcome {
  Kind kind = kList;
  // Both are in seconds from the start of the request, as libcurl reports them.
  double total = 0, firstByte = 0;
  long status = 0;
  int64_t bytes = 0;  // reply body received
  bool ok = false;
  std::string error;  // why not ok
};

// The launcher's transfer limits: 15 s to connect, and a transfer that moves less than 1 KiB in
// 30 s has failed.
void launcherLimits(CURL* h) {
  // The asterisk turns off proxies for all hosts, including one set in the environment, so the
  // local server is measured directly.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // libcurl takes this limit as bytes per second. A transfer that stays below 1024 bytes per
  // second for the 30 seconds set next ends with a timeout error.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
}

// Called for failed requests only, and the order of the tests picks the most telling reason. An
// error page also differs from the expected copies, so its status is reported first. When nothing
// else applies, the reply ended too early.
std::string describeFailure(CURLcode rc, long status, ReplyCheck& check) {
  if (rc != CURLE_OK) return std::string("curl: ") + curl_easy_strerror(rc);
  if (status != 200 && status != 206) return "status " + std::to_string(status);
  if (check.differs) return "reply bytes differ from the published copies";
  return "short reply: " + std::to_string(check.received) + " of " +
         std::to_string(check.expectedBytes()) + " bytes";
}

Outcome perform(CURL* h, const Request& r) {
  // The reset also drops the body of an earlier POST. Otherwise the next GET on this handle would
  // be sent as a POST again.
  curl_easy_reset(h);  // the connection stays open, as the launcher's session handle keeps it
  ReplyCheck check;
  check.expect = &r.expect;
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onReplyBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &check);
  launcherLimits(h);
  if (!r.body.empty()) {
    // libcurl doesn't copy this buffer, so the request must live until the transfer returns. The
    // size is given separately, which lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  Outcome o;
  o.kind = r.kind;
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &o.status);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &o.total);
  curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME, &o.firstByte);
  o.bytes = check.received;
  // A correct status isn't enough: the whole reply must have arrived and matched. An empty file or
  // a reply cut between two copies fails in complete().
  o.ok = rc == CURLE_OK && (o.status == 200 || o.status == 206) && check.complete();
  if (!o.ok) o.error = describeFailure(rc, o.status, check);
  return o;
}

// --- what one launcher run asks for ---

// The requests of one run that needs `wanted` (launcher order): list, signature, each large copy by
// GET, then the batches exactly as the launcher plans and spells them.
std::vector<Request> runRequests(const Published& p, std::vector<File> wanted) {
  // `wanted` must have its large entries first, because the loop stops at the first small one and
  // leaves the rest to the batches. With an empty `wanted`, just the list and the signature are
  // asked for.
  std::vector<Request> out;
  out.push_back({kList, p.base + "files.xml", {}, {&p.list}});
  if (!p.sig.empty()) out.push_back({kSig, p.base + "files.xml.sig", {}, {&p.sig}});
  size_t i = 0;
  for (; i < wanted.size() && wanted[i].size > largeFileLimit; ++i)
    out.push_back(
        {kLarge, singleFileAddress(p.base, wanted[i].path), {}, {&p.copies.at(wanted[i].path)}});
  if (i == wanted.size()) return out;
  // Both ends of a planned range are inclusive, hence k <= last below. The expected pieces are
  // gathered in the same order as the names in the body.
  for (const auto& [first, last] : planBatches(wanted, i)) {
    Request r{kBatch, p.base + "download.php", batchBody(batchNames(wanted, first, last)), {}};
    for (size_t k = first; k <= last; ++k) r.expect.push_back(&p.copies.at(wanted[k].path));
    out.push_back(std::move(r));
  }
  return out;
}

// A returning player: a few to a few hundred changed small files, now and then a large one.
std::vector<File> someChanged(const Published& p, std::mt19937_64& rng) {
  // Picks are put in launcher order, a large entry first and then the small ones, as runRequests
  // needs. The published folder must have at least one small entry.
  std::vector<File> wanted;
  if (rng() % 8 == 0 && p.firstSmall > 0) wanted.push_back(p.entries[rng() % p.firstSmall]);
  const size_t small = p.entries.size() - p.firstSmall;
  // Gives 1 to 300 files, or up to the number of small ones when there are fewer. The loop below
  // therefore can't wait for more different picks than exist.
  const size_t count = 1 + rng() % std::min<size_t>(300, small);
  // The set drops duplicate draws and returns the indexes in ascending order, which keeps the
  // order of the list.
  std::set<size_t> picked;
  while (picked.size() < count) picked.insert(p.firstSmall + rng() % small);
  for (size_t k : picked) wanted.push_back(p.entries[k]);
  return wanted;
}

// --- php-fpm's workers, from /proc ---

int64_t rssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // std::stoll skips the blanks after the label and stops before the unit, so "   5120 kB" gives
  // 5120.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  // A worker that exits between being listed and being read has no status file any more and counts
  // as 0 KB.
  return 0;
}

// Reads the master's process id from its pid file, then asks the kernel for that process's
// children. Without a readable pid file the result is empty, which the reports show as zero
// workers.
std::vector<int> fpmWorkers(const std::string& prefix) {
  int master = 0;
  std::ifstream(prefix + "/php-fpm.pid") >> master;
  std::vector<int> pids;
  if (master <= 0) return pids;
  const std::string m = std::to_string(master);
  std::ifstream in("/proc/" + m + "/task/" + m + "/children");
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  // Ascending order makes the sizes collected in fpmState line up with its std::set of process
  // ids.
  std::sort(pids.begin(), pids.end());
  return pids;
}

struct FpmState {
  size_t workers = 0;
  int64_t sumKb = 0, maxKb = 0;
  std::set<int> pids;
  std::vector<int64_t> eachKb;  // in the order of pids
};

FpmState fpmState(const std::string& prefix) {
  FpmState s;
  for (int pid : fpmWorkers(prefix)) {
    const int64_t kb = rssKb(pid);
    s.pids.insert(pid);
    s.eachKb.push_back(kb);
    s.sumKb += kb;
    s.maxKb = std::max(s.maxKb, kb);
  }
  s.workers = s.pids.size();
  return s;
}

// Samples the workers every 100 ms while it lives.
class FpmWatch {
 public:
  explicit FpmWatch(std::string prefix) : prefix_(std::move(prefix)) {
    // The thread starts in the constructor's body, when the stop flag and the peak values it uses
    // are already initialised.
    thread_ = std::thread([this] {
      while (!stop_) {
        record(fpmState(prefix_));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Covers the paths where finish was not called: destroying a thread that is still joinable would
  // end the program.
  ~FpmWatch() { finish(); }
  // The peak values have no lock. They may be read because the sampling thread has been joined
  // first, which can take about one sampling interval. Calling this twice is fine, since the
  // second call finds nothing to join.
  FpmState finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  // Read this after finish, for the same reason as the peak.
  size_t fewestWorkers() const { return fewest_; }

 private:
  void record(const FpmState& s) {
    // Each maximum is kept on its own, so the largest sum and the largest single worker may come
    // from different samples. A peak shorter than the sampling interval can be missed.
    peak_.sumKb = std::max(peak_.sumKb, s.sumKb);
    peak_.maxKb = std::max(peak_.maxKb, s.maxKb);
    peak_.workers = std::max(peak_.workers, s.workers);
    fewest_ = std::min(fewest_, s.workers);
    // This is the union of the process ids from all samples, so it can hold more ids than
    // peak_.workers when workers were replaced.
    peak_.pids.insert(s.pids.begin(), s.pids.end());
  }
  std::string prefix_;
  std::atomic<bool> stop_{false};
  FpmState peak_;
  // Starts at the largest value so that the first sample replaces it.
  size_t fewest_ = SIZE_MAX;
  std::thread thread_;
};

// Lines a log gained since `from` bytes.
std::vector<std::string> linesSince(const std::string& path, size_t from) {
  const std::string text = readAll(path);
  std::vector<std::string> lines;
  // When the log has not grown, or is now shorter than the remembered size, there are no new
  // lines.
  std::istringstream in(from < text.size() ? text.substr(from) : std::string());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  // A log that doesn't exist yet counts as empty, so linesSince will later read it from its start.
  return ec ? 0 : static_cast<size_t>(n);
}

// --- simulated launchers ---

struct Tally {
  std::mutex lock;
  std::vector<Outcome> outcomes;
  std::map<std::string, int> errors;  // kind + reason -> count
  int runs = 0;
  // A launcher thread calls this once, after its last run, so the lock costs nothing while
  // requests are being timed.
  void add(std::vector<Outcome>&& got, int doneRuns) {
    std::lock_guard<std::mutex> hold(lock);
    for (Outcome& o : got) {
      // The reason is read here before the outcome is moved away on the next line.
      if (!o.ok) ++errors[std::string(kKindNames[o.kind]) + ": " + o.error];
      outcomes.push_back(std::move(o));
    }
    runs += doneRuns;
  }
};

// Counts batch requests from the client's side, including those still waiting for a worker. This
// can therefore exceed the size of the pool.
struct InFlight {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    // Raises the maximum without a lock. If another thread changes `most` first, the failed
    // exchange loads the new value into m, and the loop ends once that is no smaller than n. With
    // 5 stored, a thread at 7 writes 7 and one at 6 then leaves it.
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
  }
  void leave() { --now; }
};

// One player after another on one handle until `until`: every fourth run a fresh install, the
// others an update of a few changed files.
void launcher(const Published& p, unsigned seed, Clock::time_point until, Tally& tally,
              InFlight& batches) {
  // The seed fixes the sequence of runs a launcher chooses. How many of them fit in the phase
  // still depends on the server's speed.
  std::mt19937_64 rng(seed);
  CURL* h = curl_easy_init();
  std::vector<Outcome> got;
  int runs = 0;
  const std::vector<File> everything = p.entries;
  // The time is checked between runs, not within them. A run begun just before the end is
  // finished, so a phase can last longer than asked, and rates are computed from its measured
  // length.
  while (Clock::now() < until) {
    const bool fresh = rng() % 4 == 0;
    for (const Request& r : runRequests(p, fresh ? everything : someChanged(p, rng))) {
      if (r.kind == kBatch) batches.enter();
      got.push_back(perform(h, r));
      if (r.kind == kBatch) batches.leave();
      if (!got.back().ok) break;  // the launcher stops the run here too
    }
    // A run that stopped at a failed request counts as well.
    ++runs;
  }
  curl_easy_cleanup(h);
  tally.add(std::move(got), runs);
}

// --- hostile clients ---

// A few hundred bytes of bzip2 that expand to `bytes` of one letter, made without holding them.
std::string bomb(size_t bytes) {
  // The zeroed structure makes bzlib use its own default allocator.
  bz_stream z{};
  BZ2_bzCompressInit(&z, 9, 0, 0);
  const std::string block(1 << 20, 'a');
  // This buffer doesn't grow, so the compressed result must fit in 64 KiB. A run of one repeated
  // letter stays far below that.
  std::string out(1 << 16, '\0');
  size_t written = 0;
  // Calls the compressor until the action is done: when running, until the input block is used up;
  // when finishing, until bzlib reports the end of the stream. The output position is set anew
  // before each call and carried on through `written`.
  auto pump = [&](int action) {
    int rc = BZ_RUN_OK;
    do {
      z.next_out = out.data() + written;
      z.avail_out = static_cast<unsigned>(out.size() - written);
      rc = BZ2_bzCompress(&z, action);
      written = out.size() - z.avail_out;
    } while (action == BZ_FINISH ? rc != BZ_STREAM_END : z.avail_in > 0);
  };
  // The same block of 1 MiB is fed again and again, so 256 MiB need 256 rounds and only 1 MiB of
  // memory for the input.
  for (size_t done = 0; done < bytes; done += block.size()) {
    z.next_in = const_cast<char*>(block.data());
    z.avail_in = static_cast<unsigned>(std::min(block.size(), bytes - done));
    pump(BZ_RUN);
  }
  pump(BZ_FINISH);
  BZ2_bzCompressEnd(&z);
  out.resize(written);
  return out;
}

// These repeat limits of the script, and the cases below are built to land exactly on either side
// of them. They have to change together with the script.
constexpr size_t kMaxNames = 100000;  // download.php's caps
constexpr double kMaxReply = 32.0 * 1024 * 1024;

double average(const std::vector<const File*>& files, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(files[i]->size);
  return sum / static_cast<double>(count);
}

struct HostileCase {
  std::string name;
  std::string body;
  long wantStatus = 200;
  // Owns the strings that `expect` points to when a piece is not a published copy. A copy of a
  // case would still point into the original's texts.
  std::vector<std::string> texts;  // pieces that are not copies ("Missing ...")
  Pieces expect;                   // empty with wantStatus 400: only the status is checked
  // In runPhase, a heavy case gets a thread of its own.
  bool heavy = false;              // sent once per phase: it takes a worker for seconds
};

struct HostileResult {
  std::mutex lock;
  std::map<std::string, std::map<std::string, int>> seen;  // case -> status or failure -> count
  std::map<std::string, int> wrong;                        // case -> answers not as expected
  std::map<std::string, double> slowest;
  void add(const std::string& name, const std::string& what, bool right, double seconds) {
    std::lock_guard<std::mutex> hold(lock);
    // `what` is part of the key, so one case can show several different answers, each with its
    // count.
    ++seen[name][what];
    if (!right) ++wrong[name];
    slowest[name] = std::max(slowest[name], seconds);
  }
};

// Besides building the request bodies, this creates a folder next to docroot and a link inside
// docroot. The link must not exist yet, so call it once for each published folder.
std::vector<HostileCase> hostileCases(const Published& p, const fs::path& docroot) {
  std::vector<HostileCase> cases;
  const std::string escaped = "files=" + escapeUrl(bomb(size_t{256} << 20));
  cases.push_back({"bomb: " + std::to_string(escaped.size()) + " bytes -> 256 MiB", escaped, 400});
  std::string manyShort;
  // Each name with its separator takes 6 bytes, so the list is 18,000,000 bytes long with thirty
  // times as many names as the cap allows.
  for (int i = 0; i < 3000000; ++i) manyShort += "a.bz2*";
  cases.push_back({"bomb: 3,000,000 names in 16 MiB", batchBody(manyShort), 400});

  // Exactly the cap of names, cycling over the smallest copies so that the reply stays within the
  // script's 32 MiB; the same names with one more; and the cap of names over larger copies.
  std::vector<const File*> bySize;
  for (size_t k = p.firstSmall; k < p.entries.size(); ++k) bySize.push_back(&p.entries[k]);
  std::sort(bySize.begin(), bySize.end(),
            [](const File* a, const File* b) { return a->size < b->size; });
  // Builds a list of exactly kMaxNames names by going round `count` entries from `from`, and adds
  // the matching copies to the case. With a count of 200, name 200 is the first entry again.
  auto cycle = [&](size_t from, size_t count, HostileCase& c) {
    std::string names;
    for (size_t i = 0; i < kMaxNames; ++i) {
      const File& f = *bySize[from + i % count];
      names += (i ? "*" : "") + f.path + ".bz2";
      c.expect.push_back(&p.copies.at(f.path));
    }
    return names;
  };
  // The entries are sorted by size, so dropping the last one lowers the average. The search stops
  // when 100,000 times the average is at most 33,554,432 bytes, that is, at about 335 bytes per
  // copy.
  size_t fit = 200;
  while (fit > 1 && kMaxNames * average(bySize, fit) > kMaxReply) --fit;
  HostileCase many{"100,000 names, reply within 32 MiB", {}, 200, {}, {}};
  const std::string names = cycle(0, fit, many);
  many.body = batchBody(names);
  many.heavy = true;
  cases.push_back(std::move(many));
  // Uses the names of the accepted case plus one more, so the count is the one thing that
  // separates a 200 from a 400.
  cases.push_back({"100,001 names", batchBody(names + "*" + bySize[0]->path + ".bz2"), 400});
  HostileCase large{"100,000 names, reply above 32 MiB", {}, 400, {}, {}, true};
  // Takes the 200 biggest of the small copies, so at least that many small entries must be
  // published.
  large.body = batchBody(cycle(bySize.size() - 200, 200, large));
  // cycle has filled in the copies, but a refused request sends none of them. An empty list makes
  // sendHostile check the status alone.
  large.expect.clear();
  cases.push_back(std::move(large));

  // A real copy, then a name that reaches outside the folder: the copy, then "Missing <name>".
  const fs::path outside = docroot.parent_path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.bz2") << "secret";
  // The name itself looks harmless and lies inside the folder. What is tested is whether the
  // script follows the link to its target.
  fs::create_symlink(outside / "secret.bz2", docroot / "escape.bz2");
  const File& first = p.entries[p.firstSmall];
  // The last name has a zero byte in its middle. Its s suffix makes a std::string of the full
  // length, where a plain literal would end at that byte.
  for (const std::string& bad :
       {std::string("../outside/secret.bz2"), std::string("..\\outside\\secret.bz2"),
        std::string("Data/../../outside/secret.bz2"), (outside / "secret.bz2").string(),
        std::string("escape.bz2"), std::string("\\\\host\\share\\secret.bz2"),
        std::string("C:secret.bz2"), std::string("download.php"), std::string("files.xml"),
        "Scripts/f0.dat.bz2\0/../../x.bz2"s}) {
    HostileCase c{"traversal", batchBody(first.path + ".bz2*" + bad), 200, {"Missing " + bad}, {}};
    cases.push_back(std::move(c));
  }
  // Done when the list has stopped growing, because the second piece points at a string held by
  // the case itself and must refer to the case in its final place.
  for (HostileCase& c : cases)
    if (c.name == "traversal") c.expect = {&p.copies.at(first.path), &c.texts[0]};
  return cases;
}

void sendHostile(CURL* h, const Published& p, const HostileCase& c, HostileResult& result) {
  const Outcome o = perform(h, {kBatch, p.base + "download.php", c.body, c.expect});
  // With nothing expected, perform marks any reply that has a body as different, so its verdict
  // says nothing about a refusal and the status decides.
  const bool statusOnly = c.expect.empty();
  const bool right = statusOnly ? o.status == c.wantStatus : o.ok && o.status == c.wantStatus;
  // Status 0 means that no HTTP reply came at all, and the libcurl error is recorded instead.
  std::string what = o.status ? "status " + std::to_string(o.status) : o.error;
  if (!statusOnly && o.status == 200) what += o.ok ? ", bytes as published" : ", " + o.error;
  result.add(c.name, what, right, o.total);
}

// The heavy case `first` once (when it is one), then the light ones in turn until told to stop.
void hostileLoop(const Published& p, const std::vector<HostileCase>& cases, size_t first,
                 const std::atomic<bool>& stop, HostileResult& result) {
  // `first` is both the case sent once when it is heavy and the start of the rotation, so the
  // threads don't all send the same light case in step. The list must contain a light case. The
  // stop flag is read between requests, so a request under way is completed.
  CURL* h = curl_easy_init();
  if (cases[first].heavy) sendHostile(h, p, cases[first], result);
  for (size_t i = first; !stop; ++i)
    if (!cases[i % cases.size()].heavy) sendHostile(h, p, cases[i % cases.size()], result);
  curl_easy_cleanup(h);
}

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. This is how a
// reader that would need hours for its reply leaves as soon as the phase is over.
int stopWhenTold(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return *static_cast<const std::atomic<bool>*>(stop) ? 1 : 0;
}

curl_socket_t smallWindow(void*, curlsocktype, struct curl_sockaddr* a) {
  const curl_socket_t s = socket(a->family, a->socktype, a->protocol);
  const int bytes = 16384;  // the window of a slow line, not loopback's megabytes
  // Set before libcurl connects the socket, so the small window holds from the start. With a large
  // buffer the kernel would take in much of the reply and the server would hardly notice a slow
  // reader.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  return s;
}

// Asks for the largest batch a launcher sends and reads it at `rate` bytes per second until told
// to stop; then asks again.
void slowReader(const Request& batch, long rate, const std::atomic<bool>& stop,
                HostileResult& result) {
  CURL* h = curl_easy_init();
  while (!stop) {
    // A new check for each round, because the reply starts again from its first piece.
    ReplyCheck check;
    check.expect = &batch.expect;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, batch.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, batch.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batch.body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onReplyBytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &check);
    curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(rate));
    // Small reads keep the pace even at 4096 bytes per second, instead of large blocks with long
    // pauses between them.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, smallWindow);
    // libcurl doesn't call the progress function unless this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopWhenTold);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    const auto t0 = Clock::now();
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool cutByUs = rc == CURLE_ABORTED_BY_CALLBACK;
    std::string what = "status " + std::to_string(status) + ", " +
                       (cutByUs ? "left when the clients were done"
                                : std::string("ended: ") + curl_easy_strerror(rc));
    if (check.differs) what += ", bytes differ";
    // A reply cut off by the stop flag still counts as right when its status is 200 and all bytes
    // so far matched. Whether it was complete isn't asked.
    result.add("slow reader (" + std::to_string(rate) + " B/s)", what,
               status == 200 && !check.differs, seconds(t0, Clock::now()));
  }
  curl_easy_cleanup(h);
}

// Sends the largest batch and never reads a byte of the reply, until told to stop.
void stalledReader(int port, const Request& batch, const std::atomic<bool>& stop,
                   HostileResult& result) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int bytes = 16384;
  // As in smallWindow, this comes before the connection is made.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "POST /download.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(batch.body.size()) + "\r\n\r\n" + batch.body;
  bool sent = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // send may accept just part of the data, so the loop goes on from where it stopped. A failed
  // connection skips the loop, and MSG_NOSIGNAL turns a closed connection into an error return
  // instead of a signal that would end the program.
  for (size_t at = 0; sent && at < request.size();) {
    const ssize_t n = send(s, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    sent = n > 0;
    at += sent ? static_cast<size_t>(n) : 0;
  }
  const auto t0 = Clock::now();
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(s);
  result.add("stalled reader (reads nothing)", sent ? "request sent, reply never read" : "not sent",
             sent, seconds(t0, Clock::now()));
}

struct HostileMix {
  std::vector<HostileCase> cases;
  // A copy of the request, but its expected pieces still point into Published.
  Request largestBatch;
  int slow = 0, stalled = 0, port = 0;
  long rate = 4096;
};

// --- one phase ---

struct PhaseReport {
  std::string name;
  int clients = 0;
  double wall = 0;
  Tally tally;
  InFlight batches;
  // The state before the load, the highest values during it, and the state after the workers have
  // settled.
  FpmState before, peak, after;
  size_t fewestWorkers = 0;
  std::vector<std::string> fpmLog, nginxErrors;
  // The key is the method and the status, such as "GET 200".
  std::map<std::string, int> statuses;  // nginx's access log
  HostileResult hostile;
};

void runPhase(const Published& p, const orvtest::NginxStack& stack, int clients, double secs,
              const HostileMix* hostile, PhaseReport& rep) {
  const std::string fpmLog = stack.prefix() + "/php-fpm.log";
  const std::string ngxLog = stack.prefix() + "/nginx-error.log";
  // Both logs run on through all phases. Their sizes are noted before any load starts, so the
  // report shows only lines added in this phase.
  const size_t fpmFrom = fileSize(fpmLog), ngxFrom = fileSize(ngxLog);
  stack.clearRequests();
  rep.clients = clients;
  rep.before = fpmState(stack.prefix());
  FpmWatch watch(stack.prefix());
  std::atomic<bool> stopHostile{false};
  std::vector<std::thread> hostiles;
  // Heavy cases don't use up the two light places, because the counter is touched only for a light
  // case. The list from hostileCases has two light cases, a heavy one, a light one and another
  // heavy one in front, so cases 0, 1, 2 and 4 get a thread.
  if (hostile) {
    // One thread for each heavy case, two more that repeat the light ones.
    for (size_t k = 0, light = 0; k < hostile->cases.size(); ++k)
      if (hostile->cases[k].heavy || light++ < 2)
        hostiles.emplace_back(hostileLoop, std::cref(p), std::cref(hostile->cases), k,
                              std::cref(stopHostile), std::ref(rep.hostile));
    for (int k = 0; k < hostile->slow; ++k)
      hostiles.emplace_back(slowReader, std::cref(hostile->largestBatch), hostile->rate,
                            std::cref(stopHostile), std::ref(rep.hostile));
    for (int k = 0; k < hostile->stalled; ++k)
      hostiles.emplace_back(stalledReader, hostile->port, std::cref(hostile->largestBatch),
                            std::cref(stopHostile), std::ref(rep.hostile));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let them take their workers first
  }
  const auto t0 = Clock::now();
  // The length may be a fraction of a second, so it is converted to the clock's own unit before it
  // is added.
  const auto until =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  std::vector<std::thread> players;
  for (int k = 0; k < clients; ++k)
    players.emplace_back(launcher, std::cref(p), 1000u + static_cast<unsigned>(k), until,
                         std::ref(rep.tally), std::ref(rep.batches));
  // The players are joined before the hostile clients are told to stop, so the pressure lasts for
  // as long as any player is measured.
  for (std::thread& t : players) t.join();
  rep.wall = seconds(t0, Clock::now());
  stopHostile = true;
  for (std::thread& t : hostiles) t.join();
  // Sampling ends after the last hostile client has left, so the peak covers their load too.
  // fewestWorkers depends on this call having come first.
  rep.peak = watch.finish();
  rep.fewestWorkers = watch.fewestWorkers();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // workers settle after the last reply
  rep.after = fpmState(stack.prefix());
  for (const std::string& line : linesSince(fpmLog, fpmFrom))
    if (line.find("NOTICE") == std::string::npos) rep.fpmLog.push_back(line);
  rep.nginxErrors = linesSince(ngxLog, ngxFrom);
  for (const std::string& line : stack.requests()) {
    std::istringstream f(line);
    std::string method, path, range, status;
    // The fields are separated by tabs and the status is the fourth, so the range is read just to
    // get past it.
    std::getline(f, method, '\t'), std::getline(f, path, '\t'), std::getline(f, range, '\t');
    std::getline(f, status, '\t');
    ++rep.statuses[method + " " + status];
  }
}

// --- the report ---

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Takes the value at index q times the count, rounded down: 5 values and 0.5 give index 2, the
  // middle one. For q = 1 the index would be one past the end, and the limit turns it into the
  // maximum.
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::string ms(double s) {
  // Below 10 seconds one decimal is kept: 0.0123 gives "12.3 ms" and 12.5 gives "12500 ms".
  char b[32];
  std::snprintf(b, sizeof b, s < 10 ? "%.1f ms" : "%.0f ms", s * 1000);
  return b;
}

// nginx's error lines without their time stamps and connection numbers, counted.
std::map<std::string, int> errorKinds(const std::vector<std::string>& lines) {
  std::map<std::string, int> kinds;
  // Keeps the level in brackets and the message up to its first comma, where the details of the
  // single request begin. "[error] 7#7: *3 read failed, client: ..." becomes "[error] read
  // failed", so equal errors add up. A line of another form is counted as it stands.
  static const std::regex noise(R"(^\S+ \S+ \[(\w+)\] \d+#\d+: (\*\d+ )?([^,]*).*$)");
  for (const std::string& line : lines) {
    std::smatch m;
    ++kinds[std::regex_match(line, m, noise) ? "[" + m[1].str() + "] " + m[3].str() : line];
  }
  return kinds;
}

void printTimes(const PhaseReport& r) {
  std::printf("  %-14s %7s %10s %10s %10s %12s %12s\n", "kind", "count", "p50", "p99", "max",
              "p50 1st byte", "p99 1st byte");
  for (int k = 0; k < kKinds; ++k) {
    // Failed requests are included, so timeouts show up in the high percentiles.
    std::vector<double> total, first;
    for (const Outcome& o : r.tally.outcomes)
      if (o.kind == k) total.push_back(o.total), first.push_back(o.firstByte);
    if (total.empty()) continue;
    std::printf("  %-14s %7zu %10s %10s %10s %12s %12s\n", kKindNames[k], total.size(),
                ms(percentile(total, 0.5)).c_str(), ms(percentile(total, 0.99)).c_str(),
                ms(percentile(total, 1.0)).c_str(), ms(percentile(first, 0.5)).c_str(),
                ms(percentile(first, 0.99)).c_str());
  }
}

void printWorkers(const PhaseReport& r) {
  std::set<int> gone;
  // std::set_difference needs both inputs sorted, which std::set guarantees. The result is the
  // workers that were there before the phase and are gone after it.
  std::set_difference(r.before.pids.begin(), r.before.pids.end(), r.after.pids.begin(),
                      r.after.pids.end(), std::inserter(gone, gone.end()));
  std::printf(
      "  php-fpm workers: %zu before, %zu-%zu during, %zu after; %zu of the first replaced "
      "(pm.max_requests recycles them)\n",
      r.before.workers, r.fewestWorkers, r.peak.workers, r.after.workers, gone.size());
  std::printf(
      "  worker RSS: before %.1f MB (all), max %.1f MB (all) / %.1f MB (one), after %.1f MB"
      " (all) / %.1f MB (one)\n",
      r.before.sumKb / 1024.0, r.peak.sumKb / 1024.0, r.peak.maxKb / 1024.0, r.after.sumKb / 1024.0,
      r.after.maxKb / 1024.0);
  std::printf("  worker RSS after, each (MB):");
  for (int64_t kb : r.after.eachKb) std::printf(" %.1f", static_cast<double>(kb) / 1024.0);
  std::printf("\n  php-fpm.log lines other than NOTICE: %zu\n", r.fpmLog.size());
  for (size_t i = 0; i < r.fpmLog.size() && i < 8; ++i)
    std::printf("    %s\n", r.fpmLog[i].c_str());
  std::printf("  nginx error log: %zu lines\n", r.nginxErrors.size());
  for (const auto& [kind, n] : errorKinds(r.nginxErrors))
    std::printf("    %5d x %s\n", n, kind.c_str());
}

// Not const because looking up a case in `wrong` adds it with a count of 0 when it had no wrong
// answer. The loop over `wrong` in main allows for such zero entries.
void printHostile(HostileResult& h) {
  std::printf("  hostile requests (what they got):\n");
  for (const auto& [name, whats] : h.seen) {
    std::printf("    %s: slowest %s, %d not as expected\n", name.c_str(),
                ms(h.slowest[name]).c_str(), h.wrong[name]);
    for (const auto& [what, n] : whats) std::printf("      %5d x %s\n", n, what.c_str());
  }
}

void printPhase(PhaseReport& r, int poolSize) {
  int64_t bytes = 0;
  for (const Outcome& o : r.tally.outcomes) bytes += o.bytes;
  const size_t requests = r.tally.outcomes.size();
  int errors = 0;
  for (const auto& [what, n] : r.tally.errors) errors += n;
  std::printf("\n== %s: %d simulated launchers, pool of %d workers, %.1f s\n", r.name.c_str(),
              r.clients, poolSize, r.wall);
  std::printf("  %zu requests in %d runs: %.1f requests/s, %.1f MB/s of replies; errors %d\n",
              requests, r.tally.runs, static_cast<double>(requests) / r.wall,
              static_cast<double>(bytes) / 1e6 / r.wall, errors);
  for (const auto& [what, n] : r.tally.errors) std::printf("    %5d x %s\n", n, what.c_str());
  printTimes(r);
  std::printf("  download.php requests in flight at once (client side): at most %d\n",
              r.batches.most.load());
  std::printf("  nginx statuses:");
  for (const auto& [what, n] : r.statuses) std::printf("  %s x%d", what.c_str(), n);
  std::printf("\n");
  printWorkers(r);
  if (!r.hostile.seen.empty()) printHostile(r.hostile);
}

// --- options and main ---

struct Options {
  // For `over` the 0 and for `slow` the -1 mean "not given", and main replaces them with values
  // based on the pool. A `slow` of 0 is a real choice: no slow readers.
  int clients = 8, over = 0, slow = -1, stalled = 4;
  double seconds = 12;
  std::string only;
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option takes a value, so a last argument without one is an error.
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--clients")
      o.clients = std::stoi(v);
    else if (a == "--over")
      o.over = std::stoi(v);
    else if (a == "--seconds")
      o.seconds = std::stod(v);
    else if (a == "--slow")
      o.slow = std::stoi(v);
    else if (a == "--stalled")
      o.stalled = std::stoi(v);
    else if (a == "--only")
      o.only = v;
    else
      return false;
  }
  return o.clients > 0 && o.seconds > 0 &&
         (o.only.empty() || o.only == "normal" || o.only == "over" || o.only == "hostile");
}

int poolSize() {
  std::ifstream in(orvtest::sourceDir() + "/server/php-fpm/orvandel.conf");
  // The pattern must match the whole line, so a line commented out with a semicolon is passed
  // over.
  static const std::regex line(R"(^\s*pm\.max_children\s*=\s*(\d+)\s*$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) return std::stoi(m[1]);
  }
  // Without a setting the pool counts as 0. main then still uses 4 launchers for the overload
  // phase, but no slow readers unless some are asked for.
  return 0;
}

int portOf(const std::string& base) {
  const size_t colon = base.rfind(':');
  // The last colon is the one before the port, as the scheme has a colon too. std::stoi stops at
  // the slash: "8080/" gives 8080.
  return std::stoi(base.substr(colon + 1));
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parseOptions(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: orv-load-bench [--clients N] [--over N] [--seconds S] [--slow N] "
                 "[--stalled N] [--only normal|over|hostile]\n");
    return 2;
  }
  const int pool = poolSize();
  if (opt.over <= 0) opt.over = 4 * std::max(pool, 1);
  if (opt.slow < 0) opt.slow = pool;
  // Done while there is a single thread, before any launcher creates its handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const fs::path work = orvtest::makeScratchDir("load-bench");
  const fs::path docroot = work / "site";
  std::printf("publishing a game folder into %s ...\n", docroot.c_str());
  std::string error;
  const auto p0 = Clock::now();
  Published p;
  if (!publish(work, docroot, error) || !loadPublished(docroot, p)) {
    std::fprintf(stderr, "publishing failed: %s\n", error.c_str());
    orvtest::removeTree(work.string());
    return 1;
  }
  std::printf("%zu entries (%zu above 9 MiB), %.1f MB of copies, published in %.1f s\n",
              p.entries.size(), p.firstSmall, static_cast<double>(p.copyBytes) / 1e6,
              seconds(p0, Clock::now()));

  int rc = 0;
  {
    // The block around the server ends before the work folder is removed, so the server object is
    // destroyed while its folder still exists.
    orvtest::NginxStack stack(docroot.string());
    if (!stack.running()) {
      std::fprintf(stderr, "nginx + php-fpm: %s\n", stack.error().c_str());
      orvtest::removeTree(work.string());
      return 1;
    }
    // From here on the published data is only read, which is what lets all client threads share it
    // without a lock.
    p.base = stack.baseUrl();
    const std::vector<Request> fresh = runRequests(p, p.entries);
    std::printf("a fresh install:");
    for (const Request& r : fresh) {
      int64_t n = 0;
      for (const std::string* piece : r.expect) n += static_cast<int64_t>(piece->size());
      std::printf(" %s %.1f MB;", kKindNames[r.kind], static_cast<double>(n) / 1e6);
    }
    std::printf("\n");
    HostileMix mix;
    mix.cases = hostileCases(p, docroot);
    // Picks the batch with the highest number of names, not of bytes. Other kinds of request lose
    // against any batch.
    mix.largestBatch =
        *std::max_element(fresh.begin(), fresh.end(), [](const Request& a, const Request& b) {
          return a.kind != kBatch || (b.kind == kBatch && a.expect.size() < b.expect.size());
        });
    mix.slow = opt.slow, mix.stalled = opt.stalled, mix.port = portOf(p.base);

    auto phase = [&](const char* key, const char* name, int clients, const HostileMix* h) {
      // Both hostile rounds share one key, so choosing "hostile" runs the two of them.
      if (!opt.only.empty() && opt.only != key) return;
      PhaseReport r;
      r.name = name;
      runPhase(p, stack, clients, opt.seconds, h, r);
      printPhase(r, pool);
      std::fflush(stdout);
      // A failed request or a php-fpm log line other than NOTICE makes the whole run fail. Lines
      // in nginx's error log are printed but don't affect the exit code.
      if (!r.tally.errors.empty() || !r.fpmLog.empty()) rc = 1;
      for (const auto& [n, bad] : r.hostile.wrong) rc = bad ? 1 : rc;
    };
    phase("normal", "normal", opt.clients, nullptr);
    phase("over", "past the pool", opt.over, nullptr);
    // Twice: memory a worker keeps after its largest request shows in the first round's "after";
    // the second round shows whether it grows further.
    phase("hostile", "hostile, round 1", opt.clients, &mix);
    phase("hostile", "hostile, round 2", opt.clients, &mix);
  }
  // The scratch folder also holds the signing key and the file outside docroot used by the
  // traversal cases, and all of it goes here.
  orvtest::removeTree(work.string());
  curl_global_cleanup();
  return rc;
}
