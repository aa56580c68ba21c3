/*
 * Turns a publication's items into a text of sorted, unique index digests, puts that text in the
 * store and parses it back. recordText alone sets the form: placeRecord writes it to a temporary
 * and renames it into place, and readRecord accepts only lines that digestText would write the
 * same way. recordSequence works on the path instead of the contents.
 */
#include "tools/publisher/record.h"

#include <algorithm>
#include <sstream>

#include "listformat/ListEdition.h"
#include "tools/publisher/store.h"

namespace publisher {

std::string recordText(const std::vector<Item>& items) {
  std::vector<std::string> digests;
  for (const Item& i : items)
    if (!i.chunks.empty()) digests.push_back(i.chunks);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  std::string text;
  for (const std::string& d : digests) text += d + "\n";
  return text;
}

bool placeRecord(const std::vector<Item>& items, const fs::path& place, std::string& error) {
  const fs::path tmp = storeTemporary(place, 0);
  const std::string text = recordText(items);
  if (!writeTemporary(tmp, text.data(), text.size(), error)) return false;
  std::error_code ec;
  fs::rename(tmp, place, ec);
  if (!ec) return true;
  removeQuietly(tmp);
  error = "cannot move " + display(tmp) + " into place: " + ec.message();
  return false;
}

bool readRecord(const fs::path& file, std::vector<listformat::ChunkDigest>& indexes,
                std::string& error) {
  std::string text;
  if (!readAll(file, text)) {
    error = "cannot read the publication record " + display(file);
    return false;
  }
  std::istringstream lines(text);
  int number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    const auto digest = listformat::digestFromText(line);
    // Parsing is not enough: the digest is written out again and compared, so any other spelling
    // of it counts as damage.
    if (!digest || listformat::digestText(*digest) != line) {
      error = "the publication record " + display(file) + " is damaged: line " +
              std::to_string(number) + " is not an index's digest";
      return false;
    }
    indexes.push_back(*digest);
  }
  // getline also returns a last line that lacks its newline, so the end of the text is checked
  // separately. An empty text passes as a record with no digests.
  if (text.empty() || text.back() == '\n') return true;
  error = "the publication record " + display(file) + " is damaged: its last line is cut short";
  return false;
}

std::optional<uint64_t> recordSequence(std::string_view storePath) {
  const size_t slash = storePath.rfind('/');
  const std::string_view name = storePath.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto sequence = listformat::sequenceFromText(name.substr(0, name.find('.')));
  // Composing the path again and comparing it whole refuses a wrong folder, ending or spelling of
  // the number.
  if (!sequence || listformat::publicationRecordPath(*sequence) != storePath) return std::nullopt;
  return sequence;
}

}  // namespace publisher
