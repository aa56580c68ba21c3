// Whole runs against a server that misbehaves: replies cut, stalled, damaged or padded at seeded
// offsets, servers that ignore Range or refuse, copies that decode past their listed size, runs
// interrupted and resumed. After every case the game folder holds each file either as it was or
// as published, never anything else, and a clean run afterwards brings it up to date.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "framework/win32_util.h"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "tests/engine_fixture.h"

using enginetest::Entry;
using enginetest::kComplete;
using enginetest::kFailed;
using enginetest::kUpToDate;
using enginetest::RunResult;
using enginetest::Site;
using testsupport::randomBytes;

namespace {

// The runs of these tests fetch entries above this one GET each: the large file's copy (about
// 200 KB, listed with its real size) is just above it.
constexpr int64_t kLargeFile = 150000;

// A game of one large entry (one GET, above kLargeFile) and six small ones (one batch), in an old
// and a new edition.
std::vector<Entry> edition(int number) {
  const double stamp = number;
  std::vector<Entry> entries;
  Entry big{"Data\\big.pak", randomBytes(200000, 100 + number), false, false, stamp};
  entries.push_back(big);
  for (int i = 0; i < 6; ++i) {
    entries.push_back({"Data\\small" + std::to_string(i) + ".dat",
                       randomBytes(20000, 200 + 10 * number + i), false, false, stamp});
  }
  return entries;
}

class Network : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
    w.largeFile = kLargeFile;
    // The large file's stream, when the parallel decoder gives it up, is decoded again outside its
    // transfer, as a file of gigabytes is.
    w.fallbackInTransfer = 16384;
    ASSERT_TRUE(fsx::createDirectory(game.path() + "Data"));
    for (const Entry& e : edition(1))
      ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(game.path(), e.path), e.content));
  }
  RunResult run() {
    site.server().clearRequests();
    return enginetest::runUpdate(w, site.baseUrl(), game.path());
  }
  std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const auto& r : site.requests())
      lines.push_back(r.method + " " + r.path + (r.names.empty() ? "" : " " + r.names));
    return lines;
  }
  std::vector<std::string> rangesAsked(const std::string& path) {
    std::vector<std::string> ranges;
    for (const auto& r : site.requests())
      if (r.method == "GET" && r.path == path) ranges.push_back(r.names);
    return ranges;
  }
  // Every listed file is the old or the new edition's, nothing else lies in the folder but the
  // kept copies a later run may resume from (and the verified temporaries of held files), and
  // the stamp is never ahead of the files.
  void expectOldOrNew(bool keptCopyAllowed = false,
                      const std::vector<std::string>& heldTemporaries = {}) {
    const auto oldFiles = edition(1), newFiles = edition(2);
    auto files = enginetest::snapshot(game.path());
    bool allNew = true;
    for (size_t i = 0; i < newFiles.size(); ++i) {
      const std::string& path = newFiles[i].path;
      ASSERT_TRUE(files.count(path)) << path;
      const bool isNew = files[path] == newFiles[i].content;
      EXPECT_TRUE(isNew || files[path] == oldFiles[i].content) << path << " is neither edition";
      allNew = allNew && isNew;
      files.erase(path);
    }
    const double stamp = enginetest::storedStamp(game.path());
    if (!allNew) {
      EXPECT_TRUE(std::isnan(stamp)) << "data.dat ahead of the files: " << stamp;
    }
    files.erase("data.dat");
    if (keptCopyAllowed) {
      files.erase("Data\\big.pak.orvbz2");
      files.erase("download.journal");
    }
    if (!heldTemporaries.empty()) files.erase("download.journal");
    for (const std::string& temp : heldTemporaries) {
      EXPECT_TRUE(files.count(temp)) << temp << " is gone";
      files.erase(temp);
    }
    for (const auto& [path, bytes] : files) ADD_FAILURE() << "left in the game folder: " << path;
  }
  // The large file's kept copy ends with the first bytes of content's bzip2 copy, and no more.
  void expectKeptCopyHolds(const std::string& content, size_t bytes) {
    std::string kept;
    ASSERT_TRUE(enginetest::readBytes(game.path() + "Data/big.pak.orvbz2", kept));
    const std::string copy = enginetest::bzip2(content);
    ASSERT_GE(kept.size(), bytes);
    EXPECT_EQ(kept.substr(kept.size() - bytes), copy.substr(0, bytes));
  }
  void expectUpToDateAfterACleanRun() {
    site.server().setRules("");
    const RunResult again = run();
    EXPECT_FALSE(again.fetchFailed);
    EXPECT_TRUE(again.status == kComplete || again.status == kUpToDate) << again.status;
    for (const Entry& e : edition(2)) {
      std::string bytes;
      EXPECT_TRUE(enginetest::readBytes(enginetest::joinNative(game.path(), e.path), bytes));
      EXPECT_TRUE(bytes == e.content) << e.path << " is not the new edition";
    }
    // Nothing fetched leaves data.dat as it was (absent when the faulty run installed all).
    const double stamp = enginetest::storedStamp(game.path());
    if (again.status == kComplete || !std::isnan(stamp)) {
      EXPECT_EQ(stamp, 2.0);
    }
    auto files = enginetest::snapshot(game.path());
    files.erase("data.dat");
    EXPECT_EQ(files.size(), edition(2).size()) << "temporaries left after a clean run";
  }

  Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game;
};

