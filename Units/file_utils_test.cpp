// The list reader, the path and stamp orders and the conversion helpers.
#include "Units/file_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "framework/errors.h"
#include "framework/msgbox.h"
#include "listformat/ListFormat.h"

namespace {

// Checks the list reader and its helpers by feeding raw bytes and comparing the resulting set,
// self entry, exception text and recorded message boxes. The list tests go through parse(), which
// clears the recorder, runs the reader and gathers the outcome in a Parsed, so a case can also
// assert what did not happen. A list ends in one of three ways: accepted, refused with false and
// an error box, or broken off by an Exception. The later tests call the hash, order and conversion
// functions directly. The box recorder is shared state, so a test that reads it clears it first.
const std::string H = "0123456789abcdef0123456789abcdef";
// The 16 bytes that H spells, two digits to a byte: "01" gives 0x01 and "ef" gives 0xef. Tests
// that put H into a list expect HB back, so the two must change together.
const std::array<uint8_t, 16> HB = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// ok stays false when the reader throws, so false alone does not tell a refusal from an exception;
// error does. set and self keep whatever the reader had stored by then.
struct Parsed {
  bool ok = false;
  std::optional<std::string> error;  // message of a raised Exception
  FileSet set;
  File self;
  std::vector<MessageRecord> boxes;
  // Copies the set in its own order, so that a test can check entries by index.
  std::vector<File> entries() const { return {set.begin(), set.end()}; }
};

// Runs the reader once over bytes, starting at offset skip, and turns an Exception into data
// instead of letting it end the test. Other exception types are not caught here.
Parsed parse(const std::string& bytes, int64_t skip = 0) {
  msgbox::clearRecorded();
  Parsed p;
  // A leftover value: it shows whether the reader resets self even when the list has no self
  // entry.
  p.self.path = "stale";
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end of the data, so it has to be moved back even when skip
  // is 0.
  stream.SetPosition(skip);
  try {
    p.ok = parseFileList(stream, p.set, p.self);
  } catch (const Exception& e) {
    p.error = e.what();
  }
  // Taken after the try block, so boxes shown before an exception are kept too.
  p.boxes = msgbox::recorded();
  return p;
}

std::string list(const std::string& body) { return "<files>\n" + body + "</files>\n"; }

// The input order is Zeta, alpha, beta and the set returns beta.txt, Data\alpha.pak,
// data\Zeta.pak: b sorts before d, and the folder's differing case does not separate its two
// files. The critical flag comes from the element name, and the self entry stays out of the set.
TEST(ParseFileList, SelfEntryAndSetSortedByPathIgnoringCase) {
  const Parsed p =
      parse(list("<self path=\"launcher.exe\" hash=\"" + H + "\" size=\"1234\"/>\n" +
                 "<normal path=\"data\\Zeta.pak\" hash=\"" + H + "\" size=\"3\"/>\n" +
                 "<critical path=\"Data\\alpha.pak\" hash=\"" + H + "\" size=\"1\"/>\n" +
                 "<normal path=\"beta.txt\" hash=\"" + H + "\" size=\"2\"/>\n"));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.self.path, "launcher.exe");
  EXPECT_EQ(p.self.hash, HB);
  EXPECT_EQ(p.self.size, 1234);
  const std::vector<File> e = p.entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].path, "beta.txt");
  EXPECT_EQ(e[1].path, "Data\\alpha.pak");
  EXPECT_TRUE(e[1].critical);
  EXPECT_EQ(e[2].path, "data\\Zeta.pak");
  EXPECT_FALSE(e[2].critical);
  EXPECT_EQ(e[2].size, 3);
  EXPECT_EQ(e[2].hash, HB);
}

// An element named self is special only in first place. Here it comes second, so it joins the set
// as an ordinary, non-critical entry.
TEST(ParseFileList, SelfOnlyCountsAsFirstChild) {
  const Parsed p = parse(list("<normal path=\"a\" hash=\"" + H + "\" size=\"1\"/>\n" +
                              "<self path=\"launcher.exe\" hash=\"" + H + "\" size=\"5\"/>\n"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.self.path, "");  // reset from "stale"
  EXPECT_EQ(p.self.size, 0);
  const std::vector<File> e = p.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].path, "launcher.exe");
  EXPECT_FALSE(e[1].critical);
}

