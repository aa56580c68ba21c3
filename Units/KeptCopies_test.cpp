// The kept copies' store: which copies it resumes from, and byte offsets past 4 GiB in every build
// (the shipped launcher is 32-bit, and a game's large files pass 4 GiB).
#include "Units/KeptCopies.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "listformat/WorkNames.h"
#include "tests/support/engine_support.h"

namespace {

using testsupport::md5Hex;

TEST(KeptCopies, ResumesOnlyFromACopyOfTheSameEntryWithinItsListedSize) {
  const File e(false, false, "big.pak", md5Hex("new"), 100, 0);
  const File older(false, false, "big.pak", md5Hex("old"), 100, 0);
  const File resized(false, false, "big.pak", md5Hex("new"), 200, 0);
  struct Case {
    const char* what;
    std::string bytes;  // the copy on disk; empty: none
    bool trusted;
    int64_t kept;
  };
  const Case cases[] = {
      {"the same entry", keptHeader(e) + std::string(10, 'k'), true, 10},
      {"the header alone", keptHeader(e), true, 0},
      {"all the listed bytes", keptHeader(e) + std::string(100, 'k'), true, 100},
      {"more than listed", keptHeader(e) + std::string(101, 'k'), false, 0},
      {"another edition's digest", keptHeader(older) + std::string(10, 'k'), false, 0},
      {"another listed size", keptHeader(resized) + std::string(10, 'k'), false, 0},
      {"a header cut short", keptHeader(e).substr(0, 20), false, 0},
      {"no copy", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder dir;
    testsupport::CurrentFolder here(dir.path());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(fsx::writeWholeFile(keptPathOf(e.path), c.bytes));
    }
    int64_t bytes = -1;
    EXPECT_EQ(KeptCopies().trusted(e, bytes), c.trusted);
    if (c.trusted) {
      EXPECT_EQ(bytes, c.kept);
    }
  }
}

TEST(KeptCopies, OffsetsPastFourGiBAreCountedAndReadBackExactly) {
  testsupport::TempFolder dir;
  testsupport::CurrentFolder here(dir.path());
  const int64_t past = (int64_t{4} << 30) + 12345;
  const File e(false, false, "big.pak", md5Hex("a large file"), past + 8, 0);
  // The header, then a hole up to `past` (no disk space taken), as a long download leaves it.
  ASSERT_TRUE(fsx::writeWholeFile(keptPathOf(e.path), keptHeader(e)));
  std::error_code ec;
  std::filesystem::resize_file(keptPathOf(e.path), kKeptHeaderSize + past, ec);
  ASSERT_FALSE(ec) << ec.message();

  KeptCopies kept;
  ASSERT_TRUE(kept.open(e, false));
  EXPECT_EQ(kept.bytes(), past);
  ASSERT_TRUE(kept.append("MARK", 4));
  EXPECT_EQ(kept.bytes(), past + 4);
  kept.close();

  int64_t bytes = 0;
  ASSERT_TRUE(kept.trusted(e, bytes));
  EXPECT_EQ(bytes, past + 4);
  OsFile reader;
  ASSERT_TRUE(KeptCopies::openAt(e.path, past, reader));
  char mark[8] = {};
  uint32_t got = 0;
  ASSERT_TRUE(reader.Read(mark, sizeof mark, got));
  EXPECT_EQ(std::string(mark, got), "MARK");
  reader.Close();

  kept.drop(e.path);
  EXPECT_FALSE(fsx::fileExists(keptPathOf(e.path)));
}

}  // namespace
