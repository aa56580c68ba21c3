// The self-update on Windows from end to end: a launcher (selfupdate_probe) finds a different
// launcher in the list, downloads it, starts update.bat and ends; the script replaces the
// executable and starts the new one.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/text.h"
#include "tests/engine_fixture.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& s) {
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}

std::string join(std::string a, const char* b) {
  a += b;
  return a;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(wide(path)), ec);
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

  std::wstring cmd = L"\"";
  cmd += wide(exe);
  cmd += L"\" ";
  cmd += wide(site.baseUrl());
  cmd += L" ";
  cmd += wide(key.publicHex);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(wide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             wide(folder).c_str(), &si, &pi))
      << GetLastError();
  WaitForSingleObject(pi.hProcess, 90000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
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

}  // namespace
