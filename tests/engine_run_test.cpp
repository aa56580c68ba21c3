// Whole update runs against download.php under PHP's built-in server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "framework/win32_util.h"
#endif

#include <atomic>

#include "Units/DownloaderThread.h"
#include "Units/SelfUpdate.h"
#include "framework/application.h"
#include "framework/clock.h"
#include "framework/osfile.h"
#include "framework/process.h"
#include "framework/ui_dispatch.h"
#include "tests/engine_fixture.h"

using enginetest::Entry;
using enginetest::kComplete;
using enginetest::kFailed;
using enginetest::kUpToDate;
using enginetest::RunResult;
using enginetest::Site;

namespace {

class EngineRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
  }
  RunResult run(bool fullCheck = false, const std::string& key = "") {
    site.server().clearRequests();
    RunResult r = enginetest::runUpdate(w, site.baseUrl(), game.path(), fullCheck, key);
    EXPECT_FALSE(r.fetchFailed);
    return r;
  }
  std::map<std::string, std::string> gameFiles() {
    auto files = enginetest::snapshot(game.path());
    files.erase("data.dat");
    files.erase("files.seq");
    return files;
  }
  std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const auto& r : site.requests())
      lines.push_back(r.method + " " + r.path + (r.names.empty() ? "" : " " + r.names));
    return lines;
  }
  static std::map<std::string, std::string> contents(const std::vector<Entry>& entries) {
    std::map<std::string, std::string> m;
    for (const Entry& e : entries) m[e.path] = e.content;
    return m;
  }
  void expectFinalWindow() {
    EXPECT_TRUE(w.startButton.Enabled());
    EXPECT_TRUE(w.checkButton.Enabled());
    EXPECT_EQ(w.totalBar.Position(), 1);
    EXPECT_EQ(w.totalBar.Max(), 1);
    EXPECT_FALSE(w.downloadLabel.Visible());
  }

  Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game;
};

std::vector<Entry> sampleGame() {
  return {
      {"game.exe", "MZ the game itself", true, false, 5.0},
      {"Data\\Maps\\Sub Dir\\w\xC3\xB6rld one.map", std::string(3000, 'm'), false, false, 7.0},
      {"Data\\Textures\\stone.png", "\x89PNG stone", false, false, 3.0},
      {"settings.ini", "[video]\nwidth=800\n", false, true, 2.0},
      {"readme.txt", "read me", false, false, 1.0},
  };
}

// What the window says while nothing moves: the wait for a reply's first bytes, the files going
// into place, the stamp; and the taskbar button with it (work without a measure while waiting).
TEST_F(EngineRun, EveryPhaseSaysWhatItIsDoingInOrderAndTheTaskbarFollows) {
  const std::vector<Entry> entries = {
      {"data\\big.pak", testsupport::randomBytes(10 << 20, 3)},  // above 9 MiB: a GET of its own
      {"readme.txt", "the readme"}};
  site.publish(entries);
  w.statusHistory.clear();
  w.taskbar.clear();
  EXPECT_EQ(run().status, kComplete);
  const auto from = std::find(w.statusHistory.begin(), w.statusHistory.end(),
                              "Connecting to the server for data\\big.pak");
  ASSERT_NE(from, w.statusHistory.end()) << testing::PrintToString(w.statusHistory);
  EXPECT_EQ(std::vector<std::string>(from, w.statusHistory.end()),
            (std::vector<std::string>{
                "Connecting to the server for data\\big.pak", "Downloading data\\big.pak",
                // (the next entry's file is opened as the GET ends)
                "Downloading readme.txt", "Connecting to the server for readme.txt",
                "Downloading readme.txt", "Putting the new files in place",
                "Download complete, You may start the game", "Recording the update",
                "Download complete, You may start the game"}));
  std::vector<TaskbarState> states;
  for (const auto& call : w.taskbar.calls())
    if (call.isState) states.push_back(call.state);
  EXPECT_EQ(states,
            (std::vector<TaskbarState>{
                TaskbarState::Normal, TaskbarState::Busy, TaskbarState::Normal, TaskbarState::Busy,
                TaskbarState::Normal, TaskbarState::Busy, TaskbarState::NoProgress}));
  EXPECT_EQ(gameFiles(), contents(entries));
}

