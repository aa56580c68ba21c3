// The update run from the window's point of view: its outcomes, the stamp file and its order rules.
#include "Units/DownloaderThread.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <optional>

#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "tests/support/engine_support.h"

namespace {

using testsupport::CurrentFolder;
using testsupport::RunWindow;
using testsupport::TempFolder;

const std::string H = "0123456789abcdef0123456789abcdef";
// Nothing listens on port 1 of the loopback address: the connection is refused at once.
const std::string kDeadServer = "http://127.0.0.1:1/";

// A run whose list arrives from the test instead of a server, and (when given) whose fetch phase
// is played by the test: the server side of a fetch is not what these tests are about.
class ScriptedRun : public TDownloaderThread {
 public:
  ScriptedRun(RunWindow& w, const DownloadSettings& s, std::optional<std::string> listBytes)
      : TDownloaderThread(true, s, &w.taskbarPtr, &w.storedTimestamp),
        listBytes_(std::move(listBytes)) {}
  ~ScriptedRun() override { TerminateAndWait(); }

  std::function<bool(TDownloaderThread&, std::vector<File>&)> fetch;
  std::vector<File> fetched;  // the list the fetch phase was given
  bool fetchCalled = false;
  using TDownloaderThread::dataFilePath;

 protected:
  bool fetchList() override {
    if (!listBytes_) return TDownloaderThread::fetchList();
    listStream->Write(listBytes_->data(), static_cast<int64_t>(listBytes_->size()));
    return true;
  }
  bool fetchChangedFiles(std::vector<File>& list) override {
    fetchCalled = true;
    fetched = list;
    return fetch ? fetch(*this, list) : TDownloaderThread::fetchChangedFiles(list);
  }

 private:
  std::optional<std::string> listBytes_;
};

std::string entry(const std::string& path, int64_t size, const std::string& stampHex) {
  return "<normal path=\"" + path + "\" hash=\"" + H + "\" size=\"" + std::to_string(size) +
         "\" timestamp=\"" + stampHex + "\"/>\n";
}
std::string list(const std::string& body) { return "<files>\n" + body + "</files>\n"; }

// Stamps as the list writes them.
const std::string kOne = "3FF0000000000000";    // 1.0
const std::string kTwo = "4000000000000000";    // 2.0
const std::string kThree = "4008000000000000";  // 3.0

std::optional<std::string> readFile(const std::string& path) {
  std::string bytes;
  if (!fsx::readWholeFile(path, bytes)) return std::nullopt;
  return bytes;
}

std::string stampBytes(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// The window once a run has reached its final state.
void expectFinalState(const RunWindow& w) {
  EXPECT_TRUE(w.startButton.Enabled());
  EXPECT_TRUE(w.checkButton.Enabled());
  EXPECT_FALSE(w.downloadLabel.Visible());
  EXPECT_FALSE(w.speedLabel.Visible());
  EXPECT_EQ(w.fileBar.Position(), 1);
  EXPECT_EQ(w.fileBar.Max(), 1);
  EXPECT_EQ(w.totalBar.Position(), 1);
  EXPECT_EQ(w.totalBar.Max(), 1);
  EXPECT_EQ(w.downloadLabel.Caption(), "");
  EXPECT_EQ(w.speedLabel.Caption(), "");
  const auto calls = w.taskbar.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().isState);
  EXPECT_EQ(calls.back().state, TaskbarState::NoProgress);
}

// Each run test works in a game folder of its own, with the launcher's folder beside it.
struct RunTest : testing::Test {
  TempFolder game, launcher;
  CurrentFolder cd{game.path()};
  RunWindow w;
};

TEST_F(RunTest, ListNotFetched) {
  ScriptedRun run(w, w.settings(kDeadServer), std::nullopt);
  run.launcherDir = launcher.path();
  ASSERT_TRUE(testsupport::runToEnd(run));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_EQ(w.statusLabel.Tag(), 3);
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  // The box comes only once the attempts are used up; meanwhile the window says it reconnects.
  EXPECT_EQ(w.statusHistory,
            (std::vector<std::string>{"Checking files, please wait...", "Downloading updates list",
                                      "Connection lost, reconnecting: files.xml",
                                      "Downloading updates list",
                                      "Connection lost, reconnecting: files.xml",
                                      "Downloading updates list", "Could not update files"}));
  expectFinalState(w);
  EXPECT_FALSE(run.fetchCalled);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::ListNotFetched);
}

