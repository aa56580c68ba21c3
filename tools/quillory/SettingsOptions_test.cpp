#include "tools/quillory/SettingsOptions.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(SettingsOptions, DamagedSettingsAreRewrittenOnlyFromEveryField) {
  const Args all = {
      "", "--base-url",    "https://h/", "--game-exe",   "g.exe", "--shortcut",   "Game", "--spare",
      "", "--no-shortcut", "0",          "--spare-flag", "0",     "--public-key", ""};
  EXPECT_TRUE(missingSettingsOptions(all).empty());
  EXPECT_EQ(missingSettingsOptions({"", "--base-url", "https://h/", "--game-exe", "g.exe"}),
            (Args{"--shortcut", "--no-shortcut", "--spare", "--spare-flag", "--public-key"}));
  // A value is not an option: "--spare" given as the value of --shortcut does not count.
  EXPECT_EQ(missingSettingsOptions({"", "--shortcut", "--spare"}).size(), 6u);
  Args noKey = all;
  noKey.resize(noKey.size() - 2);
  EXPECT_EQ(missingSettingsOptions(noKey), (Args{"--public-key"}));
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