TEST_F(EngineRun, AFetchThatDoesNotFitOnTheDiskIsRefusedBeforeItsFirstByte) {
  enginetest::SmallDisk disk(game.path(), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
  const std::vector<Entry> entries = {{"data\\big.pak", testsupport::randomBytes(3000000, 7)},
                                      {"readme.txt", "the new readme"}};
  site.publish(entries);
  ASSERT_TRUE(
      enginetest::writeBytes(enginetest::joinNative(game.path(), "readme.txt"), "the old readme"));
  int64_t free = 0;
  ASSERT_TRUE(fsx::freeBytes(game.path(), free));

  const RunResult r = run();
  EXPECT_EQ(r.status, "Not enough room on the disk for the update");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].caption, "Update Failed");
  EXPECT_EQ(r.boxes[0].text.rfind("The update needs 3.0 MB free on the disk of the game folder, "
                                  "but only " +
                                      formatSize(free) + " are free there.",
                                  0),
            0u)
      << r.boxes[0].text;
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /files.xml"}) << "nothing downloaded";
  EXPECT_EQ(gameFiles(), (std::map<std::string, std::string>{{"readme.txt", "the old readme"}}));
  expectFinalWindow();

  ASSERT_TRUE(disk.grow("8m"));
  EXPECT_EQ(run().status, kComplete) << "with room, the same fetch goes through";
  EXPECT_EQ(gameFiles(), contents(entries));
}

TEST_F(EngineRun, FirstRunFillsAnEmptyFolderAndRecordsTheNewestStamp) {
  const auto entries = sampleGame();
  site.publish(entries);
  const RunResult r = run();
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].text;
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  EXPECT_EQ(enginetest::storedStamp(game.path()), 7.0);
  EXPECT_EQ(w.storedTimestamp, 7.0);
  expectFinalWindow();
  // One list request and one batch: critical entries first, then the others in list order.
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/files.xml");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].names.substr(0, 13), "game.exe.bz2*");
}

TEST_F(EngineRun, QuickRunWithNothingToDoWritesNothing) {
  site.publish(sampleGame());
  ASSERT_TRUE(run().finished);
  ASSERT_EQ(w.storedTimestamp, 7.0);
  std::remove(enginetest::joinNative(game.path(), "data.dat").c_str());
  const RunResult r = run();
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.status, kUpToDate);
  EXPECT_TRUE(std::isnan(enginetest::storedStamp(game.path())));  // not written again
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /files.xml"});
  expectFinalWindow();
}

TEST_F(EngineRun, DamagedFileIsRepairedByAFullCheckOnly) {
  const auto entries = sampleGame();
  site.publish(entries);
  ASSERT_TRUE(run().finished);
  const std::string stone = enginetest::joinNative(game.path(), "Data\\Textures\\stone.png");
  ASSERT_TRUE(enginetest::writeBytes(stone, "\x89PNG st0ne"));  // same size, other bytes

  RunResult r = run();  // quick: the stamp says it is current
  EXPECT_EQ(r.status, kUpToDate);
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(stone, bytes));
  EXPECT_EQ(bytes, "\x89PNG st0ne");

  r = run(true);
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /files.xml",
                                      "POST /download.php Data\\Textures\\stone.png.bz2"}));
}

TEST_F(EngineRun, OnceEntriesAreKeptAndCriticalOnesAlwaysChecked) {
  auto entries = sampleGame();
  site.publish(entries);
  ASSERT_TRUE(run().finished);
  const std::string ini = enginetest::joinNative(game.path(), "settings.ini");
  const std::string exe = enginetest::joinNative(game.path(), "game.exe");
  ASSERT_TRUE(enginetest::writeBytes(ini, "[video]\nwidth=1920\n"));  // the player's own settings
  ASSERT_TRUE(enginetest::writeBytes(exe, "MZ patched by hand"));

  RunResult r = run();  // quick run: the critical entry is digested all the same
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /files.xml", "POST /download.php game.exe.bz2"}));
  r = run(true);  // a full check leaves the once entry alone too
  EXPECT_EQ(r.status, kUpToDate);
  std::string bytes;
  ASSERT_TRUE(enginetest::readBytes(ini, bytes));
  EXPECT_EQ(bytes, "[video]\nwidth=1920\n");

  std::remove(ini.c_str());  // a missing once entry is fetched
  r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
}

TEST_F(EngineRun, LargeEntriesComeFirstWithOneGetEach) {
  // The listed size alone decides what is large.
  const std::vector<Entry> entries = {
      {"B.dat", "bee", false, false, 1, 1024},
      {"Big Dir\\A file.pak", "ay", false, false, 1, 20 << 20},
      {"D.dat", "dee", false, false, 1, 2048},
      {"C.pak", "sea", false, false, 1, 10 << 20},
      {"edge.dat", "exactly the limit is small", false, false, 1, largeFileLimit},
  };
  site.publish(entries);
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                "GET /files.xml",
                                "GET /Big Dir/A file.pak.bz2",
                                "GET /C.pak.bz2",
                                "POST /download.php B.dat.bz2*D.dat.bz2*edge.dat.bz2",
                            }));
}

