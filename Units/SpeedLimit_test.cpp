/*
 * Checks the reading and writing of speeds, the steps offered and the choice between two limits.
 * The tables sit on the edges of the 64-bit range, and speedText is tested mainly by feeding its
 * text back to parseSpeed, so the two have to change together.
 */
#include "Units/SpeedLimit.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(SpeedLimit, ReadsBytesPerSecondWithBinarySuffixes) {
  const struct {
    const char* text;
    int64_t bytes;
  } cases[] = {
      {"0", 0},
      {"000", 0},
      {"1", 1},
      {"1500", 1500},
      {"512K", 512 * 1024},
      {"512k", 512 * 1024},
      {"2M", 2 << 20},
      {"2m", 2 << 20},
      {"1G", int64_t{1} << 30},
      {"3g", int64_t{3} << 30},
      {"0K", 0},
      {"9223372036854775807", kMax},
      {"8589934591G", int64_t{8589934591} << 30},  // the largest count of GiB that fits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSpeed(c.text), std::optional<int64_t>(c.bytes)) << '"' << c.text << '"';
  }
}

TEST(SpeedLimit, RefusesWhatIsNoSpeed) {
  // "K" has no digits left once its suffix is taken off, and "1KB" fails at the K because B is no
  // suffix. 9223372036854775808 overflows at its last digit, while the digits of 8589934592G fit
  // and only the multiplication by the unit would overflow.
  for (const char* text :
       {"", "K", "-1", "+1", " 1", "1 ", "1.5M", "1KB", "1kb", "1T", "0x10", "1,000", "ten", "1K1",
        "9223372036854775808", "8589934592G", "99999999999999999999999"}) {
    EXPECT_FALSE(parseSpeed(text).has_value()) << '"' << text << '"';
  }
}

TEST(SpeedLimit, WrittenTextReadsBackAsTheSameSpeed) {
  // 1023, 1025 and kMax have no suffixed form and are written in bytes; 5 GiB plus 1024 comes out
  // as "5242881K".
  for (const int64_t bytes : {int64_t{1}, int64_t{1023}, int64_t{1024}, int64_t{1025},
                              int64_t{1536}, int64_t{3} << 20, (int64_t{5} << 30) + 1024, kMax}) {
    EXPECT_EQ(parseSpeed(speedText(bytes)), std::optional<int64_t>(bytes)) << bytes;
  }
  EXPECT_EQ(speedText(512 * 1024), "512K");
  EXPECT_EQ(speedText(1536), "1536");  // 1.5K has no whole form with a suffix but the count's
  EXPECT_EQ(speedText(int64_t{1} << 30), "1G");
  EXPECT_EQ(speedText(1000), "1000");
  EXPECT_EQ(speedText(0), "0");
  EXPECT_EQ(speedText(-5), "0");  // below zero limits nothing
}

TEST(SpeedLimit, StepsStartWithNoLimitAndRise) {
  const std::vector<int64_t> steps = speedSteps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.front(), 0);
  for (size_t i = 1; i < steps.size(); ++i) {
    // Strictly greater, so a repeated step fails too.
    EXPECT_GT(steps[i], steps[i - 1]) << i;
    EXPECT_EQ(parseSpeed(speedText(steps[i])), std::optional<int64_t>(steps[i])) << i;
  }
}

TEST(SpeedLimit, ThePlayersChoiceWinsEvenNoLimitElseTheOperatorsDefault) {
  // A player's 0 is a choice and beats the default, unlike nullopt, which falls back to it. The
  // last case shows a negative default raised to 0.
  const struct {
    std::optional<int64_t> player;
    int64_t operatorDefault;
    int64_t limit;
  } cases[] = {
      {std::nullopt, 0, 0},
      {std::nullopt, 1 << 20, 1 << 20},
      {0, 1 << 20, 0},
      {512 * 1024, 1 << 20, 512 * 1024},
      {8 << 20, 1 << 20, 8 << 20},
      {std::nullopt, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveSpeedLimit(c.player, c.operatorDefault), c.limit)
        << (c.player ? std::to_string(*c.player) : "none") << " over " << c.operatorDefault;
  }
}
}  // namespace
