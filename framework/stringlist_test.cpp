/*
 * Feeds byte strings through TStringList::LoadFromBytes and compares the resulting lines with
 * expected UTF-8 texts. The helper copies the list out through Count and operator[], so the
 * line-ending and encoding cases read as bytes in, vector out. The last test fills a list directly
 * and checks its index limits.
 */
#include "framework/stringlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> load(const std::string& bytes) {
  TStringList l;
  l.LoadFromBytes(bytes);
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

using V = std::vector<std::string>;

TEST(StringListTest, LineEndings) {
  EXPECT_EQ(load(""), V{});
  EXPECT_EQ(load("a"), V{"a"});
  EXPECT_EQ(load("a\n"), V{"a"});
  EXPECT_EQ(load("a\r\n"), V{"a"});
  EXPECT_EQ(load("a\r"), V{"a"});
  EXPECT_EQ(load("\n"), V{""});
  EXPECT_EQ(load("a\nb"), V({"a", "b"}));
  EXPECT_EQ(load("a\r\nb\rc\nd"), V({"a", "b", "c", "d"}));
  EXPECT_EQ(load("a\n\nb\n"), V({"a", "", "b"}));
  // The first CR ends "a" because no LF follows it; the second CR pairs with the LF, so the two
  // together end one empty line.
  EXPECT_EQ(load("a\r\r\nb"), V({"a", "", "b"}));
  EXPECT_EQ(load("a\n\r"), V({"a", ""}));
}

TEST(StringListTest, Encodings) {
  EXPECT_EQ(load("\xEF\xBB\xBF"
                 "caf\xC3\xA9\r\nx"),
            V({"caf\xC3\xA9", "x"}));
  EXPECT_EQ(load("\xEF\xBB\xBF"), V{});
  EXPECT_EQ(load("\xEF\xBB\xBF"
                 "a\xFF"
                 "b"),
            V{"a\xEF\xBF\xBD"
              "b"});
  // The explicit length keeps the zero bytes, which would otherwise end the literal early.
  EXPECT_EQ(load(std::string("\xFF\xFE"
                             "a\0\xE9\0\n\0b\0",
                             10)),
            V({"a\xC3\xA9", "b"}));
  EXPECT_EQ(load(std::string("\xFE\xFF\0a\x20\xAC\0\r\0\n", 10)), V{"a\xE2\x82\xAC"});
  EXPECT_EQ(load(std::string("\xFF\xFE"
                             "a\0b",
                             5)),
            V{"a"});                                                       // odd byte dropped
  EXPECT_EQ(load(std::string("\xFF\xFE\x00\xD8", 4)), V{"\xEF\xBF\xBD"});  // lone surrogate
  EXPECT_EQ(load("plain \xE9\n"), V{"plain \xC3\xA9"});                    // ANSI (1252)
}

TEST(StringListTest, IndexPastEndRaises) {
  TStringList l;
  l.Add("x");
  EXPECT_EQ(l[0], "x");
  try {
    (void)l[1];
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  // A negative index must raise as well, not wrap round to a large unsigned one.
  EXPECT_THROW((void)l[-1], EListError);
  EXPECT_THROW((void)l[5], Exception);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

}  // namespace