// The two spellings are one key to the set, and inserting a key it already holds changes nothing.
// The later entry's size 2 and its critical flag are therefore both dropped.
TEST(ParseFileList, FirstOfCaseInsensitiveDuplicatesWins) {
  const Parsed p = parse(list("<normal path=\"Data\\A.txt\" hash=\"" + H + "\" size=\"1\"/>\n" +
                              "<critical path=\"data\\a.TXT\" hash=\"" + H + "\" size=\"2\"/>\n"));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.set.size(), 1u);
  EXPECT_EQ(p.set.begin()->path, "Data\\A.txt");
  EXPECT_EQ(p.set.begin()->size, 1);
  EXPECT_FALSE(p.set.begin()->critical);
}

// The paths sort as a, b, c, d&e, so e[0] to e[3] follow the input. The once attribute counts by
// its presence: an empty value and "no" both turn it on. An unknown element name such as anything
// gives an ordinary entry.
TEST(ParseFileList, AttributesAndDefaults) {
  const Parsed p = parse(
      list("<normal path=\"a\" hash=\"" + H + "\" size=\"7\" once=\"\"/>\n" +
           "<normal path=\"b\" hash=\"" + H + "\" once=\"no\" timestamp=\"3FF0000000000000\"/>\n" +
           "<anything path=\"c\" hash=\"" + H +
           "0123456X\" size=\"-5\" timestamp=\"0003ff0000000000000\"/>\n" +
           "<normal path=\"d&amp;e\" hash=\"" + std::string("0123456789ABCDEF0123456789ABCDEF") +
           "\" size=\"9223372036854775807\" timestamp=\"1\"/>\n"));
  ASSERT_TRUE(p.ok) << (p.error ? *p.error : "");
  const std::vector<File> e = p.entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0].once);
  EXPECT_EQ(e[0].size, 7);
  EXPECT_EQ(e[0].timestamp, 0.0);
  EXPECT_TRUE(e[1].once);
  EXPECT_EQ(e[1].size, 0);  // missing size: nothing to fetch
  // The attribute holds the bits of a double in hex, not a number to be read as text:
  // 3FF0000000000000 is 1.0.
  EXPECT_EQ(e[1].timestamp, 1.0);
  EXPECT_FALSE(e[2].once);
  EXPECT_FALSE(e[2].critical);
  EXPECT_EQ(e[2].size, -5);
  EXPECT_EQ(e[2].hash, HB);        // characters after the 32nd are ignored
  EXPECT_EQ(e[2].timestamp, 1.0);  // leading zeros are not significant
  EXPECT_EQ(e[3].path, "d&e");
  EXPECT_EQ(e[3].hash, HB);  // upper case decodes the same
  EXPECT_EQ(e[3].size, std::numeric_limits<int64_t>::max());
  // The bits 1 are the smallest subnormal double, so the test compares bits to show that nothing
  // was rounded on the way.
  EXPECT_EQ(std::bit_cast<uint64_t>(e[3].timestamp), 1u);
}

