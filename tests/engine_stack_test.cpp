// Whole runs against each server an operator may run download.php on: PHP's built-in server and
// nginx with php-fpm as configured by server/nginx and server/php-fpm. The faults here are real
// ones (nginx's worker killed mid-reply, players that stop reading); the built-in server's
// scripted faults are in engine_network_test.cpp.
#include <curl/curl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <thread>

#include "tests/engine_fixture.h"

using enginetest::Entry;
using enginetest::kComplete;
using enginetest::kUpToDate;
using enginetest::RunResult;
using enginetest::ServerKind;
using enginetest::Site;
using testsupport::randomBytes;

namespace {

// Path -> MD5, short enough to print when it differs.
std::map<std::string, std::string> digests(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> files;
  for (const Entry& e : entries) files[e.path] = enginetest::md5Hex(e.content);
  return files;
}

std::map<std::string, std::string> gameDigests(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : enginetest::snapshot(folder))
    if (path != "data.dat") files[path] = enginetest::md5Hex(bytes);
  return files;
}

// Letters and digits that compress poorly, so a batch's request body is large.
std::string randomName(size_t n, unsigned seed) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string bytes = randomBytes(n, seed);
  std::string name;
  for (unsigned char b : bytes) name += alphabet[b % 62];
  return name;
}

class Stack : public testing::TestWithParam<ServerKind> {
 protected:
  Stack() : site(GetParam()) {}
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
  }
  RunResult run(const std::string& baseUrl) {
    site.clearRequests();
    return enginetest::runUpdate(w, baseUrl, game.path());
  }
  void expectInstalled(const RunResult& r, const std::vector<Entry>& entries) {
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].caption << ": " << r.boxes[0].text;
    EXPECT_EQ(r.status, kComplete);
    EXPECT_EQ(gameDigests(game.path()), digests(entries));
  }

  // nginx logs each status (the built-in server's log has none).
  void expectOk(const Site::Request& r) {
    if (GetParam() == ServerKind::NginxFpm) {
      EXPECT_EQ(r.status, "200") << r.method << " " << r.path;
    }
  }

  Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game;
};

// Subfolders, spaces and non-ASCII names, one large entry with a GET of its own and the rest in a
// batch; the second run finds everything in place.
TEST_P(Stack, FullInstallThenNothingToDo) {
  std::vector<Entry> entries{
      {"Data\\big one.pak", randomBytes(300000, 1), false, false, 2.0, 10 << 20},
      {"game.exe", randomBytes(50000, 2), true},
      {"Data\\Maps\\\xC3\xA9t\xC3\xA9 1.map", randomBytes(20000, 3)},
      {"Data\\Maps\\empty.map", ""},
      {"Sounds\\a b\\c.wav", randomBytes(70000, 4)},
  };
  site.publish(entries);
  expectInstalled(run(site.baseUrl()), entries);
  for (const auto& r : site.requests()) expectOk(r);
  const RunResult again = run(site.baseUrl());
  EXPECT_EQ(again.status, kUpToDate);
  ASSERT_EQ(site.requests().size(), 1u);  // the list alone
}

// Thousands of names that compress poorly: a request body well above 1 MiB once percent-encoded
// (nginx's default body limit), answered in full.
TEST_P(Stack, BatchOfManyNamesArrivesWhole) {
  std::vector<Entry> entries;
  for (unsigned i = 0; i < 4000; ++i)
    entries.push_back(
        {"Data\\" + std::to_string(i % 7) + "\\" + randomName(200, 1000 + i), std::to_string(i)});
  site.publish(entries);
  expectInstalled(run(site.baseUrl()), entries);
  size_t posts = 0;
  for (const auto& r : site.requests()) {
    if (r.method != "POST") continue;
    ++posts;
    expectOk(r);
  }
  EXPECT_GE(posts, 1u);
  EXPECT_LE(posts, 2u);  // the names cap of one request, not one request per few files
}

INSTANTIATE_TEST_SUITE_P(Servers, Stack,
                         testing::Values(ServerKind::PhpBuiltIn, ServerKind::NginxFpm),
                         [](const auto& info) { return enginetest::kindName(info.param); });