struct FaultCase {
  const char* what;
  const char* target;  // "big" (the GET) or "batch"
  const char* action;  // a rule of the test server, "%" standing for the seeded offset
  const char* times;   // "" for every request
  bool completes;
};

std::string ruleFor(const FaultCase& c, size_t offset) {
  std::string action = c.action;
  const size_t at = action.find('%');
  if (at != std::string::npos) action.replace(at, 1, std::to_string(offset));
  const std::string path = std::string(c.target) == "big" ? "/Data/big.pak.bz2" : "/download.php";
  std::string rule = path + " " + action;
  if (*c.times) rule += std::string(" times=") + c.times;
  return rule + "\n";
}

TEST_F(Network, EveryFaultLeavesOldOrNewFilesAndAResumableState) {
  const FaultCase cases[] = {
      {"GET cut once", "big", "close-after %", "1", true},
      {"GET cut three times", "big", "close-after %", "3", true},
      {"GET stalled once", "big", "stall %", "1", true},
      {"GET damaged once", "big", "corrupt %", "1", true},
      {"GET padded once: bytes past its stream fail the run", "big", "pad 100", "1", false},
      {"GET answered 503 twice", "big", "status 503", "2", true},
      {"GET answered 404", "big", "status 404", "", false},
      {"GET silent every time", "big", "stall 0", "", false},
      {"batch cut once", "batch", "close-after %", "1", true},
      {"batch stalled once", "batch", "stall %", "1", true},
      {"batch damaged once", "batch", "corrupt %", "1", true},
      {"batch answered 503 once", "batch", "status 503", "1", true},
      {"batch padded every time", "batch", "pad 100", "", false},
  };
  const std::vector<Entry> published = edition(2);
  site.publish(published);
  const size_t bigCopy = enginetest::bzip2(published[0].content).size();
  size_t batchReply = 0;
  for (size_t i = 1; i < published.size(); ++i)
    batchReply += enginetest::bzip2(published[i].content).size();
  std::mt19937 rng(20261215);
  for (const FaultCase& c : cases) {
    const bool big = std::string(c.target) == "big";
    // Past the stream's header, so the damage is inside the data, and short of its end (of its
    // end after as many cuts as the rule makes).
    const size_t cuts = *c.times ? static_cast<size_t>(std::stoi(c.times)) : 1;
    const size_t offset = 16 + rng() % (((big ? bigCopy : batchReply) - 32) / cuts);
    const std::string rule = ruleFor(c, offset);
    SCOPED_TRACE(std::string(c.what) + ": " + rule);
    // Start from the old edition each time.
    for (const Entry& e : edition(1))
      ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(game.path(), e.path), e.content));
    fsx::removeFile(game.path() + "data.dat");
    w.storedTimestamp = 0.0;
    site.server().setRules(rule);

    const RunResult r = run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(!r.fetchFailed, c.completes);
    if (c.completes) {
      EXPECT_EQ(r.status, kComplete);
      EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].caption << ": " << r.boxes[0].text;
    } else {
      EXPECT_FALSE(r.boxes.empty());
    }
    expectOldOrNew(!c.completes);
    if (big && std::string(c.action).rfind("close-after", 0) == 0) {
      // Asked again for exactly the bytes that had not arrived.
      std::vector<std::string> expected = {""};
      const int cuts = std::stoi(c.times);
      for (int i = 1; i <= cuts; ++i)
        expected.push_back("bytes=" + std::to_string(offset * i) + "-");
      EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), expected);
    }
    if (big && std::string(c.action).rfind("stall %", 0) == 0) {
      EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"),
                (std::vector<std::string>{"", "bytes=" + std::to_string(offset) + "-"}));
    }
    expectUpToDateAfterACleanRun();
  }
}

