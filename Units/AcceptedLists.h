#pragma once
// What a launcher remembers of the signed lists it has accepted, so that an older list (a rollback)
// or one kept past its expiry (a freeze) is refused: the highest sequence per base address, in the
// record file beside the stamp (listformat::storedSequencePath), one "<sequence> <address>" line
// each. Portable; the run reads and writes the file through its disk steps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "listformat/ListEdition.h"

class AcceptedSequences {
 public:
  // Addresses beyond this many are forgotten, the longest unraised first: a launcher pointed at a
  // new address now and then keeps a small file.
  static constexpr size_t kAddresses = 16;

  AcceptedSequences() = default;
  // The record's text as read from the file; a line that does not read is left out (a damaged
  // record must not lock the player out).
  static AcceptedSequences fromText(const std::string& text);
  [[nodiscard]] std::string text() const;

  [[nodiscard]] std::optional<uint64_t> of(const std::string& baseUrl) const;
  // Records sequence for baseUrl when it is higher than what is kept; false when nothing changed
  // (or the address cannot be written on one line).
  bool raise(const std::string& baseUrl, uint64_t sequence);

 private:
  std::vector<std::pair<std::string, uint64_t>> entries_;  // least recently raised first
};

enum class EditionVerdict {
  Accepted,
  Older,    // its sequence is below the one accepted before for this address
  Expired,  // its expiry lies further back than the clock tolerance
};

// The verdict on a signed list's edition: accepted is the sequence kept for its address (none yet),
// now the player's clock in seconds since 1970 (UTC).
[[nodiscard]] EditionVerdict judgeEdition(const listformat::ListEdition& edition,
                                          std::optional<uint64_t> accepted, int64_t now);
