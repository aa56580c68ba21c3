#include "Units/DownloadSession.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/osfile.h"
#include "tests/support/engine_support.h"

namespace {

const char* const kHash = "00112233445566778899aabbccddeeff";

File entry(const std::string& path, bool withChunks) {
  File e(false, false, path, kHash, 1000, 0);
  e.unpackedSize = 4000;
  if (withChunks) e.chunkIndex = listformat::ChunkDigest{};
  return e;
}

std::optional<std::string> contentOf(const std::string& path) {
  std::string bytes;
  if (!fsx::readWholeFile(path, bytes)) return std::nullopt;
  return bytes;
}

// What a killed run left of an entry's rebuild: its temporary (the first bytes of the new edition
// as far as it got) becomes the entry's progress when the entry has a chunk index and is still to
// be fetched, the longer of it and an earlier progress is kept, and the rest goes as every
// leftover does.
TEST(RebuildProgress, ALeftTemporaryOfAChunkedEntryBecomesItsProgress) {
  const struct Case {
    const char* what;
    bool withChunks;
    bool listed;
    std::optional<std::string> temp, progress;  // left on the disk (and journaled)
    std::optional<std::string> expected;        // the progress kept, if any
  } cases[] = {
      {"a temporary alone", true, true, "first bytes", std::nullopt, "first bytes"},
      {"a longer temporary than the progress", true, true, "first bytes, more", "first bytes",
       "first bytes, more"},
      {"a shorter temporary than the progress", true, true, "first", "first bytes", "first bytes"},
      {"a progress alone", true, true, std::nullopt, "first bytes", "first bytes"},
      {"an entry without a chunk index", false, true, "first bytes", std::nullopt, std::nullopt},
      {"an entry no longer to fetch", true, false, "first bytes", "first bytes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder dir;
    testsupport::CurrentFolder here(dir.path());
    std::string journal;
    if (c.temp) {
      ASSERT_TRUE(fsx::writeWholeFile("a.pak.orvtmp", *c.temp));
      journal += "a.pak.orvtmp\n";
    }
    if (c.progress) {
      ASSERT_TRUE(fsx::writeWholeFile("a.pak.orvchunks", *c.progress));
      journal += "a.pak.orvchunks\n";
    }
    ASSERT_TRUE(fsx::writeWholeFile("download.journal", journal));
    const File e = entry("a.pak", c.withChunks);
    std::vector<File> list;
    if (c.listed) list.push_back(e);

    TransferLimits limits;
    DiskSteps disk;
    DownloadSession session(limits, disk);
    session.prepareTemporaries(list);
    EXPECT_FALSE(fsx::fileExists("a.pak.orvtmp"));
    EXPECT_EQ(contentOf("a.pak.orvchunks"), c.expected);
    EXPECT_EQ(session.rebuildProgressOf(e), c.expected ? "a.pak.orvchunks" : "");
    // The next run finds it again, should this one be killed too.
    if (c.expected) {
      EXPECT_NE(contentOf("download.journal")->find("a.pak.orvchunks\n"), std::string::npos);
    }
  }
}

// A run that ends without taking its entries' progress leaves it journaled for the next; an entry
// done with it removes it.
TEST(RebuildProgress, TheProgressOutlivesTheRunUntilItsEntryIsDoneWithIt) {
  testsupport::TempFolder dir;
  testsupport::CurrentFolder here(dir.path());
  ASSERT_TRUE(fsx::writeWholeFile("a.pak.orvchunks", "first bytes"));
  ASSERT_TRUE(fsx::writeWholeFile("b.pak.orvchunks", "other bytes"));
  ASSERT_TRUE(fsx::writeWholeFile("download.journal", "a.pak.orvchunks\nb.pak.orvchunks\n"));
  const File a = entry("a.pak", true), b = entry("b.pak", true);
  TransferLimits limits;
  DiskSteps disk;
  {
    DownloadSession session(limits, disk);
    session.prepareTemporaries({a, b});
    session.dropRebuildProgress(b);
    EXPECT_FALSE(fsx::fileExists("b.pak.orvchunks"));
  }
  EXPECT_EQ(contentOf("a.pak.orvchunks"), "first bytes");
  EXPECT_EQ(contentOf("download.journal"), "a.pak.orvchunks\n");
}

}  // namespace