// A batch reply cut at chosen points of its streams: the next request names the entries from the
// one whose stream was cut (or was about to begin) to the end, never one already installed, and
// the cut one is fetched again from its first byte.
TEST_F(Network, BatchCutMidReplyIsAskedAgainFromTheEntryItReached) {
  const std::vector<Entry> published = edition(2);
  site.publish(published);
  std::vector<size_t> streamStart;  // offset of each small entry's stream in the batch reply
  size_t replySize = 0;
  for (size_t i = 1; i < published.size(); ++i) {
    streamStart.push_back(replySize);
    replySize += enginetest::bzip2(published[i].content).size();
  }
  auto namesFrom = [&](size_t first) {
    std::string names;
    for (size_t i = first + 1; i < published.size(); ++i)
      names += (names.empty() ? "" : "*") + published[i].path + ".bz2";
    return names;
  };
  struct Case {
    const char* what;
    size_t cutAt;        // bytes of the reply that arrive
    size_t resumesWith;  // the small entry the second request starts with
  };
  const Case cases[] = {
      {"inside the first stream", streamStart[0] + 5000, 0},
      {"inside the third stream", streamStart[2] + 7000, 2},
      {"exactly where the fourth stream begins", streamStart[3], 3},
      {"inside the fourth stream's header", streamStart[3] + 2, 3},
      {"one byte before the end of the last stream", replySize - 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Entry& e : edition(1))
      ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(game.path(), e.path), e.content));
    fsx::removeFile(game.path() + "data.dat");
    w.storedTimestamp = 0.0;
    w.statusHistory.clear();
    site.server().setRules("/download.php close-after " + std::to_string(c.cutAt) + " times=1\n");

    const RunResult r = run();
    EXPECT_FALSE(r.fetchFailed);
    EXPECT_EQ(r.status, kComplete);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].caption << ": " << r.boxes[0].text;
    std::vector<std::string> posts;
    for (const auto& req : site.requests())
      if (req.method == "POST") posts.push_back(req.names);
    EXPECT_EQ(posts, (std::vector<std::string>{namesFrom(0), namesFrom(c.resumesWith)}));
    const std::string reconnecting =
        "Connection lost, reconnecting: " + published[c.resumesWith + 1].path;
    EXPECT_NE(std::find(w.statusHistory.begin(), w.statusHistory.end(), reconnecting),
              w.statusHistory.end());
    expectOldOrNew();
    EXPECT_EQ(enginetest::storedStamp(game.path()), 2.0);
  }
}

// A line that drops every time part-way through the reply: each request installs what arrived
// whole, so the batch still completes as long as every reply brings at least one entry; a line
// that never brings the first entry ends the fetch with a report that names it.
TEST_F(Network, BatchCutOnEveryReply) {
  const std::vector<Entry> published = edition(2);
  site.publish(published);
  const size_t firstStream = enginetest::bzip2(published[1].content).size();

  site.server().setRules("/download.php close-after " + std::to_string(firstStream * 3 / 2) + "\n");
  const RunResult progressing = run();
  EXPECT_FALSE(progressing.fetchFailed);
  EXPECT_EQ(progressing.status, kComplete);
  EXPECT_TRUE(progressing.boxes.empty());
  size_t posts = 0;
  for (const auto& req : site.requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, published.size() - 1);  // one entry per reply, the last one uncut
  expectOldOrNew();

  for (const Entry& e : edition(1))
    ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(game.path(), e.path), e.content));
  fsx::removeFile(game.path() + "data.dat");
  w.storedTimestamp = 0.0;
  site.server().setRules("/download.php close-after " + std::to_string(firstStream / 2) + "\n");
  const RunResult stuck = run();
  EXPECT_TRUE(stuck.fetchFailed);
  EXPECT_EQ(stuck.status, kFailed);
  ASSERT_FALSE(stuck.boxes.empty());
  EXPECT_EQ(stuck.boxes[0].caption, "Unable to download...");
  EXPECT_EQ(stuck.boxes[0].text.rfind(published[1].path + "\n", 0), 0u) << stuck.boxes[0].text;
  posts = 0;
  for (const auto& req : site.requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, static_cast<size_t>(w.settings(site.baseUrl()).limits.attempts));
  expectOldOrNew();
  expectUpToDateAfterACleanRun();
}