TEST_F(EngineRun, BatchesCloseOnceTheirSizesPassTheLimit) {
  std::vector<Entry> entries;
  // Listed sizes steer the grouping; none is below its copy's real size, which the launcher
  // refuses as a reply larger than listed.
  const int64_t sizes[] = {9000000, 9000000, 1000000, 100, 9437184, 9437184, 100, 100};
  for (int i = 0; i < 8; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    entries.push_back({name, "content " + name, false, false, 1, sizes[i]});
  }
  site.publish(entries);
  const RunResult r = run();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                "GET /files.xml",
                                "POST /download.php f0.bz2*f1.bz2*f2.bz2",
                                "POST /download.php f3.bz2*f4.bz2*f5.bz2",
                                "POST /download.php f6.bz2*f7.bz2",
                            }));
}

// Sees a run's disk steps in their order, each one done for real. A flushed file's digest is taken
// as it is flushed, so the test knows what was on the disk before the move.
class DiskOrder : public DiskSteps {
 public:
  struct Step {
    std::string what;
    std::vector<std::string> paths;
    std::vector<std::string> digests;  // of each flushed file
  };
  bool flushFiles(const std::vector<std::string>& paths) override {
    Step step{"flush", paths, {}};
    for (const std::string& p : paths) {
      std::string bytes;
      step.digests.push_back(fsx::readWholeFile(p, bytes) ? enginetest::md5Hex(bytes) : "");
    }
    record(std::move(step));
    return DiskSteps::flushFiles(paths);
  }
  bool replaceFile(const std::string& from, const std::string& to) override {
    record({"move", {from, to}, {}});
    return DiskSteps::replaceFile(from, to);
  }
  bool flushFolders(const std::vector<std::string>& paths) override {
    record({"folders", paths, {}});
    return DiskSteps::flushFolders(paths);
  }
  bool replaceContents(const std::string& path, const std::string& bytes,
                       unsigned long& error) override {
    record({"stamp", {path}, {}});
    return DiskSteps::replaceContents(path, bytes, error);
  }
  std::vector<Step> steps() const {
    std::lock_guard<std::mutex> lock(m_);
    return steps_;
  }

 private:
  void record(Step step) {
    std::lock_guard<std::mutex> lock(m_);
    steps_.push_back(std::move(step));
  }
  mutable std::mutex m_;
  std::vector<Step> steps_;
};

// A power cut keeps what reached the disk: the renames and the stamp may survive while data still
// in the cache comes back as zeros. So each file is moved into place only after its whole content
// was flushed, and the stamp is written after the last move reached the disk.
TEST_F(EngineRun, EachFileIsOnTheDiskBeforeItsMoveAndTheStampComesLast) {
  w.largeFile = 1000;  // one entry goes by its own GET, the rest in a batch
  auto order = std::make_shared<DiskOrder>();
  w.disk = order;
  auto entries = sampleGame();
  std::string noise;
  for (uint32_t x = 1; noise.size() < 40000; x = x * 1103515245u + 12345u)
    noise += static_cast<char>(x >> 24);
  entries.push_back({"Data\\big.pak", noise, false, false, 4.0});
  site.publish(entries);
  const RunResult r = run();
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.status, kComplete) << (r.boxes.empty() ? ""
                                                     : r.boxes[0].caption + ": " + r.boxes[0].text);
  EXPECT_TRUE(gameFiles() == contents(entries));  // (the noise would fill the screen)

  const std::vector<DiskOrder::Step> steps = order->steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().what, "stamp");
  std::map<std::string, std::string> flushedDigest;  // temporary -> digest when flushed
  std::set<std::string> movedTargets, targetsOnDisk;
  for (const DiskOrder::Step& step : steps) {
    if (step.what == "flush") {
      for (size_t k = 0; k < step.paths.size(); ++k) flushedDigest[step.paths[k]] = step.digests[k];
    } else if (step.what == "move") {
      const std::string& target = step.paths[1];
      ASSERT_TRUE(flushedDigest.count(step.paths[0])) << target << " moved before its flush";
      EXPECT_EQ(flushedDigest[step.paths[0]], enginetest::md5Hex(contents(entries)[target]))
          << target << " flushed before it was whole";
      movedTargets.insert(target);
    } else if (step.what == "folders") {
      targetsOnDisk.insert(step.paths.begin(), step.paths.end());
    } else {
      EXPECT_EQ(targetsOnDisk, movedTargets) << "the stamp came before a move was on the disk";
    }
  }
  EXPECT_EQ(movedTargets.size(), entries.size());
}

