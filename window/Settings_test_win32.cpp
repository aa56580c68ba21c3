// The settings under Windows: the real module lookup and the shortcut decision.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>

#include "framework/errors.h"
#include "window/Settings.h"

namespace {
namespace fs = std::filesystem;

fs::path desktop() {
  wchar_t buf[MAX_PATH + 1] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOPDIRECTORY, FALSE));
  return fs::path(buf);
}

TEST(SettingsWin32, ThisExecutableHasNoSettingsResource) {
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(Settings(settingsResourceId, 0.0), Exception);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "MSGBOX Error|No settings. Please use Quillory.exe"),
            std::string::npos);
  Settings target;
  EXPECT_FALSE(loadSettingsInto(target, settingsResourceId, "C:\\"));
}

TEST(SettingsWin32, ShortcutIsWrittenAtEveryStartUnlessForbidden) {
  Settings s;
  s.shortcutName = "orv-settings-" + std::to_string(GetCurrentProcessId());
  const fs::path file = desktop() / (s.shortcutName + ".lnk");
  s.noShortcut = true;
  writeDesktopShortcut(s);
  EXPECT_FALSE(fs::exists(file));
  s.noShortcut = false;
  for (int start = 0; start < 2; ++start) {  // the user deletes it; the next start brings it back
    writeDesktopShortcut(s);
    EXPECT_TRUE(fs::exists(file)) << start;
    fs::remove(file);
  }
}
}  // namespace