// A moved file's earlier path is only a hint to read from: one that is no safe path of the game
// folder (outside it, a device, the launcher's work files) counts as none, and the list stands.
TEST(ParseFileList, AnEarlierPathThatIsNoSafeGamePathIsNoHint) {
  const struct {
    const char* from;  // as the list's XML spells it
    const char* kept;
  } cases[] = {
      {"Data\\old.pak", "Data\\old.pak"},
      {"", ""},
      {"..\\outside.pak", ""},
      {"C:\\Windows\\win.ini", ""},
      {"Data\\a.pak.orvtmp", ""},
      {"con", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const Parsed p = parse(
        list("<normal path=\"a.pak\" hash=\"" + H + "\" size=\"7\" from=\"" + c.from + "\"/>\n"));
    ASSERT_TRUE(p.ok) << (p.error ? *p.error : "");
    ASSERT_EQ(p.entries().size(), 1u);
    EXPECT_EQ(p.entries()[0].movedFrom, c.kept);
  }
}

// A self entry without a size reads as -1, where an ordinary entry reads as 0; the two defaults
// are not interchangeable.
TEST(ParseFileList, SelfWithoutSizeGivesMinusOne) {
  const Parsed p = parse(list("<self path=\"l.exe\" hash=\"" + H + "\"/>\n"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.self.size, -1);
  EXPECT_TRUE(p.set.empty());
}

// "garbage<" is 8 bytes long, so position 8 is the first byte of the root tag. The stray < would
// break the XML if the reader went back to the start.
TEST(ParseFileList, ReadsFromTheStreamPosition) {
  const std::string body = list("<normal path=\"x\" hash=\"" + H + "\" size=\"1\"/>\n");
  const Parsed p = parse("garbage<" + body, 8);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.set.size(), 1u);
}

// Whatever the input encoding, the path in the set comes out as UTF-8; the mark decides only how
// the input bytes are understood.
TEST(ParseFileList, EncodingFollowsTheByteOrderMark) {
  const std::string utf8Path = "Caf\xC3\xA9\\\xC3\xBC.txt";  // "Café\ü.txt"
  const std::string body =
      list("<normal path=\"" + utf8Path + "\" hash=\"" + H + "\" size=\"1\"/>\n");

  const Parsed withBom = parse("\xEF\xBB\xBF" + body);
  ASSERT_TRUE(withBom.ok);
  EXPECT_EQ(withBom.set.begin()->path, utf8Path);

  // Without a mark the same bytes are read in the 8-bit code page (Windows-1252 here).
  const Parsed ansi = parse(body);
  ASSERT_TRUE(ansi.ok);
  // Each byte became a character of its own: C3 is U+00C3, written C3 83 in UTF-8, and A9 is
  // U+00A9, written C2 A9.
  EXPECT_EQ(ansi.set.begin()->path, "Caf\xC3\x83\xC2\xA9\\\xC3\x83\xC2\xBC.txt");

  // UTF-16 LE with its mark.
  std::string utf16 = "\xFF\xFE";
  // The loop also visits the literal's terminating null, so the stream ends in two zero bytes,
  // which the reader has to tolerate.
  for (char16_t c : u"<f><normal path=\"\u00e9\" hash=\"0123456789abcdef0123456789abcdef\"/></f>") {
    // Low byte first, as the mark FF FE announces: U+00E9 goes out as E9 00.
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const Parsed wide = parse(utf16);
  ASSERT_TRUE(wide.ok);
  EXPECT_EQ(wide.set.begin()->path, "\xC3\xA9");
}

// CR LF and a lone CR both pass between elements. The comment inside the root is not taken for an
// entry; a text node there is, and raises for want of a hash.
TEST(ParseFileList, LineEndsAndCommentsDoNotMatter) {
  const Parsed p = parse(
      "<?xml version=\"1.0\"?>\r\n<!-- list -->\r<files>\r\n  <!-- c -->\r\n"
      "  <normal path=\"a\" hash=\"" +
      H + "\" size=\"1\"/>\r\n</files>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.set.size(), 1u);
}

struct Rejected {
  const char* name;
  std::string bytes;
  std::string boxText;  // empty: the parser's own description, not checked word for word
};

class ParseFileListRejects : public testing::TestWithParam<Rejected> {};

// A refusal is false with exactly one error box, no exception and an empty set, even where good
// entries came before the bad one.
TEST_P(ParseFileListRejects, WithTheListErrorBox) {
  const Parsed p = parse(GetParam().bytes);
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(p.error);
  EXPECT_TRUE(p.set.empty());
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].caption, "Error in XML file!");
  EXPECT_EQ(p.boxes[0].icon, MbIcon::Error);
  if (GetParam().boxText.empty()) {
    EXPECT_FALSE(p.boxes[0].text.empty());
  } else {
    EXPECT_EQ(p.boxes[0].text, GetParam().boxText);
  }
}

// Expected when a timestamp element turns up inside an entry, beside one or as the root. In
// StampWithBadHashElsewhere this box wins over the bad self hash, which would otherwise raise, so
// the search has to come before the hashes are decoded.
const std::string kStampBox = "Invalid XML (contains <timestamp />)!";

// The hash is valid, so only the stamp can fail, and the path is the "a" that badStampBox names.
std::string entryWithStamp(const std::string& stamp) {
  return list("<normal path=\"a\" hash=\"" + H + "\" timestamp=\"" + stamp + "\"/>\n");
}
// The box quotes the stamp exactly as written, with its spaces and signs, and names the entry by
// its path.
std::string badStampBox(const std::string& stamp) {
  return "Invalid timestamp in file list: \"" + stamp + "\" for \"a\"";
}

// The stamp cases sit at the edges of the format. An empty value is refused although a missing
// attribute reads as 0.0, and 13FF0000000000000 has 17 digits with no leading zero to drop, while
// the 19 digits of 0003ff0000000000000 are accepted in AttributesAndDefaults. The name field
// becomes part of the test name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseFileListRejects,
    testing::Values(
        Rejected{"Empty", "", "No document element found"},
        Rejected{"OnlyLineBreaks", "\r\n\n", "No document element found"},
        Rejected{"BomOnly", "\xEF\xBB\xBF", "No document element found"},
        Rejected{"Unclosed", "<files><normal path=\"a\">", ""},
        Rejected{"Mismatched", "<files></filez>", ""},
        Rejected{"UnquotedAttribute", "<files><normal path=a/></files>", ""},
        Rejected{"NestedStamp",
                 list("<normal path=\"a\" hash=\"" + H + "\"><x><timestamp/></x></normal>\n"),
                 kStampBox},
        Rejected{"StampWithBadHashElsewhere",
                 list("<self path=\"l\" hash=\"bad\"/><timestamp>1</timestamp>\n"), kStampBox},
        Rejected{"RootIsStamp", "<timestamp/>", kStampBox},
        // A stamp is 16 significant hex digits of the IEEE-754 bits, nothing else.
        Rejected{"StampBadDigit", entryWithStamp("41D7D?8DF6000000"),
                 badStampBox("41D7D?8DF6000000")},
        Rejected{"StampNotHex", entryWithStamp("12G4"), badStampBox("12G4")},
        Rejected{"StampSeventeenDigits", entryWithStamp("13FF0000000000000"),
                 badStampBox("13FF0000000000000")},
        Rejected{"StampEmpty", entryWithStamp(""), badStampBox("")},
        Rejected{"StampNegative", entryWithStamp("-1"), badStampBox("-1")},
        Rejected{"StampPlus", entryWithStamp("+3FF0000000000000"),
                 badStampBox("+3FF0000000000000")},
        Rejected{"StampWithPrefix", entryWithStamp("0x3FF0000000000000"),
                 badStampBox("0x3FF0000000000000")},
        Rejected{"StampLeadingSpace", entryWithStamp(" 12"), badStampBox(" 12")},
        Rejected{"StampTrailingSpace", entryWithStamp("12 "), badStampBox("12 ")},
        Rejected{"StampAfterGoodEntries",
                 list("<normal path=\"b\" hash=\"" + H + "\" timestamp=\"1\"/>\n" +
                      "<normal path=\"a\" hash=\"" + H + "\" timestamp=\"1.5\"/>\n"),
                 badStampBox("1.5")}),
    [](const testing::TestParamInfo<Rejected>& i) { return std::string(i.param.name); });