TEST_F(Network, ServerThatIgnoresRangeRestartsTheFileCleanly) {
  site.publish(edition(2));
  const size_t cut = 50000;
  site.server().setRules("/Data/big.pak.bz2 close-after " + std::to_string(cut) +
                         " times=1\n/Data/big.pak.bz2 ignore-range times=1\n");
  const RunResult r = run();
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_EQ(r.status, kComplete);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"),
            (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  expectOldOrNew();
  EXPECT_EQ(enginetest::storedStamp(game.path()), 2.0);
}

// A reply that ends cleanly inside the large file's stream leaves it to the single decoder: its
// kept bytes are decoded again outside the transfer, and only the rest is asked for.
TEST_F(Network, LargeStreamEndedEarlyIsDecodedAgainThenOnlyTheRestIsAsked) {
  site.publish(edition(2));
  const size_t cut = 100000;
  site.server().setRules("/Data/big.pak.bz2 truncate " + std::to_string(cut) + " times=1\n");
  const RunResult r = run();
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_EQ(r.status, kComplete);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"),
            (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  expectOldOrNew();
  EXPECT_EQ(enginetest::storedStamp(game.path()), 2.0);
}

TEST_F(Network, LargeFileResumesInTheNextRunFromTheBytesKept) {
  const auto published = edition(2);
  site.publish(published);
  const size_t cut = 120000;
  site.server().setRules("/Data/big.pak.bz2 close-after " + std::to_string(cut) +
                         " times=1\n/Data/big.pak.bz2 status 503\n");
  const RunResult first = run();
  EXPECT_TRUE(first.fetchFailed);
  expectOldOrNew(true);
  expectKeptCopyHolds(published[0].content, cut);

  site.server().setRules("");
  const RunResult second = run();
  EXPECT_FALSE(second.fetchFailed);
  EXPECT_EQ(second.status, kComplete);
  // Only the rest of the copy was asked for.
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"),
            std::vector<std::string>{"bytes=" + std::to_string(cut) + "-"});
  expectOldOrNew();
  EXPECT_EQ(enginetest::storedStamp(game.path()), 2.0);
  EXPECT_FALSE(fsx::fileExists(game.path() + "Data/big.pak.orvbz2"));
  EXPECT_FALSE(fsx::fileExists(game.path() + "download.journal"));
}

// The next large file is opened the moment the one before it ends, before its own request: its
// kept copy must still be decoded first and only the rest asked for.
TEST_F(Network, KeptCopyOfTheSecondLargeFileResumesAfterTheFirst) {
  auto published = edition(2);
  Entry second{"Data\\big2.pak", randomBytes(160000, 77), false, false, 2.0};
  published.insert(published.begin() + 1, second);
  site.publish(published);
  const size_t cut = 60000;
  site.server().setRules("/Data/big2.pak.bz2 close-after " + std::to_string(cut) +
                         " times=1\n/Data/big2.pak.bz2 status 503\n");
  EXPECT_TRUE(run().fetchFailed);
  ASSERT_TRUE(fsx::fileExists(game.path() + "Data/big2.pak.orvbz2"));

  // The first large file is old again, so the next run fetches both, one after the other.
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "Data/big.pak", edition(1)[0].content));
  w.storedTimestamp = 0.0;
  site.server().setRules("");
  const RunResult r = run();
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), std::vector<std::string>{""});
  EXPECT_EQ(rangesAsked("/Data/big2.pak.bz2"),
            std::vector<std::string>{"bytes=" + std::to_string(cut) + "-"});
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(game.path() + "Data/big2.pak", bytes));
  EXPECT_TRUE(bytes == second.content);
  EXPECT_FALSE(fsx::fileExists(game.path() + "Data/big2.pak.orvbz2"));
  EXPECT_FALSE(fsx::fileExists(game.path() + "download.journal"));
}

TEST_F(Network, LeftoversOfAKilledLauncherAreRemovedAndStaleKeptCopiesDropped) {
  site.publish(edition(2));
  // As a killed launcher leaves them: a half-written temporary, and a kept copy of an earlier
  // edition of the large file (another digest), both journaled.
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "Data/small3.dat.orvtmp", "half"));
  ASSERT_TRUE(enginetest::writeBytes(
      game.path() + "Data/big.pak.orvbz2",
      keptHeader(File(false, false, "Data\\big.pak", enginetest::md5Hex("an earlier edition"),
                      kLargeFile + 1, 0)) +
          "BZh9 stale"));
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "download.journal",
                                     "Data\\small3.dat.orvtmp\nData\\big.pak.orvbz2\n"));
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), std::vector<std::string>{""});
  expectOldOrNew();
}

