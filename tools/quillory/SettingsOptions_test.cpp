/*
 * Checks the settings options from argument list to stored fields: which options count as given,
 * how a speed limit passes through the blob, and when the plain-HTTP warning appears. The argument
 * lists begin with an empty string in the program name's slot, since options are read from index
 * 1.
 */
#include "tools/quillory/SettingsOptions.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(SettingsOptions, DamagedSettingsAreRewrittenOnlyFromEveryField) {
  const Args all = {"",     "--base-url",   "https://h/", "--game-exe",    "g.exe", "--shortcut",
                    "Game", "--spare",      "",           "--no-shortcut", "0",     "--spare-flag",
                    "0",    "--public-key", "",           "--speed-limit", "0"};
  EXPECT_TRUE(missingSettingsOptions(all).empty());
  EXPECT_EQ(missingSettingsOptions({"", "--base-url", "https://h/", "--game-exe", "g.exe"}),
            (Args{"--shortcut", "--no-shortcut", "--spare", "--spare-flag", "--public-key",
                  "--speed-limit"}));
  // A value is not an option: "--spare" given as the value of --shortcut does not count.
  EXPECT_EQ(missingSettingsOptions({"", "--shortcut", "--spare"}).size(), 7u);
  Args noLimit = all;
  // Drops the last option together with its value, so the pairs before it stay aligned.
  noLimit.resize(noLimit.size() - 2);
  EXPECT_EQ(missingSettingsOptions(noLimit), (Args{"--speed-limit"}));
}

// The option's value goes through the blob and back; "" and "0" leave no field at all.
TEST(SettingsOptions, SpeedLimitSurvivesTheBlobAndNoLimitRemovesTheField) {
  // stored is the text expected back from the blob and bytesPerSecond what Settings makes of it:
  // "2M" stays "2M" and becomes 2 * 1048576 = 2097152.
  const struct {
    const char* value;
    std::optional<std::string> stored;
    int64_t bytesPerSecond;
  } cases[] = {
      {"2M", "2M", 2 << 20},
      {"1500", "1500", 1500},
      {"0", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SettingsFields f;
    // Starting from a set limit shows that "0" and "" really clear the field, not merely leave it
    // unset.
    f.speedLimit = "4M";  // what the launcher had before
    const Args args = {"", "--base-url", "http://h/", "--speed-limit", c.value};
    // The loop has no step of its own: each call moves i past an option and its value, from 1 to 3
    // to 5, where it ends.
    for (size_t i = 1; i < args.size();) ASSERT_TRUE(applySettingsOption(args, i, f));
    ASSERT_EQ(settingsFieldsProblem(f), "") << c.value;
    SettingsFields back;
    ASSERT_TRUE(parseSettingsBlob(composeSettingsBlob(f), back)) << c.value;
    EXPECT_EQ(back.speedLimit, c.stored) << c.value;
    EXPECT_EQ(Settings::fromFields(back, 0.0).speedLimit, c.bytesPerSecond) << c.value;
    const bool described = describeSettings(back).find("speedLimit=") != std::string::npos;
    EXPECT_EQ(described, c.stored.has_value()) << c.value;
  }
}

TEST(SettingsOptions, SpeedLimitThatIsNoSpeedIsRefusedByName) {
  SettingsFields f;
  f.baseUrl = "http://h/";
  const Args args = {"", "--speed-limit", "fast"};
  size_t i = 1;
  // Applying the option succeeds even for "fast"; the value is refused only by
  // settingsFieldsProblem, which must quote it.
  ASSERT_TRUE(applySettingsOption(args, i, f));
  EXPECT_NE(settingsFieldsProblem(f).find("\"fast\""), std::string::npos);
  // The call above left i at 3, so it goes back to the option.
  i = 1;
  EXPECT_ANY_THROW(applySettingsOption({"", "--speed-limit"}, i, f));  // a value is needed
}

TEST(SettingsOptions, PlainHttpWithoutAKeyIsWarnedOf) {
  const struct {
    const char* baseUrl;
    std::optional<std::string> key;
    bool warned;
  } cases[] = {
      {"http://h/", std::nullopt, true},
      {"HTTP://h/", std::string(), true},  // an empty key is none
      {"http://h/", std::string(64, 'a'), false},
      {"https://h/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SettingsFields f;
    f.baseUrl = c.baseUrl;
    f.publicKey = c.key;
    EXPECT_EQ(!settingsWarning(f).empty(), c.warned) << c.baseUrl;
  }
}

}  // namespace