// nginx's worker killed while a reply is on its way (at 1 MiB/s on the stack's slow port).
class NginxCut : public testing::Test {
 protected:
  NginxCut() : site(ServerKind::NginxFpm) {}
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
  }
  // Runs an update from the slow port and kills nginx's worker once `reached` holds.
  RunResult runCutWhen(const std::function<bool()>& reached) {
    site.clearRequests();
    std::atomic<bool> done{false}, cut{false};
    std::thread watcher([&] {
      while (!done && !reached()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done) cut = site.stack().killWorker();
    });
    RunResult r = enginetest::runUpdate(w, site.stack().slowBaseUrl(), game.path());
    done = true;
    watcher.join();
    EXPECT_TRUE(cut) << "the reply ended before it was cut: " << site.error();
    return r;
  }
  // What nginx logged and the boxes shown, for failure messages.
  std::string story(const RunResult& r) {
    std::string text;
    for (const auto& q : site.requests())
      text += "\n" + q.method + " " + q.path + " [" + q.names + "] " + q.status + " " +
              std::to_string(q.bytes);
    for (const auto& b : r.boxes) text += "\nbox " + b.caption + ": " + b.text;
    return text;
  }
  int64_t sizeOf(const std::string& listPath) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(enginetest::joinNative(game.path(), listPath), ec);
    return ec ? -1 : static_cast<int64_t>(n);
  }
  std::vector<Site::Request> requestsOf(const std::string& method) {
    std::vector<Site::Request> out;
    for (const auto& r : site.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game;
};

TEST_F(NginxCut, LargeFileResumesWithRangeFromTheBytesItHad) {
  const std::vector<Entry> entries{
      {"Data\\big.pak", randomBytes(4 << 20, 7), false, false, 1.0, 10 << 20}};
  site.publish(entries);
  const RunResult r = runCutWhen([&] { return sizeOf("Data\\big.pak.orvbz2") >= (1 << 20); });
  {
    SCOPED_TRACE(story(r));
    EXPECT_EQ(r.status, kComplete);
    EXPECT_EQ(gameDigests(game.path()), digests(entries));
  }
  // The copy was asked for again from where it stopped, and nginx answered only the rest.
  bool resumed = false;
  for (const auto& g : requestsOf("GET")) {
    if (g.path != "/Data/big.pak.bz2" || g.names.rfind("bytes=", 0) != 0) continue;
    const int64_t from = std::atoll(g.names.c_str() + 6);
    EXPECT_GE(from, 1 << 20);
    EXPECT_EQ(g.status, "206");
    EXPECT_EQ(from + g.bytes, static_cast<int64_t>(enginetest::bzip2(entries[0].content).size()));
    resumed = true;
  }
  EXPECT_TRUE(resumed);
}

// A batch cut on its way is a failed transfer for the launcher, not a short reply: it
// asks again for the entries not yet complete and ends with every file right. (Decoded on every
// core, files land a few blocks behind the bytes received: the reply is long enough for the cut
// to come while it is still on its way; verified files go into place when the transfer ends, so
// the cut waits for the third entry's temporary: the two before it are verified by then.)
TEST_F(NginxCut, BatchCutMidReplyIsAskedAgainForTheRest) {
  std::vector<Entry> entries;
  for (unsigned i = 0; i < 12; ++i)
    entries.push_back({"Data\\part" + std::to_string(i) + ".dat", randomBytes(500000, 20 + i)});
  site.publish(entries);
  const RunResult r = runCutWhen([&] { return sizeOf("Data\\part2.dat.orvtmp") >= 0; });
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameDigests(game.path()), digests(entries));
  int64_t all = 0;
  for (const Entry& e : entries) all += static_cast<int64_t>(enginetest::bzip2(e.content).size());
  SCOPED_TRACE(story(r));
  const auto posts = requestsOf("POST");
  ASSERT_FALSE(posts.empty());
  // The repeat carries the entries from the one the cut reached: less than the whole batch.
  EXPECT_EQ(posts.back().status, "200");
  EXPECT_GT(posts.back().bytes, 0);
  EXPECT_LT(posts.back().bytes, all - 2 * 400000);
}

// Players that ask for a batch and then read nothing of it, one per php-fpm worker.
class NginxStalledReaders : public NginxCut {
 protected:
  ~NginxStalledReaders() override { release(); }

  // The pool's size as shipped.
  static int poolWorkers() {
    std::string conf;
    const std::string path =
        enginetest::joinNative(orvtest::sourceDir(), "server\\php-fpm\\orvandel.conf");
    if (!orvtest::readFile(path, conf)) return 0;
    const size_t at = conf.find("pm.max_children");
    return at == std::string::npos ? 0 : std::atoi(conf.c_str() + conf.find('=', at) + 1);
  }

