// The self-update on Windows from end to end: a launcher (selfupdate_probe) finds a different
// launcher in the list, downloads it, starts update.bat and ends; the script replaces the
// executable and starts the new one.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Units/SelfUpdate.h"
#include "framework/process.h"
#include "framework/text.h"
#include "tests/engine_fixture.h"
#include "tests/program_win32.h"

namespace fs = std::filesystem;

namespace {

using enginetest::runInFolder;
using enginetest::wide;

std::string join(std::string a, const char* b) {
  a += b;
  return a;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(wide(path)), ec);
}

// Waits up to a minute for the file; its content, or "<none>".
std::string awaitFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string bytes;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exists(path) && orvtest::readFile(path, bytes) && !bytes.empty()) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "<none>";
}

TEST(SelfUpdateScript, ReplacesTheRunningLauncherAndStartsTheNewOne) {
  enginetest::Site site;
  if (!site.running()) GTEST_SKIP() << site.error();
  enginetest::OperatorKey key;
  const std::string folder = orvtest::makeScratchDir("launcher");
  ASSERT_FALSE(folder.empty());
  std::string exe = folder;
  exe += "\\Orvandel.exe";

  std::string current;
  ASSERT_TRUE(orvtest::readFile(orvtest::fromUnixPath(ORV_PROBE_EXE), current));
  ASSERT_TRUE(orvtest::writeFile(exe, current));
  // The same program with a few bytes more: a different digest, and it still runs.
  std::string next = current;
  next.append("\0next launcher", 14);
  const enginetest::Entry self{"Orvandel.exe", next, false, false, 0};
  site.publish({{"readme.txt", "read me"}}, &self, &key);

  const DWORD code = runInFolder(exe, folder, site.baseUrl() + " " + key.publicHex);
  EXPECT_EQ(code, 0u) << "the old launcher did not hand over to the script";

  // The script pauses about two seconds, swaps the files and starts the new launcher.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         !(exists(join(folder, "\\started.txt")) && !exists(join(folder, "\\update.bat"))))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_TRUE(exists(join(folder, "\\started.txt"))) << "the new launcher was not started";
  EXPECT_FALSE(exists(join(folder, "\\update.bat"))) << "the script did not delete itself";
  EXPECT_FALSE(exists(join(exe, ".new")));
  std::string installed;
  ASSERT_TRUE(orvtest::readFile(exe, installed));
  EXPECT_TRUE(installed == next) << "the launcher was not replaced";
  EXPECT_FALSE(exists(join(folder, "\\readme.txt")));  // game files wait for the new launcher's run
  orvtest::removeTree(folder);
}

