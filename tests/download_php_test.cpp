// The server's batch script over real HTTP: PHP's built-in server on 127.0.0.1 runs the
// project's download.php from a folder like the one an operator publishes.
#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "listformat/ListFormat.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;

using testsupport::bz2;

namespace {

std::string escape(const std::string& bytes) {
  char* e = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  std::string out = e;
  curl_free(e);
  return out;
}

size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Reply {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

class DownloadScript : public testing::Test {
 protected:
  void SetUp() override {
    if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
    base_ = orvtest::makeScratchDir("dl");
    site_ = (fs::path(base_) / "site").string();
    fs::create_directories(site_);
    put("a.txt.bz2", bz2("first file"));
    put("Data/Sub Dir/b.txt.bz2", bz2("second file"));
    put("Data/plain.txt", "not a copy");
    put("folder.bz2/inside.txt", "a folder named like a copy");
    put("../secret.txt.bz2", "outside the published folder");
  }
  void TearDown() override {
    server_.reset();
    stack_.reset();
    orvtest::removeTree(base_);
  }
  void start(const std::vector<std::string>& phpOptions = {}) {
    server_ = std::make_unique<orvtest::PhpServer>(site_, phpOptions);
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_TRUE(server_->installDownloadScript());
    base_url_ = server_->baseUrl();
  }
  // The script under nginx and php-fpm as shipped (its memory limit, no test router in front).
  void startStack() {
    if (!orvtest::nginxStackAvailable()) GTEST_SKIP() << "nginx or php-fpm is not installed";
    ASSERT_TRUE(orvtest::installDownloadScript(site_));
    stack_ = std::make_unique<orvtest::NginxStack>(site_);
    ASSERT_TRUE(stack_->running()) << stack_->error();
    base_url_ = stack_->baseUrl();
  }
  // A file below the published folder ("/" separators).
  void put(const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(site_) / fs::path(rel);
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(orvtest::writeFile(p.string(), bytes));
  }
  std::string copy(const std::string& rel) {
    std::string bytes;
    EXPECT_TRUE(orvtest::readFile((fs::path(site_) / fs::path(rel)).string(), bytes));
    return bytes;
  }
  // Posts "files=" + the percent-encoded body, as the launcher does.
  Reply postRaw(const std::string& packed) {
    Reply r;
    const std::string body = "files=" + escape(packed);
    CURL* h = curl_easy_init();
    const std::string url = base_url_ + "download.php";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    r.rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    return r;
  }
  Reply post(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : "*") + n;
    return postRaw(bz2(list));
  }

  std::string base_, site_;
  std::unique_ptr<orvtest::PhpServer> server_;
  std::unique_ptr<orvtest::NginxStack> stack_;
  std::string base_url_;
};

TEST_F(DownloadScript, AnswersTheNamedCopiesBackToBackInOrder) {
  start();
  const Reply r = post({"Data\\Sub Dir\\b.txt.bz2", "a.txt.bz2", "Data/Sub Dir/b.txt.bz2"});
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body ==
              copy("Data/Sub Dir/b.txt.bz2") + copy("a.txt.bz2") + copy("Data/Sub Dir/b.txt.bz2"));
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            "POST\t/download.php\tData\\Sub Dir\\b.txt.bz2*a.txt.bz2*Data/Sub Dir/b.txt.bz2");
}

TEST_F(DownloadScript, StopsWithMissingAtTheFirstNameItCannotSupply) {
  start();
  const Reply r = post({"a.txt.bz2", "Data\\gone.txt.bz2", "Data\\Sub Dir\\b.txt.bz2"});
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_TRUE(r.body == copy("a.txt.bz2") + "Missing Data\\gone.txt.bz2");
}

class RefusedName : public DownloadScript, public testing::WithParamInterface<const char*> {};

TEST_P(RefusedName, IsAnsweredAsMissing) {
  start();
  // A link inside the folder that points out of it.
  ASSERT_EQ(orvtest::runUnix("ln -s " + orvtest::shellQuote(orvtest::toUnixPath(base_)) +
                             "/secret.txt.bz2 " + orvtest::shellQuote(orvtest::toUnixPath(site_)) +
                             "/link.bz2"),
            0);
  const std::string name = GetParam() == std::string("<absolute>")
                               ? orvtest::toUnixPath(base_) + "/secret.txt.bz2"
                               : std::string(GetParam());
  const Reply r = post({name});
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.body, "Missing " + name);
}

INSTANTIATE_TEST_SUITE_P(Server, RefusedName,
                         testing::Values("..\\secret.txt.bz2", "../secret.txt.bz2",
                                         "Data\\..\\..\\secret.txt.bz2", "<absolute>",
                                         "C:\\secret.txt.bz2", "\\\\host\\share\\a.txt.bz2",
                                         "link.bz2", "Data\\plain.txt", "download.php",
                                         "folder.bz2", ".\\a.txt.bz2", "a.txt.bz2\n",
                                         "a.txt.bz2:stream"));

TEST_F(DownloadScript, NulInsideANameIsRefused) {
  start();
  const std::string name("a.txt.bz2\0x.bz2", 15);
  const Reply r = post({name});
  EXPECT_EQ(r.body, "Missing " + name);
}

struct BadRequest {
  const char* name;
  int kind;
};

class Caps : public DownloadScript, public testing::WithParamInterface<BadRequest> {};