TEST_F(RunTest, ListRejected) {
  ScriptedRun run(w, w.settings(kDeadServer), "<files><normal path=\"a\"></files>");
  run.launcherDir = launcher.path();
  ASSERT_TRUE(testsupport::runToEnd(run));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error in XML file!");
  EXPECT_EQ(w.statusLabel.Caption(), "");
  expectFinalState(w);
  EXPECT_FALSE(run.fetchCalled);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::ListRefused);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Lists the reader refuses: each ends the run with the list's own box, before anything is fetched
// or written.
TEST_F(RunTest, RefusedListsEndWithTheListsBox) {
  const struct {
    const char* what;
    std::string gameExe, list, text;
  } cases[] = {
      {"the stamp's place beside the game", "bin\\game.exe",
       list(entry("bin\\data.dat", 10, kTwo) + entry("data.dat", 10, kOne)),
       "Invalid path in file list: \"bin\\data.dat\""},
      {"the stamp's place in the launcher's folder", "game.exe", list(entry("DATA.DAT", 10, kOne)),
       "Invalid path in file list: \"DATA.DAT\""},
      {"the update script", "game.exe", list(entry("update.bat", 10, kOne)),
       "Invalid path in file list: \"update.bat\""},
      {"the stamp's replacement", "bin\\game.exe", list(entry("bin\\data.dat.tmp", 10, kOne)),
       "Invalid path in file list: \"bin\\data.dat.tmp\""},
      // A stamp that is not 16 hex digits, and paths that are not UTF-8 (shown with
      // replacement characters).
      {"a stamp with a bad digit", "game.exe", list(entry("a.pak", 10, "41D7D?8DF6000000")),
       "Invalid timestamp in file list: \"41D7D?8DF6000000\" for \"a.pak\""},
      {"an empty stamp", "game.exe", list(entry("a.pak", 10, "")),
       "Invalid timestamp in file list: \"\" for \"a.pak\""},
      {"a lone continuation byte", "game.exe", kBom + list(entry("a\x80.pak", 10, kOne)),
       "Invalid path in file list: \"a" + kReplacement + ".pak\""},
      {"an overlong encoding", "game.exe", kBom + list(entry("\xC0\xAF.pak", 10, kOne)),
       "Invalid path in file list: \"" + kReplacement + kReplacement + ".pak\""},
      {"a truncated sequence", "game.exe", kBom + list(entry("caf\xC3", 10, kOne)),
       "Invalid path in file list: \"caf" + kReplacement + "\""},
      {"an encoded surrogate", "game.exe", kBom + list(entry("\xED\xA0\x80.pak", 10, kOne)),
       "Invalid path in file list: \"" + kReplacement + kReplacement + kReplacement + ".pak\""},
      {"a surrogate reference", "game.exe", kBom + list(entry("&#xDC00;.pak", 10, kOne)),
       "Invalid path in file list: \"" + kReplacement + kReplacement + kReplacement + ".pak\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    msgbox::clearRecorded();
    RunWindow window;
    DownloadSettings s = window.settings(kDeadServer);
    s.gameExe = c.gameExe;
    ScriptedRun run(window, s, c.list);
    run.launcherDir = launcher.path();
    ASSERT_TRUE(testsupport::runToEnd(run));
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.ended->outcome, RunOutcome::ListRefused);
    const auto boxes = msgbox::recorded();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, "Error in XML file!");
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
    EXPECT_FALSE(run.fetchCalled);
    EXPECT_FALSE(fsx::fileExists(run.dataFilePath()));
    expectFinalState(window);
  }
}

