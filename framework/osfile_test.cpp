/*
 * Checks the file, path and process functions against the real file system. The fixture gives each
 * test a fresh temporary folder in dir_ and deletes it afterwards, while tests that need no folder
 * use plain TEST. Expectations that differ by platform, such as error codes and separators, sit
 * behind _WIN32.
 */
#include "framework/osfile.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <chrono>
#include <filesystem>

#include "framework/process.h"

namespace {

class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and clock together keep runs at the same time, and tests within one run, out of
    // each other's folders.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = (std::filesystem::temp_directory_path() /
            ("orv_fw_" + std::to_string(proc::currentProcessId()) + "_" + std::to_string(stamp)))
               .string();
    ASSERT_TRUE(fsx::createDirectories(dir_));
    // The closing slash lets tests append a bare name to dir_.
    dir_ += "/";
  }
  void TearDown() override {
    // With an error_code remove_all reports trouble there and does not throw, so a failed cleanup
    // does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir_), ec);
  }
  std::string dir_;
};

TEST_F(OsFileTest, CreateWriteRead) {
  const std::string path = dir_ + "a.bin";
  {
    OsFile f;
    ASSERT_TRUE(f.CreateAlways(path, ShareRead));
    EXPECT_TRUE(f.IsOpen());
    uint32_t written = 0;
    // The 11 bytes are 5 + 1 + 5 with a zero byte in the middle, which shows that the length
    // counts and not a terminator.
    ASSERT_TRUE(f.Write("hello\0world", 11, written));
    EXPECT_EQ(written, 11u);
  }
  OsFile r;
  ASSERT_TRUE(r.OpenRead(path, ShareRead | ShareWrite));
  char buf[32];
  uint32_t got = 0;
  ASSERT_TRUE(r.Read(buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), std::string("hello\0world", 11));
  // At the end of the file a read still succeeds and only got, now 0, tells that nothing is left.
  ASSERT_TRUE(r.Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
  OsFile moved(std::move(r));
  // The handle must have one owner after the move, or both objects would close it.
  EXPECT_FALSE(r.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

TEST_F(OsFileTest, CreateAlwaysTruncates) {
  const std::string path = dir_ + "t.txt";
  ASSERT_TRUE(fsx::writeWholeFile(path, "long content"));
  // The second text is shorter on purpose: without truncation the file would read "abng content".
  ASSERT_TRUE(fsx::writeWholeFile(path, "ab"));
  std::string s;
  ASSERT_TRUE(fsx::readWholeFile(path, s));
  EXPECT_EQ(s, "ab");
}

TEST_F(OsFileTest, BackslashPaths) {
  // Created with backslashes and looked up with slashes: both spellings must reach the same folder
  // on either platform.
  ASSERT_TRUE(fsx::createDirectories(dir_ + "x\\y\\z"));
  EXPECT_TRUE(fsx::directoryExists(dir_ + "x/y/z"));
  ASSERT_TRUE(fsx::writeWholeFile(dir_ + "x\\y\\f.txt", "1"));
  EXPECT_TRUE(fsx::fileExists(dir_ + "x/y/f.txt"));
  EXPECT_FALSE(fsx::directoryExists(dir_ + "x/y/f.txt"));
  EXPECT_TRUE(fsx::fileExists(dir_ + "x"));            // folders count too
  EXPECT_TRUE(fsx::createDirectories(dir_ + "x\\y"));  // exists already
}

TEST_F(OsFileTest, Errors) {
  OsFile f;
  EXPECT_FALSE(f.CreateAlways(dir_ + "missing/sub/file.txt", 0));
  EXPECT_NE(lastOsError(), 0u);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.OpenRead(dir_ + "nothing.txt", ShareRead));
  EXPECT_NE(lastOsError(), 0u);
  std::string s;
  EXPECT_FALSE(fsx::readWholeFile(dir_ + "nothing.txt", s));
  // The parent "a" does not exist, and createDirectory does not make it.
  EXPECT_FALSE(fsx::createDirectory(dir_ + "a/b"));  // one level only
  EXPECT_NE(lastOsError(), 0u);
  EXPECT_FALSE(fsx::fileExists(dir_ + "nothing.txt"));
  EXPECT_FALSE(fsx::directoryExists(dir_ + "nothing"));
  uint32_t n = 0;
  char c;
  // Both opens failed, so f holds no file, and Read and Write must refuse.
  EXPECT_FALSE(f.Read(&c, 1, n));
  EXPECT_FALSE(f.Write("x", 1, n));
}

TEST_F(OsFileTest, Utf8Names) {
  // The name holds a two-byte and a three-byte UTF-8 sequence, so it must survive the conversion
  // to the system's own form.
  const std::string path = dir_ + "caf\xC3\xA9 \xE2\x82\xAC.txt";
  ASSERT_TRUE(fsx::writeWholeFile(path, "x"));
  EXPECT_TRUE(fsx::fileExists(path));
  std::string s;
  ASSERT_TRUE(fsx::readWholeFile(path, s));
  EXPECT_EQ(s, "x");
}

TEST_F(OsFileTest, FreeBytesOfTheFoldersDiskAndNoneOfAFolderThatIsNot) {
  int64_t bytes = -1;
  ASSERT_TRUE(fsx::freeBytes(dir_, bytes));
  EXPECT_GT(bytes, 0);
  bytes = -1;
  EXPECT_FALSE(fsx::freeBytes(dir_ + "no such folder/below", bytes));
  // A failed call leaves the caller's value as it was.
  EXPECT_EQ(bytes, -1);
}

#ifdef _WIN32
// A read-only file is replaced like any other; a file another program holds is told apart from
// one the player may not replace, though Windows answers "access denied" for both.
TEST_F(OsFileTest, ReadOnlyIsReplacedAndHeldIsToldApartFromDenied) {
  const std::string target = dir_ + "game.dat", fresh = dir_ + "game.dat.orvtmp";
  ASSERT_TRUE(fsx::writeWholeFile(target, "old"));
  ASSERT_TRUE(fsx::writeWholeFile(fresh, "new"));
  const std::wstring wide(target.begin(), target.end());
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  // The plain move is refused because of the read-only mark; replaceFile has to clear it and move
  // again.
  ASSERT_TRUE(fsx::replaceFile(fresh, target));
  std::string bytes;
  ASSERT_TRUE(fsx::readWholeFile(target, bytes));
  EXPECT_EQ(bytes, "new");

  // Nobody holds the target, so the trial open inside whyNotReplaced succeeds and the refusal
  // counts as one of rights.
  EXPECT_EQ(fsx::whyNotReplaced(target, ERROR_ACCESS_DENIED), fsx::ReplaceRefusal::Denied);
  HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The same code now means something else: held is open, so asking for the file with no sharing
  // fails.
  EXPECT_EQ(fsx::whyNotReplaced(target, ERROR_ACCESS_DENIED), fsx::ReplaceRefusal::InUse);
  EXPECT_EQ(fsx::whyNotReplaced(target, ERROR_SHARING_VIOLATION), fsx::ReplaceRefusal::InUse);
  CloseHandle(held);
  EXPECT_EQ(fsx::whyNotReplaced(target, ERROR_FILE_NOT_FOUND), fsx::ReplaceRefusal::Other);
}
#else
// Here the code alone decides, so "x" need not exist.
TEST(FsxTest, ReplaceRefusalsByErrorCode) {
  EXPECT_EQ(fsx::whyNotReplaced("x", ETXTBSY), fsx::ReplaceRefusal::InUse);
  EXPECT_EQ(fsx::whyNotReplaced("x", EACCES), fsx::ReplaceRefusal::Denied);
  EXPECT_EQ(fsx::whyNotReplaced("x", EROFS), fsx::ReplaceRefusal::Denied);
  EXPECT_EQ(fsx::whyNotReplaced("x", ENOENT), fsx::ReplaceRefusal::Other);
}
#endif

TEST(FsxTest, ExePaths) {
  const std::string p = fsx::exePath();
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(fsx::fileExists(p));
  const std::string d = fsx::exeDir();
#ifdef _WIN32
  EXPECT_EQ(d.back(), '\\');
#else
  EXPECT_EQ(d.back(), '/');
#endif
  // Folder and name must join to the full path with nothing lost or doubled, which is why exeDir
  // ends in a separator.
  EXPECT_EQ(d + fsx::exeName(), p);
  EXPECT_NE(fsx::exeName().find("framework_tests"), std::string::npos);
  EXPECT_TRUE(fsx::directoryExists(fsx::currentDir()));
}

// The launcher makes its own folder the current one at start: relative paths then go by it.
TEST_F(OsFileTest, SetCurrentDirMovesRelativePathsAlong) {
  const std::string before = fsx::currentDir();
  ASSERT_TRUE(fsx::setCurrentDir(dir_));
  // Results are kept and checked only after the old folder is back, so a failed check cannot leave
  // later tests in a folder that TearDown deletes.
  const bool written = fsx::writeWholeFile("marker.txt", "here");
  const bool refused = !fsx::setCurrentDir(dir_ + "missing");
  ASSERT_TRUE(fsx::setCurrentDir(before));
  EXPECT_TRUE(written);
  EXPECT_TRUE(refused);
  std::string bytes;
  EXPECT_TRUE(fsx::readWholeFile(dir_ + "marker.txt", bytes));
  EXPECT_EQ(bytes, "here");
}

// One separator at the joint, whichever side brings it; the platform's when neither does.
TEST(FsxTest, JoinPathPutsOneSeparatorBetween) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const struct {
    std::string folder, name, path;
  } cases[] = {
      {"game", "data.dat", "game" + sep + "data.dat"},
      {"game\\", "data.dat", "game\\data.dat"},
      {"game/", "bin\\data.dat", "game/bin\\data.dat"},
      {"game", "\\data.dat", "game\\data.dat"},
      {"game", "/data.dat", "game/data.dat"},
      {"", "data.dat", "data.dat"},
      {"game", "", "game" + sep},
  };
  // A separator already present stays as written, even when it is not the platform's; an empty
  // folder adds none, while an empty name still gets one.
  for (const auto& c : cases)
    EXPECT_EQ(fsx::joinPath(c.folder, c.name), c.path) << c.folder << " + " << c.name;
}

TEST(ProcessTest, StartMissingFails) {
  EXPECT_FALSE(proc::start(fsx::exeDir() + "no-such-program.exe", true));
  EXPECT_NE(proc::currentProcessId(), 0u);
}

}  // namespace

#ifndef _WIN32
namespace {
// True says only that the program was started; its exit code is not looked at.
TEST(ProcessTest, StartsProgram) { EXPECT_TRUE(proc::start("/bin/true", true)); }
}  // namespace
#endif
