/*
 * Tests the settings blob from two sides: fields composed by composeSettingsBlob must read back,
 * and blobs built by hand must parse, be refused or lose just their optional tail. The hand-built
 * ones come from plainField and sixFields, which spell out the byte layout without the composer,
 * so a mistake made alike in writer and reader still shows; stored then scrambles them. The last
 * tests hand readStoredTimestamp real files in a temporary folder.
 */
#include "window/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "framework/osfile.h"

namespace {
// Low byte first for the count and for each unit: u"ab" becomes 02 00 61 00 62 00, six bytes. The
// count has two bytes, so a text must stay within 65,535 units.
std::string plainField(const std::u16string& t) {
  std::string b;
  b.push_back(static_cast<char>(t.size() & 0xFF));
  b.push_back(static_cast<char>(t.size() >> 8));
  for (char16_t c : t) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}
// Takes its argument by value because scrambleSettings works in place. XOR undoes itself, so the
// parser gets exactly these plain bytes back.
std::string stored(std::string plain) {
  scrambleSettings(plain);
  return plain;
}
// 52 bytes in all. The game executable is last (2 + 5 * 2 = 12 bytes), and the tests that cut
// bytes off the end rely on that order.
std::string sixFields() {
  std::string b;
  for (const char16_t* t : {u"", u"http://h/", u"Game", u"0", u"0", u"g.exe"}) b += plainField(t);
  return b;
}

TEST(SettingsBlob, ComposedFieldsReadBackExactly) {
  SettingsFields in;
  in.spare = "spare text";
  in.baseUrl = "https://example.test/updates/";
  in.shortcutName = "Orvandel – Spiel";  // non-ASCII survives the UTF-16 round trip
  // Neither flag text is the default "0", so a reader that trimmed texts or kept the defaults
  // would fail here.
  in.noShortcut = " 0";
  in.spareFlag = "";
  in.gameExe = "bin\\game.exe";
  in.publicKey = std::string(64, 'a');
  SettingsFields out;
  ASSERT_TRUE(parseSettingsBlob(composeSettingsBlob(in), out));
  EXPECT_EQ(out.spare, in.spare);
  EXPECT_EQ(out.baseUrl, in.baseUrl);
  EXPECT_EQ(out.shortcutName, in.shortcutName);
  EXPECT_EQ(out.noShortcut, in.noShortcut);
  EXPECT_EQ(out.spareFlag, in.spareFlag);
  EXPECT_EQ(out.gameExe, in.gameExe);
  EXPECT_EQ(out.publicKey, in.publicKey);

  // out still holds the key from the first round, so the parse has to clear it rather than leave
  // it alone.
  in.publicKey.reset();
  ASSERT_TRUE(parseSettingsBlob(composeSettingsBlob(in), out));
  EXPECT_FALSE(out.publicKey.has_value());
}

// The whole text is compared, with no trimming and no number parsing: "00" and the empty text both
// count as true.
TEST(SettingsBlob, OnlyTheExactText0IsFalse) {
  const struct {
    const char* text;
    bool flag;
  } cases[] = {{"0", false}, {"1", true}, {"00", true}, {" 0", true},
               {"0 ", true}, {"", true},  {"O", true},  {"false", true}};
  for (const auto& c : cases) {
    SettingsFields f;
    f.baseUrl = "http://h/";
    f.noShortcut = c.text;
    f.spareFlag = c.text;
    const Settings s = Settings::fromFields(f, 0.0);
    EXPECT_EQ(s.noShortcut, c.flag) << '"' << c.text << '"';
    EXPECT_EQ(s.spareFlag, c.flag) << '"' << c.text << '"';
  }
}

TEST(SettingsBlob, LongBlobsWrapAroundTheTable) {
  // XOR with zero yields the table byte itself, so the result spells out the table. 1100 bytes run
  // through it twice and 76 bytes into a third pass.
  std::string zeros(1100, '\0');
  scrambleSettings(zeros);
  for (size_t i = 0; i < zeros.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(zeros[i]), settingsScrambleTable[i % 512]) << i;
  }
  // And a real blob of more than 512 bytes reads back.
  SettingsFields in;
  // The spare field alone takes 2 + 400 * 2 = 802 bytes, so the fields after it start beyond the
  // first wrap at 512, and the executable's name runs across the second at 1024.
  in.spare = std::string(400, 'x');
  in.baseUrl = "http://h/";
  in.gameExe = std::string(300, 'g');
  SettingsFields out;
  ASSERT_TRUE(parseSettingsBlob(composeSettingsBlob(in), out));
  EXPECT_EQ(out.spare, in.spare);
  EXPECT_EQ(out.gameExe, in.gameExe);
}

