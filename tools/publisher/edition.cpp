/*
 * Works out the sequence and expiry that the next list will carry. The command line's lifetime
 * text becomes seconds in parseLifetime, nextEdition combines them with the earlier list's edition
 * and the clock, and editionText describes the result. Nothing is stored between calls, and the
 * caller supplies the time.
 */
#include "tools/publisher/edition.h"

#include <algorithm>

namespace publisher {
namespace {

// The highest sequence every reader takes (listformat::sequenceFromText).
constexpr uint64_t kMaxSequence = 999999999999999999ULL;

}  // namespace

bool parseLifetime(const std::string& text, int64_t& seconds, std::string& error) {
  // Set before any check so that each early return carries it; only success clears it.
  error =
      "--expires takes a number of days, hours or weeks, such as 30d, 12h or 4w (at most "
      "3650 days): \"" +
      text + "\"";
  if (text.size() < 2 || text.size() > 8) return false;
  int64_t unit = 0;
  switch (text.back()) {
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    default:
      return false;
  }
  const auto count =
      listformat::sequenceFromText(std::string_view(text).substr(0, text.size() - 1));
  // Dividing the limit avoids an overflow in count * unit. For weeks, 315360000 / 604800 gives
  // 521, so "521w" passes and "522w" does not.
  if (!count || *count == 0 || *count > static_cast<uint64_t>(kMaxLifetimeSeconds / unit))
    return false;
  seconds = static_cast<int64_t>(*count) * unit;
  error.clear();
  return true;
}

bool nextEdition(const EditionAsked& asked, const listformat::ListEdition& earlier, int64_t nowMs,
                 listformat::ListEdition& next, std::string& error) {
  const uint64_t before = earlier.sequenceOrZero();
  uint64_t sequence = 0;
  if (asked.sequence) {
    sequence = *asked.sequence;
    if (sequence <= before) {
      error = "--sequence " + std::to_string(sequence) + " does not lie above the earlier list's " +
              std::to_string(before) +
              ": launchers that accepted it would refuse the new list; nothing was published";
      return false;
    }
  } else {
    if (before >= kMaxSequence) {
      error = "the earlier list's sequence " + std::to_string(before) + " cannot grow further";
      return false;
    }
    // A clock before 1970 is raised to 0 first, since a negative value cast to unsigned would
    // become enormous. When the earlier sequence is ahead of the clock, it simply grows by one.
    sequence = std::max(before + 1, static_cast<uint64_t>(std::max<int64_t>(nowMs, 0)));
  }
  next.sequence = sequence;
  next.expires.reset();
  if (asked.lifetime) next.expires = nowMs / 1000 + *asked.lifetime;
  return true;
}

std::string editionText(const listformat::ListEdition& e) {
  return "sequence " + std::to_string(e.sequenceOrZero()) +
         (e.expires ? ", expires " + listformat::utcText(*e.expires) : ", no expiry");
}

}  // namespace publisher
