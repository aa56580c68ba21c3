#include <gtest/gtest.h>
#include <windows.h>

#include "window/FontLoader.h"

namespace {
int CALLBACK onFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool faceAvailable(const wchar_t* face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, onFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

class FontLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FontLoaderTest, RegistersTheEmbeddedFaceForThisProcess) {
  ASSERT_FALSE(faceAvailable(L"Goudy Bookletter 1911"))
      << "the face is installed on this machine; the test needs it absent to see the registration";
  LoadFontResource("TestFont");  // names match without regard to case
  EXPECT_TRUE(faceAvailable(L"Goudy Bookletter 1911"));
  LoadFontResource("TESTFONT");  // once per language: harmless
  EXPECT_TRUE(faceAvailable(L"Goudy Bookletter 1911"));
}

TEST_F(FontLoaderTest, FailuresShowTheStepAndEndWithExitCode1) {
  const struct {
    const char* name;
    const char* box;
  } cases[] = {{"NOSUCHFONT", "MSGBOX FindResource\\|Failure"},
               {"", "MSGBOX FindResource\\|Failure"},
               {"NOTAFONT", "MSGBOX AddFontMemResourceEx\\|Failure"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(LoadFontResource(c.name), ::testing::ExitedWithCode(1), c.box) << c.name;
  }
}
}  // namespace
