/*
 * Runs the option reader on argument lists held in memory, with no executable involved. One test
 * walks a mixed list and compares the fields afterwards; the other expects an exception for each
 * bad list.
 */
#include "tools/quillory/VersionOptions.h"

#include <gtest/gtest.h>

#include "framework/errors.h"

namespace {

TEST(VersionOptions, OperatorFieldsChangeAndTheFileVersionStays) {
  VersionInfo v;
  v.fileVersion = {1, 0, 0, 0};
  v.strings = {{"CompanyName", "Orvandel"},
               {"ProductName", "Orvandel"},
               {"FileVersion", "1.0.0"},
               {"ProductVersion", "1.0.0"}};
  // Index 0 is skipped like a program name; three pairs fill 1 to 6, so the walk ends at 7, on
  // --base-url.
  const std::vector<std::string> args{"",          "--product-name", "Realm Online",
                                      "--company", "Realm Games",    "--product-version",
                                      "2.1.0",     "--base-url"};
  size_t i = 1;
  while (i < args.size() && applyVersionOption(args, i, v)) {
  }
  EXPECT_EQ(i, 7u) << "stops at the first option that is not its own";
  EXPECT_EQ(v.text("ProductName"), "Realm Online");
  EXPECT_EQ(v.text("CompanyName"), "Realm Games");
  EXPECT_EQ(v.text("ProductVersion"), "2.1.0");
  // The fourth part, not given in 2.1.0, becomes 0 in the number, while the text stays as typed.
  EXPECT_EQ(v.productVersion, (std::array<uint16_t, 4>{2, 1, 0, 0}));
  EXPECT_EQ(v.text("FileVersion"), "1.0.0");
  EXPECT_EQ(v.fileVersion, (std::array<uint16_t, 4>{1, 0, 0, 0}));
  EXPECT_TRUE(hasVersionOption(args));
  EXPECT_FALSE(hasVersionOption({"", "--base-url", "x"}));
}

TEST(VersionOptions, MissingOrWrongValuesAreRefused) {
  VersionInfo v;
  // No value at all, two parts instead of three, and a part above 65535.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"", "--company"},
        std::vector<std::string>{"", "--product-version", "2.1"},
        std::vector<std::string>{"", "--product-version", "2.1.70000"}}) {
    size_t i = 1;
    EXPECT_THROW(applyVersionOption(args, i, v), Exception) << args[1];
  }
}

}  // namespace