// A file that arrives different from its listed digest must not be recorded as current: the next
// quick start would otherwise trust it forever.
TEST_F(EngineRun, HashMismatchKeepsTheStoredStamp) {
  auto entries = sampleGame();
  entries[2].listedHash = enginetest::md5Hex("something else");
  site.publish(entries);
  const RunResult r = run();
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, "Hashes mismatch!");
  EXPECT_EQ(r.boxes[0].caption, "Data\\Textures\\stone.png");
  // Shown by the window, on its thread, while the run waited: not an owner-less box of the
  // worker's.
  ASSERT_EQ(w.viewBoxes.size(), 1u);
  EXPECT_EQ(w.viewBoxes[0].text, "Hashes mismatch!");
  EXPECT_FALSE(w.boxOffTheUiThread);
  EXPECT_EQ(r.status, kFailed);
  EXPECT_TRUE(std::isnan(enginetest::storedStamp(game.path())));
  EXPECT_EQ(w.storedTimestamp, 0.0);
  expectFinalWindow();
}

// The list comes from outside: a path that leaves the game folder rejects the whole list before
// anything is fetched or written.
TEST_F(EngineRun, HostilePathsRejectTheWholeList) {
  const char* hostile[] = {"..\\outside.txt",
                           "C:\\outside.txt",
                           "\\\\server\\share\\x.txt",
                           "Data\\..\\..\\outside.txt",
                           "readme.txt:hidden",
                           "Data\\CON.txt",
                           "trailing. ",
                           "Data/slash.txt"};
  for (const char* bad : hostile) {
    SCOPED_TRACE(bad);
    auto entries = sampleGame();
    Entry evil{bad, "evil", false, false, 9.0};
    evil.uploaded = false;
    entries.push_back(evil);
    site.publish(entries);
    const auto before = enginetest::snapshot(game.path());
    const RunResult r = run();
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, std::string("Invalid path in file list: \"") + bad + "\"");
    EXPECT_EQ(r.boxes[0].caption, "Error in XML file!");
    EXPECT_EQ(r.boxes[0].icon, MbIcon::Error);
    EXPECT_EQ(enginetest::snapshot(game.path()), before);
    EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /files.xml"});
    expectFinalWindow();
  }
}

class SignedRun : public EngineRun {
 protected:
  enginetest::OperatorKey key;
};

TEST_F(SignedRun, ValidSignatureLetsTheRunGoOn) {
  const auto entries = sampleGame();
  site.publish(entries, nullptr, &key);
  const RunResult r = run(false, key.publicHex);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
}