  // Starts `count` players asking for `names` and returns once each has had its first bytes.
  bool stall(int count, const std::string& names) {
    const std::string packed = testsupport::bz2(names);
    char* e = curl_easy_escape(nullptr, packed.data(), static_cast<int>(packed.size()));
    body_ = "files=";
    body_ += e;
    curl_free(e);
    for (int i = 0; i < count; ++i) readers_.emplace_back([this] { readNothing(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started_ < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started_ == count;
  }
  void release() {
    released_ = true;
    for (std::thread& t : readers_) t.join();
    readers_.clear();
  }

 private:
  void readNothing() {
    CURL* h = curl_easy_init();
    const std::string url = site.baseUrl() + "download.php";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, smallWindow);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, holdReply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    (void)curl_easy_perform(h);
    curl_easy_cleanup(h);
  }
  // A slow line's window, not loopback's megabytes.
  static int smallWindow(void*, curl_socket_t s, curlsocktype) {
    const int bytes = 16384;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    return CURL_SOCKOPT_OK;
  }
  // Takes the first piece, then waits without reading until released, and ends the transfer.
  static size_t holdReply(char*, size_t, size_t, void* self) {
    auto* t = static_cast<NginxStalledReaders*>(self);
    ++t->started_;
    while (!t->released_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }

  std::string body_;
  std::atomic<int> started_{0};
  std::atomic<bool> released_{false};
  std::vector<std::thread> readers_;
};

// A launcher's batch is answered at once while as many players as the pool has workers hold
// replies they do not read: nginx takes each reply off its worker whole.
TEST_F(NginxStalledReaders, DoNotHoldThePhpWorkers) {
  std::vector<Entry> entries;
  for (unsigned i = 0; i < 3; ++i)
    entries.push_back({"Data\\small" + std::to_string(i) + ".dat", randomBytes(1000, 40 + i)});
  site.publish(entries);
  // 16 MiB each: far more than the sockets between the worker and the player hold on loopback.
  site.putFile("hold.bin.bz2", randomBytes(4 << 20, 50));
  const int workers = poolWorkers();
  ASSERT_GT(workers, 0);
  ASSERT_TRUE(stall(workers, "hold.bin.bz2*hold.bin.bz2*hold.bin.bz2*hold.bin.bz2"))
      << "the stalled players got no reply";

  site.clearRequests();
  const RunResult r = enginetest::runUpdate(w, site.baseUrl(), game.path());
  SCOPED_TRACE(story(r));
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameDigests(game.path()), digests(entries));
  // Answered on the first attempt, not after the launcher gave up waiting and asked again.
  const auto posts = requestsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].status, "200");
  release();
}

// The seconds of a time-left text ("... 1 min 05 s left"); -1 when the line has none.
int64_t secondsLeftIn(const std::string& speedLine) {
  const size_t end = speedLine.rfind(" left");
  const size_t start = speedLine.find("  ");
  if (end == std::string::npos || start == std::string::npos) return -1;
  std::istringstream words(speedLine.substr(start + 2, end - start - 2));
  int64_t total = 0, n = 0;
  std::string unit;
  while (words >> n >> unit) total += n * (unit == "h" ? 3600 : unit == "min" ? 60 : 1);
  return total;
}

// nginx's slow port sends each reply at 1 MiB/s: the time left the launcher shows on the way
// must be near the time the fetch then took, and none is shown before the speed has settled.
TEST_F(NginxCut, TimeLeftOnAThrottledServerIsNearTheTimeTheFetchThenTook) {
  const std::vector<Entry> entries{{"Data\big.pak", randomBytes(8 << 20, 9)}};
  site.publish(entries);
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<Clock::time_point, int64_t>> shown;  // when, seconds left
  std::optional<Clock::time_point> firstByte;
  Clock::time_point lastByte;
  bool fetching = false;
  w.onFields = [&](const Fields& f) {
    if (f.statusTextPending && f.statusText.rfind("Downloading Data", 0) == 0) fetching = true;
    if (!fetching) return;
    if (f.totalPositionPending && f.totalPosition > 0) {
      if (!firstByte) firstByte = Clock::now();
      lastByte = Clock::now();
    }
    if (f.speedTextPending && secondsLeftIn(f.speedText) >= 0)
      shown.emplace_back(Clock::now(), secondsLeftIn(f.speedText));
  };
  const RunResult r = enginetest::runUpdate(w, site.stack().slowBaseUrl(), game.path());
  ASSERT_EQ(r.status, kComplete);
  ASSERT_TRUE(firstByte);
  ASSERT_GE(shown.size(), 2u) << "an 8 s fetch shows its time left";
  EXPECT_GE(std::chrono::duration<double>(shown.front().first - *firstByte).count(), 2.0)
      << "hidden while the speed settles";
  for (const auto& [when, left] : shown) {
    const double took = std::chrono::duration<double>(lastByte - when).count();
    EXPECT_NEAR(static_cast<double>(left), took, 0.3 * took + 2.0);
  }
}

}  // namespace
