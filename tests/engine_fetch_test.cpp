// The bulk fetch on its own against download.php: repeats, failures and their reports. (A failed
// fetch ends the whole process in a real run, so these call FetchFiles directly.)
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "tests/engine_fixture.h"

using enginetest::Entry;
using enginetest::Site;

namespace {

class Fetch : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
  }

  // The download list as verification leaves it for an empty game folder.
  bool fetch(const std::vector<Entry>& entries, const std::string& gameExe = "game.exe") {
    site.publish(entries);
    site.server().clearRequests();
    msgbox::clearRecorded();
    std::vector<File> list;
    int64_t total = 0;
    for (const Entry& e : entries) {
      const int64_t size = e.claimedSize >= 0
                               ? e.claimedSize
                               : static_cast<int64_t>(enginetest::bzip2(e.content).size());
      list.emplace_back(e.critical, e.once, e.path, enginetest::md5Hex(e.content), size, 0);
      total += size;
    }
    if (!list.empty()) list.push_back(File());
    DownloadSettings s = w.settings(site.baseUrl());
    s.gameExe = gameExe;
    s.limits.batch = caps;
    testsupport::CurrentFolder here(game.path());
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = game.path();
    thr.totalBytes = total;
    thr.session->transfer = curl_easy_init();
    const bool ok = FetchFiles(&thr, list);
    EXPECT_FALSE(thr.session->file.IsOpen());
    // The boxes that end the run, shown as the window shows them.
    for (const MessageRecord& b : thr.endReport) showMessage(b.text, b.caption, b.icon);
    return ok;
  }
  std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const auto& r : site.requests())
      lines.push_back(r.method + " " + r.path + (r.names.empty() ? "" : " " + r.names));
    return lines;
  }
  std::string gameFile(const std::string& path) {
    std::string bytes;
    if (!enginetest::readBytes(enginetest::joinNative(game.path(), path), bytes)) return "<none>";
    return bytes;
  }
  void expectOneBox(const std::string& text) {
    const auto boxes = msgbox::recorded();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, "Unable to download...");
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  }

  listformat::BatchCaps caps;
  Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game;
};

std::vector<Entry> threeFiles() {
  return {{"a.txt", "first"}, {"Data\\b c.txt", "second"}, {"z.txt", "third"}};
}

TEST_F(Fetch, EntryMissingTwiceEndsWithTheServersNameAndTheHint) {
  auto entries = threeFiles();
  entries[1].uploaded = false;
  EXPECT_FALSE(fetch(entries));
  expectOneBox("Data\\b c.txt\nPath is case-sensitive - try to correct it.");
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  // The repeat starts with the entry whose stream was missing.
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"POST /download.php a.txt.bz2*Data\\b c.txt.bz2*z.txt.bz2",
                                      "POST /download.php Data\\b c.txt.bz2*z.txt.bz2"}));
  EXPECT_EQ(gameFile("a.txt"), "first");
  EXPECT_EQ(gameFile("z.txt"), "<none>");
}

TEST_F(Fetch, BatchThatFailsOnceIsRepeatedAndCompletes) {
  site.server().setRules("/download.php text Service busy, try again times=1\n");
  EXPECT_TRUE(fetch(threeFiles(), "bin\\game.exe"));
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_EQ(w.statusLabel.Caption(), "Download complete, You may start the game");
  EXPECT_EQ(requestLines().size(), 2u);
  for (const Entry& e : threeFiles()) EXPECT_EQ(gameFile(e.path), e.content);
  EXPECT_TRUE(fsx::directoryExists(game.path() + "bin"));  // the game executable's folder
  const auto calls = w.taskbar.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls[0].isState);
  EXPECT_EQ(calls[0].state, TaskbarState::Normal);
}

// A game of many tiny files: more names than one request may carry go in several requests, each
// within the caps, and every file arrives.
TEST_F(Fetch, MoreNamesThanOneRequestCarriesAreSplit) {
  caps = {7, 60};
  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i) entries.push_back({"Data\\f" + std::to_string(i) + ".txt", "x"});
  ASSERT_TRUE(fetch(entries));
  EXPECT_TRUE(msgbox::recorded().empty());
  const auto requests = site.requests();
  EXPECT_GE(requests.size(), 5u);
  size_t named = 0;
  for (const auto& r : requests) {
    ASSERT_EQ(r.method, "POST");
    EXPECT_LE(r.names.size(), caps.nameBytes) << r.names;
    const size_t count = static_cast<size_t>(std::count(r.names.begin(), r.names.end(), '*')) + 1;
    EXPECT_LE(count, caps.names) << r.names;
    named += count;
  }
  EXPECT_EQ(named, entries.size());
  for (const Entry& e : entries) EXPECT_EQ(gameFile(e.path), e.content) << e.path;
}

TEST_F(Fetch, LargeEntryThatFailsStopsWithItsPath) {
  auto entries = threeFiles();
  entries.insert(entries.begin(), {"Big\\big.pak", "large", false, false, 1, 10 << 20});
  site.server().setRules("/Big/big.pak.bz2 status 404\n");
  EXPECT_FALSE(fetch(entries));
  expectOneBox("Big\\big.pak");
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /Big/big.pak.bz2"});
}

// A reply that ends cleanly but early is asked again from where it stopped; one that never brings
// anything ends with the report once the attempts are used up, never in a loop or as a success.
TEST_F(Fetch, ReplyEndingEarlyIsResumedOrReported) {
  struct Case {
    const char* what;
    const char* rule;
    bool ok;
    const char* box;
    std::vector<std::string> requests;
  };
  const std::string batch = "POST /download.php a.txt.bz2*Data\\b c.txt.bz2*z.txt.bz2";
  const Case cases[] = {
      {"empty large reply every time",
       "/big.pak.bz2 truncate 0\n",
       false,
       "big.pak",
       {"GET /big.pak.bz2", "GET /big.pak.bz2", "GET /big.pak.bz2"}},
      {"large reply cut inside its stream once",
       "/big.pak.bz2 truncate 20 times=1\n",
       true,
       "",
       {"GET /big.pak.bz2", "GET /big.pak.bz2 bytes=20-", batch}},
      {"batch reply cut inside the second stream once",
       "/download.php truncate 60 times=1\n",
       true,
       "",
       {"GET /big.pak.bz2", batch, "POST /download.php Data\\b c.txt.bz2*z.txt.bz2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = threeFiles();
    entries.insert(entries.begin(),
                   {"big.pak", std::string(5000, 'x') + "large", false, false, 1, 10 << 20});
    entries[1].content = std::string(4000, 'a');  // compresses to well under 60 bytes
    site.server().setRules(c.rule);
    EXPECT_EQ(fetch(entries), c.ok);
    if (c.ok) {
      EXPECT_TRUE(msgbox::recorded().empty());
      for (const Entry& e : entries) EXPECT_EQ(gameFile(e.path), e.content) << e.path;
    } else {
      expectOneBox(c.box);
      EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
    }
    EXPECT_EQ(requestLines(), c.requests);
    fsx::removeFile(game.path() + "big.pak");
  }
}

TEST_F(Fetch, EmptyListSendsNothing) {
  EXPECT_TRUE(fetch({}));
  EXPECT_EQ(w.statusLabel.Caption(), "All files are up to date, You may start the game");
  EXPECT_TRUE(requestLines().empty());
  EXPECT_TRUE(msgbox::recorded().empty());
}

}  // namespace