TEST(SettingsBlob, FieldReaderStopsAtTheEnd) {
  // The explicit length 4 keeps the zero bytes, at which a plain C string would end.
  const std::string plain = plainField(u"ab") + std::string("\x05\x00z\x00", 4);
  size_t pos = 0;
  std::u16string t;
  ASSERT_TRUE(readSettingsField(plain, pos, t));
  EXPECT_EQ(t, u"ab");
  EXPECT_EQ(pos, 6u);
  EXPECT_FALSE(readSettingsField(plain, pos, t));  // count 5, one unit present
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(t, u"ab");
  // One byte is left, too little for the 16-bit count, so the reader has to check the room before
  // it reads the count as well as before the units.
  pos = plain.size() - 1;
  EXPECT_FALSE(readSettingsField(plain, pos, t));  // half a count
}

TEST(SettingsBlob, MalformedBlobsAreRefused) {
  // Each blob breaks within the six fields. Without its last byte, "g.exe" still has a count of 5
  // and needs ten bytes where nine remain; the count FF FF asks for 131,070 bytes where none
  // follow.
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"five fields",
       stored(sixFields().substr(0, sixFields().size() - plainField(u"g.exe").size()))},
      {"count past the end", stored(sixFields().substr(0, sixFields().size() - 1))},
      {"huge count", stored(plainField(u"") + std::string("\xFF\xFF", 2))},
  };
  for (const auto& c : cases) {
    SettingsFields f;
    EXPECT_FALSE(parseSettingsBlob(c.stored, f)) << c.what;
  }
  // The counter-check: the same helpers with nothing cut off give a blob that parses, so the
  // refusals above come from the damage.
  SettingsFields f;
  EXPECT_TRUE(parseSettingsBlob(stored(sixFields() + plainField(std::u16string(64, u'a'))), f));
  EXPECT_EQ(f.publicKey, std::string(64, 'a'));
}

// Whatever follows the six fields that is not one key field is no key: the launcher still runs.
TEST(SettingsBlob, TrailingBytesThatAreNoKeyFieldAreIgnored) {
  // The tail is taken whole or not at all: a good key followed by one stray byte is dropped, and
  // so is a good "1M" limit. The count 40 00 asks for 64 units where one follows. Its literal is
  // split because "a" and "b" are hex digits and would otherwise join the escape before them.
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"stray byte", "x"},
      {"half a count", std::string(1, '\x40')},
      {"count past the end", std::string("\x40\x00"
                                         "ab",
                                         4)},
      {"key not hex", plainField(std::u16string(64, u'g'))},
      {"key too short", plainField(std::u16string(63, u'a'))},
      {"key field then bytes", plainField(std::u16string(64, u'a')) + "z"},
      {"three extra fields", plainField(u"") + plainField(u"") + plainField(u"")},
      {"two extra fields then bytes", plainField(u"") + plainField(u"1M") + "z"},
  };
  for (const auto& c : cases) {
    SettingsFields f;
    ASSERT_TRUE(parseSettingsBlob(stored(sixFields() + c.tail), f)) << c.what;
    EXPECT_FALSE(f.publicKey.has_value()) << c.what;
    EXPECT_FALSE(f.speedLimit.has_value()) << c.what;
    EXPECT_EQ(f.gameExe, "g.exe") << c.what;
  }
  SettingsFields f;
  EXPECT_TRUE(parseSettingsBlob(stored(sixFields()), f));
  EXPECT_TRUE(parseSettingsBlob(stored(sixFields() + plainField(u"")), f));  // empty key: none
  // value_or accepts both an absent key and an empty one, so callers must treat the two alike.
  EXPECT_EQ(f.publicKey.value_or(""), std::string());
}