struct Raised {
  const char* name;
  std::string bytes;
  std::string message;
};

class ParseFileListRaises : public testing::TestWithParam<Raised> {};

// These failures leave through an Exception and show no box, so a caller has to handle them apart
// from a false result.
TEST_P(ParseFileListRaises, TheMessage) {
  const Parsed p = parse(GetParam().bytes);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(*p.error, GetParam().message);
  EXPECT_TRUE(p.boxes.empty());
}

// SelfHashForty raises because a self entry needs exactly 32 digits, while an ordinary entry with
// 40 characters is read from its first 32. Text and CDATA directly under the root are treated as
// entries; having no hash, they raise a message that ends in nothing. H.substr(1) has 31 digits,
// one too few.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseFileListRaises,
    testing::Values(Raised{"SelfHashForty", list("<self path=\"l\" hash=\"" + H + "01234567\"/>\n"),
                           "Invalid hash: " + H + "01234567"},
                    Raised{"SelfHashMissing", list("<self path=\"l\"/>\n"), "Invalid hash: "},
                    Raised{"EntryHashShort",
                           list("<normal path=\"a\" hash=\"" + H.substr(1) + "\"/>\n"),
                           "Invalid hash: " + H.substr(1)},
                    Raised{"EntryHashNotHex",
                           list("<normal path=\"a\" hash=\"0123456789abcdef0123456789abcdeg\"/>\n"),
                           "Invalid hash: 0123456789abcdef0123456789abcdeg"},
                    Raised{"TextNode", "<files>some text</files>", "Invalid hash: "},
                    Raised{"CdataNode", "<files><![CDATA[x]]></files>", "Invalid hash: "}),
    [](const testing::TestParamInfo<Raised>& i) { return std::string(i.param.name); });

