/*
 * Checks the pure planning and spelling of download requests, plus the folder creation that
 * precedes them, without contacting a server. Lists built from bare sizes go through planBatches,
 * and the resulting ranges are compared or fed to batchNames. Request bodies and compressed text
 * are verified by undoing them with percentDecode and bunzip2, so the expectations rest on what a
 * receiver would read. The folder tests do touch the disk, using relative paths.
 */
#include "Units/FetchFiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "tests/support/engine_support.h"

namespace {

// Paths are "f" plus the index, so the name bytes that batchEnd counts can be worked out by hand.
std::vector<File> listOfSizes(const std::vector<int64_t>& sizes) {
  std::vector<File> list;
  for (size_t i = 0; i < sizes.size(); ++i) {
    File f;
    f.path = "f";
    f.path += std::to_string(i);
    f.size = sizes[i];
    list.push_back(f);
  }
  return list;
}

// The entry that crosses the limit stays in its batch: 9000000 + 9000000 is still under, the next
// 1000000 makes 19000000 and closes the batch at index 2. Likewise 18 entries of 1000000 stay
// under and the 19th closes the range 0 to 18.
TEST(BatchPlan, SplitsWhereTheSumPassesTheLimit) {
  using Batches = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
    Batches batches;
  };
  const Case cases[] = {
      {"one small entry", {100}, {{0, 0}}},
      {"the entry that passes the limit closes its batch",
       {9000000, 9000000, 1000000, 5},
       {{0, 2}, {3, 3}}},
      {"exactly the limit does not close a batch", {9437184, 9437184, 1, 1}, {{0, 2}, {3, 3}}},
      {"many small entries", std::vector<int64_t>(40, 1000000), {{0, 18}, {19, 37}, {38, 39}}},
      {"the last entry closes the last batch", {1, 2, 3}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(planBatches(listOfSizes(c.sizes), 0), c.batches);
  }
  EXPECT_TRUE(planBatches(listOfSizes({}), 0).empty());
  EXPECT_TRUE(planBatches(listOfSizes({5, 6}), 2).empty());  // starting past the last entry
  EXPECT_EQ(planBatches(listOfSizes({9000000, 9000000, 1000000, 5}), 1),
            (Batches{{1, 3}}));  // a restart mid-list plans from there
}

// The server refuses a request of too many names, however small the files: a batch closes before.
TEST(BatchPlan, ClosesBeforeTheServersNameCaps) {
  using Batches = std::vector<std::pair<size_t, size_t>>;
  const std::vector<File> tiny = listOfSizes(std::vector<int64_t>(7, 1));  // names "f0".."f6"
  // "f0.bz2" is 6 bytes, each further name 7 with its "*".
  EXPECT_EQ(planBatches(tiny, 0, {3, 1000}), (Batches{{0, 2}, {3, 5}, {6, 6}}));
  EXPECT_EQ(planBatches(tiny, 0, {100, 20}), (Batches{{0, 2}, {3, 5}, {6, 6}}));  // exactly 20
  // Two names take 6 + 7 = 13 bytes and a third would make 20, one over the cap. The count starts
  // again at 6 with each batch, as its first name has no "*".
  EXPECT_EQ(planBatches(tiny, 0, {100, 19}), (Batches{{0, 1}, {2, 3}, {4, 5}, {6, 6}}));
  EXPECT_EQ(planBatches(tiny, 0, {1, 1}).size(), 7u);  // a name alone past the cap still goes

  // With the shipped caps, a game of many tiny files goes in requests the server takes.
  const std::vector<File> many = listOfSizes(std::vector<int64_t>(250000, 1));
  const listformat::BatchCaps caps;
  const auto batches = planBatches(many, 0);
  // The sizes add up to only 250000, far below the size limit, so any split here comes from the
  // name caps.
  EXPECT_GE(batches.size(), 3u);
  for (const auto& [first, last] : batches) {
    EXPECT_LE(last - first + 1, caps.names);
    // Measures the string really built, which ties the byte count kept by batchEnd to what
    // batchNames produces.
    EXPECT_LE(batchNames(many, first, last).size(), caps.nameBytes);
  }
}

TEST(BatchPlan, NamesKeepBackslashesAndSpaces) {
  std::vector<File> list(3);
  list[0].path = "Data\\Sub Dir\\a b.txt";
  list[1].path = "x.dat";
  EXPECT_EQ(batchNames(list, 0, 1), "Data\\Sub Dir\\a b.txt.bz2*x.dat.bz2");
  EXPECT_EQ(batchNames(list, 1, 1), "x.dat.bz2");
}

// A "+" is left as it is, not turned into a space, and an escape cut short at the end is copied
// unchanged.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Output is limited to 4 MiB (1 << 22). Larger or damaged input yields the marker text, which then
// shows up in the failed comparison.
std::string bunzip2(const std::string& packed) {
  std::string out(1 << 22, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffDecompress(out.data(), &len, const_cast<char*>(packed.data()),
                                 static_cast<unsigned>(packed.size()), 0, 0) != BZ_OK)
    return "<not bzip2>";
  out.resize(len);
  return out;
}

TEST(BatchPlan, BodyIsEncodedCompressedNames) {
  const std::string names = "Data\\Sub Dir\\a b.txt.bz2*caf\xC3\xA9.dat.bz2";
  const std::string body = batchBody(names);
  ASSERT_EQ(body.rfind("files=", 0), 0u);
  const std::string encoded = body.substr(6);
  for (char c : encoded) {
    // A raw "+" or "&" would change the meaning of a form body, so every byte outside the
    // unreserved set must be escaped. The cast matters because isalnum is undefined for negative
    // char values.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                std::string("-._~%").find(c) != std::string::npos)
        << c;
  }
  EXPECT_EQ(bunzip2(percentDecode(encoded)), names);
}

TEST(CompressText, RoundTripsAndShrinksRepetitiveLists) {
  std::string names;
  for (int i = 0; i < 20000; ++i) names += "Data\\Maps\\Region" + std::to_string(i) + ".map.bz2*";
  names.pop_back();
  const std::string packed = CompressText(names, 9, 0, 0);
  EXPECT_LT(packed.size() * 10, names.size());
  EXPECT_EQ(bunzip2(packed), names);
  // Empty text must still give a valid bzip2 stream; zero bytes would come back as the marker.
  EXPECT_EQ(bunzip2(CompressText("", 9, 0, 0)), "");
  // Random bytes hardly compress: the output reserve must still hold them.
  std::string noise(100000, '\0');
  uint32_t x = 12345;
  // The fixed seed and wrapping 32-bit arithmetic give the same noise on each run. For 100000
  // bytes CompressText reserves about 101600.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  EXPECT_EQ(bunzip2(CompressText(noise, 9, 0, 0)), noise);
}

TEST(SingleAddress, FoldersWithSlashesTheRestEncoded) {
  EXPECT_EQ(singleFileAddress("http://127.0.0.1:8080/game/", "Data\\Sub Dir\\big file.pak"),
            "http://127.0.0.1:8080/game/Data/Sub%20Dir/big%20file.pak.bz2");
  // Each UTF-8 byte is escaped separately, and only "%2F" is turned back into "/", so "+" stays
  // "%2B".
  EXPECT_EQ(singleFileAddress("http://h/", "D\xC3\xA4t\xC3\xA4\\x+y.bin"),
            "http://h/D%C3%A4t%C3%A4/x%2By.bin.bz2");
}

// Eight characters go from the front ("Missing" and whatever follows it) and four from the end,
// without checking that those are ".bz2". "Missingabcdef" has 13 characters, so 13 - 12 = 1
// remains, the "b".
TEST(MissingReply, TrimmedToTheName) {
  struct Case {
    const char* reply;
    const char* shown;
  };
  const Case cases[] = {
      {"Missing Data\\Sub Dir\\a b.txt.bz2", "Data\\Sub Dir\\a b.txt"},
      {"Missing:caf\xC3\xA9.bz2", "caf\xC3\xA9"},  // counted in characters, not bytes
      {"Missing x.bz", ""},                        // shorter than 13 characters
      {"Missingabcde", ""},
      {"Missingabcdef", "b"},
      {"<html>Error 500</html>", "<html>Error 500</html>"},
      {"missing x.txt.bz2", "missing x.txt.bz2"},  // case matters
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimMissingReply(c.reply), c.shown) << c.reply;
}

class FetchDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::initMainThread();
    msgbox::clearRecorded();
  }
  // Must stay declared before cwd, which is built from its path and is destroyed first.
  testsupport::TempFolder dir;
  testsupport::CurrentFolder cwd{dir.path()};
};

