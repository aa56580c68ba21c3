/*
 * Checks the text of update.bat and a downloader run that only checks the launcher's own copy. The
 * script tests cut updateScript's output into lines with splitCrLf and compare the whole list with
 * the one scriptLines builds, so a missing, extra or moved line fails. The CheckOnlyRun test
 * serves a file list and packed files from a local PHP server, runs a TDownloaderThread to its
 * end, then looks at what the window recorded and at which files are left in the folder. It is
 * skipped where PHP is not installed.
 */
#include "Units/SelfUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/osfile.h"
#include "listformat/ListFormat.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

namespace {

// Cuts at each CR LF and drops the pair. everyLineEnded turns false when text remains after the
// last pair: "a\r\nb" gives "a" and "b" with false, while an empty text gives no lines and true. A
// bare line feed stays inside its line, so it shows up as a mismatch.
std::vector<std::string> splitCrLf(const std::string& s, bool& everyLineEnded) {
  std::vector<std::string> lines;
  size_t start = 0;
  everyLineEnded = true;
  while (start < s.size()) {
    const size_t end = s.find("\r\n", start);
    if (end == std::string::npos) {
      everyLineEnded = false;
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The script's lines: the start, the bounded wait until the old launcher's file is gone, then
// what replaces it (run only when it went), and the end.
std::vector<std::string> scriptLines(const std::string& pid, const std::string& oldName,
                                     const std::vector<std::string>& replacement) {
  const std::string quoted = "\"" + oldName + "\"";
  // tries goes up after each failed delete, so the thirtieth failure makes it 30, "lss 30" no
  // longer holds and "goto end" jumps over the replacement. The ping is the pause, as its two
  // requests go out about a second apart. The 30 is written out here, so a change of
  // kScriptWaitSeconds has to be matched.
  std::vector<std::string> lines = {"@echo off",
                                    "chcp 65001",
                                    "cd /d \"%~dp0\"",
                                    "taskkill /PID " + pid,
                                    "set tries=0",
                                    ":wait",
                                    "ping 127.0.0.1 -n 2 > nul",
                                    "del " + quoted + " 2> nul",
                                    "if not exist " + quoted + " goto replace",
                                    "set /a tries+=1",
                                    "if %tries% lss 30 goto wait",
                                    "goto end",
                                    ":replace"};
  // The replacement has to follow ":replace" directly and stand before ":end": both ways through
  // the script meet at ":end", where it deletes itself.
  lines.insert(lines.end(), replacement.begin(), replacement.end());
  lines.insert(lines.end(), {":end", "del update.bat"});
  return lines;
}

TEST(UpdateScript, LinesInOrderWithTheRename) {
  const std::string script = updateScript(812, "Orvandel.exe", "Orvandel.exe", true);
  // The command interpreter would read those three bytes as part of the first command, and "@echo
  // off" would not be recognised.
  EXPECT_NE(script.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
  bool ended = false;
  const auto lines = splitCrLf(script, ended);
  EXPECT_TRUE(ended);
  const auto expected =
      scriptLines("812", "Orvandel.exe",
                  {"ren \"Orvandel.exe.new\" \"Orvandel.exe\"", "start \"\" \"Orvandel.exe\""});
  EXPECT_EQ(lines, expected);
  // The first line feed must be the one in the first CR LF. With no line feed at all this fails
  // too, since npos + 1 wraps to 0.
  EXPECT_EQ(script.find('\n'), script.find("\r\n") + 1);  // no bare line feeds
}

TEST(UpdateScript, WithoutNewFileTheRenameIsLeftOut) {
  // 4294967295 is the largest uint32_t, which would come out as -1 if it were printed as a signed
  // number. The two names differ to show that the first goes to "del" and the second to "start".
  const std::string script =
      updateScript(4294967295u, "Orvandel.exe", "bin\\Orv\xC3\xA9ndel 2.exe", false);
  bool ended = false;
  const auto lines = splitCrLf(script, ended);
  EXPECT_TRUE(ended);
  const auto expected =
      scriptLines("4294967295", "Orvandel.exe", {"start \"\" \"bin\\Orv\xC3\xA9ndel 2.exe\""});
  EXPECT_EQ(lines, expected);
}

TEST(UpdateScript, BeforeWindows8TheScriptHasNoChcpLineAndTakesOnlyAsciiNames) {
  // 6.1 and 6.2 stand on either side of the boundary. 10.0 catches a comparison that looks at the
  // minor number alone, since its 0 is below 2.
  const struct {
    std::optional<proc::WindowsVersion> version;
    ScriptText text;
  } systems[] = {
      {std::nullopt, ScriptText::Utf8},
      {proc::WindowsVersion{5, 1}, ScriptText::SystemCodePage},
      {proc::WindowsVersion{6, 0}, ScriptText::SystemCodePage},
      {proc::WindowsVersion{6, 1}, ScriptText::SystemCodePage},
      {proc::WindowsVersion{6, 2}, ScriptText::Utf8},
      {proc::WindowsVersion{6, 3}, ScriptText::Utf8},
      {proc::WindowsVersion{10, 0}, ScriptText::Utf8},
  };
  for (const auto& c : systems) {
    EXPECT_EQ(scriptTextFor(c.version), c.text)
        << (c.version ? std::to_string(c.version->major) + "." + std::to_string(c.version->minor)
                      : "no Windows");
  }

  bool ended = false;
  const auto lines = splitCrLf(
      updateScript(812, "Orvandel.exe", "Orvandel.exe", true, ScriptText::SystemCodePage), ended);
  auto expected =
      scriptLines("812", "Orvandel.exe",
                  {"ren \"Orvandel.exe.new\" \"Orvandel.exe\"", "start \"\" \"Orvandel.exe\""});
  // The rest of the script must stay the same in both readings. The text searched for has to match
  // the line in scriptLines exactly, because erasing at end() is undefined.
  expected.erase(std::find(expected.begin(), expected.end(), "chcp 65001"));
  EXPECT_EQ(lines, expected);

  EXPECT_FALSE(isScriptSafeName("Orv\xC3\xA9ndel.exe", ScriptText::SystemCodePage));
  EXPECT_TRUE(isScriptSafeName("bin\\Orvandel (2).exe", ScriptText::SystemCodePage));
}

TEST(UpdateScript, NamesThatCouldBecomeCommands) {
  // The empty name holds no forbidden character, so it has to be refused for being empty.
  const char* refused[] = {
      "a\"b.exe", "%PATH%.exe", "a&calc.exe", "a|b.exe",   "a<b.exe",  "a>b.exe", "a^b.exe",
      "a!b!.exe", "a\r\nb.exe", "a\nb.exe",   "a\x1a.exe", "a\tb.exe", ""};
  for (const char* n : refused) EXPECT_FALSE(isScriptSafeName(n)) << n;
  // Spaces, ";", "," and "=" separate arguments only outside quotes, so they are harmless in a
  // quoted name. The accented name passes because the default reading is UTF-8.
  const char* fine[] = {"Orvandel.exe", "bin\\Orvandel (2).exe", "Orv\xC3\xA9ndel.exe",
                        "a b;c,d=e.exe", "x@y#z$.exe"};
  for (const char* n : fine) EXPECT_TRUE(isScriptSafeName(n)) << n;
}

}  // namespace

namespace {

// A window's view that also keeps what the check of the launcher's copy found.
struct CheckingWindow : testsupport::RunWindow {
  // Keeps each report instead of the last one, so the test can tell one call from none or two.
  void selfChecked(const SelfCheck& check) override { checks.push_back(check); }
  std::vector<SelfCheck> checks;
};

// Every file below folder by its path with "/" separators, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  // The char8_t string makes the path read as UTF-8; a plain string would be read in the system
  // code page on Windows.
  const fs::path dir(std::u8string(folder.begin(), folder.end()));
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    // Folders are passed over, so an empty folder left behind would not show in the result.
    if (!e.is_regular_file()) continue;
    const std::u8string name = e.path().lexically_relative(dir).generic_u8string();
    // Binary mode keeps Windows from turning CR LF into LF, which would alter the bytes compared.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::string(name.begin(), name.end())] = bytes.str();
  }
  return files;
}

// Gives each test its own document root with a PHP server on it. TearDown runs even when SetUp
// skips or fails, so it has to cope with members that were never set.
class CheckOnlyRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
    docroot_ = orvtest::makeScratchDir("www");
    server_ = std::make_unique<orvtest::PhpServer>(docroot_);
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_TRUE(server_->installDownloadScript());
  }
  void TearDown() override {
    // The server object goes first, before the folder it was given is removed. docroot_ is still
    // empty when SetUp skipped for lack of PHP.
    server_.reset();
    if (!docroot_.empty()) orvtest::removeTree(docroot_);
  }
  std::string served(const std::string& name) const {
#ifdef _WIN32
    return docroot_ + "\\" + name;
#else
    return docroot_ + "/" + name;
#endif
  }

  std::string docroot_;
  std::unique_ptr<orvtest::PhpServer> server_;
};

// The copy is listed under the running launcher's own name and served over plain HTTP without a
// key: a launcher would compare it with itself, put it beside itself as ".new" and write its
// script, or refuse it. A checking run fetches and judges it whatever the running executable is,
// drops it, tells the view, and updates the folder as for a launcher that is up to date: nothing
// of the copy stays, the launcher there keeps its bytes, and the outcome is the folder's alone.
TEST_F(CheckOnlyRun, TheCopyIsJudgedThenDroppedAndTheFolderIsUpdated) {
  const std::string exe = fsx::exeName();
  // The launcher in the folder gets yet another content below, so its bytes tell whether it was
  // replaced.
  const std::string game = "MZ the game", next = "MZ the next launcher";
  const std::string gameCopy = testsupport::bz2(game), nextCopy = testsupport::bz2(next);
  ASSERT_TRUE(orvtest::writeFile(served("game.exe.bz2"), gameCopy));
  // The listed digest is that of the unpacked bytes, not of the .bz2. The second case serves a
  // good copy under a wrong digest; the third lists the right digest but serves no file.
  const struct {
    const char* what;
    std::string listedDigest;
    bool served;
    std::string problem;
  } cases[] = {
      {"the copy matches", testsupport::md5Hex(next), true, ""},
      {"the copy's digest differs", testsupport::md5Hex("other"), true,
       "the copy's digest differs from the list"},
      {"the copy is not on the server", testsupport::md5Hex(next), false,
       "the server answered 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the copy from the case before would still be served in the 404 case. The result
    // is ignored because on the first pass there is nothing to remove.
    std::remove(served(exe + ".bz2").c_str());
    if (c.served) {
      ASSERT_TRUE(orvtest::writeFile(served(exe + ".bz2"), nextCopy));
    }
    // size counts the packed bytes that are sent, while hash and unpacked describe the content
    // after unpacking, such as 11 bytes for "MZ the game".
    const std::vector<listformat::ListEntry> list = {
        {.self = true,
         .path = exe,
         .hash = c.listedDigest,
         .size = static_cast<int64_t>(nextCopy.size()),
         .unpacked = static_cast<int64_t>(next.size())},
        {.path = "game.exe",
         .hash = testsupport::md5Hex(game),
         .size = static_cast<int64_t>(gameCopy.size()),
         .unpacked = static_cast<int64_t>(game.size()),
         .stamp = 5.0},
    };
    ASSERT_TRUE(orvtest::writeFile(served("files.xml"), listformat::listDocument(list)));
    testsupport::TempFolder folder;
    // Declared after folder, so it is destroyed before it.
    const testsupport::CurrentFolder here(folder.path());
    // No separator is added between the two, so folder.path() has to end with one.
    ASSERT_TRUE(orvtest::writeFile(folder.path() + exe, "MZ the launcher that runs"));

    CheckingWindow w;
    DownloadSettings s = w.settings(server_->baseUrl());
    s.selfUpdate = SelfUpdatePolicy::CheckOnly;
    // Stops the test before a thread exists if these settings would let the run replace the
    // running executable.
    ASSERT_FALSE(selfUpdateAllowed(s));
    // The thread receives pointers to members of w, so w has to be declared first and outlive it.
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = folder.path();
    ASSERT_TRUE(testsupport::runToEnd(thr));

    // An ASSERT, because the next lines index checks[0].
    ASSERT_EQ(w.checks.size(), 1u);
    EXPECT_EQ(w.checks[0].path, exe);
    EXPECT_EQ(w.checks[0].problem, c.problem);
    ASSERT_TRUE(w.ended.has_value());
    // The same outcome is expected in all three cases: a wrong digest or a 404 for the launcher's
    // copy shows only in the check's problem text.
    EXPECT_EQ(w.ended->outcome, RunOutcome::Updated);
    EXPECT_TRUE(w.ended->report.empty());
    EXPECT_FALSE(app::terminateRequested());
    std::map<std::string, std::string> files = filesBelow(folder.path());
    // erase returns how many entries it removed, so this demands that data.dat exists and takes it
    // out of the comparison without judging its bytes.
    EXPECT_EQ(files.erase("data.dat"), 1u);
    // The maps must be equal, so a leftover ".new" file, update.bat or .bz2 would fail here.
    const std::map<std::string, std::string> expected = {{exe, "MZ the launcher that runs"},
                                                         {"game.exe", game}};
    EXPECT_EQ(files, expected);
  }
}

}  // namespace