// A data.dat that is not where the stamp lies is an ordinary game file.
TEST_F(RunTest, ADataFileAwayFromTheStampIsFetched) {
  DownloadSettings s = w.settings(kDeadServer);
  s.gameExe = "bin\\game.exe";
  ScriptedRun run(w, s, list(entry("data.dat", 10, kOne) + entry("Data\\data.dat", 10, kOne)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(launcher.path()) / "bin"));
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_TRUE(msgbox::recorded().empty());
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::Updated);
  std::vector<std::string> fetched;
  for (const File& f : run.fetched)
    if (!f.path.empty()) fetched.push_back(f.path);
  EXPECT_EQ(fetched, (std::vector<std::string>{"data.dat", "Data\\data.dat"}));
  EXPECT_EQ(readFile(launcher.path() + "bin/data.dat"), stampBytes(1.0));
}

TEST_F(RunTest, ErrorRaisedLeavesTheButtonsDisabled) {
  w.storedTimestamp = 5.0;
  ScriptedRun run(w, w.settings(kDeadServer), list("<normal path=\"a\" hash=\"nothex\"/>\n"));
  run.launcherDir = launcher.path();
  ASSERT_TRUE(testsupport::runToEnd(run));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Invalid hash: nothex");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_FALSE(w.startButton.Enabled());
  EXPECT_FALSE(w.checkButton.Enabled());
  EXPECT_EQ(w.statusLabel.Caption(), "");  // the last text posted before the error
  EXPECT_EQ(w.storedTimestamp, 5.0);
  EXPECT_FALSE(fsx::fileExists(run.dataFilePath()));
  EXPECT_FALSE(run.fetchCalled);
  for (const auto& c : w.taskbar.calls()) EXPECT_FALSE(c.isState);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::Failed);
  EXPECT_EQ(w.ended->error, "Invalid hash: nothex");
}

TEST_F(RunTest, EmptyListCompletesWithoutStamp) {
  ScriptedRun run(w, w.settings(kDeadServer), list(""));
  run.launcherDir = launcher.path();
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_TRUE(run.fetchCalled);
  EXPECT_TRUE(run.fetched.empty());
  EXPECT_FALSE(fsx::fileExists(run.dataFilePath()));
  EXPECT_EQ(w.storedTimestamp, 0.0);
  expectFinalState(w);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::UpToDate);
}

// Close between the list and the check: nothing is known of the folder yet, so nothing in it is
// touched; a kept copy of an earlier run (gigabytes of progress, maybe) stays for the next one.
TEST_F(RunTest, CloseBeforeTheCheckKeepsTheKeptCopies) {
  const int64_t listed = largeFileLimit + 1000;
  const std::string kept =
      keptHeader(File(false, false, "big.pak", H, listed, 0)) + std::string(5000, 'k');
  ASSERT_TRUE(fsx::writeWholeFile("big.pak.orvbz2", kept));
  ASSERT_TRUE(fsx::writeWholeFile("download.journal", "big.pak.orvbz2\n"));
  ScriptedRun run(w, w.settings(kDeadServer), list(entry("big.pak", listed, kTwo)));
  run.launcherDir = launcher.path();
  // Close comes as the window hides the list's progress lines, before the list is read.
  w.onLabels = [&run](bool visible) {
    if (!visible) run.Terminate();
  };
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_EQ(run.result.outcome, RunOutcome::Stopped);
  EXPECT_FALSE(run.fetchCalled);
  EXPECT_EQ(readFile("big.pak.orvbz2"), kept);
  EXPECT_EQ(readFile("download.journal"), std::string("big.pak.orvbz2\n"));
  EXPECT_TRUE(msgbox::recorded().empty());
}