// A launcher killed after a file was verified but before it went into place (or one whose target
// stayed held) leaves a whole temporary: it is digested and moved in, not downloaded again. One
// that is not journaled, or holds other bytes, is not trusted.
TEST_F(Network, VerifiedTemporaryOfAnEarlierRunIsMovedInWithoutADownload) {
  const auto newFiles = edition(2);
  site.publish(newFiles);
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "Data/small3.dat.orvtmp", newFiles[4].content));
  ASSERT_TRUE(
      enginetest::writeBytes(game.path() + "Data/small4.dat.orvtmp", newFiles[5].content + "!"));
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "download.journal",
                                     "Data\\small3.dat.orvtmp\nData\\small4.dat.orvtmp\n"));
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);  // the list, the large file, one batch
  EXPECT_EQ(requests[2].names.find("small3"), std::string::npos) << requests[2].names;
  EXPECT_NE(requests[2].names.find("small4"), std::string::npos) << requests[2].names;
  expectOldOrNew();
  EXPECT_EQ(enginetest::storedStamp(game.path()), 2.0);
}

// The journal is a file in the player's folder like any other: what it names outside the game
// folder is never removed, whatever its ending.
TEST_F(Network, JournalNamesOutsideTheGameFolderAreLeftAlone) {
  site.publish(edition(2));
  const testsupport::TempFolder outside;
  const std::string mine = outside.path() + "precious.orvtmp";
  ASSERT_TRUE(enginetest::writeBytes(mine, "not the launcher's"));
  std::string up = game.path();
  while (!up.empty() && (up.back() == '/' || up.back() == '\\')) up.pop_back();
  const std::string sibling = up + ".sibling.orvbz2";  // beside the game folder
  ASSERT_TRUE(enginetest::writeBytes(sibling, "a neighbour's"));
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "Data/small3.dat.orvtmp", "half"));
  const std::string siblingName = up.substr(up.find_last_of("/\\") + 1) + ".sibling.orvbz2";
  ASSERT_TRUE(enginetest::writeBytes(
      game.path() + "download.journal",
      mine + "\n..\\" + siblingName + "\n../" + siblingName + "\nData\\small3.dat.orvtmp\n"));
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_TRUE(fsx::fileExists(mine));
  EXPECT_TRUE(fsx::fileExists(sibling));
  fsx::removeFile(sibling);
  expectOldOrNew();  // the game folder's own leftover went
}

TEST_F(Network, CopyDecodingPastItsListedSizeStopsAndNamesTheFile) {
  auto published = edition(2);
  // A hostile copy: megabytes of zeros under an entry that lists 1,000 bytes.
  published[3].content = std::string(8 << 20, '\0');
  published[3].claimedUnpacked = 1000;
  site.publish(published);
  const RunResult r = run();
  EXPECT_TRUE(r.fetchFailed);
  ASSERT_FALSE(r.boxes.empty());
  EXPECT_NE(r.boxes[0].text.find("Data\\small2.dat"), std::string::npos) << r.boxes[0].text;
  EXPECT_NE(r.boxes[0].text.find("1000 bytes"), std::string::npos) << r.boxes[0].text;
  // The file before it was installed, the hostile one and those after it were not touched.
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(game.path() + "Data/small2.dat", bytes));
  EXPECT_EQ(bytes, edition(1)[3].content);
  EXPECT_FALSE(fsx::fileExists(game.path() + "Data/small2.dat.orvtmp"));
  EXPECT_TRUE(std::isnan(enginetest::storedStamp(game.path())));
}

// A server that ignores Range and drops the line at the same byte every time brings the same
// first bytes again and again: that is no progress, and the run gives up instead of asking for
// ever.
TEST_F(Network, SameFirstBytesOnEveryAttemptAreNoProgress) {
  site.publish(edition(2));
  site.server().setRules("/Data/big.pak.bz2 whole-close-after 50000\n");
  const RunResult r = run();
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.fetchFailed);
  EXPECT_FALSE(r.boxes.empty());
  // One attempt per failure in a row (the tests' limits allow three), each cut where the last was.
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"),
            (std::vector<std::string>{"", "bytes=50000-", "bytes=50000-"}));
  expectOldOrNew(true);
  expectUpToDateAfterACleanRun();
}

