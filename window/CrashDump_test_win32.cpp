// A launcher that dies of a fault leaves a dump that a minidump reader opens (its header, and the
// fault's code in its exception stream), keeps only the newest few, and its next start hears of
// the newest once.
#include <gtest/gtest.h>
#include <windows.h>

#include "window/CrashDump.h"
// (after windows.h)
#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/osfile.h"
#include "tests/program_win32.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

namespace {

// The code of the fault in a minidump's exception stream; 0 when the bytes are no minidump or
// hold no exception stream.
DWORD faultCodeOf(const std::string& dump) {
  MINIDUMP_HEADER header{};
  if (dump.size() < sizeof header) return 0;
  std::memcpy(&header, dump.data(), sizeof header);
  if (header.Signature != 0x504D444D) return 0;  // "MDMP"
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry{};
    const size_t at = header.StreamDirectoryRva + i * sizeof entry;
    if (at + sizeof entry > dump.size()) return 0;
    std::memcpy(&entry, dump.data() + at, sizeof entry);
    if (entry.StreamType != ExceptionStream) continue;
    MINIDUMP_EXCEPTION_STREAM stream{};
    if (entry.Location.Rva + sizeof stream > dump.size()) return 0;
    std::memcpy(&stream, dump.data() + entry.Location.Rva, sizeof stream);
    return stream.ExceptionRecord.ExceptionCode;
  }
  return 0;
}

std::vector<std::string> dumpsIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(win32::wide(folder + "*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(win32::narrow(found.cFileName));
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

TEST(CrashDump, AFaultLeavesADumpThatNamesItTheNextStartHearsOfItOnce) {
  // The access violation's code is the system's own (0xC0000005; the emulated i686 route reports
  // the same write as 0xC000001D): the dump must hold the fault that ended the process.
  struct Case {
    const char* fault;
    std::optional<DWORD> code;  // none: any error status
  } cases[] = {{"access", std::nullopt}, {"throw", 0xE0000001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::TempFolder folder;
    const std::string stem = folder.path() + "Orvandel";
    const DWORD exitCode = enginetest::runInFolder(orvtest::fromUnixPath(ORV_CRASH_PROBE_EXE),
                                                   folder.path(), "\"" + stem + "\" " + c.fault);
    EXPECT_NE(exitCode, 99u) << "the probe did not end";
    EXPECT_EQ(exitCode & 0xC0000000u, 0xC0000000u) << std::hex << exitCode;
    if (c.code) {
      EXPECT_EQ(exitCode, *c.code);
    }
    const std::vector<std::string> dumps = dumpsIn(folder.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("Orvandel-", 0), 0u) << dumps[0];
    std::string bytes;
    ASSERT_TRUE(fsx::readWholeFile(folder.path() + dumps[0], bytes));
    EXPECT_EQ(faultCodeOf(bytes), exitCode) << "the fault that ended the process";
    EXPECT_EQ(crashdump::takeUnreported(stem), dumps[0]);
    EXPECT_EQ(crashdump::takeUnreported(stem), std::nullopt) << "told once";
  }
}

TEST(CrashDump, OnlyTheNewestFewAreKept) {
  testsupport::TempFolder folder;
  const std::string stem = folder.path() + "Orvandel";
  const std::vector<std::string> older = {
      "Orvandel-20240101-000000.dmp", "Orvandel-20250101-000000.dmp",
      "Orvandel-20250601-120000.dmp", "Orvandel-20260101-000000.dmp"};
  for (const std::string& name : older)
    ASSERT_TRUE(fsx::writeWholeFile(folder.path() + name, "old"));
  ASSERT_TRUE(
      fsx::writeWholeFile(folder.path() + "Other-20200101-000000.dmp", "another program's"));
  (void)enginetest::runInFolder(orvtest::fromUnixPath(ORV_CRASH_PROBE_EXE), folder.path(),
                                "\"" + stem + "\" access");
  std::vector<std::string> kept = dumpsIn(folder.path());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), static_cast<size_t>(crashdump::kKept) + 1) << testing::PrintToString(kept);
  EXPECT_EQ(kept[0], "Orvandel-20250601-120000.dmp");
  EXPECT_EQ(kept[1], "Orvandel-20260101-000000.dmp");
  EXPECT_NE(kept[2], older.back()) << "the new dump";
  EXPECT_EQ(kept[3], "Other-20200101-000000.dmp");
}

}  // namespace