// update.bat as a launcher leaves it, in its own scratch folder: the old launcher (any bytes), the
// new copy beside it as ".new" (the probe, which marks that it was started) and the script. The
// script is started as the launcher starts it, but from another folder.
class HeldLauncher : public testing::Test {
 protected:
  void SetUp() override {
    folder = orvtest::makeScratchDir("script");
    elsewhere = orvtest::makeScratchDir("elsewhere");
    ASSERT_FALSE(folder.empty() || elsewhere.empty());
    ASSERT_TRUE(orvtest::readFile(orvtest::fromUnixPath(ORV_PROBE_EXE), next));
    ASSERT_TRUE(orvtest::writeFile(join(folder, "\\Orvandel.exe"), "the old launcher"));
    ASSERT_TRUE(orvtest::writeFile(join(folder, "\\Orvandel.exe.new"), next));
    // A process that has ended already: the script only waits for its file.
    ASSERT_TRUE(
        orvtest::writeFile(join(folder, "\\update.bat"),
                           updateScript(4000000000u, "Orvandel.exe", "Orvandel.exe", true)));
  }
  void TearDown() override {
    release();
    orvtest::removeTree(folder);
    orvtest::removeTree(elsewhere);
  }
  // What a virus scanner does: the old launcher's file open, and not to be deleted.
  void hold() {
    held = CreateFileW(wide(join(folder, "\\Orvandel.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void release() {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }
  void startScript() {
    testsupport::CurrentFolder from(elsewhere);
    ASSERT_TRUE(proc::start(join(folder, "\\update.bat"), true)) << GetLastError();
  }
  // Waits until the script has deleted itself (its last line); false after `seconds`.
  bool scriptEnded(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!exists(join(folder, "\\update.bat"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  std::string file(const char* name) {
    std::string bytes;
    return orvtest::readFile(join(folder, name), bytes) ? bytes : "<none>";
  }

  std::string folder, elsewhere, next;
  HANDLE held = INVALID_HANDLE_VALUE;
};

TEST_F(HeldLauncher, ScriptWaitsUntilTheOldLauncherCanGoThenReplacesItInItsOwnFolder) {
  hold();
  startScript();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(file("\\Orvandel.exe"), "the old launcher");
  EXPECT_FALSE(exists(join(folder, "\\started.txt")));
  release();
  ASSERT_TRUE(scriptEnded(120)) << "update.bat is still there";
  EXPECT_TRUE(file("\\Orvandel.exe") == next) << "the launcher was not replaced";
  EXPECT_FALSE(exists(join(folder, "\\Orvandel.exe.new")));
  EXPECT_EQ(awaitFile(join(folder, "\\started.txt")), "started")
      << "the new launcher did not start";
  EXPECT_TRUE(fs::is_empty(fs::path(wide(elsewhere)))) << "the script worked in the folder it was "
                                                          "started from";
}

// What Windows 7 and Vista get: the script without its code-page line does the same.
TEST_F(HeldLauncher, ScriptInTheSystemCodePageReplacesAndStartsTheLauncherToo) {
  ASSERT_TRUE(orvtest::writeFile(
      join(folder, "\\update.bat"),
      updateScript(4000000000u, "Orvandel.exe", "Orvandel.exe", true, ScriptText::SystemCodePage)));
  startScript();
  ASSERT_TRUE(scriptEnded(120)) << "update.bat is still there";
  EXPECT_TRUE(file("\\Orvandel.exe") == next) << "the launcher was not replaced";
  EXPECT_EQ(awaitFile(join(folder, "\\started.txt")), "started")
      << "the new launcher did not start";
}

// A file that never goes: nothing is started (the old launcher would fetch itself again and
// again), the new copy waits as ".new" and the script ends.
TEST_F(HeldLauncher, ScriptGivesUpOnALauncherThatNeverGoesAndStartsNothing) {
  hold();
  startScript();
  ASSERT_TRUE(scriptEnded(240)) << "the script did not give up";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(file("\\Orvandel.exe"), "the old launcher");
  EXPECT_TRUE(file("\\Orvandel.exe.new") == next);
  EXPECT_FALSE(exists(join(folder, "\\started.txt")));
}

// The operator moves to a new key: a launcher carrying the new key is published in a list signed
// with the old key (and the new one); the old launcher takes it and hands over; the new launcher
// accepts that list with its key and updates the folder; then lists signed with the new key alone
// keep working for it.
TEST(SelfUpdateScript, KeyRotationHandsOverToALauncherWithTheNewKey) {
  enginetest::Site site;
  if (!site.running()) GTEST_SKIP() << site.error();
  enginetest::OperatorKey oldKey, newKey;
  const std::string folder = orvtest::makeScratchDir("rotation");
  ASSERT_FALSE(folder.empty());
  const std::string exe = join(folder, "\\Orvandel.exe");
  std::string probe;
  ASSERT_TRUE(orvtest::readFile(orvtest::fromUnixPath(ORV_PROBE_EXE), probe));
  ASSERT_TRUE(orvtest::writeFile(exe, probe));
  // The new launcher carries the new key, as Quillory writes it into a launcher's settings.
  std::string next = probe;
  next.append(1, '\0');
  next += "orv-probe-run " + site.baseUrl() + " " + newKey.publicHex + "\n";
  const enginetest::Entry self{"Orvandel.exe", next, false, false, 0};

  site.edition = {.sequence = 1};
  site.publish({{"readme.txt", "first"}}, &self, &oldKey);
  site.putFile("files.xml.sig", oldKey.sign(site.listXml) + newKey.sign(site.listXml));
  EXPECT_EQ(runInFolder(exe, folder, site.baseUrl() + " " + oldKey.publicHex), 0u)
      << "the old launcher did not take the list signed for both keys";
  const std::string handedOver = awaitFile(join(folder, "\\second.txt"));
  EXPECT_NE(handedOver.find("finished\nstatus: Download complete, You may start the game\n"),
            std::string::npos)
      << handedOver;
  std::string bytes;
  ASSERT_TRUE(orvtest::readFile(exe, bytes));
  EXPECT_TRUE(bytes == next) << "the launcher was not replaced";
  ASSERT_TRUE(orvtest::readFile(join(folder, "\\readme.txt"), bytes));
  EXPECT_EQ(bytes, "first");

  // From now on the operator signs with the new key only.
  fs::remove(fs::path(wide(join(folder, "\\second.txt"))));
  site.edition = {.sequence = 2};
  site.publish({{"readme.txt", "second"}}, &self, &newKey);
  EXPECT_EQ(runInFolder(exe, folder, ""), 0u);
  const std::string report = awaitFile(join(folder, "\\second.txt"));
  EXPECT_NE(report.find("status: Download complete, You may start the game\n"), std::string::npos)
      << report;
  ASSERT_TRUE(orvtest::readFile(join(folder, "\\readme.txt"), bytes));
  EXPECT_EQ(bytes, "second");
  orvtest::removeTree(folder);
}

}  // namespace