TEST_F(SignedRun, TamperedOrMissingSignatureRefusesTheList) {
  struct Case {
    const char* what;
    std::function<void(Site&)> tamper;
  };
  const Case cases[] = {
      {"list changed after signing",
       [](Site& s) {
         std::string xml = s.listXml;
         xml[xml.find("readme.txt")] = 'R';
         s.putFile("files.xml", xml);
       }},
      {"signature changed",
       [this](Site& s) {
         std::string sig = key.sign(s.listXml);
         sig[5] ^= 4;
         s.putFile("files.xml.sig", sig);
       }},
      {"signature missing", [](Site& s) { s.removeFile("files.xml.sig"); }},
      {"signature of another key",
       [](Site& s) { s.putFile("files.xml.sig", enginetest::OperatorKey().sign(s.listXml)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.publish(sampleGame(), nullptr, &key);
    c.tamper(site);
    const RunResult r = run(false, key.publicHex);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "The file list's signature is missing or invalid.");
    EXPECT_EQ(r.boxes[0].caption, "Unable to download...");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_TRUE(gameFiles().empty());
    EXPECT_TRUE(std::isnan(enginetest::storedStamp(game.path())));
    expectFinalWindow();
  }
}

// The record of accepted sequences in the game folder ("" when there is none).
std::string sequenceRecord(const std::string& gameFolder) {
  std::string bytes;
  if (!enginetest::readBytes(enginetest::joinNative(gameFolder, "files.seq"), bytes)) return "";
  return bytes;
}

// Someone between the player and the server serves last month's genuinely signed list with its
// files (a rollback), or keeps serving a list past its expiry (a freeze): refused, the folder
// and the record left as they were, the game still startable; the operator's re-signed list is
// taken again.
TEST_F(SignedRun, OlderAndExpiredListsAreRefusedAndChangeNothing) {
  const std::vector<Entry> v1 = {{"game.exe", "MZ version 1", true, false, 1.0},
                                 {"readme.txt", "old readme", false, false, 1.0}};
  const std::vector<Entry> v2 = {{"game.exe", "MZ version 2 with a fix", true, false, 2.0},
                                 {"readme.txt", "new readme", false, false, 2.0}};
  site.edition = {.sequence = 1};
  site.publish(v1, nullptr, &key);
  site.edition = {.sequence = 2};
  site.publish(v2, nullptr, &key);
  RunResult r = run(false, key.publicHex);
  ASSERT_EQ(r.status, kComplete);
  EXPECT_EQ(sequenceRecord(game.path()), "2 " + site.baseUrl() + "\n");

  const auto installed = enginetest::snapshot(game.path());
  const int64_t now = secondsSince1970();
  const struct {
    const char* what;
    listformat::ListEdition edition;
    const std::vector<Entry>* entries;
    const char* status;
    std::vector<std::string> boxSays;
  } refused[] = {
      {"v1 served again",
       {.sequence = 1},
       &v1,
       "Refused an outdated update list",
       {"older update list (number 1)", "already accepted (number 2)"}},
      {"v1 without a sequence",
       {},
       &v1,
       "Refused an outdated update list",
       {"(number 0)", "(number 2)"}},
      {"expired two days ago",
       {.sequence = 3, .expires = now - 2 * 86400},
       &v2,
       "Refused an expired update list",
       {"expired on " + listformat::utcText(now - 2 * 86400) + " (UTC)", "clock reads "}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    site.edition = c.edition;
    site.publish(*c.entries, nullptr, &key);
    r = run(false, key.publicHex);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, c.status);
    ASSERT_EQ(r.boxes.size(), 1u);
    for (const std::string& says : c.boxSays)
      EXPECT_NE(r.boxes[0].text.find(says), std::string::npos) << r.boxes[0].text;
    EXPECT_EQ(r.boxes[0].caption, "Update Failed");
    EXPECT_EQ(r.boxes[0].icon, MbIcon::Error);
    EXPECT_EQ(enginetest::snapshot(game.path()), installed);
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /files.xml", "GET /files.xml.sig"}));
    expectFinalWindow();  // the game can still be started with what is on disk
  }

  // The operator signs v2 again with a later expiry: taken, nothing to fetch.
  site.edition = {.sequence = 4, .expires = now + 30 * 86400};
  site.publish(v2, nullptr, &key);
  r = run(false, key.publicHex);
  EXPECT_EQ(r.status, kUpToDate);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(sequenceRecord(game.path()), "4 " + site.baseUrl() + "\n");
  EXPECT_EQ(gameFiles(), contents(v2));
}

// Lists of an older publisher carry no sequence: taken while none was accepted, and they record
// nothing. A launcher without a key judges no list by what it says of itself.
TEST_F(SignedRun, ListsWithoutAnEditionWorkAsBefore) {
  const auto entries = sampleGame();
  site.publish(entries, nullptr, &key);
  RunResult r = run(false, key.publicHex);
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(sequenceRecord(game.path()), "");

  testsupport::TempFolder unsignedGame;
  site.edition = {.sequence = 1, .expires = 86400};  // expired long ago, and unsigned
  site.publish(entries);
  r = enginetest::runUpdate(w, site.baseUrl(), unsignedGame.path());
  EXPECT_EQ(r.status, kComplete);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(sequenceRecord(unsignedGame.path()), "");
}

}  // namespace

namespace {

// The launcher's own entry. Its path is this program's file name, as in a real installation.
class SelfUpdateRun : public SignedRun {
 protected:
  Entry self() const { return {fsx::exeName(), "MZ the next launcher", false, false, 0}; }
  std::string gameFile(const std::string& path) {
    std::string bytes;
    if (!enginetest::readBytes(enginetest::joinNative(game.path(), path), bytes)) return "<none>";
    return bytes;
  }
};

#ifndef _WIN32
// (On Windows the script really starts and would end this test program: the Windows form of this
// test runs a separate launcher, see selfupdate_probe.)
TEST_F(SelfUpdateRun, DifferentLauncherIsDownloadedBesideItAndHandedToTheScript) {
  const Entry next = self();
  site.publish(sampleGame(), &next, &key);
  const RunResult r = run(false, key.publicHex);
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(gameFile(next.path + ".new"), next.content);
  const std::string script = gameFile("update.bat");
  EXPECT_EQ(script, updateScript(proc::currentProcessId(), next.path, next.path, true));
  EXPECT_TRUE(app::terminateRequested());
  // The run ends here: no game file is examined or fetched and the buttons stay disabled.
  EXPECT_EQ(r.status, "Downloading " + next.path);
  EXPECT_FALSE(w.startButton.Enabled());
  EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /files.xml", "GET /files.xml.sig",
                                                      "GET /" + next.path + ".bz2"}));
}
#endif

