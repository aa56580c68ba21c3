// The bulk fetch on its own against download.php: repeats, failures and their reports. (A failed
// fetch ends the whole process in a real run, so these call FetchFiles directly.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "listformat/WorkNames.h"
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
    DownloadSettings s = w.settings(site.baseUrl());
    s.gameExe = gameExe;
    s.limits.batch = caps;
    s.limits.parallelDecode = parallel;
    if (retryDelayMs > 0) s.limits.firstRetryDelayMs = retryDelayMs;
    testsupport::CurrentFolder here(game.path());
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = game.path();
    thr.totalBytes = total;
    thr.session->http.handle = curl_easy_init();
    const bool ok = FetchFiles(&thr, list);
    parallelBytes = thr.session->parallelBytes;
    fallbacks = thr.session->parallelFallbacks;
    EXPECT_FALSE(thr.session->output.isOpen());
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
  bool parallel = true;
  long retryDelayMs = 0;      // 0: the default
  int64_t parallelBytes = 0;  // of the last fetch: what the parallel decoder handed out
  int fallbacks = 0;          // and how many streams it gave to the single decoder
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

// Text-like bytes that differ with the seed (so they take a bzip2 block per 900 kB).
std::string variedText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"stone ", "river ", "map ", "\n", "0x1F ", "quiet ", "12", "zz"};
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    if (rng() % 5 == 0) s += static_cast<char>(rng() & 0xFF);
  }
  s.resize(n);
  return s;
}

// What a fetch left for a player to see and on the disk.
struct Seen {
  bool ok = false;
  std::vector<MessageRecord> boxes;
  std::vector<std::string> statuses, requests, files;
  int64_t fileBar = 0, totalBar = 0;
  std::string downloadText;
  // A damaged stream's box shows the chunk in which the decoder met the damage, and libcurl's
  // chunks vary from run to run: that text is compared as a placeholder.
  std::vector<std::string> boxLines() const {
    std::vector<std::string> lines;
    std::string chunk = "\x01";
    for (const MessageRecord& b : boxes) {
      std::string text = b.text;
      if (b.caption.rfind("BZ_Error", 0) == 0) chunk = text;
      for (size_t at = text.find(chunk); at != std::string::npos; at = text.find(chunk, at + 7))
        text.replace(at, chunk.size(), "<chunk>");
      lines.push_back(b.caption + "|" + std::to_string(static_cast<int>(b.icon)) + "|" + text);
    }
    return lines;
  }
};

