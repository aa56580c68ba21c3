// The settings resource through the stand-in resource table (Windows reads the real module; the
// tools' end-to-end test covers it there).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "graphics/ModuleResource.h"
#include "window/Settings.h"

namespace {
// Gives each test a folder that plays the launcher's folder, and starts it with no recorded
// message boxes. The resource table and the box record outlive a single test, so resources are
// cleared in TearDown, or a blob set by one test would be found by the next.
class SettingsResource : public ::testing::Test {
 protected:
  void SetUp() override {
    msgbox::clearRecorded();
    dir_ = std::filesystem::temp_directory_path() /
           ("orv-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // loadSettingsInto expects the folder with its trailing separator.
    launcherDir_ = dir_.string() + "/";
  }
  void TearDown() override {
    res::clearTestResources();
    std::filesystem::remove_all(dir_);
  }
  static SettingsFields fields(const std::string& gameExe) {
    SettingsFields f;
    f.spare = "s";
    f.baseUrl = "http://127.0.0.1:8080/";
    f.shortcutName = "Orvandel";
    f.noShortcut = "1";
    f.spareFlag = "0";
    f.gameExe = gameExe;
    return f;
  }
  // Expects exactly one box, so the record must be cleared before each call under test. A failed
  // ASSERT leaves just this helper; the calling test goes on.
  void expectNoSettingsBox() {
    const auto boxes = msgbox::recorded();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No settings. Please use Quillory.exe");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  }
  std::filesystem::path dir_;
  std::string launcherDir_;
};

TEST_F(SettingsResource, ConstructorReadsAllMembers) {
  SettingsFields f = fields("game\\game.exe");
  // Capital hex digits are accepted, and the key is kept as written rather than turned to lower
  // case.
  f.publicKey = std::string(64, 'F');
  res::setTestResource(settingsResourceId, composeSettingsBlob(f));
  const Settings s(settingsResourceId, 2.5);
  EXPECT_EQ(s.spare, "s");
  EXPECT_EQ(s.baseUrl, "http://127.0.0.1:8080/");
  EXPECT_EQ(s.shortcutName, "Orvandel");
  EXPECT_EQ(s.gameExe, "game\\game.exe");
  EXPECT_TRUE(s.noShortcut);
  EXPECT_FALSE(s.spareFlag);
  EXPECT_EQ(s.storedTimestamp, 2.5);
  EXPECT_EQ(s.publicKey, std::string(64, 'F'));
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(SettingsResource, MissingOrMalformedShowsTheBoxAndRaises) {
  const std::string good = composeSettingsBlob(fields("g.exe"));
  // The missing resource has to come first: once a blob is set, it stays in the table for the
  // following rounds. The last one lacks a single byte, so the count of "g.exe" asks for ten bytes
  // where nine remain.
  const std::optional<std::string> blobs[] = {std::nullopt, "", good.substr(0, good.size() - 1)};
  for (const auto& blob : blobs) {
    msgbox::clearRecorded();
    if (blob) res::setTestResource(settingsResourceId, *blob);
    try {
      Settings s(settingsResourceId, 0.0);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "No resource!");
    }
    expectNoSettingsBox();
    Settings target;
    // Drops the box the constructor has just shown; otherwise the check below would count two.
    msgbox::clearRecorded();
    EXPECT_FALSE(loadSettingsInto(target, settingsResourceId, launcherDir_));
    expectNoSettingsBox();  // the one box; LoadSettings adds none
  }
}

// The stamp is looked for in the folder part of gameExe below the launcher's folder, so the
// backslash in "game\\game.exe" must lead into a subfolder here too.
TEST_F(SettingsResource, DataDatBesideTheGameExecutable) {
  const double stamp = 45678.25;
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &stamp, 8);
  std::filesystem::create_directories(dir_ / "game");
  ASSERT_TRUE(fsx::writeWholeFile((dir_ / "game" / "data.dat").string(), bytes));

  Settings target;
  res::setTestResource(settingsResourceId, composeSettingsBlob(fields("game\\game.exe")));
  ASSERT_TRUE(loadSettingsInto(target, settingsResourceId, launcherDir_));
  EXPECT_EQ(target.storedTimestamp, stamp);

  // Without a folder in gameExe the file next to the launcher counts, and there is none yet.
  res::setTestResource(settingsResourceId, composeSettingsBlob(fields("game.exe")));
  ASSERT_TRUE(loadSettingsInto(target, settingsResourceId, launcherDir_));
  // target still held 45678.25 from the load before, so a reload without a file has to reset the
  // stamp to 0.0.
  EXPECT_EQ(target.storedTimestamp, 0.0);
  ASSERT_TRUE(fsx::writeWholeFile((dir_ / "data.dat").string(), bytes.substr(0, 5)));
  ASSERT_TRUE(loadSettingsInto(target, settingsResourceId, launcherDir_));
  double five = 0;
  // On a little-endian machine the first five bytes of 45678.25 are 00 00 00 00 C8. Padded with
  // zeros they make a tiny number that is not zero, which tells a short file from a missing one.
  std::memcpy(&five, (bytes.substr(0, 5) + std::string(3, '\0')).data(), 8);
  EXPECT_EQ(std::memcmp(&target.storedTimestamp, &five, 8), 0);
}

// A folder in the file's place counts as no stamp: loading succeeds, and no box appears.
TEST_F(SettingsResource, AFolderNamedDataDatIsNoStamp) {
  std::filesystem::create_directories(dir_ / "data.dat");
  res::setTestResource(settingsResourceId, composeSettingsBlob(fields("g.exe")));
  Settings target;
  EXPECT_TRUE(loadSettingsInto(target, settingsResourceId, launcherDir_));
  EXPECT_EQ(target.storedTimestamp, 0.0);
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(SettingsResource, LoadSettingsFillsTheProcessRecord) {
  // LoadSettings finds the launcher's folder by itself and ignores the fixture's. The made-up
  // subfolder keeps a data.dat that may lie beside the test program from being read.
  res::setTestResource(settingsResourceId,
                       composeSettingsBlob(fields("orv-no-such-folder\\game.exe")));
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(appSettings.baseUrl, "http://127.0.0.1:8080/");
  EXPECT_EQ(appSettings.gameExe, "orv-no-such-folder\\game.exe");
  EXPECT_EQ(appSettings.storedTimestamp, 0.0);
}
}  // namespace
