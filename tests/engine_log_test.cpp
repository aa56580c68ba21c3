// What whole runs leave in the launcher's log, against download.php under PHP's built-in server:
// each kind of run's events, found in order (not as exact text), and nothing secret.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/logfile.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "tests/engine_fixture.h"

using enginetest::Entry;

namespace {

// Gives each test its own site, window, game folder and log. The log lies in a separate folder, so
// it never mixes with the game's files. Without a running server the tests are skipped before a
// log is created.
class RunLogged : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
    w.log = std::make_shared<LogFile>(logPath(), 1 << 20);
  }
  std::string logPath() const { return logFolder.path() + "Orvandel.log"; }
  // The log as written so far.
  std::string logText() {
    // Lines may still be waiting in memory, so they are flushed before the file is read.
    w.log->flush();
    std::string text;
    (void)fsx::readWholeFile(logPath(), text);
    return text;
  }

  enginetest::Site site;
  testsupport::RunWindow w;
  testsupport::TempFolder game, logFolder;
};

// Three entries, which is where the "3 files to fetch" of the install case comes from; changing
// the number here means changing that line too.
std::vector<Entry> smallGame() {
  return {{"game.exe", "MZ the game"},
          {"Data\\a.pak", testsupport::randomBytes(20000, 1)},
          {"readme.txt", "read me"}};
}

// Each piece, in this order, somewhere in a line of its own.
void expectLinesInOrder(const std::string& log, const std::vector<std::string>& pieces) {
  // Each search starts right behind the previous match, so the pieces must follow one another
  // without overlap. Other text may stand between them, and two pieces may match within one line.
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = log.find(piece, at);
    // Ends only this helper on a failure; the calling test carries on with its next statement.
    ASSERT_NE(found, std::string::npos) << "no \"" << piece << "\" after byte " << at << " of:\n"
                                        << log;
    at = found + piece.size();
  }
}

// The cases share one game folder and one log, so their order counts: later runs find the files
// the install placed. That is why the retry case, which publishes the same game again, leaves its
// ending open.
TEST_F(RunLogged, EachKindOfRunLeavesItsEventsInOrder) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* rules;
    std::vector<std::string> lines;           // in this order; {base}: the server's base address
    std::vector<std::string> unordered = {};  // anywhere in the run's part
  };
  std::vector<Entry> hostile = smallGame();
  Entry outside{"..\\outside.txt", "escape"};
  // Listed but not uploaded, because publish would otherwise write the packed copy through "..",
  // outside the served folder.
  outside.uploaded = false;
  hostile.push_back(outside);
  // In the last case 300000 random bytes hardly shrink, so the packed copy is well beyond the
  // 100000 bytes after which the server hangs up. The claimed size of 10 << 20, or 10485760 bytes,
  // makes it a large file with a GET of its own. The second answer has to be a 206, which shows
  // that the download went on from a byte offset instead of starting over.
  const Case cases[] = {
      {"an install",
       smallGame(),
       "",
       {" run begins: update from {base}", " run request: GET {base}files.xml -> 200, ",
        " run list: ", ", signature none", " run check: 3 files to fetch, ",
        " run placed: Data\\a.pak", " run ends: updated"},
       // (a batch's files may be placed while its reply still arrives)
       {" run request: POST {base}download.php -> 200"}},
      {"a refused list",
       hostile,
       "",
       {" run request: GET {base}files.xml -> 200",
        " run list refused: Invalid path in file list: \"..\\outside.txt\"",
        " run box (error): Error in XML file!: Invalid path", " run ends: list refused"}},
      {"a retry after a busy server",
       smallGame(),
       "/files.xml status 503 times=1\n",
       {" run request: GET {base}files.xml -> 503", " run retry: files.xml (server busy, failed 1",
        " run request: GET {base}files.xml -> 200", " run ends: "}},
      {"a cut large file resumed",
       {{"Data\\big.pak", testsupport::randomBytes(300000, 2), false, false, 1, 10 << 20}},
       "/Data/big.pak.bz2 close-after 100000 times=1\n",
       {" run request: GET {base}Data/big.pak.bz2 -> 200, 100000 bytes",
        " run retry: Data\\big.pak (line lost", " run request: GET {base}Data/big.pak.bz2 -> 206, ",
        " from byte ", " run placed: Data\\big.pak", " run ends: updated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.publish(c.entries);
    site.server().setRules(c.rules);
    // The run gets a pointer to this value, so a stamp stored by one case would otherwise carry
    // over into the next.
    w.storedTimestamp = 0.0;
    // The log keeps growing over the cases; the length before the run marks where its own part
    // begins.
    const size_t before = logText().size();
    (void)enginetest::runUpdate(w, site.baseUrl(), game.path(), false, "");
    const std::string written = logText().substr(before);
    auto withBase = [&](std::string line) {
      const size_t base = line.find("{base}");
      // Replaces the six characters of the first "{base}", enough because no expected line holds
      // more than one. The address is known only once the server runs.
      if (base != std::string::npos) line.replace(base, 6, site.baseUrl());
      return line;
    };
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) lines.push_back(withBase(line));
    expectLinesInOrder(written, lines);
    for (const std::string& line : c.unordered)
      EXPECT_NE(written.find(withBase(line)), std::string::npos) << line << " in:\n" << written;
  }
}

TEST_F(RunLogged, ARunEndedByCloseSaysSo) {
  site.publish(smallGame());
  // Holds back the reply to the list, so that the stop arrives while the request is still open.
  site.server().setRules("/files.xml delay 60000\n");
  testsupport::CurrentFolder here(game.path());
  {
    // The thread is driven directly, since runUpdate waits for the end and leaves no moment to
    // stop it.
    TDownloaderThread thr(true, w.settings(site.baseUrl()), &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = game.path();
    thr.Start();
    // The list's request is on its way (the server holds it).
    ASSERT_TRUE(ui::pumpUntil([&] { return !site.requests().empty(); }, std::chrono::seconds(30)));
    thr.Terminate();
    ASSERT_TRUE(ui::pumpUntil([&] { return thr.Finished(); }, std::chrono::seconds(10)));
  }
  const std::string log = logText();
  expectLinesInOrder(log, {" run begins: update from ", "files.xml -> no reply", ": stopped",
                           " run ends: stopped"});
  EXPECT_EQ(log.find("gave up"), std::string::npos) << "a stop is no giving up";
}

TEST_F(RunLogged, TheOperatorsKeyAndTheAddressesPasswordNeverAppear) {
  // Should making the key fail, the test fails too: the list could not be signed, and searching
  // the log for an empty key would match at position 0.
  const enginetest::OperatorKey key;
  site.publish(smallGame(), nullptr, &key);
  std::string base = site.baseUrl();
  // Puts a name and password between the scheme and the host, where URLs carry them.
  base.insert(base.find("://") + 3, "player:hunter2@");
  (void)enginetest::runUpdate(w, base, game.path(), false, key.publicHex);
  const std::string log = logText();
  // Proves first that the signed run went through and was logged; in an empty log the searches
  // below would find nothing and pass without meaning.
  expectLinesInOrder(log, {" run list: ", ", signature valid", " run ends: updated"});
  EXPECT_EQ(log.find(key.publicHex), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("player:"), std::string::npos);
}

}  // namespace