TEST_F(FetchDirectories, EveryParentFolderIsCreated) {
  // The fifth entry keeps an empty path: without a backslash it names no folder, just like
  // "top.txt".
  std::vector<File> list(5);
  list[0].path = "a\\b\\c.txt";
  list[1].path = "a\\d.txt";
  list[2].path = "e\\f\\g\\h.txt";
  list[3].path = "top.txt";
  ASSERT_TRUE(fsx::createDirectory("e"));  // existing folders are fine
  EXPECT_EQ(MakeFetchDirectories(list), std::nullopt);
  for (const char* d : {"a", "a\\b", "e", "e\\f", "e\\f\\g"})
    EXPECT_TRUE(fsx::directoryExists(d)) << d;
  EXPECT_FALSE(fsx::fileExists("top.txt"));
}

// Creation stops at the first folder that fails, so "x" is reported and "x\y" is never tried.
TEST_F(FetchDirectories, AFileInTheWayStopsWithTheFolderName) {
  ASSERT_TRUE(fsx::writeWholeFile("x", "a file, not a folder"));
  std::vector<File> list(2);
  list[0].path = "x\\y\\z.txt";
  const std::optional<MessageRecord> box = MakeFetchDirectories(list);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "x");
  // Needed beside the digit check below, which an empty caption would also pass.
  EXPECT_FALSE(box->caption.empty());
  EXPECT_EQ(box->caption.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(box->icon, MbIcon::None);
  EXPECT_FALSE(fsx::directoryExists("x\\y"));
}

}  // namespace