// Batch replies decoded on every core report exactly as the single decoder does: the same files,
// boxes, status lines, bars and requests, whatever the server does to the reply. The first file
// takes three bzip2 blocks, the last one block that expands beyond a worker's buffer.
TEST_F(Fetch, ParallelDecodingEndsExactlyAsTheSingleDecoder) {
  const std::vector<Entry> entries = {
      {"big.pak", variedText(2500000, 3), false, false, 1, 10 << 20},
      {"a.txt", variedText(2000000, 1)},
      {"Data\\b.txt", variedText(30000, 2)},
      {"z.bin", std::string(3000000, '\0') + "end"}};
  const int64_t big = static_cast<int64_t>(enginetest::bzip2(entries[0].content).size());
  const int64_t a = static_cast<int64_t>(enginetest::bzip2(entries[1].content).size());
  const int64_t b = static_cast<int64_t>(enginetest::bzip2(entries[2].content).size());
  const int64_t z = static_cast<int64_t>(enginetest::bzip2(entries[3].content).size());
  auto at = [](const char* action, int64_t offset, const char* times = "") {
    return std::string("/download.php ") + action + " " + std::to_string(offset) + times + "\n";
  };
  auto atBig = [](const char* action, int64_t offset, const char* times = "") {
    return std::string("/big.pak.bz2 ") + action + " " + std::to_string(offset) + times + "\n";
  };
  const std::string cases[] = {
      "",
      at("corrupt", a / 2),                       // inside the first file's second block
      at("corrupt", a + b / 2, " times=1"),       // the second file's stream, once
      at("corrupt", a + b + z - 12),              // the end mark of the last stream
      at("corrupt", a + b + 30),                  // the block that no worker can hold
      at("truncate", a - 100),                    // cut inside the first file's last block
      at("truncate", a + 2),                      // cut inside the second stream's header
      "/download.php text Service busy\n",        // a text in place of the streams
      "/download.php pad 100\n",                  // bytes past the last stream
      atBig("corrupt", big / 2),                  // the large file's GET, damaged every time
      atBig("corrupt", big / 3, " times=1"),      // damaged once: fetched whole again
      atBig("truncate", big / 2, " times=1"),     // cut once: the rest asked for (Range)
      atBig("close-after", big / 2, " times=1"),  // the line dropped once: the same
      atBig("corrupt", big - 5),                  // its stream's combined CRC
      "/big.pak.bz2 pad 100\n",                   // bytes past its stream
  };
  retryDelayMs = 10;
  for (const std::string& rule : cases) {
    SCOPED_TRACE(rule);
    Seen seen[2];
    for (int mode = 0; mode < 2; ++mode) {
      parallel = mode == 1;
      site.server().setRules(rule);
      const size_t shown = w.statusHistory.size();
      Seen& r = seen[mode];
      r.ok = fetch(entries);
      r.boxes = msgbox::recorded();
      r.statuses.assign(w.statusHistory.begin() + static_cast<std::ptrdiff_t>(shown),
                        w.statusHistory.end());
      r.requests = requestLines();
      // Both decoders start from the same folder: nothing of the file, no copy kept to resume.
      for (const Entry& e : entries) {
        r.files.push_back(gameFile(e.path));
        fsx::removeFile(enginetest::joinNative(game.path(), e.path));
        fsx::removeFile(enginetest::joinNative(game.path(), keptPathOf(e.path)));
      }
      r.fileBar = w.fileBar.Position();
      r.totalBar = w.totalBar.Position();
      r.downloadText = w.downloadLabel.Caption();
    }
    EXPECT_EQ(seen[0].ok, seen[1].ok);
    EXPECT_EQ(seen[0].boxLines(), seen[1].boxLines());
    EXPECT_EQ(seen[0].statuses, seen[1].statuses);
    EXPECT_EQ(seen[0].requests, seen[1].requests);
    EXPECT_TRUE(seen[0].files == seen[1].files);
    // Where a reply failed, the bars stand where the chunk before the failing one left them, and
    // libcurl's chunks vary from run to run.
    const int64_t slack = seen[0].ok ? 0 : 16384;
    EXPECT_LE(std::abs(seen[0].fileBar - seen[1].fileBar), slack);
    EXPECT_LE(std::abs(seen[0].totalBar - seen[1].totalBar), slack);
    if (seen[0].ok) {
      EXPECT_EQ(seen[0].downloadText, seen[1].downloadText);
    }
    if (rule.find("close-after") != std::string::npos) {
      // The large file's line was lost once: its decoder waited for the rest (Range) with what
      // it had, and decoded every byte of the file.
      EXPECT_EQ(fallbacks, 0);
      EXPECT_TRUE(seen[1].ok);
      EXPECT_EQ(parallelBytes,
                static_cast<int64_t>(entries[0].content.size() + entries[1].content.size() +
                                     entries[2].content.size() + entries[3].content.size()));
    }
    if (rule.empty()) {
      // Every file, the large one's GET included, came from the parallel decoder.
      size_t all = 0;
      for (const Entry& e : entries) all += e.content.size();
      EXPECT_EQ(parallelBytes, static_cast<int64_t>(all));
      EXPECT_EQ(fallbacks, 0);
      EXPECT_TRUE(seen[1].ok);
      for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(seen[1].files[i] == entries[i].content);
    }
  }
}

// A large file's kept copy from an earlier fetch is decoded on every core, and the rest asked
// for by Range goes on in the same decoder.
TEST_F(Fetch, AKeptCopyIsDecodedOnEveryCoreAndGoesOnWithTheRest) {
  const std::vector<Entry> entries = {
      {"big.pak", variedText(2500000, 3), false, false, 1, 10 << 20},
      {"a.txt", variedText(20000, 1)}};
  const int64_t big = static_cast<int64_t>(enginetest::bzip2(entries[0].content).size());
  retryDelayMs = 10;
  site.server().setRules("/big.pak.bz2 close-after " + std::to_string(big / 2) +
                         " times=1\n/big.pak.bz2 status 503\n");
  ASSERT_FALSE(fetch(entries));
  ASSERT_TRUE(fsx::fileExists(enginetest::joinNative(game.path(), "big.pak.orvbz2")));
  site.server().setRules("");
  ASSERT_TRUE(fetch(entries));
  EXPECT_EQ(fallbacks, 0);
  EXPECT_EQ(parallelBytes,
            static_cast<int64_t>(entries[0].content.size() + entries[1].content.size()));
  const auto requests = requestLines();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      "GET /big.pak.bz2 bytes=" + std::to_string(big / 2) + "-"),
            requests.end());
  EXPECT_TRUE(gameFile("big.pak") == entries[0].content);
  EXPECT_TRUE(gameFile("a.txt") == entries[1].content);
}

TEST_F(Fetch, EmptyListSendsNothing) {
  EXPECT_TRUE(fetch({}));
  EXPECT_EQ(w.statusLabel.Caption(), "All files are up to date, You may start the game");
  EXPECT_TRUE(requestLines().empty());
  EXPECT_TRUE(msgbox::recorded().empty());
}

}  // namespace