// A first start (no stamp yet): everything missing is fetched, and the newest stamp is recorded.
TEST_F(RunTest, CompletedRecordsTheNewestStamp) {
  ScriptedRun run(
      w, w.settings(kDeadServer),
      list(entry("a.pak", 10, kTwo) + entry("b.pak", 10, kThree) + entry("c.pak", 10, kOne)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread& t, std::vector<File>&) {
    t.postStatus(stDownloadComplete);
    return true;
  };
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_TRUE(msgbox::recorded().empty());
  ASSERT_GE(run.fetched.size(), 3u);
  EXPECT_EQ(run.dataFilePath(), launcher.path() + "data.dat");
  EXPECT_EQ(readFile(run.dataFilePath()), stampBytes(3.0));
  EXPECT_FALSE(fsx::fileExists(run.dataFilePath() + ".tmp"));
  EXPECT_EQ(w.storedTimestamp, 3.0);
  EXPECT_EQ(w.statusLabel.Caption(), "Download complete, You may start the game");
  expectFinalState(w);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::Updated);
}

TEST_F(RunTest, StampFileLivesInTheGameExecutablesFolder) {
  DownloadSettings s = w.settings(kDeadServer);
  s.gameExe = "bin\\game.exe";
  ScriptedRun run(w, s, list(entry("a.pak", 10, kTwo)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(launcher.path()) / "bin"));
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_EQ(run.dataFilePath(), launcher.path() + "bin\\data.dat");
  EXPECT_EQ(readFile(launcher.path() + "bin/data.dat"), stampBytes(2.0));
}