// Behind a server or cache that will not serve the rest of a kept copy (416, or a part that starts
// elsewhere), the copy is dropped and the whole file asked for once: never stuck for good.
TEST_F(Network, RefusedOrMisplacedRangeAsksForTheWholeFileOnce) {
  site.publish(edition(2));
  for (const char* answer : {"status 416", "range-from 7", "range-from 0"}) {
    SCOPED_TRACE(answer);
    for (const Entry& e : edition(1))
      ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(game.path(), e.path), e.content));
    fsx::removeFile(game.path() + "data.dat");
    w.storedTimestamp = 0.0;
    site.server().setRules(std::string("/Data/big.pak.bz2 close-after 50000 times=1\n") +
                           "/Data/big.pak.bz2 " + answer + " times=1\n");
    const RunResult r = run();
    EXPECT_FALSE(r.fetchFailed);
    EXPECT_EQ(r.status, kComplete);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].caption << ": " << r.boxes[0].text;
    EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), (std::vector<std::string>{"", "bytes=50000-", ""}));
    expectOldOrNew();
  }
}

// A 200 page (a captive portal, a proxy's error) in answer to a Range request is not the file:
// the kept progress stays, and the next run goes on from it.
TEST_F(Network, PageAnsweringARangeRequestKeepsTheProgress) {
  const auto published = edition(2);
  site.publish(published);
  site.server().setRules(
      "/Data/big.pak.bz2 close-after 50000 times=1\n/Data/big.pak.bz2 html times=1\n");
  const RunResult first = run();
  EXPECT_TRUE(first.fetchFailed);
  expectOldOrNew(true);
  expectKeptCopyHolds(published[0].content, 50000);

  site.server().setRules("");
  const RunResult second = run();
  EXPECT_EQ(second.status, kComplete);
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), std::vector<std::string>{"bytes=50000-"});
  expectOldOrNew();
}

// A server's copy longer than the list says: neither the kept copy nor the decoder take a byte
// past the listed size, and nothing of the file is installed.
TEST_F(Network, KeptCopyNeverGrowsPastTheListedSize) {
  auto published = edition(2);
  const int64_t listed =
      static_cast<int64_t>(enginetest::bzip2(published[0].content).size()) - 40000;
  ASSERT_GT(listed, kLargeFile);
  published[0].claimedSize = listed;
  site.publish(published);
  int64_t largestKept = 0;
  for (const char* rules : {"", "/Data/big.pak.bz2 close-after 30000 times=1\n"}) {
    SCOPED_TRACE(rules);
    site.server().setRules(rules);
    const RunResult r = run();
    EXPECT_TRUE(r.fetchFailed);
    ASSERT_FALSE(r.boxes.empty());
    EXPECT_NE(r.boxes.back().text.find("more for this file than its list declares"),
              std::string::npos)
        << r.boxes.back().text;
    int64_t size = 0;
    if (fsx::fileSize(game.path() + "Data/big.pak.orvbz2", size))
      largestKept = std::max(largestKept, size - 32);
    std::string bytes;
    ASSERT_TRUE(enginetest::readBytes(game.path() + "Data/big.pak", bytes));
    EXPECT_TRUE(bytes == edition(1)[0].content);
  }
  EXPECT_LE(largestKept, listed);
}

// A kept copy of every listed byte whose stream still goes on (damaged, or of another build of the
// same size) can never be finished by asking for what follows it: the file is fetched whole at
// once instead of asking past its end on every run.
TEST_F(Network, KeptCopyOfTheWholeListedSizeThatDoesNotEndIsFetchedWhole) {
  const auto published = edition(2);
  site.publish(published);
  const std::string copy = enginetest::bzip2(published[0].content);
  // A longer stream whose first bytes decode cleanly without reaching its end.
  const std::string longer =
      enginetest::bzip2(published[0].content + randomBytes(100000, 77)).substr(0, copy.size());
  const std::string header =
      keptHeader(File(false, false, published[0].path, enginetest::md5Hex(published[0].content),
                      static_cast<int64_t>(copy.size()), 0));
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "Data/big.pak.orvbz2", header + longer));
  ASSERT_TRUE(enginetest::writeBytes(game.path() + "download.journal", "Data\\big.pak.orvbz2\n"));
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].caption << ": " << r.boxes[0].text;
  EXPECT_EQ(rangesAsked("/Data/big.pak.bz2"), std::vector<std::string>{""});
  expectOldOrNew();
}
// A disk that had room when the fetch began: another program fills it meanwhile.
class RoomAtFirst : public DiskSteps {
 public:
  bool freeBytes(const std::string&, int64_t& bytes) override {
    bytes = int64_t{1} << 40;
    return true;
  }
};

