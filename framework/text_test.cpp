/*
 * Checks the UTF-8, UTF-16 and ANSI conversions against literal bytes, then TMemoryStream and the
 * performance counter. The conversion tests cover each direction separately before a round trip,
 * so a fault shared by both directions cannot cancel itself out. The ANSI expectations depend on
 * the code page and are skipped when it is not the expected one.
 */
#include "framework/text.h"

#include <gtest/gtest.h>

#include "framework/clock.h"
#include "framework/stream.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// The number of U+FFFD shows where decoding resumes: in ED A0 80 the A0 is refused after ED, then
// A0 and 80 each count as stray bytes, which makes three.
TEST(TextTest, Utf8To16Table) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
      {"a\x80"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xC3", u"\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "a",
       u"\uFFFD"
       "a"},                                              // truncated: one replacement, then a
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // over-long
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8To16(c.in), c.out) << c.in;
}

TEST(TextTest, Utf16To8Table) {
  EXPECT_EQ(text::utf16To8(u""), "");
  EXPECT_EQ(text::utf16To8(u"h\u00E9\u20AC"), "h\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(text::utf16To8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // The units are built by value because a u"" literal cannot name a lone surrogate.
  EXPECT_EQ(text::utf16To8(std::u16string(1, char16_t(0xD800))), kFFFD);
  EXPECT_EQ(text::utf16To8(std::u16string{char16_t(0xDC00), u'a'}), kFFFD + "a");
  EXPECT_EQ(text::utf16To8(std::u16string{char16_t(0xD800), u'a'}), kFFFD + "a");
}

TEST(TextTest, RoundTrip) {
  // Mixes sequences of one, two, three and four bytes, so each length branch of the encoder and
  // the decoder is taken.
  const std::string s = "Orvandel \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xD0\x96";
  EXPECT_EQ(text::utf16To8(text::utf8To16(s)), s);
  EXPECT_EQ(text::sanitizeUtf8(s), s);
  EXPECT_EQ(text::sanitizeUtf8("a\xFF"
                               "b"),
            "a" + kFFFD + "b");
}

// Windows-1252 (the headless code page; Windows tests expect it from the usual Wine locale).
TEST(TextTest, AnsiTable) {
  // Byte 80 serves as the probe: only where it reads as the euro sign do the expectations below
  // apply.
  if (text::ansiToUtf8("\x80") != "\xE2\x82\xAC") GTEST_SKIP() << "system code page is not 1252";
  EXPECT_EQ(text::ansiToUtf8("abc"), "abc");
  EXPECT_EQ(text::ansiToUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(text::ansiToUtf8("\x9F"), "\xC5\xB8");
  EXPECT_EQ(text::ansiToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
  EXPECT_EQ(text::utf8ToAnsi("\xE2\x82\xAC \xC3\xA9"), "\x80 \xE9");
  EXPECT_EQ(text::utf8ToAnsi("\xD0\x96"), "?");
  EXPECT_EQ(text::utf8ToAnsi("abc"), "abc");
}

#ifndef _WIN32
TEST(TextTest, AnsiUndefinedHeadless) {
  EXPECT_EQ(text::ansiToUtf8("\x81"), kFFFD);
  EXPECT_EQ(text::ansiToUtf8("a\x9D"), "a" + kFFFD);
}
#endif

TEST(StreamTest, ReadWriteAtPosition) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.Position(), 5);
  m.SetPosition(3);
  // Writing seven bytes at position 3 overwrites "lo" and then extends the stream from 5 to 10
  // bytes.
  EXPECT_EQ(m.Write("LOWORLD", 7), 7);
  EXPECT_EQ(m.Bytes(), "helLOWORLD");
  m.SetPosition(8);
  char buf[10] = {};
  // Only two bytes remain after position 8, so the read is short; the next one, at the end,
  // returns 0.
  EXPECT_EQ(m.Read(buf, 10), 2);
  EXPECT_EQ(std::string(buf, 2), "LD");
  EXPECT_EQ(m.Read(buf, 10), 0);
  // Shrinking below the position, which was 10, pulls it back to the new end.
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  m.SetPosition(0);
  EXPECT_EQ(m.Read(buf, 10), 2);
  EXPECT_EQ(std::string(buf, 2), "he");
}

TEST(ClockTest, Monotonic) {
  EXPECT_GT(perfFrequency(), 0);
  const int64_t a = perfCounter();
  const int64_t b = perfCounter();
  // Two readings may fall on the same tick, so equal values pass.
  EXPECT_LE(a, b);
}

}  // namespace