TEST_P(Caps, RequestsBeyondTheLimitsAreRefusedWhole) {
  start();
  std::string packed;
  switch (GetParam().kind) {
    case 0: {  // more than 1 MiB of compressed names
      std::mt19937 rng(1);
      std::string noise(1100000, '\0');
      for (char& c : noise) c = static_cast<char>(rng());
      packed = bz2(noise);
      ASSERT_GT(packed.size(), 1048576u);
      break;
    }
    case 1:  // a small request that unpacks to more than 16 MiB
      packed = bz2(std::string(17 * 1048576, 'a'));
      ASSERT_LT(packed.size(), 10000u);
      break;
    case 2: {  // more than 100,000 names
      std::string list;
      for (int i = 0; i <= 100000; ++i) list += i ? "*a.txt.bz2" : "a.txt.bz2";
      packed = bz2(list);
      break;
    }
    case 3:  // not bzip2 data
      packed = "a.txt.bz2";
      break;
    default: {  // a reply above 32 MiB: nginx could not take it off the worker whole
      put("big.bz2", std::string(1048577, 'x'));
      std::string list = "big.bz2";
      for (int i = 1; i < 32; ++i) list += "*big.bz2";
      packed = bz2(list);
    }
  }
  const Reply r = postRaw(packed);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.find("BZh"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Server, Caps,
                         testing::Values(BadRequest{"PackedTooLarge", 0},
                                         BadRequest{"UnpacksTooLarge", 1},
                                         BadRequest{"TooManyNames", 2}, BadRequest{"NotBzip2", 3},
                                         BadRequest{"ReplyTooLarge", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The most names a launcher's batch carries are served.
TEST_F(DownloadScript, ExactlyTheLimitOfNamesIsServed) {
  start();
  const size_t most = listformat::BatchCaps().names;
  std::vector<std::string> names(most, "a.txt.bz2");
  const Reply r = post(names);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), copy("a.txt.bz2").size() * most);
}

// The longest names a launcher's batch carries, of bytes bzip2 cannot shrink, pass the server's
// caps: the request is answered (the first name is missing), not refused whole.
TEST_F(DownloadScript, TheLargestBatchTheLauncherSendsIsTaken) {
  start();
  const size_t bytes = listformat::BatchCaps().nameBytes;
  std::mt19937 rng(7);
  std::string names;
  while (names.size() < bytes) {
    const auto c = static_cast<char>(1 + rng() % 255);  // any byte but NUL
    names += names.size() % 200 == 199 ? '*' : c == '*' ? '+' : c;
  }
  const std::string packed = bz2(names);
  ASSERT_GT(packed.size(), bytes * 99 / 100);  // as good as incompressible
  const Reply r = postRaw(packed);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind("Missing ", 0), 0u);
}

// bzip2 of `bytes` times one letter, made a megabyte at a time.
std::string bombOf(size_t bytes) {
  bz_stream z{};
  BZ2_bzCompressInit(&z, 9, 0, 0);
  const std::string block(1 << 20, 'a');
  std::string out(1 << 16, '\0');
  auto pump = [&](int action) {
    int rc = BZ_RUN_OK;
    do {
      z.next_out = out.data() + z.total_out_lo32;
      z.avail_out = static_cast<unsigned>(out.size() - z.total_out_lo32);
      rc = BZ2_bzCompress(&z, action);
    } while (action == BZ_FINISH ? rc == BZ_FINISH_OK : z.avail_in > 0);
  };
  for (size_t done = 0; done < bytes; done += block.size()) {
    z.next_in = const_cast<char*>(block.data());
    z.avail_in = static_cast<unsigned>(std::min(block.size(), bytes - done));
    pump(BZ_RUN);
  }
  pump(BZ_FINISH);
  out.resize(z.total_out_lo32);
  BZ2_bzCompressEnd(&z);
  return out;
}

// A few hundred bytes that unpack to twice the pool's memory limit are refused at the cap of
// unpacked names, before memory runs out. Under the shipped stack where it can run here, else under
// PHP's server with the pool's memory limit (Windows builds: the stack runs natively only).
TEST_F(DownloadScript, ADecompressionBombIsRefusedAtTheCap) {
  if (orvtest::nginxStackAvailable()) {
    startStack();
  } else {
    start({"-d", "memory_limit=128M"});
  }
  if (HasFatalFailure()) return;
  const std::string packed = bombOf(size_t{256} << 20);
  ASSERT_LT(packed.size(), 1000u);
  const Reply r = postRaw(packed);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Bad request");
}

// The largest reply a launcher's batch asks for: entries of the largest size that goes in a batch,
// until their sum passes the batch limit.
TEST_F(DownloadScript, TheLargestReplyTheLauncherAsksForIsServed) {
  std::vector<std::string> names;
  std::string expected;
  for (int64_t sum = 0; sum <= batchSizeLimit; sum += largeFileLimit) {
    const std::string name = "part" + std::to_string(names.size()) + ".bz2";
    const std::string bytes(static_cast<size_t>(largeFileLimit),
                            static_cast<char>('a' + names.size()));
    put(name, bytes);
    names.push_back(name);
    expected += bytes;
  }
  start();
  const Reply r = post(names);
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), expected.size());
  EXPECT_TRUE(r.body == expected);
}

TEST_F(DownloadScript, LargeCopiesAreStreamedNotLoaded) {
  // 24 MB through a script allowed 8 MB of memory.
  std::mt19937 rng(2);
  std::string big(24 * 1000 * 1000, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  put("big.pak.bz2", big);
  start({"-d", "memory_limit=8M"});
  const Reply r = post({"big.pak.bz2", "a.txt.bz2"});
  ASSERT_EQ(r.rc, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big + copy("a.txt.bz2"));
}

TEST_F(DownloadScript, OnlyPostIsAnswered) {
  start();
  std::string body;
  EXPECT_TRUE(orvtest::httpGet(server_->baseUrl() + "download.php?files=x", body));
  EXPECT_EQ(body, "Bad request");
}

}  // namespace
