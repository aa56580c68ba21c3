/*
 * Exercises the font text parts, the choice of label face, the loading of text blocks and the
 * status parameter against strings set in a test table. The tests share that table, so the fixture
 * empties it after each one.
 */
#include "window/Language.h"

#include <gtest/gtest.h>

#include "window/StringTable.h"

#ifndef _WIN32  // the string table is the executable's own on Windows

namespace {

class LanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { strtab::clearTestStrings(); }
};

TEST_F(LanguageTest, FontTextParts) {
  const struct {
    const char* text;
    const char* resource;
    const char* face;
  } cases[] = {
      {"TrajanPro|Trajan Pro", "TrajanPro", "Trajan Pro"},
      {"Trajan Pro", "", "Trajan Pro"},  // no "|": no resource, the whole text is the face
      {"A|B|C", "A", "B|C"},             // the first "|" splits
      {"|Face", "", "Face"},
      {"Res|", "Res", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fontResourceOf(c.text), c.resource) << c.text;
    EXPECT_EQ(faceNameOf(c.text), c.face) << c.text;
  }
}

TEST_F(LanguageTest, LabelsOfARefusedFontTakeTheSystemFace) {
  const std::vector<std::string> refused{"TrajanPro"};
  EXPECT_EQ(labelFace("TrajanPro|Trajan Pro", refused), kFallbackFace);
  EXPECT_EQ(labelFace("TrajanPro|Trajan Pro", {}), "Trajan Pro");
  EXPECT_EQ(labelFace("OtherFont|Other", refused), "Other");
  EXPECT_EQ(labelFace("Arial", refused), "Arial");  // a system face brings no resource
}

TEST_F(LanguageTest, TextsEndAtTheFirstMissingOrEmptyId) {
  // Ids 0 to 12 make 13 texts; 13 is not set, so the walk stops there and id 14 must stay out of
  // the list.
  for (int id = 0; id <= 12; ++id) strtab::setTestString(id, "en" + std::to_string(id));
  strtab::setTestString(14, "after the gap");
  for (int id = 100; id <= 104; ++id) strtab::setTestString(id, "pt" + std::to_string(id));
  // An id set to an empty text ends a block just as a missing one does: 100 to 104 give five
  // texts, and 106 is not reached.
  strtab::setTestString(105, "");
  strtab::setTestString(106, "after the empty one");

  TStringList list;
  // Must be gone after the first load, or the count would be 14 instead of 13.
  list.Add("stale");
  loadLanguageTexts(0, list);
  ASSERT_EQ(list.Count(), 13);
  EXPECT_EQ(list[12], "en12");
  loadLanguageTexts(100, list);
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list[0], "pt100");
  loadLanguageTexts(200, list);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(LanguageTest, FontResourcesOfEveryLanguageUntilTheFirstMissingBlock) {
  strtab::setTestString(0, "TrajanPro|Trajan Pro");
  strtab::setTestString(100, "TrajanPro|Trajan Pro");
  strtab::setTestString(300, "Other|Other");  // 200 is missing: never reached
  EXPECT_EQ(languageFontResources(), (std::vector<std::string>{"TrajanPro", "TrajanPro"}));
  // A text without a bar still counts as a present block, so the walk goes on to 100 and the empty
  // name keeps the first language's place.
  strtab::setTestString(0, "NoBar");
  EXPECT_EQ(languageFontResources(), (std::vector<std::string>{"", "TrajanPro"}));
}

TEST_F(LanguageTest, StatusParameterIsWhatFollowsTheOldText) {
  TStringList old;
  // Tag -4 selects the fifth text, "Downloading " with its trailing space, so the parameter starts
  // right after that space.
  for (const char* t :
       {"font", "Checking files, please wait...", "Checking ", "x", "Downloading "}) {
    old.Add(t);
  }
  const struct {
    const char* caption;
    int tag;
    const char* parameter;
  } cases[] = {
      {"Downloading Data\\maps\\a.pak", -4, "Data\\maps\\a.pak"},
      {"Downloading ", -4, ""},
      {"Checking files, please wait...", 1, ""},  // a plain text has no parameter
      {"Baixando Data\\a.pak", -4, ""},           // not the old text: nothing to carry over
      {"Downloading x", -5, ""},                  // beyond the list
      {"Downloading x", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusParameter(c.caption, c.tag, old), c.parameter) << c.caption << " " << c.tag;
  }
}

}  // namespace

#endif
