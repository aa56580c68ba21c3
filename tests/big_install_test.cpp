// A file larger than 4 GiB installed by a whole run against download.php under PHP, then found
// intact by a full check. Built where pointers are 32 bits wide: a size, position or counter kept
// in 32 bits, or a buffer sized to the file, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>

#include "tests/engine_fixture.h"

using enginetest::Entry;
using enginetest::RunResult;

namespace {

constexpr int64_t kContentSize = 4500000000;  // above 4 GiB = 4,294,967,296
// Listed as a copy of incompressible data would be: the file is fetched alone, as large files
// are, and the bars, taskbar and size text carry values past 32 bits.
constexpr int64_t kListedSize = 4600000000;
constexpr auto kRunTimeout = std::chrono::minutes(15);

// The cached bzip2 copy of the content (tests/support/big-fixture.sh).
struct Fixture {
  std::string bz2Path, md5;
  int64_t bz2Size = 0;
};

// Runs a Unix command line; its output, or "" when it failed.
std::string unixOutput(const std::string& command, int timeoutMs) {
  const std::string dir = orvtest::makeScratchDir("big-out");
  const std::string out = enginetest::joinNative(dir, "out");
  std::string text;
  if (orvtest::runUnix(command + " >" + orvtest::shellQuote(orvtest::toUnixPath(out)), timeoutMs) !=
          0 ||
      !orvtest::readFile(out, text))
    text.clear();
  orvtest::removeTree(dir);
  return text;
}

Fixture makeFixture() {
  const std::string script =
      orvtest::toUnixPath(orvtest::sourceDir()) + "/tests/support/big-fixture.sh";
  std::istringstream last(unixOutput(
      "bash " + orvtest::shellQuote(script) + " " + std::to_string(kContentSize) + " | tail -n 1",
      600000));
  Fixture f;
  last >> f.bz2Path >> f.md5 >> f.bz2Size;
  return f;
}

// A scratch folder both sides reach, removed with its contents when the object goes.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& tag) : path(orvtest::makeScratchDir(tag)) {}
  ~ScratchFolder() { orvtest::removeTree(path); }
  std::string path;
};

TEST(BigInstall, FileAbove4GiBIsInstalledWholeAndPassesAFullCheck) {
  enginetest::Site site;
  if (!site.running()) GTEST_SKIP() << site.error();
  const Fixture fixture = makeFixture();
  ASSERT_EQ(fixture.md5.size(), 32u) << "the fixture could not be made";

  // Published with a stand-in copy, which the real one then replaces. A copy, not a link: under
  // Wine, removing the docroot would delete a link's target, the cached fixture.
  Entry big{"Data\\big.pak", "stand-in", false, false, 3.0};
  big.claimedSize = kListedSize;
  big.listedHash = fixture.md5;
  big.claimedUnpacked = kContentSize;  // the decoded size the list declares, past 32 bits too
  const Entry small{"readme.txt", "read me", false, false, 1.0};
  site.publish({small, big});
  const std::string published = orvtest::toUnixPath(site.docroot()) + "/Data/big.pak.bz2";
  ASSERT_EQ(orvtest::runUnix("cp " + orvtest::shellQuote(fixture.bz2Path) + " " +
                             orvtest::shellQuote(published)),
            0);

  // Without its trailing separator, as the scratch folder comes: the run's stamp must still land
  // inside it, not beside it where removing the folder would leave it behind.
  ScratchFolder game("big-game");
  ASSERT_FALSE(game.path.empty());
  testsupport::RunWindow w;
  std::vector<std::string> sizeTexts;
  w.downloadLabel.onInvalidate = [&](TControl&) {
    if (!w.downloadLabel.Caption().empty()) sizeTexts.push_back(w.downloadLabel.Caption());
  };
  RunResult r = enginetest::runUpdate(w, site.baseUrl(), game.path, false, "", kRunTimeout);
  ASSERT_TRUE(r.finished);
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].text;
  EXPECT_EQ(r.status, "Download complete, You may start the game");
  EXPECT_NE(std::find(w.statusHistory.begin(), w.statusHistory.end(), "Downloading Data\\big.pak"),
            w.statusHistory.end());
  // The last size text and taskbar value count every fetched byte of the copies against
  // everything listed.
  const int64_t smallSize = static_cast<int64_t>(enginetest::bzip2(small.content).size());
  const uint64_t fetched = static_cast<uint64_t>(fixture.bz2Size + smallSize);
  const uint64_t listed = static_cast<uint64_t>(kListedSize + smallSize);
  ASSERT_FALSE(sizeTexts.empty());
  EXPECT_EQ(sizeTexts.back(), "0 MB of 4.6 GB (0%)");
  bool taskbarShowedAll = false;
  for (const auto& c : w.taskbar.calls())
    if (!c.isState && c.done == fetched && c.total == listed) taskbarShowedAll = true;
  EXPECT_TRUE(taskbarShowedAll);

  // Read back on the Unix side: an independent reading of the size and the digest.
  const std::string file = orvtest::toUnixPath(game.path) + "/Data/big.pak";
  EXPECT_EQ(unixOutput("stat -c %s " + orvtest::shellQuote(file), 60000),
            std::to_string(kContentSize) + "\n");
  EXPECT_EQ(unixOutput("md5sum <" + orvtest::shellQuote(file) + " | cut -d' ' -f1", 300000),
            fixture.md5 + "\n");
  std::string stamp;
  EXPECT_TRUE(orvtest::readFile(enginetest::joinNative(game.path, "data.dat"), stamp));
  EXPECT_EQ(stamp.size(), 8u);
  EXPECT_FALSE(orvtest::readFile(game.path + "data.dat", stamp)) << "a stamp beside the folder";

  // The full check digests the local file again and finds nothing to fetch.
  site.server().clearRequests();
  r = enginetest::runUpdate(w, site.baseUrl(), game.path, true, "", kRunTimeout);
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].text;
  EXPECT_EQ(r.status, "All files are up to date, You may start the game");
  for (const auto& req : site.requests()) EXPECT_EQ(req.path.find("big.pak"), std::string::npos);
}

}  // namespace
