// Option values: taken from the next argument, and refused at the end of the line.
#include "tools/common/ToolArgs.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolArgs, OptionValueIsTheNextArgument) {
  const std::vector<std::string> args{"--out", "a.pack", "--font"};
  std::string value, error;
  size_t i = 0;
  ASSERT_TRUE(optionValue(args, i, value, error));
  EXPECT_EQ(value, "a.pack");
  EXPECT_EQ(i, 1u);  // the caller's loop steps past the value

  i = 2;
  EXPECT_FALSE(optionValue(args, i, value, error));
  EXPECT_EQ(error, "--font needs a value");
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(value, "a.pack");  // left alone
}

}  // namespace
