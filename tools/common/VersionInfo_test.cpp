/*
 * Checks the version resource by encoding one sample and decoding it again, then by looking at the
 * raw bytes, so an error made alike in writer and reader still shows. Damaged copies of those
 * bytes must be refused. The rest covers editing strings and converting version numbers to and
 * from text.
 */
#include "tools/common/VersionInfo.h"

#include <gtest/gtest.h>

namespace {

VersionInfo sample() {
  VersionInfo v;
  v.fileVersion = {1, 2, 3, 0};
  // Differs from the file version in all four parts, so mixing up the two would fail the round
  // trip.
  v.productVersion = {2026, 12, 1, 7};
  // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so lengths counted in bytes
  // would come out wrong. The empty value must survive as a present key.
  v.strings = {{"CompanyName", "Orvandel"},
               {"FileDescription", "Orvandel launcher"},
               {"ProductName", "Orv\xC3\xA9ndel Online"},  // not ASCII
               {"Comments", ""}};
  return v;
}

TEST(VersionInfo, WhatIsWrittenReadsBackTheSame) {
  const std::string bytes = encodeVersionInfo(sample());
  EXPECT_EQ(bytes.size() % 2, 0u);
  VersionInfo read;
  ASSERT_TRUE(decodeVersionInfo(bytes, read));
  EXPECT_EQ(read.fileVersion, sample().fileVersion);
  EXPECT_EQ(read.productVersion, sample().productVersion);
  EXPECT_EQ(read.language, "040904B0");
  EXPECT_EQ(read.strings, sample().strings);
}

TEST(VersionInfo, LayoutHasTheSystemsHeaderFixedPartAndLengths) {
  const std::string bytes = encodeVersionInfo(sample());
  // Reads a little-endian word. Without the unsigned casts, a byte such as 0xBD could sign-extend
  // and spoil the high bits.
  auto word = [&bytes](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  EXPECT_EQ(word(0), bytes.size());  // the root's length is the whole resource
  EXPECT_EQ(word(2), 52u);           // VS_FIXEDFILEINFO
  EXPECT_EQ(word(4), 0u);            // binary
  // "VS_VERSION_INFO" in UTF-16 with its terminator ends at 6 + 32 = 38; the value starts at 40.
  EXPECT_EQ(word(40), 0x04BDu);
  EXPECT_EQ(word(42), 0xFEEFu);
  // The high word holds 1.2 as 0x00010002; little-endian storage puts the 2 before the 1.
  EXPECT_EQ(word(48), 2u);  // file version, high word first: 1.2 -> 0x00010002
  EXPECT_EQ(word(50), 1u);
}

TEST(VersionInfo, DamagedBytesAreRefused) {
  const std::string bytes = encodeVersionInfo(sample());
  VersionInfo read;
  EXPECT_FALSE(decodeVersionInfo("", read));
  // Thirty bytes end inside the root's key, which runs from 6 to 38.
  EXPECT_FALSE(decodeVersionInfo(bytes.substr(0, 30), read));
  std::string wrongSignature = bytes;
  wrongSignature[40] = 0;
  EXPECT_FALSE(decodeVersionInfo(wrongSignature, read));
  std::string tooLong = bytes;
  // A root length of 65535, far more than the bytes present.
  tooLong[0] = static_cast<char>(0xFF);
  tooLong[1] = static_cast<char>(0xFF);
  EXPECT_FALSE(decodeVersionInfo(tooLong, read));
}

TEST(VersionInfo, StringsAreReplacedInPlaceOrAdded) {
  VersionInfo v = sample();
  v.setText("ProductName", "Other");
  v.setText("LegalCopyright", "(c) 2026");
  // ProductName keeps index 2, since replacing a value doesn't move its entry.
  EXPECT_EQ(v.strings[2].second, "Other");
  EXPECT_EQ(v.strings.back().first, "LegalCopyright");
  EXPECT_EQ(v.text("CompanyName"), "Orvandel");
  EXPECT_FALSE(v.text("Missing"));
}

TEST(VersionInfo, VersionNumbers) {
  using V = std::array<uint16_t, 4>;
  // A missing fourth part becomes 0.
  EXPECT_EQ(versionNumber("1.2.3"), (V{1, 2, 3, 0}));
  EXPECT_EQ(versionNumber("65535.0.0.65535"), (V{65535, 0, 0, 65535}));
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4.5", "1.2.65536", "1..2", "1.2.3.", "a.b.c", "1.2.-3", " 1.2.3"})
    EXPECT_FALSE(versionNumber(bad)) << bad;
  EXPECT_EQ(versionText({1, 2, 3, 0}), "1.2.3.0");
}

}  // namespace
