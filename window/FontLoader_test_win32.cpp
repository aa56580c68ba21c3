/*
 * Runs LoadFontResource against the system's own font list, covering a font that registers, a
 * missing resource that ends the process, and data the system refuses.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "framework/msgbox.h"
#include "window/FontLoader.h"

namespace {
int CALLBACK onFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero stops the enumeration, since one call already proves that the face exists.
  return 0;
}

bool faceAvailable(const wchar_t* face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // lf starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator in place.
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
  EXPECT_EQ(LoadFontResource("TestFont"), FontLoad::Registered);  // any letter case
  EXPECT_TRUE(faceAvailable(L"Goudy Bookletter 1911"));
  EXPECT_EQ(LoadFontResource("TESTFONT"), FontLoad::Registered);  // once per language: harmless
  EXPECT_TRUE(faceAvailable(L"Goudy Bookletter 1911"));
}

TEST_F(FontLoaderTest, MissingResourceShowsTheStepAndEndsWithExitCode1) {
  // Each call dies in a child process of its own, so the loop survives the first exit.
  for (const char* name : {"NOSUCHFONT", ""}) {
    EXPECT_EXIT(LoadFontResource(name), ::testing::ExitedWithCode(1),
                "MSGBOX FindResource\\|Failure")
        << name;
  }
}

TEST_F(FontLoaderTest, FontTheSystemRefusesIsReportedWithoutABoxAndTheProgramGoesOn) {
  // Boxes recorded earlier would otherwise fail the check for an empty list.
  msgbox::clearRecorded();
  EXPECT_EQ(LoadFontResource("NOTAFONT"), FontLoad::Refused);
  EXPECT_TRUE(msgbox::recorded().empty());
}
}  // namespace