#ifndef _WIN32
// Windows compares names without letter case: a list that spells the launcher's name in other
// letters still names the running launcher, whose copy must go beside it.
TEST_F(SelfUpdateRun, LauncherNamedInOtherLettersGoesBesideItAsNew) {
  Entry next = self();
  for (char& c : next.path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(next.path, fsx::exeName());
  site.publish(sampleGame(), &next, &key);
  const RunResult r = run(false, key.publicHex);
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(gameFile(next.path + ".new"), next.content);
  EXPECT_EQ(gameFile(next.path), "<none>");
  EXPECT_NE(gameFile("update.bat").find("ren \"" + next.path + ".new\" \"" + next.path + "\""),
            std::string::npos);
}
#endif

#ifndef _WIN32
// A list may name the launcher under another name or inside a folder. The copy then goes straight
// to that path (a ".new" is made only beside the running launcher's own name), the script deletes
// the running launcher and starts the one at that path, and the copy's address escapes the
// folders' separators as launchers in the field have always asked for it.
TEST_F(SelfUpdateRun, LauncherListedUnderAnotherPathIsWrittenThereAndStartedFromThere) {
  struct Case {
    const char* what;
    std::string path;       // list form
    std::string target;     // the copy's request target as sent
    bool olderNewBesideIt;  // an older "<path>.new" is already there
  };
  const std::string exe = fsx::exeName();
  const Case cases[] = {
      {"in a folder", "bin\\" + exe, "/bin%2F" + exe + ".bz2", false},
      {"two folders deep", "bin\\x64\\" + exe, "/bin%2Fx64%2F" + exe + ".bz2", false},
      {"another name", "Orvandel 2.exe", "/Orvandel%202.exe.bz2", false},
      {"another name with an older .new", "Orvandel 2.exe", "/Orvandel%202.exe.bz2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    ASSERT_TRUE(fsx::createDirectories(enginetest::joinNative(folder.path(), "bin\\x64")));
    const std::string older = enginetest::joinNative(folder.path(), c.path + ".new");
    if (c.olderNewBesideIt) {
      ASSERT_TRUE(enginetest::writeBytes(older, "older launcher"));
    }
    Entry next = self();
    next.path = c.path;
    site.publish(sampleGame(), &next, &key);
    site.server().clearRequests();
    const RunResult r =
        enginetest::runUpdate(w, site.baseUrl(), folder.path(), false, key.publicHex);
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(app::terminateRequested());
    const auto targets = site.server().requestTargets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[2], c.target);

    auto files = enginetest::snapshot(folder.path());
    EXPECT_EQ(files[c.path], next.content);
    EXPECT_EQ(files.count(exe + ".new"), 0u);
    EXPECT_EQ(files["update.bat"],
              updateScript(proc::currentProcessId(), exe, c.path, c.olderNewBesideIt));
    // Nothing else: no game file, no temporary, no journal; an older ".new" is left as it was.
    files.erase(c.path);
    files.erase("update.bat");
    if (c.olderNewBesideIt) {
      EXPECT_EQ(files[c.path + ".new"], "older launcher");
      files.erase(c.path + ".new");
    }
    for (const auto& [path, bytes] : files) ADD_FAILURE() << "left in the folder: " << path;
  }
}
#endif

// The copy is not put into a folder the list names but the installation lacks: the download
// fails like any other, and the launcher keeps running as it is.
TEST_F(SelfUpdateRun, LauncherListedInAMissingFolderFailsTheUpdate) {
  Entry next = self();
  next.path = "bin\\" + next.path;
  site.publish(sampleGame(), &next, &key);
  const RunResult r = run(false, key.publicHex);
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[0].text, next.path);  // the file that could not be created
  EXPECT_GT(std::stoul(r.boxes[0].caption), 0u);
  EXPECT_EQ(r.boxes[0].icon, MbIcon::Error);
  EXPECT_EQ(r.boxes[1].text, next.path);
  EXPECT_EQ(r.boxes[1].caption, "Unable to download...");
  EXPECT_EQ(r.status, kFailed);
  EXPECT_TRUE(enginetest::snapshot(game.path()).empty());
  expectFinalWindow();
}

// The new launcher has arrived but its script cannot be written: the error is shown as the run's
// error, the launcher keeps running (nothing is started, no termination is asked for), the run
// stops where it was with the buttons disabled, and nothing in the folder is touched but the
// downloaded copy beside the launcher.
TEST_F(SelfUpdateRun, ScriptThatCannotBeWrittenIsShownAndTheLauncherKeepsRunning) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> obstruct;
    std::function<void()> release;
    std::map<std::string, std::string> left;  // the folder afterwards, besides the new launcher
  };
#ifdef _WIN32
  HANDLE held = INVALID_HANDLE_VALUE;