// The order entries arrive in changes neither the set nor which of two equal paths stays.
TEST(ParseFileList, SameSetWhateverTheOrder) {
  // The size attribute records an entry's position, counted from 1, and so shows which of "b" and
  // "B" was kept. In the second order B stands at index 2 ahead of b, so the set must hold a, B,
  // c, d, with size 3 on B.
  const std::vector<std::vector<std::string>> orders = {{"a", "b", "B", "c", "d"},
                                                        {"d", "c", "B", "b", "a"},
                                                        {"c", "a", "d", "B", "b"},
                                                        {"B", "a", "b", "d", "c"},
                                                        {"a", "c", "B", "d", "b"}};
  for (const auto& order : orders) {
    std::string body;
    for (size_t i = 0; i < order.size(); ++i)
      body += "<normal path=\"" + order[i] + "\" hash=\"" + H + "\" size=\"" +
              std::to_string(i + 1) + "\"/>\n";
    const Parsed p = parse(list(body));
    ASSERT_TRUE(p.ok);
    std::vector<std::string> paths;
    for (const File& f : p.set) paths.push_back(f.path);
    const size_t firstB = std::find_if(order.begin(), order.end(),
                                       [](const std::string& s) { return s == "b" || s == "B"; }) -
                          order.begin();
    EXPECT_EQ(paths, (std::vector<std::string>{"a", order[firstB], "c", "d"}));
    const auto b = std::find_if(p.set.begin(), p.set.end(),
                                [](const File& f) { return f.path == "b" || f.path == "B"; });
    EXPECT_EQ(b->size, static_cast<int64_t>(firstB + 1));
  }
}

// Paths and lines at the conversion capacity: a path can be longer than any line, since an
// attribute may span lines (each line end reads as a space).
struct LongText {
  const char* name;
  size_t pathBytes;  // the path attribute's value, in lines of at most 2,000 bytes
  size_t lineBytes;  // a comment line of this length before the entry; 0 for none
  size_t keptBytes;  // length of the path read
  size_t boxes;      // "Too long" warnings
};

class ParseFileListLongText : public testing::TestWithParam<LongText> {};

TEST_P(ParseFileListLongText, WarnsAndCutsAtTheCapacity) {
  const LongText& t = GetParam();
  std::string value;
  // A line break counts as one byte of the value: 4,094 is built as 2,000 + 1 + 2,000 + 1 + 92.
  // With lines this short only the path can reach the capacity, so a warning cannot come from a
  // line.
  while (value.size() < t.pathBytes) {
    if (!value.empty()) value += '\n';
    value += std::string(std::min<size_t>(2000, t.pathBytes - value.size()), 'p');
  }
  std::string comment;
  // The comment itself takes 8 bytes and the spaces bring the line to lineBytes, not counting its
  // line end. A lineBytes from 1 to 7 would wrap around in the subtraction. A cut takes off
  // nothing but spaces, so the XML stays well-formed.
  if (t.lineBytes > 0) comment = "<!--x-->" + std::string(t.lineBytes - 8, ' ') + "\n";
  const Parsed p =
      parse(list(comment + "<normal path=\"" + value + "\" hash=\"" + H + "\" size=\"1\"/>\n"));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.set.size(), 1u);
  EXPECT_EQ(p.set.begin()->path.size(), t.keptBytes);
  EXPECT_EQ(p.set.begin()->path.find('\n'), std::string::npos);
  EXPECT_EQ(p.boxes.size(), t.boxes);
  for (const MessageRecord& b : p.boxes) EXPECT_EQ(b.caption, "Warning");
}