// The disk fills up while a file is half written, well past its first block: the write is
// reported with the file's name, nothing half-written is left but a large file's kept copy (which
// the journal names for the next run), the old file and data.dat are untouched, and once there is
// room a run brings the folder up to date.
TEST_F(Network, DiskFullHalfwayThroughAFileKeepsTheOldFile) {
  struct Case {
    const char* what;
    size_t victim;  // the entry of edition(2) that no longer fits
  };
  const Case cases[] = {{"in a batch, after three files", 4}, {"a large file (one GET)", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The victim of 700 KB goes in the batch, or alone in a GET.
    w.largeFile = c.victim == 0 ? kLargeFile : 1 << 20;
    const std::string scratch = orvtest::makeScratchDir("disk");
    ASSERT_FALSE(scratch.empty());
    const std::string folder = enginetest::joinNative(scratch, "game");
    ASSERT_TRUE(fsx::createDirectory(folder));
    {
      // The old edition takes about 320 KB of 600 KB; the new victim alone needs 700 KB.
      enginetest::SmallDisk disk(folder, "600k");
      if (!disk.mounted()) {
        orvtest::removeTree(scratch);
        GTEST_SKIP() << "no tmpfs mount here (needs root)";
      }
      const std::string game = folder + (folder.find('\\') != std::string::npos ? "\\" : "/");
      const auto oldFiles = edition(1);
      auto newFiles = edition(2);
      if (c.victim != 0) newFiles[0] = oldFiles[0];  // the large file stays as it is
      newFiles[c.victim].content = randomBytes(700000, 99);
      site.publish(newFiles);
      ASSERT_TRUE(fsx::createDirectory(enginetest::joinNative(folder, "Data")));
      for (const Entry& e : oldFiles)
        ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(folder, e.path), e.content));
      w.storedTimestamp = 0.0;
      site.server().setRules("");
      w.disk = std::make_shared<RoomAtFirst>();

      const RunResult r = enginetest::runUpdate(w, site.baseUrl(), game);
      w.disk = nullptr;
      ASSERT_TRUE(r.finished);
      EXPECT_TRUE(r.fetchFailed);
      ASSERT_FALSE(r.boxes.empty());
      const std::string& victim = newFiles[c.victim].path;
      EXPECT_EQ(r.boxes[0].text,
                victim + "\nThere is not enough space on the disk to write this file.");
      EXPECT_EQ(r.boxes[0].caption, "Not enough disk space");
      EXPECT_EQ(r.boxes[0].icon, MbIcon::Error);

      auto files = enginetest::snapshot(folder);
      for (size_t i = 0; i < newFiles.size(); ++i) {
        const std::string& path = newFiles[i].path;
        // Batch entries before the victim were installed; the rest is as it was.
        const bool installed = c.victim != 0 && i > 0 && i < c.victim;
        EXPECT_TRUE(files[path] == (installed ? newFiles[i].content : oldFiles[i].content))
            << path << (installed ? " is not the new edition" : " is not the old edition");
        files.erase(path);
      }
      if (files.count("Data\\big.pak.orvbz2")) {
        EXPECT_NE(files["download.journal"].find("Data\\big.pak.orvbz2\n"), std::string::npos);
        files.erase("Data\\big.pak.orvbz2");
        files.erase("download.journal");
      }
      for (const auto& [path, bytes] : files) ADD_FAILURE() << "left in the game folder: " << path;

      ASSERT_TRUE(disk.grow("4m"));
      const RunResult again = enginetest::runUpdate(w, site.baseUrl(), game);
      EXPECT_FALSE(again.fetchFailed);
      EXPECT_EQ(again.status, kComplete);
      auto after = enginetest::snapshot(folder);
      EXPECT_EQ(enginetest::storedStamp(folder), 2.0);
      after.erase("data.dat");
      std::map<std::string, std::string> expected;
      for (const Entry& e : newFiles) expected[e.path] = e.content;
      EXPECT_TRUE(after == expected) << "the clean run did not bring the folder up to date";
    }
    orvtest::removeTree(scratch);
  }
}

