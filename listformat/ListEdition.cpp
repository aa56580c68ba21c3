/*
 * Turns an edition's sequence and expiry into the root start tag's text and back. Reading goes
 * from readRootEdition through readEdition to the strict parsers sequenceFromText and utcFromText,
 * while writing goes through rootTag, which spells the time with utcText. withEdition works on the
 * finished text without parsing XML, so the bytes outside the root tag stay as they are. Dates are
 * plain integer arithmetic on a day count, independent of the machine's time zone and locale.
 */
#include "listformat/ListEdition.h"

#include <cstdio>
#include <pugixml.hpp>

namespace listformat {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (valid for every year
// shown here).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 gives the days before a month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year, month, day;
};

// The inverse of daysFromCivil. The divisions truncate towards zero, so z must not lie before
// 0000-03-01, where the shifted count would turn negative.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For doe 135080 that is (135080 - 92 + 3 - 0) /
  // 365, which gives 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Exactly n decimal digits at text[at...]; nothing otherwise.
std::optional<int64_t> digitsAt(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<uint64_t> sequenceFromText(std::string_view text) {
  // The length is checked first, so the loop cannot overflow 64 bits. Leading zeros count towards
  // the 18: "007" is 7, but nineteen zeros are refused.
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string utcText(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  // Division truncates towards zero, so a time before 1970 needs the day below. For -1 days
  // becomes -1 and rest 86399, which is 1969-12-31T23:59:59Z.
  if (seconds % kSecondsPerDay < 0) --days;
  const int64_t rest = seconds - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(c.year), static_cast<long long>(c.month),
                static_cast<long long>(c.day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

std::optional<int64_t> utcFromText(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
             second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The day has no upper limit here, since that depends on the month; the conversion back below
  // settles it. Second 60 is refused, so a leap second cannot be written.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  const int64_t days = daysFromCivil(*year, *month, *day);
  // A day past the month's end (February 30th) would land in the next month.
  const Civil back = civilFromDays(days);
  if (back.month != *month || back.day != *day) return std::nullopt;
  return days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
}

std::string rootTag(const ListEdition& e) {
  std::string tag = "<files";
  if (e.sequence)
    tag += std::string(" ") + kSequenceAttribute + "=\"" + std::to_string(*e.sequence) + "\"";
  if (e.expires) tag += std::string(" ") + kExpiresAttribute + "=\"" + utcText(*e.expires) + "\"";
  return tag + ">";
}

std::string readEdition(std::optional<std::string_view> sequence,
                        std::optional<std::string_view> expires, ListEdition& edition) {
  // Clears what an earlier read left in the caller's object, so an absent attribute ends up as no
  // value. After a bad expiry the sequence already read stays set.
  edition = {};
  if (sequence) {
    edition.sequence = sequenceFromText(*sequence);
    // An attribute that is present but empty ends here as an error; only a missing one counts as
    // no sequence.
    if (!edition.sequence)
      return "Invalid sequence \"" + std::string(*sequence) + "\": expected 1 to 18 digits";
  }
  if (expires) {
    edition.expires = utcFromText(*expires);
    if (!edition.expires)
      return "Invalid expiry \"" + std::string(*expires) + "\": expected YYYY-MM-DDTHH:MM:SSZ";
  }
  return {};
}

std::optional<std::string> withEdition(std::string_view list, const ListEdition& edition) {
  size_t at = list.find("<files");
  while (at != std::string_view::npos) {
    const size_t after = at + 6;
    // The character after "<files" must end the name, so a longer element name such as "<filesx"
    // is passed over and the search goes on behind it.
    if (after < list.size() && (list[after] == '>' || list[after] == ' ')) break;
    at = list.find("<files", after);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = list.find('>', at);
  if (end == std::string_view::npos) return std::nullopt;
  // The old tag is dropped whole, not merged: an attribute it had that the new edition does not
  // set is gone.
  return std::string(list.substr(0, at)) + rootTag(edition) + std::string(list.substr(end + 1));
}

std::string readRootEdition(const pugi::xml_node& root, ListEdition& edition) {
  // Keeps a missing attribute (no value) apart from an empty one (an empty text), which
  // readEdition treats differently. The views point into the parsed document and are used only
  // during this call.
  auto value = [&root](const char* name) -> std::optional<std::string_view> {
    const pugi::xml_attribute a = root.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
  };
  return readEdition(value(kSequenceAttribute), value(kExpiresAttribute), edition);
}

}  // namespace listformat
