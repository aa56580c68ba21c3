#pragma once
// What a signed list says of itself: where it stands among the operator's publications (a
// sequence that grows with each of them) and until when it may be trusted (an optional expiry).
// Both are attributes of the list's root element, so the signature covers them and launchers that
// do not know them read the entries as before. The publisher writes them, the launcher judges
// them against what it has already accepted and its clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace listformat {

inline constexpr const char* kSequenceAttribute = "sequence";
inline constexpr const char* kExpiresAttribute = "expires";

// How far a player's clock may run ahead before a list counts as expired: a clock set to local
// time under the wrong time zone is up to 14 hours off.
inline constexpr int64_t kExpiryToleranceSeconds = 24 * 3600;

struct ListEdition {
  std::optional<uint64_t> sequence;  // none: written by an older publisher
  std::optional<int64_t> expires;    // seconds since 1970, UTC; none: the list never expires

  // The sequence a launcher compares: a list without one counts as 0, older than any numbered one.
  [[nodiscard]] uint64_t sequenceOrZero() const { return sequence.value_or(0); }
};

// A sequence as the list spells it: 1 to 18 decimal digits (below 10^18, so it fits every
// reader's signed 64 bits); nothing for any other text.
[[nodiscard]] std::optional<uint64_t> sequenceFromText(std::string_view text);
// A time as the list spells it: "YYYY-MM-DDTHH:MM:SSZ" (UTC), years 1970 to 9999.
[[nodiscard]] std::string utcText(int64_t secondsSince1970);
[[nodiscard]] std::optional<int64_t> utcFromText(std::string_view text);

// The list's root start tag: "<files" with the edition's attributes, then ">".
[[nodiscard]] std::string rootTag(const ListEdition& edition);
// Reads the root's attribute values (nothing: the attribute is absent). Why they cannot be read,
// in words for the operator; empty when they can.
[[nodiscard]] std::string readEdition(std::optional<std::string_view> sequence,
                                      std::optional<std::string_view> expires,
                                      ListEdition& edition);
// readEdition of a parsed list's root element: its attributes, as the launcher and the publisher
// read them.
[[nodiscard]] std::string readRootEdition(const pugi::xml_node& root, ListEdition& edition);
// The list text with its root start tag replaced by rootTag(edition), the entries' bytes as they
// were: for signing a publication again. Nothing when the text has no "<files" start tag.
[[nodiscard]] std::optional<std::string> withEdition(std::string_view list,
                                                     const ListEdition& edition);

}  // namespace listformat
