#pragma once
// The chunk store's publication records (listformat::publicationRecordPath): which indexes a
// publication's list names, one digest per line, so that a prune knows what every publication it
// keeps needs without the lists themselves (only the newest is still there).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listformat/ChunkIndex.h"
#include "tools/publisher/publication.h"

namespace publisher {

// The items' index digests, sorted, each once, each on a line of its own ending in "\n".
std::string recordText(const std::vector<Item>& items);

// Writes the items' record to `place` through a temporary beside it. False with a message; no
// temporary is left then.
bool placeRecord(const std::vector<Item>& items, const fs::path& place, std::string& error);

// Appends the digests the record names to indexes. False with a message naming the file when it
// cannot be read or a line is not a digest as recordText writes it.
bool readRecord(const fs::path& file, std::vector<listformat::ChunkDigest>& indexes,
                std::string& error);

// The sequence of the record at storePath (relative to the output folder, "/" between folders);
// nothing for a path of any other form.
std::optional<uint64_t> recordSequence(std::string_view storePath);

}  // namespace publisher
