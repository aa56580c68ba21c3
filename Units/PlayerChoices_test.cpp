// The player's choices file, on the real disk.
#include "Units/PlayerChoices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "framework/osfile.h"
#include "listformat/WorkNames.h"

namespace {
namespace fs = std::filesystem;

class PlayerChoicesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = fs::temp_directory_path() /
           ("orv-choices-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(n++));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string slurp(const std::string& p) const {
    std::string bytes;
    EXPECT_TRUE(fsx::readWholeFile(p, bytes)) << p;
    return bytes;
  }
  fs::path dir_;
};

TEST_F(PlayerChoicesFile, ChoicesReadBackIncludingNoLimitAndNoChoice) {
  const std::optional<int64_t> cases[] = {512 * 1024, 1500, 0, std::nullopt};
  const std::string file = path("launcher.ini");
  for (const auto& limit : cases) {
    ASSERT_TRUE(writePlayerChoices(file, PlayerChoices{limit}));
    EXPECT_EQ(readPlayerChoices(file).speedLimit, limit) << slurp(file);
  }
  ASSERT_TRUE(writePlayerChoices(file, PlayerChoices{2 << 20}));
  EXPECT_EQ(slurp(file), "speed-limit=2M\n");
  EXPECT_FALSE(fs::exists(replacementPathOf(file)));
}

TEST_F(PlayerChoicesFile, MissingFoldersAreMade) {
  const std::string file = path("roaming/Orvandel/launcher.ini");
  ASSERT_TRUE(writePlayerChoices(file, PlayerChoices{0}));
  EXPECT_EQ(readPlayerChoices(file).speedLimit, std::optional<int64_t>(0));
}

// Whatever lies there, the player starts with no choice rather than an error.
TEST_F(PlayerChoicesFile, AMissingOrDamagedFileIsNoChoice) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a speed", "speed-limit=fast\n"},
      {"negative", "speed-limit=-1\n"},
      {"no value", "speed-limit=\n"},
      {"binary", std::string("\0\xFF\xFE\x01speed", 9)},
      {"key with spaces", "speed-limit = 2M\n"},
      {"a good line then a bad one", "speed-limit=2M\nspeed-limit=2 M\n"},
  };
  for (const auto& c : cases) {
    const std::string file = path("damaged.ini");
    ASSERT_TRUE(fsx::writeWholeFile(file, c.bytes));
    EXPECT_FALSE(readPlayerChoices(file).speedLimit.has_value()) << c.what;
  }
  EXPECT_FALSE(readPlayerChoices(path("none.ini")).speedLimit.has_value());
  EXPECT_FALSE(readPlayerChoices(dir_.string()).speedLimit.has_value());  // a folder
  EXPECT_FALSE(readPlayerChoices("").speedLimit.has_value());
}

// A file a player opened in an editor: its byte order mark, Windows line ends and lines of other
// names do not hide the choice.
TEST_F(PlayerChoicesFile, EditedFilesStillRead) {
  const std::string file = path("edited.ini");
  ASSERT_TRUE(fsx::writeWholeFile(file, "\xEF\xBB\xBF# mine\r\nlanguage=pt\r\nspeed-limit=1M\r\n"));
  EXPECT_EQ(readPlayerChoices(file).speedLimit, std::optional<int64_t>(1 << 20));
  ASSERT_TRUE(fsx::writeWholeFile(file, "speed-limit=4m"));  // no line end at all
  EXPECT_EQ(readPlayerChoices(file).speedLimit, std::optional<int64_t>(4 << 20));
}

// The new file goes to a temporary name first: when that cannot be written, nothing of the old
// file is lost.
TEST_F(PlayerChoicesFile, AWriteThatCannotFinishLeavesTheOldFile) {
  const std::string file = path("launcher.ini");
  ASSERT_TRUE(writePlayerChoices(file, PlayerChoices{1 << 20}));
  fs::create_directories(replacementPathOf(file));  // the temporary name is taken by a folder
  EXPECT_FALSE(writePlayerChoices(file, PlayerChoices{0}));
  EXPECT_EQ(slurp(file), "speed-limit=1M\n");
  // And a folder that cannot be made (a file stands in its place) fails the same way.
  ASSERT_TRUE(fsx::writeWholeFile(path("blocked"), "x"));
  EXPECT_FALSE(writePlayerChoices(path("blocked/launcher.ini"), PlayerChoices{0}));
  EXPECT_FALSE(writePlayerChoices("", PlayerChoices{0}));
}
}  // namespace