// The edge is 4,095: that length is kept whole yet already warns, 4,094 passes silently, and 5,000
// keeps its first 4,095. An overlong comment line costs one warning and leaves the 10-byte path
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseFileListLongText,
    testing::Values(LongText{"Path4094", 4094, 0, 4094, 0}, LongText{"Path4095", 4095, 0, 4095, 1},
                    LongText{"Path5000", 5000, 0, 4095, 1}, LongText{"Line4094", 10, 4094, 10, 0},
                    LongText{"Line4095", 10, 4095, 10, 1}, LongText{"Line6000", 10, 6000, 10, 1}),
    [](const testing::TestParamInfo<LongText>& i) { return std::string(i.param.name); });

// A path that is not UTF-8 keeps its bytes, whether the list holds them or a character reference
// names what UTF-8 cannot hold (a surrogate): the path check refuses it, where replacement
// characters would have passed as a garbled name.
TEST(ParseFileList, APathThatIsNotUtf8KeepsItsBytes) {
  // The expected bytes of the first case are split into two literals because b is a hex digit and
  // would be read as part of the escape before it. In the last case the entry comes first on its
  // line, the cut falls among the comment's spaces and the closing --> stands on the next line, so
  // the XML still parses.
  const struct {
    const char* what;
    std::string attribute, path;
    std::string rest;  // after the entry, on its line
  } cases[] = {
      {"surrogate reference", "a&#xD800;b",
       "a\xED\xA0\x80"
       "b"},
      {"lone continuation byte", "a\x80", "a\x80"},
      {"overlong", "\xC0\xAF", "\xC0\xAF"},
      {"truncated", "caf\xC3", "caf\xC3"},
      {"in a line cut at the capacity", "\xFF", "\xFF", "<!--" + std::string(5000, ' ') + "\n-->"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mark makes the reader take the bytes as UTF-8. Without it they would be read in the
    // 8-bit code page, where each would turn into some character and no invalid sequence could
    // arise.
    const Parsed p = parse("\xEF\xBB\xBF" + list("<normal path=\"" + c.attribute + "\" hash=\"" +
                                                 H + "\"/>" + c.rest + "\n"));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.set.size(), 1u);
    EXPECT_EQ(p.set.begin()->path, c.path);
  }
}

// Entries go into the set as they are read, so an Exception leaves the earlier ones behind. A
// caller that catches it must not take a filled set for a complete list.
TEST(ParseFileList, EntriesBeforeABadHashStayInTheSet) {
  const Parsed p = parse(list("<normal path=\"a\" hash=\"" + H + "\"/>\n<normal path=\"b\"/>\n"));
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.set.size(), 1u);
}

// Whatever arrives instead of a list must end in true, false or Exception, never worse.
TEST(ParseFileList, GarbageNeverCrashes) {
  // The fixed seed makes all 400 rounds the same in every run, so a round number is enough to find
  // a failing input again.
  std::mt19937 rng(20240611);
  const std::string valid =
      "\xEF\xBB\xBF" +
      list("<self path=\"l.exe\" hash=\"" + H + "\" size=\"1\"/>\n" +
           "<critical path=\"a\\b\" hash=\"" + H + "\" size=\"2\" once=\"\" timestamp=\"3FF\"/>\n");
  using namespace std::string_literals;
  // The s suffix keeps the null character and what follows it; converted from a plain literal, the
  // string would end there.
  const std::string alphabet = "<>/=\"' &;#x![]-?\r\n\t\0abcdefself\xEF\xBB\xBF\xFF\xFE\xC3\xA9"s;
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    // Even rounds send up to 299 random bytes. Odd rounds make 1 to 6 small edits to a valid list,
    // so the input stays close enough to one to get past the first syntax checks.
    if (round % 2 == 0) {
      const size_t n = rng() % 300;
      for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(rng() & 0xFF));
    } else {
      bytes = valid;
      const int edits = 1 + static_cast<int>(rng() % 6);
      // An erase can leave the string empty, and the check for that keeps the modulo in the loop
      // from dividing by zero.
      for (int k = 0; k < edits && !bytes.empty(); ++k) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 3) {
          case 0:
            bytes[at] = alphabet[rng() % alphabet.size()];
            break;
          case 1:
            // erase stops at the end of the string, so a count reaching past it is allowed.
            bytes.erase(at, 1 + rng() % 8);
            break;
          default:
            bytes.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
        }
      }
    }
    const Parsed p = parse(bytes);
    // An accepted list may still have warned about a length, and a refused one must show exactly
    // one error box. A round that raised an Exception passes without a look at its boxes.
    if (p.ok) {
      EXPECT_TRUE(p.boxes.empty() || p.boxes[0].caption == "Warning");
    } else if (!p.error) {
      ASSERT_EQ(p.boxes.size(), 1u) << "round " << round;
      EXPECT_EQ(p.boxes[0].caption, "Error in XML file!");
    }
  }
}

