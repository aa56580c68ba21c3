/*
 * Checks the spelling of sequences and times, the root tag made from them and its replacement in a
 * finished list. Accepted values are compared exactly, and each parser also gets a row of texts it
 * must refuse. The last test builds its lists with listDocument, which ties withEdition to the
 * layout that is really written.
 */
#include "listformat/ListEdition.h"

#include <gtest/gtest.h>

#include "listformat/ListFormat.h"

namespace {

using listformat::ListEdition;

TEST(ListEdition, SequenceIsOneToEighteenDigits) {
  EXPECT_EQ(listformat::sequenceFromText("0"), 0u);
  EXPECT_EQ(listformat::sequenceFromText("17"), 17u);
  EXPECT_EQ(listformat::sequenceFromText("007"), 7u);
  EXPECT_EQ(listformat::sequenceFromText("999999999999999999"), 999999999999999999u);
  // The last two are 10^18, the smallest number with 19 digits, and 2^64, which would wrap to 0 in
  // the result if the length were not limited.
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "1.0", "1000000000000000000",
                          "18446744073709551616"})
    EXPECT_FALSE(listformat::sequenceFromText(bad)) << '"' << bad << '"';
}

TEST(ListEdition, TimesAreUtcSecondsBothWays) {
  // The cases include both ends of the range: the first second of 1970 and the last one that a
  // four-digit year can spell.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century leap year
      {1798761599, "2026-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listformat::utcText(c.seconds), c.text);
    EXPECT_EQ(listformat::utcFromText(c.text), c.seconds) << c.text;
  }
  // The texts fail at different steps: length and punctuation, digits ("+026"), field ranges, and
  // the calendar check, which alone catches 2026-02-29 and 2026-04-31. The 1900 date already falls
  // to the lower limit on years.
  for (const char* bad :
       {"", "2026-12-31", "2026-12-31T23:59:59", "2026-12-31 23:59:59Z", "2026-12-31T23:59:59z",
        "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-12-31T24:00:00Z",
        "2026-12-31T23:60:00Z", "2026-12-31T23:59:60Z", "1969-12-31T23:59:59Z",
        "+026-12-31T23:59:59Z", "2026-12-31T23:59:59+00:00"})
    EXPECT_FALSE(listformat::utcFromText(bad)) << '"' << bad << '"';
}

TEST(ListEdition, RootTagCarriesWhatIsSetAndReadsBack) {
  EXPECT_EQ(listformat::rootTag({}), "<files>");
  EXPECT_EQ(listformat::rootTag({.sequence = 42, .expires = std::nullopt}),
            "<files sequence=\"42\">");
  EXPECT_EQ(listformat::rootTag({.sequence = 42, .expires = 1798761599}),
            "<files sequence=\"42\" expires=\"2026-12-31T23:59:59Z\">");

  ListEdition e;
  EXPECT_EQ(listformat::readEdition("42", "2026-12-31T23:59:59Z", e), "");
  EXPECT_EQ(e.sequence, 42u);
  EXPECT_EQ(e.expires, 1798761599);
  // The same object is read into again, so this also shows that the values of the read before are
  // cleared.
  EXPECT_EQ(listformat::readEdition(std::nullopt, std::nullopt, e), "");
  EXPECT_FALSE(e.sequence);
  EXPECT_FALSE(e.expires);
  EXPECT_EQ(e.sequenceOrZero(), 0u);
}

TEST(ListEdition, MalformedAttributesAreNamed) {
  ListEdition e;
  EXPECT_NE(listformat::readEdition("-1", std::nullopt, e).find("\"-1\""), std::string::npos);
  // An empty value leaves nothing to find between the quotes, so the message is recognised by the
  // word for the attribute instead.
  EXPECT_NE(listformat::readEdition("", std::nullopt, e).find("sequence"), std::string::npos);
  EXPECT_NE(listformat::readEdition("3", "tomorrow", e).find("\"tomorrow\""), std::string::npos);
  EXPECT_NE(listformat::readEdition(std::nullopt, "", e).find("expiry"), std::string::npos);
}

// Signing again changes the root's attributes and nothing else of the list.
TEST(ListEdition, WithEditionReplacesOnlyTheRootTag) {
  const std::vector<listformat::ListEntry> entries = {
      {.path = "files.txt", .hash = std::string(32, 'a'), .size = 5, .stamp = 1.0}};
  const std::string old = listformat::listDocument(entries, {.sequence = 1, .expires = 100});
  const ListEdition next{.sequence = 2, .expires = 200};
  // Equality with a freshly written document covers every byte: the entries must survive and the
  // tag must be spelled as listDocument spells it. The expiries 100 and 200 are 00:01:40 and
  // 00:03:20 on the first day of 1970.
  EXPECT_EQ(listformat::withEdition(old, next), listformat::listDocument(entries, next));
  // A list of an older publisher has a bare root; "<files" in an entry's path is no root.
  const std::string bare = "\xEF\xBB\xBF<files>\r\n  <normal path=\"&lt;filesx\"/>\r\n</files>\r\n";
  // The byte-order mark and the CRLF line ends must come through unchanged. The path holds "&lt;"
  // and no real "<", so the search cannot stop inside it.
  EXPECT_EQ(
      listformat::withEdition(bare, {.sequence = 9, .expires = std::nullopt}),
      "\xEF\xBB\xBF<files sequence=\"9\">\r\n  <normal path=\"&lt;filesx\"/>\r\n</files>\r\n");
  EXPECT_FALSE(listformat::withEdition("<list></list>", next));
}

}  // namespace