#endif
  const Case cases[] = {
      {"a folder of that name",
       [](const std::string& folder) {
         ASSERT_TRUE(fsx::createDirectory(folder + "update.bat"));
         ASSERT_TRUE(enginetest::writeBytes(folder + "update.bat/keep.txt", "kept"));
       },
       [] {},
       {{"update.bat\\keep.txt", "kept"}}},
#ifdef _WIN32
      {"held by another program without sharing",
       [&held](const std::string& folder) {
         ASSERT_TRUE(enginetest::writeBytes(folder + "update.bat", "kept"));
         held = CreateFileW(win32::wide(folder + "update.bat").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(held, INVALID_HANDLE_VALUE);
       },
       [&held] { CloseHandle(held); },
       {{"update.bat", "kept"}}},
#endif
  };
  std::atomic<int> terminations{0};
  app::setTerminateHandler([&terminations] { ++terminations; });
  const Entry next = self();
  site.publish(sampleGame(), &next, &key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    c.obstruct(folder.path());
    w.startButton.SetEnabled(true);
    const RunResult r =
        enginetest::runUpdate(w, site.baseUrl(), folder.path(), false, key.publicHex);
    ui::pumpUntil([] { return false; }, std::chrono::milliseconds(100));  // a posted terminate
    c.release();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(terminations.load(), 0);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_NE(r.boxes[0].text.find("update.bat"), std::string::npos) << r.boxes[0].text;
    EXPECT_EQ(r.boxes[0].icon, MbIcon::Error);
    EXPECT_EQ(r.status, "Downloading " + next.path);
    EXPECT_FALSE(w.startButton.Enabled());
    auto after = enginetest::snapshot(folder.path());
    EXPECT_EQ(after[next.path + ".new"], next.content);
    after.erase(next.path + ".new");
    EXPECT_EQ(after, c.left);
  }
  app::setTerminateHandler({});
}

TEST_F(SelfUpdateRun, RunningLauncherThatMatchesIsLeftAlone) {
  Entry same = self();
  ASSERT_TRUE(enginetest::readBytes(fsx::exePath(), same.content));
  const auto entries = sampleGame();
  same.uploaded = false;  // nothing to download is needed
  site.publish(entries, &same, &key);
  const RunResult r = run(false, key.publicHex);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
}

TEST_F(SelfUpdateRun, FailuresLeaveTheLauncherAndSkipTheGameFiles) {
  struct Case {
    const char* what;
    std::function<void(Entry&)> change;
    const char* text;
    const char* caption;
  };
  const Case cases[] = {
      {"not on the server", [](Entry& e) { e.uploaded = false; }, nullptr, "Unable to download..."},
      {"digest differs", [](Entry& e) { e.listedHash = enginetest::md5Hex("other"); }, nullptr,
       "Unable to download..."},
      {"name the script would run as a command", [](Entry& e) { e.path = "x&calc.exe"; },
       "The launcher cannot update itself: the name \"x&calc.exe\" contains characters that are "
       "not allowed in the update script.",
       "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry next = self();
    c.change(next);
    site.publish(sampleGame(), &next, &key);
    const RunResult r = run(false, key.publicHex);
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.boxes.empty());
    const MessageRecord& last = r.boxes.back();
    EXPECT_EQ(last.text, c.text ? c.text : next.path);
    EXPECT_EQ(last.caption, c.caption);
    EXPECT_EQ(last.icon, MbIcon::Error);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(gameFile("update.bat"), "<none>");
    EXPECT_EQ(gameFiles().count("game.exe"), 0u);  // the run went to its end state
    expectFinalWindow();
  }
}

// Without an operator key a downloaded launcher is started only over verified HTTPS.
TEST_F(SelfUpdateRun, PlainHttpWithoutAKeyNeverStartsADownloadedLauncher) {
  const Entry next = self();
  const auto entries = sampleGame();
  site.publish(entries, &next);
  const RunResult r = run();
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));  // no ".new" file, no script
  for (const auto& req : site.requests()) EXPECT_NE(req.path, "/" + next.path + ".bz2");
}

}  // namespace

// The player's pause and speed limit, through the control the window hands to every run.
class PlayerHold : public EngineRun {
 protected:
  // The total bar as last shown, readable from a thread beside the run.
  void watchTotal() {
    w.onFields = [this](const Fields& f) {
      if (f.totalPositionPending) shownTotal = f.totalPosition;
    };
  }
  std::atomic<int64_t> shownTotal{0};
};