// The eighth field follows the seventh, which is written empty when there is no key.
TEST(SettingsBlob, SpeedLimitReadsBackAfterAKeyFieldEvenAnEmptyOne) {
  const std::string key(64, 'c');
  const struct {
    std::optional<std::string> key;
    std::string plainTail;
  } cases[] = {
      {std::nullopt, plainField(u"") + plainField(u"512K")},
      {key, plainField(std::u16string(64, u'c')) + plainField(u"512K")},
  };
  for (const auto& c : cases) {
    SettingsFields in;
    in.baseUrl = "http://h/";
    in.shortcutName = "Game";
    in.gameExe = "g.exe";
    in.publicKey = c.key;
    in.speedLimit = "512K";
    const std::string blob = composeSettingsBlob(in);
    // Compares the bytes, not just the values read back: without a key the composer still has to
    // write the empty seventh field, or the limit would stand in the key's place.
    EXPECT_EQ(blob, stored(sixFields() + c.plainTail)) << c.key.value_or("no key");
    SettingsFields out;
    ASSERT_TRUE(parseSettingsBlob(blob, out));
    EXPECT_EQ(out.speedLimit, std::optional<std::string>("512K"));
    EXPECT_EQ(out.publicKey.value_or(""), c.key.value_or(""));
    // "512K" counts in units of 1024, which makes 524,288 bytes per second.
    EXPECT_EQ(Settings::fromFields(out, 0.0).speedLimit, 512 * 1024);
  }
}

// Records written before the field existed, and records without a limit, limit nothing.
TEST(SettingsBlob, RecordsWithoutASpeedLimitReadAsNoLimit) {
  // Covers the ways to say "no limit": the field missing, with or without a key before it, the
  // field empty, and the text "0". Each must end as 0 in Settings.
  const struct {
    const char* what;
    std::string plainTail;
  } cases[] = {
      {"six fields", ""},
      {"seven fields", plainField(std::u16string(64, u'a'))},
      {"empty eighth field", plainField(u"") + plainField(u"")},
      {"eighth field 0", plainField(u"") + plainField(u"0")},
  };
  for (const auto& c : cases) {
    SettingsFields f;
    ASSERT_TRUE(parseSettingsBlob(stored(sixFields() + c.plainTail), f)) << c.what;
    EXPECT_EQ(Settings::fromFields(f, 0.0).speedLimit, 0) << c.what;
    EXPECT_EQ(f.gameExe, "g.exe") << c.what;
  }
}

// A limit the launcher cannot read limits nothing, and never costs the key beside it.
TEST(SettingsBlob, UnreadableSpeedLimitIsNoneAndTheKeyStays) {
  // A word, a sign, a fraction and a number too large: the last comes to about 10^20 bytes, while
  // int64_t ends near 9.2 * 10^18.
  for (const char16_t* bad : {u"fast", u"-1", u"1.5M", u"99999999999G"}) {
    SettingsFields f;
    ASSERT_TRUE(parseSettingsBlob(
        stored(sixFields() + plainField(std::u16string(64, u'a')) + plainField(bad)), f));
    EXPECT_EQ(f.publicKey, std::string(64, 'a'));
    EXPECT_FALSE(f.speedLimit.has_value());
    EXPECT_EQ(Settings::fromFields(f, 0.0).speedLimit, 0);
  }
}