TEST_F(RunTest, StampFileThatCannotBeWrittenIsAnError) {
  DownloadSettings s = w.settings(kDeadServer);
  s.gameExe = "missing\\game.exe";
  ScriptedRun run(w, s, list(entry("a.pak", 10, kTwo)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(testsupport::runToEnd(run));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("data.dat"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(w.storedTimestamp, 0.0);
  EXPECT_FALSE(w.startButton.Enabled());
}

// A fetch that brings nothing newer than the stored stamp leaves data.dat alone. (A missing
// critical file is fetched whatever its stamp says.)
TEST_F(RunTest, EqualStampLeavesTheStampFileUntouched) {
  w.storedTimestamp = 2.0;
  ScriptedRun run(w, w.settings(kDeadServer),
                  list("<critical path=\"a.pak\" hash=\"" + H + "\" size=\"10\" timestamp=\"" +
                       kTwo + "\"/>\n" + entry("b.pak", 10, kOne)));
  run.launcherDir = launcher.path();
  ASSERT_TRUE(fsx::writeWholeFile(run.dataFilePath(), "previous"));
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(testsupport::runToEnd(run));
  ASSERT_FALSE(run.fetched.empty());
  EXPECT_EQ(run.fetched[0].path, "a.pak");
  EXPECT_EQ(readFile(run.dataFilePath()), "previous");
  EXPECT_EQ(w.storedTimestamp, 2.0);
  expectFinalState(w);
}

TEST_F(RunTest, NewerStampReplacesTheStampFile) {
  w.storedTimestamp = 2.0;
  ScriptedRun run(w, w.settings(kDeadServer), list(entry("a.pak", 10, kThree)));
  run.launcherDir = launcher.path();
  ASSERT_TRUE(fsx::writeWholeFile(run.dataFilePath(), "previous"));
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_EQ(readFile(run.dataFilePath()), stampBytes(3.0));
  EXPECT_EQ(w.storedTimestamp, 3.0);
}

// A file that arrived different from its listed digest: the folder is not at the new stamp.
TEST_F(RunTest, DigestMismatchKeepsTheOldStampAndReportsFailure) {
  ScriptedRun run(w, w.settings(kDeadServer), list(entry("a.pak", 10, kThree)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread& t, std::vector<File>&) {
    t.notInstalled.push_back("a.pak");
    t.postStatus(stDownloadComplete);
    return true;
  };
  ASSERT_TRUE(testsupport::runToEnd(run));
  EXPECT_FALSE(fsx::fileExists(run.dataFilePath()));
  EXPECT_EQ(w.storedTimestamp, 0.0);
  EXPECT_EQ(w.statusLabel.Tag(), 3);
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  expectFinalState(w);
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::NotAllInstalled);
}

TEST_F(RunTest, LargeEntriesAreFetchedFirst) {
  const int64_t KiB = 1024, MiB = 1024 * 1024;
  // The set orders by path: B, A, D, C.
  ScriptedRun run(w, w.settings(kDeadServer),
                  list(entry("1B", KiB, kOne) + entry("2A", 20 * MiB, kOne) +
                       entry("3D", 2 * KiB, kOne) + entry("4C", 10 * MiB, kOne)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread&, std::vector<File>&) { return true; };
  ASSERT_TRUE(testsupport::runToEnd(run));
  ASSERT_GE(run.fetched.size(), 4u);
  EXPECT_EQ(run.fetched[0].path, "2A");
  EXPECT_EQ(run.fetched[1].path, "4C");
  EXPECT_EQ(run.fetched[2].path, "3D");
  EXPECT_EQ(run.fetched[3].path, "1B");
}

// A failed fetch has been reported and shown as status 3; the run hands it back without its final
// state, for the window to end the launcher (window/RunPolicy).
TEST_F(RunTest, FetchFailureEndsTheRunWithoutItsFinalState) {
  ScriptedRun run(w, w.settings(kDeadServer), list(entry("a.pak", 10, kOne)));
  run.launcherDir = launcher.path();
  run.fetch = [](TDownloaderThread& t, std::vector<File>&) {
    t.endReport.push_back({"a.pak", "Unable to download...", MbIcon::Error});
    t.postStatus(stCouldNotUpdate);
    return false;
  };
  ASSERT_TRUE(testsupport::runToEnd(run));
  ASSERT_TRUE(w.ended);
  EXPECT_EQ(w.ended->outcome, RunOutcome::FetchFailed);
  ASSERT_EQ(w.ended->report.size(), 1u);
  EXPECT_EQ(w.ended->report[0].text, "a.pak");
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  EXPECT_FALSE(w.startButton.Enabled());
  EXPECT_FALSE(fsx::fileExists(run.dataFilePath()));
}

struct Reorder {
  std::vector<int64_t> sizes;      // 0: an entry with nothing to fetch stays where it is
  std::vector<int> expectedOrder;  // indexes into sizes
};

TEST(ReorderLargeFirst, Examples) {
  const int64_t KiB = 1024, MiB = 1024 * 1024, limit = largeFileLimit;
  const std::vector<Reorder> cases = {
      {{KiB, 20 * MiB, 2 * KiB, 10 * MiB, 0}, {1, 3, 2, 0, 4}},  // B A D C -> A C D B
      {{20 * MiB, KiB, 10 * MiB, 2 * KiB, 0}, {0, 2, 1, 3, 4}},  // A B C D -> A C B D
      {{limit, limit + 1, 0}, {1, 0, 2}},                        // exactly the limit is small
      {{KiB, 2 * KiB, 0}, {0, 1, 2}},
      {{20 * MiB, 30 * MiB}, {0, 1}},  // no small entry: left alone
      {{}, {}},
  };
  for (const Reorder& c : cases) {
    std::vector<File> list;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      File f;
      f.size = c.sizes[i];
      if (c.sizes[i] != 0) f.path = std::to_string(i);
      list.push_back(f);
    }
    const std::vector<File> before = list;
    reorderLargeFirst(list);
    ASSERT_EQ(list.size(), c.expectedOrder.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].path, before[c.expectedOrder[i]].path) << "position " << i;
    }
  }
}

}  // namespace
