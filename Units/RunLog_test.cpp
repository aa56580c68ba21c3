#include "Units/RunLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/engine_support.h"

TEST(RunLog, AnAddressLosesItsUserAndPasswordAndNothingElse) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://example.org/game/files.xml", "https://example.org/game/files.xml"},
      {"https://player:secret@example.org/game/", "https://example.org/game/"},
      {"http://token@127.0.0.1:8080/download.php", "http://127.0.0.1:8080/download.php"},
      {"https://example.org/a@b/files.xml", "https://example.org/a@b/files.xml"},
      {"https://example.org/?who=a@b", "https://example.org/?who=a@b"},
      {"user:pw@example.org/x", "example.org/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(addressForLog(c.url), c.shown) << c.url;
}

TEST(RunLog, WithoutAFileEveryEventIsNothing) {
  RunLog log;
  EXPECT_FALSE(log.on());
  log.runStarted("http://127.0.0.1/", false);
  log.box({"text", "caption", MbIcon::Error});
  log.ended(RunOutcome::Updated, "");
}

TEST(RunLog, EachEventIsOneLineUnderTheThreadsName) {
  testsupport::TempFolder dir;
  const std::string path = dir.path() + "run.log";
  {
    RunLog log(std::make_shared<LogFile>(path, 1 << 20), "run");
    log.runStarted("https://u:p@example.org/game/", true);
    log.request(
        {"GET", "https://u:p@example.org/game/big.pak.bz2", 206, 1000, 4096, 12, "stalled"});
    log.retrying("big.pak", 2, AttemptEnd::Stalled, 400);
    log.box({"Data\\a.pak\n\nFILE IN USE", "32", MbIcon::Error});
    log.notPlaced("Data\\a.pak", fsx::ReplaceRefusal::InUse, 32);
    log.ended(RunOutcome::NotAllInstalled, "");
    log.gameStarted("Game.exe", false);
  }
  std::string bytes;
  ASSERT_TRUE(fsx::readWholeFile(path, bytes));
  EXPECT_EQ(bytes.find("u:p"), std::string::npos) << bytes;
  const char* expected[] = {
      " run begins: full check from https://example.org/game/\r\n",
      " run request: GET https://example.org/game/big.pak.bz2 -> 206, 1000 bytes from byte 4096, "
      "12 ms: stalled\r\n",
      " run retry: big.pak (stalled, failed 2 in a row), again in 400 ms\r\n",
      " run box (error): 32: Data\\a.pak  FILE IN USE\r\n",
      " run not placed: Data\\a.pak: held by another program (kept for the next run), error 32\r\n",
      " run ends: not all installed\r\n",
      " run game not started: Game.exe\r\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = bytes.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << bytes;
    at = found;
  }
}