// Close while the launcher waits to reconnect, or while a reply has gone quiet: the run ends at
// once without a box, leaving only what a later run resumes or cleans.
TEST_F(Network, CloseEndsARetryWaitOrAStalledTransferWithoutWaitingItOut) {
  struct Case {
    const char* what;
    const char* rules;
    const char* waitFor;  // the status after which Close comes
  };
  const Case cases[] = {
      {"during a retry wait",
       "/Data/big.pak.bz2 close-after 50000 times=1\n/Data/big.pak.bz2 status 503\n",
       "Connection lost, reconnecting: Data\\big.pak"},
      {"during a stalled reply", "/Data/big.pak.bz2 stall 50000\n", "Downloading Data\\big.pak"},
  };
  site.publish(edition(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.server().setRules(c.rules);
    msgbox::clearRecorded();
    w.storedTimestamp = 0.0;
    DownloadSettings s = w.settings(site.baseUrl());
    s.limits.firstRetryDelayMs = 60000;
    s.limits.stallTimeoutMs = 60000;
    testsupport::CurrentFolder here(game.path());
    int64_t closedAfterMs = -1;
    {
      TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
      thr.launcherDir = game.path();
      thr.Start();
      ASSERT_TRUE(ui::pumpUntil([&] { return w.statusLabel.Caption() == c.waitFor; },
                                std::chrono::seconds(30)));
      if (std::string(c.what) == "during a stalled reply") {
        // Into the silence.
        ui::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
      }
      const auto closed = std::chrono::steady_clock::now();
      thr.Terminate();
      EXPECT_TRUE(ui::pumpUntil([&] { return thr.Finished(); }, std::chrono::seconds(10)));
      closedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - closed)
                          .count();
    }
    EXPECT_LE(closedAfterMs, 1500);
    RecordProperty(std::string("closed_after_ms ") + c.what, std::to_string(closedAfterMs));
    EXPECT_TRUE(msgbox::recorded().empty());
    expectOldOrNew(true);
  }
}

#ifdef _WIN32
// A file another program holds without letting it be replaced (a running game, a scanner): the
// launcher waits a moment, then names it; the file and every other file stay whole.
TEST_F(Network, FileHeldByAnotherProgramIsReportedByNameAndKept) {
  site.publish(edition(2));
  const std::wstring held = win32::wide(game.path() + "Data\\small2.dat");
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const RunResult r = run();
  CloseHandle(h);
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_EQ(r.status, kFailed);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text.rfind("Data\\small2.dat\n\nFILE IN USE!", 0), 0u) << r.boxes[0].text;
  EXPECT_GT(std::stoul(r.boxes[0].caption), 0u);
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(game.path() + "Data\\small2.dat", bytes));
  EXPECT_TRUE(bytes == edition(1)[3].content);
  expectOldOrNew(false, {"Data\\small2.dat.orvtmp"});
  expectUpToDateAfterACleanRun();
}

// Files that stay held after the wait were verified all the same: they wait beside their targets,
// one box names them all, and once they are let go the next run moves them into place without
// asking the server for them again.
TEST_F(Network, HeldFilesAreNamedInOneBoxAndMovedInByTheNextRunWithoutADownload) {
  site.publish(edition(2));
  std::vector<HANDLE> holds;
  for (const char* path : {"Data\\big.pak", "Data\\small2.dat"}) {
    holds.push_back(CreateFileW(win32::wide(game.path() + path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    ASSERT_NE(holds.back(), INVALID_HANDLE_VALUE) << path;
  }
  const RunResult held = run();
  for (HANDLE h : holds) CloseHandle(h);
  EXPECT_FALSE(held.fetchFailed);
  EXPECT_EQ(held.status, kFailed);
  ASSERT_EQ(held.boxes.size(), 1u);
  EXPECT_EQ(held.boxes[0].text.rfind("Data\\big.pak\nData\\small2.dat\n\nFILE IN USE!", 0), 0u)
      << held.boxes[0].text;
  EXPECT_TRUE(std::isnan(enginetest::storedStamp(game.path())));
  expectOldOrNew(false, {"Data\\big.pak.orvtmp", "Data\\small2.dat.orvtmp"});

  const RunResult next = run();
  EXPECT_EQ(next.status, kComplete);
  EXPECT_TRUE(next.boxes.empty());
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /files.xml"});
  expectUpToDateAfterACleanRun();
}
#endif

}  // namespace