TEST_F(PlayerHold, APauseLongerThanTheStallLimitHoldsTheTransferWhichGoesOnWhereItStopped) {
  // An emulated run gets fewer bytes at a lower limit: the same seconds, the same pause.
  const long scale = testsupport::timeScale();
  const int64_t size = (10 << 20) / scale;
  w.largeFile = 1 << 20;  // a GET of its own
  const std::vector<Entry> entries = {
      {"data\\big.pak", testsupport::randomBytes(static_cast<size_t>(size), 11)},
      {"readme.txt", "the readme"}};
  site.publish(entries);
  w.control->setLimit((4 << 20) / scale);  // some two seconds for the large file: time to pause
  watchTotal();
  w.taskbar.clear();
  const long stallMs = w.settings(site.baseUrl()).limits.stallTimeoutMs;
  int64_t atPause = -1, beforeResume = -1;
  std::thread player([&] {
    while (shownTotal < size * 3 / 10) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w.control->pause();
    // The bar follows the decoders, which finish what arrived before the pause (slowly on a busy
    // or emulated machine): it is read once it has stood still for a while.
    int64_t seen = -1;
    for (int still = 0; still < 8 && seen < size;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * scale));
      still = shownTotal == seen ? still + 1 : 0;
      seen = shownTotal;
    }
    atPause = seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(stallMs + 500));
    beforeResume = shownTotal;
    w.control->resume();
  });
  const RunResult r = run();
  player.join();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  EXPECT_EQ(atPause, beforeResume) << "nothing arrived while paused";
  EXPECT_LT(atPause, size);
  // One GET for the large file: the connection was held, not dropped and asked again.
  const std::vector<std::string> asked = requestLines();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /data/big.pak.bz2"), 1)
      << testing::PrintToString(asked);
  for (const std::string& status : w.statusHistory)
    EXPECT_EQ(status.find("reconnecting"), std::string::npos) << status;
  const bool pausedShown = std::any_of(w.speedHistory.begin(), w.speedHistory.end(),
                                       [](const auto& s) { return s.second == "Paused"; });
  EXPECT_TRUE(pausedShown);
  std::vector<TaskbarState> states;
  for (const auto& call : w.taskbar.calls())
    if (call.isState) states.push_back(call.state);
  const auto paused = std::find(states.begin(), states.end(), TaskbarState::Paused);
  ASSERT_NE(paused, states.end()) << "the taskbar shows the pause";
  ASSERT_NE(paused + 1, states.end());
  EXPECT_EQ(paused[1], TaskbarState::Normal) << "and goes back to showing progress";
}

TEST_F(PlayerHold, APauseBeforeARequestHoldsItUntilResumed) {
  const std::vector<Entry> entries = {{"readme.txt", "the readme"}, {"a.txt", "a"}};
  site.publish(entries);
  w.control->pause();
  std::thread player([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(site.requests().empty()) << "nothing asked while paused";
    w.control->resume();
  });
  const RunResult r = run();
  player.join();
  EXPECT_EQ(r.status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
}

// 20 MB (natively) in one large GET and batches of small files, under one limit for all of them.
TEST_F(PlayerHold, TheSpeedLimitHoldsAcrossALargeGetAndBatchesTogether) {
  // An emulated run gets a quarter of the bytes or so: still some ten seconds under the limit.
  const size_t scale = static_cast<size_t>(testsupport::timeScale());
  w.largeFile = 1 << 20;  // a GET of its own
  std::vector<Entry> entries = {
      {"data\\big.pak", testsupport::randomBytes((12 << 20) / scale, 12)}};
  for (unsigned i = 0; i < 40; ++i)
    entries.push_back({"data\\small" + std::to_string(i) + ".dat",
                       testsupport::randomBytes((200 << 10) / scale, 40 + i)});
  site.publish(entries);
  size_t total = 0;
  for (const Entry& e : entries) total += e.content.size();
  // Well below what a busy test machine decodes at (under the sanitizers, or emulated).
  constexpr int64_t kLimit = 512 << 10;
  w.control->setLimit(kLimit);
  // The fetch's first and last bytes as the bars showed them, with their times.
  using Clock = std::chrono::steady_clock;
  std::optional<std::pair<Clock::time_point, int64_t>> first, last;
  bool fetching = false;
  w.onFields = [&](const Fields& f) {
    if (f.statusTextPending && f.statusText.rfind("Connecting to the server for", 0) == 0)
      fetching = true;
    if (!fetching || !f.totalPositionPending || f.totalPosition <= 0) return;
    if (!first) first.emplace(Clock::now(), f.totalPosition);
    // (the final state sets the bar to 1 of 1)
    if (!last || f.totalPosition > last->second) last.emplace(Clock::now(), f.totalPosition);
  };
  EXPECT_EQ(run().status, kComplete);
  EXPECT_EQ(gameFiles(), contents(entries));
  ASSERT_TRUE(first && last);
  const double seconds = std::chrono::duration<double>(last->first - first->first).count();
  const double bytes = static_cast<double>(last->second - first->second);
  ASSERT_GT(bytes, 0.95 * static_cast<double>(total));
  const double rate = bytes / seconds;
  EXPECT_GT(rate, 0.9 * kLimit) << seconds << " s";
  EXPECT_LT(rate, 1.1 * kLimit) << seconds << " s";
}
