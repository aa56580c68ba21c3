// Updates through the chunk store, against the operator's folder as orv-publish writes it and
// PHP's built-in server: a changed file rebuilt from its old edition and the chunks it lacks, and
// every way the chunk path can fail ending with the right file by its ".bz2" copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "Units/DownloaderThread.h"
#include "framework/logfile.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "listformat/ChunkIndex.h"
#include "tests/engine_fixture.h"

using enginetest::joinNative;

namespace {

namespace fs = std::filesystem;

fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Files below a folder, by path relative to it ("/" separators).
std::set<std::string> filesBelow(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(u8(folder)))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), u8(folder)).generic_string());
  return names;
}

class ChunkUpdate : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
  }

  // The log of the runs so far.
  std::string logText() {
    w.log->flush();
    std::string text;
    (void)fsx::readWholeFile(logFolder.path() + "Orvandel.log", text);
    return text;
  }
  // Each run's lines in a log of its own.
  void freshLog() {
    w.log.reset();
    (void)fsx::removeFile(logFolder.path() + "Orvandel.log");
    w.log = std::make_shared<LogFile>(logFolder.path() + "Orvandel.log", 1 << 20);
  }

  // The game as published: a large archive and a small text, the archive's edition by seed.
  std::map<std::string, std::string> edition(int which) {
    std::string pak = testsupport::randomBytes(1500000, 7);
    if (which == 2) {
      pak.insert(400000, testsupport::randomBytes(3000, 8));
      pak.erase(1000000, 20000);
    }
    if (which == 3) pak = testsupport::randomBytes(1000000, 10) + pak;  // a new first megabyte
    return {{"game.exe", "MZ the game"}, {"Data\\world.pak", pak}, {"readme.txt", "read me"}};
  }

  void publish(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) {
      const std::string native = joinNative(client.path(), path);
      fs::create_directories(u8(native).parent_path());
      ASSERT_TRUE(enginetest::writeBytes(native, bytes));
    }
    std::string error;
    ASSERT_TRUE(site.publishFolder(client.path(), error)) << error;
  }

  // The first edition installed, the second (or another) published: the store's files new with
  // it returned.
  std::set<std::string> installFirstPublishSecond(int second = 2) {
    publish(edition(1));
    const auto installed = enginetest::runUpdate(w, site.baseUrl(), game.path());
    EXPECT_EQ(installed.status, enginetest::kComplete);
    const std::set<std::string> before = filesBelow(site.docroot() + "/chunkstore");
    publish(edition(second));
    std::set<std::string> added;
    for (const std::string& name : filesBelow(site.docroot() + "/chunkstore"))
      if (!before.count(name)) added.insert("chunkstore/" + name);
    site.clearRequests();
    freshLog();
    return added;
  }

  // The game folder holds the second edition (or another) and nothing else of the run's.
  void expectSecondEdition(int second = 2) {
    const auto files = enginetest::snapshot(game.path());
    for (const auto& [path, bytes] : edition(second)) {
      ASSERT_TRUE(files.count(path)) << path;
      EXPECT_TRUE(files.at(path) == bytes) << path;
    }
    for (const auto& [path, bytes] : files)
      EXPECT_TRUE(edition(second).count(path) || path == "data.dat") << path;
  }

  // The chunks the server was asked for since the last clearRequests.
  size_t chunkGets() {
    size_t n = 0;
    for (const auto& q : site.requests())
      n += q.path.find("/chunkstore/") != std::string::npos && q.path.ends_with(".zst");
    return n;
  }

  enginetest::Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder client, game, logFolder;
};

TEST_F(ChunkUpdate, AChangedFileIsRebuiltFromItsOldChunksAndTheFetchedOnes) {
  const std::set<std::string> added = installFirstPublishSecond();
  const auto r = enginetest::runUpdate(w, site.baseUrl(), game.path());
  EXPECT_EQ(r.status, enginetest::kComplete);
  expectSecondEdition();
  for (const auto& q : site.requests()) {
    EXPECT_EQ(q.path.find("world.pak.bz2"), std::string::npos) << q.path;
    EXPECT_EQ(q.names.find("world.pak"), std::string::npos) << q.names;
  }
  const size_t gets = chunkGets();
  // Only what the edit touched: a few of the archive's two dozen chunks.
  EXPECT_GE(gets, 1u);
  EXPECT_LE(gets, 4u);
  EXPECT_LE(gets + 1, added.size());
  EXPECT_NE(logText().find(" rebuilt from chunks: Data\\world.pak"), std::string::npos)
      << logText();
}

