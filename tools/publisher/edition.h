#pragma once
// Phase three and a half of a publication: the new list's edition (listformat::ListEdition), its
// sequence above every earlier one and its optional expiry.
#include <cstdint>
#include <optional>
#include <string>

#include "listformat/ListEdition.h"

namespace publisher {

// Lists live at most this long: an expiry further out protects no one, and its year must stay
// readable.
inline constexpr int64_t kMaxLifetimeSeconds = 3650LL * 86400;

// "--expires" values: a whole number of days ("30d"), hours ("12h") or weeks ("4w"), above zero
// and at most kMaxLifetimeSeconds. False with a message otherwise.
bool parseLifetime(const std::string& text, int64_t& seconds, std::string& error);

// What the operator asked of the edition.
struct EditionAsked {
  std::optional<uint64_t> sequence;  // --sequence
  std::optional<int64_t> lifetime;   // --expires, in seconds
};

// The next list's edition at time nowMs (milliseconds since 1970). Its sequence is the one asked
// for, which must lie above the earlier list's; otherwise one above the earlier list's and at
// least nowMs: no two publications are a millisecond apart, so one from an empty output folder
// (another machine) does not fall behind what players have accepted. False with a message when
// the sequence would not grow.
bool nextEdition(const EditionAsked& asked, const listformat::ListEdition& earlier, int64_t nowMs,
                 listformat::ListEdition& next, std::string& error);

// "sequence N" and ", expires T" or ", no expiry", for the summary.
std::string editionText(const listformat::ListEdition& edition);

}  // namespace publisher