TEST(SettingsBlob, ToolsRefuseAnAddressWithoutTrailingSlashAndBadKeys) {
  SettingsFields f;
  f.baseUrl = "http://h/";
  EXPECT_EQ(settingsFieldsProblem(f), "");
  f.baseUrl = "http://h/updates";
  EXPECT_NE(settingsFieldsProblem(f).find("must end with \"/\""), std::string::npos);
  // The address is made good again so that the key is the only thing left to complain about.
  f.baseUrl = "http://h/";
  f.publicKey = "12";
  EXPECT_NE(settingsFieldsProblem(f).find("64 hex digits"), std::string::npos);
}

TEST(SettingsBlob, ToolsRefuseASpeedLimitNamingIt) {
  SettingsFields f;
  f.baseUrl = "http://h/";
  for (const char* fine : {"", "0", "2M", "1500"}) {
    f.speedLimit = fine;
    EXPECT_EQ(settingsFieldsProblem(f), "") << fine;
  }
  // The value has to appear in quotes in the message, so that whoever runs the tool sees which
  // text was refused.
  f.speedLimit = "2 MB";
  const std::string problem = settingsFieldsProblem(f);
  EXPECT_NE(problem.find("speed limit"), std::string::npos) << problem;
  EXPECT_NE(problem.find("\"2 MB\""), std::string::npos) << problem;
}

// Gives each test a folder of its own. The clock value separates runs and the counter separates
// fixtures within one run; TearDown removes the folder with everything in it.
class StoredTimestampFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("orv-stamp-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(n++));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes to the same data.dat on each call, so a later call replaces the earlier content. It
  // uses EXPECT because gtest's ASSERT macros need a function that returns void.
  std::string file(const std::string& bytes) {
    const std::string p = (dir_ / "data.dat").string();
    EXPECT_TRUE(fsx::writeWholeFile(p, bytes));
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(StoredTimestampFile, ReadsUpToEightBytesZeroPadded) {
  const std::string bytes = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC";
  // Five bytes must read as 11 22 33 44 55 00 00 00, twelve as the first eight, and an empty file
  // as 0.0 in place of the 1234.5 set beforehand.
  for (size_t len : {0u, 5u, 8u, 12u}) {
    double stamp = 1234.5;
    ASSERT_TRUE(readStoredTimestamp(file(bytes.substr(0, len)), stamp)) << len;
    unsigned char expect[8] = {};
    std::memcpy(expect, bytes.data(), std::min<size_t>(len, 8));
    double want;
    std::memcpy(&want, expect, 8);
    // Compares the bits, because == on doubles takes 0.0 and -0.0 as equal and a NaN as unequal to
    // itself.
    EXPECT_EQ(std::memcmp(&stamp, &want, 8), 0) << len;
  }
  double stamp = 0;
  ASSERT_TRUE(readStoredTimestamp(file(std::string(8, '\0')), stamp));
  EXPECT_EQ(stamp, 0.0);
}

// No file to read is no stamp: absent, a folder of that name, or a link to nothing.
TEST_F(StoredTimestampFile, NoFileLeavesTheStamp) {
  // The result is true although nothing was read: a missing stamp is no failure, and the caller's
  // 7.0 has to survive it.
  double stamp = 7.0;
  EXPECT_TRUE(readStoredTimestamp((dir_ / "none.dat").string(), stamp));
  EXPECT_EQ(stamp, 7.0);
  std::filesystem::create_directories(dir_ / "data.dat");
  EXPECT_TRUE(readStoredTimestamp((dir_ / "data.dat").string(), stamp));
  EXPECT_EQ(stamp, 7.0);
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, so a system that refuses symbolic
  // links skips the rest of the test.
  std::filesystem::create_symlink(dir_ / "gone.dat", dir_ / "link.dat", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_TRUE(readStoredTimestamp((dir_ / "link.dat").string(), stamp));
  EXPECT_EQ(stamp, 7.0);
}
}  // namespace
