/*
 * Keeps the highest accepted sequence per base address and judges a signed list's edition against
 * it. fromText rebuilds the record line by line through raise, and text writes entries_ in order,
 * so the order of last raises survives a save. judgeEdition touches no record; it takes the kept
 * sequence as an argument.
 */
#include "Units/AcceptedLists.h"

#include <algorithm>
#include <sstream>

#include "listformat/ListEdition.h"

AcceptedSequences AcceptedSequences::fromText(const std::string& text) {
  AcceptedSequences record;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    if (space == std::string::npos || space + 1 == line.size()) continue;
    const auto sequence = listformat::sequenceFromText(std::string_view(line).substr(0, space));
    // Through raise a repeated address keeps its highest sequence, and the kAddresses bound holds
    // for a long file too.
    if (sequence) record.raise(line.substr(space + 1), *sequence);
  }
  return record;
}

std::string AcceptedSequences::text() const {
  std::string s;
  for (const auto& [address, sequence] : entries_)
    s += std::to_string(sequence) + " " + address + "\n";
  return s;
}

std::optional<uint64_t> AcceptedSequences::of(const std::string& baseUrl) const {
  for (const auto& [address, sequence] : entries_)
    if (address == baseUrl) return sequence;
  return std::nullopt;
}

bool AcceptedSequences::raise(const std::string& baseUrl, uint64_t sequence) {
  if (baseUrl.empty() || baseUrl.find_first_of("\r\n") != std::string::npos) return false;
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& e) { return e.first == baseUrl; });
  if (it != entries_.end()) {
    if (it->second >= sequence) return false;
    // Erased and appended again, the address moves to the back, so the front is the one to forget.
    entries_.erase(it);
  }
  entries_.emplace_back(baseUrl, sequence);
  if (entries_.size() > kAddresses) entries_.erase(entries_.begin());
  return true;
}

EditionVerdict judgeEdition(const listformat::ListEdition& edition,
                            std::optional<uint64_t> accepted, int64_t now) {
  if (accepted && edition.sequenceOrZero() < *accepted) return EditionVerdict::Older;
  // The tolerance comes off the clock, so an extreme listed expiry cannot overflow the sum.
  if (edition.expires && now - listformat::kExpiryToleranceSeconds > *edition.expires)
    return EditionVerdict::Expired;
  return EditionVerdict::Accepted;
}
