// Where the player's choices live under Windows, asked of the real shell.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <shlobj.h>

#include "Units/PlayerChoices.h"
#include "framework/win32_util.h"

namespace {
TEST(PlayerChoicesPath, IsInTheRoamingApplicationDataFolder) {
  // The older call names the same folder; both must agree.
  wchar_t appData[MAX_PATH + 1] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData)));
  const std::string path = playerChoicesPath();
  EXPECT_EQ(path, win32::narrow(appData) + "\\Orvandel\\launcher.ini");
  // And the file can be written and read there (the folder is made on the way).
  ASSERT_TRUE(writePlayerChoices(path, PlayerChoices{256 * 1024}));
  EXPECT_EQ(readPlayerChoices(path).speedLimit, std::optional<int64_t>(256 * 1024));
  DeleteFileW(win32::wide(path).c_str());
}
}  // namespace
