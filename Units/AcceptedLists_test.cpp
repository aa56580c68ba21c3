/*
 * Checks the verdict on a list's edition and the record of accepted sequences behind it. The
 * verdict is tested as a table against a fixed clock, the record through raise, text and fromText.
 * Together they pin down the edges: equal sequences, the last tolerated second, damaged lines and
 * the address bound.
 */
#include "Units/AcceptedLists.h"

#include <gtest/gtest.h>

namespace {

using listformat::ListEdition;

constexpr int64_t kNow = 1800000000;
constexpr int64_t kTolerance = listformat::kExpiryToleranceSeconds;

// Expiry is a strict comparison: exactly kTolerance seconds past is still accepted, one second
// more is Expired. When both faults apply the verdict is Older, because the sequence is compared
// first.
TEST(EditionVerdict, OlderSequencesAndExpiredListsAreRefused) {
  const struct {
    const char* what;
    ListEdition edition;
    std::optional<uint64_t> accepted;
    EditionVerdict verdict;
  } cases[] = {
      {"nothing accepted yet", {.sequence = 1}, std::nullopt, EditionVerdict::Accepted},
      {"the same list again", {.sequence = 5}, 5, EditionVerdict::Accepted},
      {"a newer list", {.sequence = 6}, 5, EditionVerdict::Accepted},
      {"an older list", {.sequence = 4}, 5, EditionVerdict::Older},
      {"no sequence, nothing accepted", {}, std::nullopt, EditionVerdict::Accepted},
      {"no sequence after a numbered list", {}, 5, EditionVerdict::Older},
      {"expires later", {.sequence = 5, .expires = kNow + 60}, 5, EditionVerdict::Accepted},
      {"expired within the clock's tolerance",
       {.sequence = 5, .expires = kNow - kTolerance},
       5,
       EditionVerdict::Accepted},
      {"expired past the tolerance",
       {.sequence = 5, .expires = kNow - kTolerance - 1},
       5,
       EditionVerdict::Expired},
      {"expired and older", {.sequence = 4, .expires = 0}, 5, EditionVerdict::Older},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judgeEdition(c.edition, c.accepted, kNow), c.verdict) << c.what;
}

TEST(AcceptedSequences, KeepsTheHighestPerAddressAcrossReadAndWrite) {
  AcceptedSequences record;
  EXPECT_TRUE(record.raise("https://a.example/", 5));
  EXPECT_TRUE(record.raise("https://b.example/", 9));
  EXPECT_FALSE(record.raise("https://a.example/", 4));  // never lowered
  EXPECT_FALSE(record.raise("https://a.example/", 5));
  EXPECT_TRUE(record.raise("https://a.example/", 7));
  const AcceptedSequences back = AcceptedSequences::fromText(record.text());
  EXPECT_EQ(back.of("https://a.example/"), 7u);
  EXPECT_EQ(back.of("https://b.example/"), 9u);
  // Addresses are compared byte for byte, so a different letter case is another address.
  EXPECT_FALSE(back.of("https://A.example/"));
  EXPECT_FALSE(back.of("https://c.example/"));
}

// A damaged record loses the lines that do not read, never the player's updates.
TEST(AcceptedSequences, LinesThatDoNotReadAreLeftOut) {
  // The leading space in " 4" leaves an empty sequence text, and the twenty nines exceed uint64_t.
  // Only the first space splits a line, so e keeps the rest of its address. The final 2 does not
  // lower the 3.
  const AcceptedSequences record = AcceptedSequences::fromText(
      "3 http://a/\r\n"
      "garbage\n"
      "-1 http://b/\n"
      "12 \n"
      " 4 http://c/\n"
      "99999999999999999999 http://d/\n"
      "8 http://e/ with space\n"
      "2 http://a/\n");
  EXPECT_EQ(record.of("http://a/"), 3u);
  EXPECT_EQ(record.of("http://e/ with space"), 8u);
  for (const char* gone : {"http://b/", "http://c/", "http://d/", ""})
    EXPECT_FALSE(record.of(gone)) << gone;
  // Written out, this address would spread over two lines and read back as a different one.
  EXPECT_FALSE(AcceptedSequences().raise("http://x/\nhttp://y/", 1));
}

TEST(AcceptedSequences, ForgetsTheLongestUnraisedAddressBeyondItsBound) {
  AcceptedSequences record;
  // The loop runs to kAddresses inclusive: 17 addresses with sequences 1 to 17, one more than
  // fits, so host0 drops out.
  for (size_t i = 0; i <= AcceptedSequences::kAddresses; ++i)
    record.raise("http://host" + std::to_string(i) + "/", i + 1);
  EXPECT_FALSE(record.of("http://host0/"));
  EXPECT_EQ(record.of("http://host1/"), 2u);
  EXPECT_EQ(record.of("http://host" + std::to_string(AcceptedSequences::kAddresses) + "/"),
            AcceptedSequences::kAddresses + 1);
}

}  // namespace