// The rejected lengths 31 and 33 lie on either side of the limit; the last case has 32 characters,
// but z is no hex digit. The message repeats the rejected text unchanged, so for an empty one it
// ends after the colon.
TEST(ParseHash, NeedsExactlyThirtyTwoDigits) {
  File self;
  parseHash(self, "0123456789ABCDEF0123456789abcdef");
  EXPECT_EQ(self.hash, HB);
  for (const std::string& bad : {std::string(), H.substr(0, 31), H + "0", H.substr(0, 31) + "z"}) {
    try {
      parseHash(self, bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid hash: " + bad);
    }
  }
}

// The constructor decodes the hash text into bytes and takes the stamp as raw bits, where
// 0x4000000000000000 is 2.0. It throws on a bad hash text, so code that builds entries by hand
// needs 32 hex digits as well.
TEST(FileRecord, BuiltFromTextAndBits) {
  const File f(true, false, "p", H, 42, 0x4000000000000000ull);
  EXPECT_TRUE(f.critical);
  EXPECT_EQ(f.hash, HB);
  EXPECT_EQ(f.timestamp, 2.0);
  EXPECT_THROW(File(false, false, "p", "xyz", 1, 0), Exception);
  const File d;
  EXPECT_EQ(d.size, 0);
  EXPECT_EQ(d.hash, (std::array<uint8_t, 16>{}));
}

// Both flags false means that neither path goes first, which makes them the same key to a set
// ordered by pathLess.
struct Order {
  std::string a, b;
  bool aLess, bLess;
};

// Each pair is asked both ways, because a single false could mean equal or greater.
void expectOrders(const std::vector<Order>& cases) {
  for (const Order& c : cases) {
    File a, b;
    a.path = c.a;
    b.path = c.b;
    EXPECT_EQ(pathLess(a, b), c.aLess) << c.a << " < " << c.b;
    EXPECT_EQ(pathLess(b, a), c.bLess) << c.b << " < " << c.a;
  }
}

// The folder separator sorts before digits, so data\x.pak comes before data1\x.pak and a folder's
// files are not mixed with those of a longer folder name.
TEST(PathLess, CaseInsensitiveOrder) {
  const std::vector<Order> cases = {
      {"", "", false, false},
      {"", "a", true, false},
      {"a", "B", true, false},
      {"Data\\A.txt", "data\\a.TXT", false, false},
      {"abc", "abd", true, false},
      {"ab", "abc", true, false},
      {"a1", "ab", true, false},     // digits before letters
      {"a.txt", "a0", true, false},  // symbols before digits
      {"a\\z", "a0", true, false},   // the folder separator before digits
      {"a\\z", "ab", true, false},   // ... and before letters
      {"a_b", "a0", true, false},
      {"data\\x.pak", "data1\\x.pak", true, false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", false, false},  // "Été" / "éTÉ"
  };
  expectOrders(cases);
}

#ifndef _WIN32
// The portable order's own rules (Windows asks the system): the apostrophe and the hyphen only
// break ties, and letters outside ASCII sort after the ASCII ones, behind a shared folder too.
TEST(PathLess, TieBreakersAndLettersOutsideAscii) {
  // Without its hyphen Data\x-2 compares as x2 and so follows x1. a-b and ab tie once the hyphen
  // is left out, and then the path that has it goes first.
  const std::vector<Order> cases = {
      {"a-b", "ab", true, false},
      {"ab", "a-b-", false, true},
      {"Data\\x-1", "data\\X1", true, false},
      {"Data\\it's", "data\\its", true, false},
      {"Data\\x-2", "data\\x1", false, true},
      {"Data\\\xC3\xA9", "Data\\z", false, true},
      {"Data\\z\xC3\xA9", "Data\\z\xC3\x89", false, false},
  };
  expectOrders(cases);
}
#endif

// Every ordered comparison with NaN is false, so a NaN stamp counts as neither older nor newer
// than another.
TEST(TimestampLess, FloatingPointOrderFalseForNaN) {
  File a, b;
  a.timestamp = 1.0;
  b.timestamp = 2.0;
  EXPECT_TRUE(timestampLess(a, b));
  EXPECT_FALSE(timestampLess(b, a));
  b.timestamp = std::nan("");
  EXPECT_FALSE(timestampLess(a, b));
  EXPECT_FALSE(timestampLess(b, a));
}

// The capacity of 4,095 counts units of the result: bytes for toUtf8, UTF-16 units for fromUtf8.
TEST(Conversions, CapacityWarningAndCut) {
  msgbox::clearRecorded();
  EXPECT_EQ(toUtf8(std::u16string(4094, u'a')).size(), 4094u);
  EXPECT_EQ(fromUtf8(std::string(4094, 'a')).size(), 4094u);
  EXPECT_TRUE(msgbox::recorded().empty());

  // Exactly 4,095 fits whole but warns.
  EXPECT_EQ(toUtf8(std::u16string(4095, u'a')).size(), 4095u);
  auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Too long: \"" + std::string(4095, 'a') + "\"");
  EXPECT_EQ(boxes[0].caption, "Warning");
  EXPECT_EQ(boxes[0].icon, MbIcon::Warning);

  // Cleared again so that the next count covers this one call. The result is cut to 4,095 units,
  // but the warning quotes all 5,000 input bytes.
  msgbox::clearRecorded();
  EXPECT_EQ(fromUtf8(std::string(5000, 'b')), std::u16string(4095, u'b'));
  boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Too long: \"" + std::string(5000, 'b') + "\"");

  // A character is never split: "é" takes two bytes, a supplementary character two units.
  EXPECT_EQ(toUtf8(std::u16string(4094, u'a') + u"\u00e9"), std::string(4094, 'a'));
  // 4,094 + 2 units would make 4,096, one too many, so the whole character is dropped.
  EXPECT_EQ(fromUtf8(std::string(4094, 'a') + "\xF0\x9F\x98\x80"), std::u16string(4094, u'a'));
  // 4,093 + 2 units is exactly 4,095, so the surrogate pair fits.
  EXPECT_EQ(fromUtf8(std::string(4093, 'a') + "\xF0\x9F\x98\x80"),
            std::u16string(4093, u'a') + u"\U0001F600");
}

// The text has a two-byte and a four-byte sequence, the latter passing through a surrogate pair.
// The round trip is exact only for text short enough not to be cut.
TEST(Conversions, RoundTrip) {
  const std::string s = "Data\\Caf\xC3\xA9 \xF0\x9F\x98\x80.txt";
  EXPECT_EQ(toUtf8(fromUtf8(s)), s);
}

// Names compare as Windows compares them: letter case aside, nothing else is the same.
TEST(SameFileName, IgnoresLetterCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The near misses add a suffix, drop the last letter or change one symbol, so a prefix match or
  // a comparison that skips symbols would fail here.
  const Case cases[] = {
      {"Orvandel.exe", "orvandel.EXE", true},         {"launcher.exe", "Launcher.exe", true},
      {"\xC3\x84rger.exe", "\xC3\xA4rger.exe", true},  // A and a with diaeresis
      {"launcher.exe", "launcher.exe.new", false},    {"launcher.exe", "launcher.ex", false},
      {"launcher.exe", "launcher_exe", false},        {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sameFileName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