TEST_F(ChunkUpdate, EveryFailureOfTheChunkPathEndsWithTheRightFileFromItsCopy) {
  struct Case {
    const char* what;
    std::function<void(const std::set<std::string>& added)> spoil;
    bool copyNeeded = true;  // false: the chunk path still brings the file
    const char* why = "";    // the log's reason for the copy
  };
  auto eachAdded = [](const std::string& suffix, const std::function<void(const std::string&)>& f) {
    return [suffix, f](const std::set<std::string>& added) {
      for (const std::string& name : added)
        if (name.size() > suffix.size() && name.ends_with(suffix)) f(name);
    };
  };
  const Case cases[] = {
      {"a chunk missing on the server",
       eachAdded(".zst", [this](const std::string& name) { site.removeFile(name); }), true,
       "did not arrive whole"},
      {"a damaged chunk",
       eachAdded(".zst",
                 [this](const std::string& name) {
                   std::string bytes;
                   (void)enginetest::readBytes(joinNative(site.docroot(), name), bytes);
                   bytes[bytes.size() / 2] ^= 0x55;
                   site.putFile(name, bytes);
                 }),
       true, "did not arrive whole"},
      {"a damaged index",
       eachAdded(".idx",
                 [this](const std::string& name) {
                   std::string bytes;
                   (void)enginetest::readBytes(joinNative(site.docroot(), name), bytes);
                   bytes[bytes.size() - 1] ^= 1;
                   site.putFile(name, bytes);
                 }),
       true, "its index did not arrive"},
      {"a server without the store",
       [this](const std::set<std::string>&) {
         std::error_code ec;
         fs::remove_all(u8(site.docroot() + "/chunkstore"), ec);
       },
       true, "the server has no chunk store"},
      {"an old file the player changed",
       [this](const std::set<std::string>&) {
         ASSERT_TRUE(enginetest::writeBytes(joinNative(game.path(), "Data\\world.pak"),
                                            testsupport::randomBytes(700000, 9)));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(u8(site.docroot() + "/chunkstore"));
    fs::remove_all(u8(game.path() + "Data"));
    const std::set<std::string> added = installFirstPublishSecond();
    c.spoil(added);
    const auto r = enginetest::runUpdate(w, site.baseUrl(), game.path());
    EXPECT_EQ(r.status, enginetest::kComplete);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front().caption << ": " << r.boxes.front().text;
    expectSecondEdition();
    // The chunk path was tried, then the copy came where it had to.
    bool indexAsked = false, copyAsked = false;
    for (const auto& q : site.requests()) {
      indexAsked = indexAsked || q.path.find("/chunkstore/index/") != std::string::npos;
      copyAsked = copyAsked || q.path.find("world.pak.bz2") != std::string::npos ||
                  q.names.find("world.pak") != std::string::npos;
    }
    EXPECT_TRUE(indexAsked);
    EXPECT_EQ(copyAsked, c.copyNeeded);
    // The log's line says why.
    const std::string log = logText();
    const size_t line = log.find(" not from chunks: Data\\world.pak: ");
    EXPECT_EQ(line != std::string::npos, c.copyNeeded) << log;
    if (line != std::string::npos) {
      EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.why), std::string::npos)
          << log;
    }
  }
}

// Close during a rebuild: the old file stays, what was written is kept beside it, and the next
// run fetches only the chunks it still lacks.
TEST_F(ChunkUpdate, AnInterruptedRebuildGoesOnFromWhatItHadWritten) {
  const std::set<std::string> added = installFirstPublishSecond(3);
  size_t newChunks = 0;
  for (const std::string& name : added) newChunks += name.ends_with(".zst");
  ASSERT_GE(newChunks, 8u);
  // Each reply a while late, so that the run is closed with half its chunks fetched.
  site.server().setRules("* delay " + std::to_string(150 * testsupport::timeScale()) + "\n");
  const std::string oldPak = edition(1).at("Data\\world.pak");
  size_t firstGets = 0;
  {
    testsupport::CurrentFolder here(game.path());
    TDownloaderThread thr(true, w.settings(site.baseUrl()), &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = game.path();
    thr.Start();
    ASSERT_TRUE(ui::pumpUntil([&] { return chunkGets() >= newChunks / 2; },
                              std::chrono::seconds(60 * testsupport::timeScale())));
    thr.Terminate();
    ASSERT_TRUE(ui::pumpUntil([&] { return thr.Finished(); }, std::chrono::seconds(30)));
    firstGets = chunkGets();
  }
  ASSERT_LT(firstGets, newChunks);
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(joinNative(game.path(), "Data\\world.pak"), bytes));
  EXPECT_TRUE(bytes == oldPak);
  ASSERT_TRUE(enginetest::readBytes(joinNative(game.path(), "Data\\world.pak.orvchunks"), bytes));
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_TRUE(edition(3).at("Data\\world.pak").starts_with(bytes));

  site.server().setRules("");
  site.clearRequests();
  const auto r = enginetest::runUpdate(w, site.baseUrl(), game.path());
  EXPECT_EQ(r.status, enginetest::kComplete);
  expectSecondEdition(3);  // the kept progress gone with the rest of the run's files
  // Only what the first run had not written: at most the chunk it was receiving again.
  EXPECT_LE(firstGets + chunkGets(), newChunks + 1);
  EXPECT_LT(chunkGets(), newChunks);
  for (const auto& q : site.requests())
    EXPECT_EQ(q.path.find("world.pak.bz2"), std::string::npos) << q.path;
}

// A file the list moved (the same content at a new path, the list naming the earlier one) is
// rebuilt from the file at its earlier path: no chunk and no copy travels.
TEST_F(ChunkUpdate, AMovedFileIsRebuiltFromItsEarlierPath) {
  publish(edition(1));
  ASSERT_EQ(enginetest::runUpdate(w, site.baseUrl(), game.path()).status, enginetest::kComplete);
  auto moved = edition(1);
  const std::string pak = moved.at("Data\\world.pak");
  moved.erase("Data\\world.pak");
  moved["Maps\\world.pak"] = pak;
  fs::remove(u8(joinNative(client.path(), "Data\\world.pak")));
  publish(moved);
  site.clearRequests();
  freshLog();

  const auto r = enginetest::runUpdate(w, site.baseUrl(), game.path());
  EXPECT_EQ(r.status, enginetest::kComplete);
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(joinNative(game.path(), "Maps\\world.pak"), bytes));
  EXPECT_TRUE(bytes == pak);
  EXPECT_EQ(chunkGets(), 0u);
  for (const auto& q : site.requests()) {
    EXPECT_EQ(q.path.find("world.pak.bz2"), std::string::npos) << q.path;
    EXPECT_EQ(q.names.find("world.pak"), std::string::npos) << q.names;
  }
  EXPECT_NE(logText().find(" rebuilt from chunks: Maps\\world.pak"), std::string::npos)
      << logText();
}

}  // namespace
