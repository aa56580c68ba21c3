#include "tools/publisher/prune.h"

#include <map>
#include <set>
#include <vector>

#include "listformat/ChunkIndex.h"
#include "tools/common/Amounts.h"
#include "tools/publisher/record.h"
#include "tools/publisher/store.h"

namespace publisher {
namespace {

using listformat::ChunkDigest;

// A file of the store that a prune may remove.
struct StoreFile {
  fs::path path;
  int64_t bytes = 0;
};

// What the store holds, by kind. Files of any other name are not the store's and stay.
struct StoreContents {
  std::map<uint64_t, StoreFile> records;  // by sequence, oldest first
  std::map<ChunkDigest, StoreFile> indexes, chunks;
  std::vector<StoreFile> temporaries;
};

enum class Kind { Other, Record, Index, Chunk };

struct StoreName {
  Kind kind = Kind::Other;
  uint64_t sequence = 0;  // of a record
  ChunkDigest digest{};   // of an index or a chunk
};

// What a path relative to the output folder ("/" between folders) names in the store. Each name is
// checked against the store's naming rules, so nothing of another form counts.
StoreName storeNameOf(const std::string& storePath) {
  if (const auto sequence = recordSequence(storePath)) return {Kind::Record, *sequence, {}};
  const size_t slash = storePath.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view stem = std::string_view(storePath).substr(start).substr(0, 64);
  const auto digest = listformat::digestFromText(stem);
  if (!digest) return {};
  if (listformat::chunkStorePath(*digest) == storePath) return {Kind::Chunk, 0, *digest};
  if (listformat::indexStorePath(*digest) == storePath) return {Kind::Index, 0, *digest};
  return {};
}

// The path relative to the output folder as the store's names spell it; empty when it cannot be.
std::string storePathOf(const fs::path& outDir, const fs::path& p) {
  try {
    const std::u8string u = p.lexically_relative(outDir).generic_u8string();
    return std::string(u.begin(), u.end());
  } catch (const std::exception&) {
    return {};
  }
}

// Files the store's own writers leave: real files only (never a link's target).
void classify(const fs::path& outDir, const fs::directory_entry& entry, StoreContents& contents) {
  std::error_code ec;
  if (entry.symlink_status(ec).type() != fs::file_type::regular) return;
  const StoreFile file{entry.path(), static_cast<int64_t>(entry.file_size(ec))};
  if (ec) return;
  const fs::path place = placeOfTemporary(entry.path());
  if (!place.empty()) {
    if (storeNameOf(storePathOf(outDir, place)).kind != Kind::Other)
      contents.temporaries.push_back(file);
    return;
  }
  const StoreName name = storeNameOf(storePathOf(outDir, entry.path()));
  switch (name.kind) {
    case Kind::Record:
      contents.records[name.sequence] = file;
      return;
    case Kind::Index:
      contents.indexes[name.digest] = file;
      return;
    case Kind::Chunk:
      contents.chunks[name.digest] = file;
      return;
    case Kind::Other:
      return;
  }
}

bool survey(const fs::path& outDir, StoreContents& contents, std::string& error) {
  const fs::path root = outDir / u8path(std::string(listformat::kChunkStoreFolder));
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    classify(outDir, *it, contents);
  if (!ec) return true;
  error = "cannot list " + display(root) + ": " + ec.message();
  return false;
}

// What the kept publications need: each index with the record that names it (for a message).
struct Needs {
  std::map<ChunkDigest, fs::path> indexes;
  std::set<ChunkDigest> chunks;
};

// The records of the publications kept, newest first, and the others. A record above the current
// list's sequence is of a run that stopped before its list went live: it stands for no list.
struct RecordSplit {
  std::vector<const StoreFile*> kept, old;
};

RecordSplit splitRecords(const StoreContents& contents, uint64_t current, unsigned keep) {
  RecordSplit split;
  for (auto it = contents.records.rbegin(); it != contents.records.rend(); ++it) {
    const bool kept = it->first <= current && split.kept.size() < keep;
    (kept ? split.kept : split.old).push_back(&it->second);
  }
  return split;
}

bool readKeptRecords(const RecordSplit& records, Needs& needs, std::string& error) {
  for (const StoreFile* record : records.kept) {
    std::vector<ChunkDigest> named;
    if (!readRecord(record->path, named, error)) return false;
    for (const ChunkDigest& d : named) needs.indexes.emplace(d, record->path);
  }
  return true;
}

// An index as stored: there, of the content its name says, and readable.
bool readIndexChunks(const fs::path& outDir, const ChunkDigest& digest, const fs::path& record,
                     std::set<ChunkDigest>& chunks, std::string& error) {
  const fs::path file = outDir / u8path(listformat::indexStorePath(digest));
  const std::string namedBy = ", which the publication record " + display(record) + " names";
  std::string bytes;
  if (!readAll(file, bytes)) {
    error = "cannot read " + display(file) + namedBy;
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto index = listformat::chunkDigest(p, bytes.size()) == digest
                         ? listformat::readChunkIndex(bytes)
                         : std::nullopt;
  if (!index) {
    error = display(file) + namedBy + ", is damaged: its content is not the index its name says";
    return false;
  }
  for (const listformat::ChunkRef& c : index->chunks) chunks.insert(c.digest);
  return true;
}

bool readNeeds(const fs::path& outDir, const RecordSplit& records, Needs& needs,
               std::string& error) {
  if (!readKeptRecords(records, needs, error)) return false;
  for (const auto& [digest, record] : needs.indexes)
    if (!readIndexChunks(outDir, digest, record, needs.chunks, error)) return false;
  return true;
}

// Removes one file, counting it and its bytes; the first failure's reason goes to error.
void removeCounted(const StoreFile& file, size_t& count, int64_t& bytes, std::string& error) {
  std::error_code ec;
  if (fs::remove(file.path, ec)) {
    ++count;
    bytes += file.bytes;
  } else if (ec && error.empty()) {
    error = "cannot remove " + display(file.path) + ": " + ec.message();
  }
}

// Older records first, then indexes, then chunks: a run that stops halfway leaves no record
// naming a removed index.
void removeUnneeded(const StoreContents& contents, const RecordSplit& records, const Needs& needs,
                    PruneTally& tally, std::string& error) {
  for (const StoreFile* record : records.old)
    removeCounted(*record, tally.records, tally.bytes, error);
  for (const auto& [digest, file] : contents.indexes)
    if (!needs.indexes.count(digest)) removeCounted(file, tally.indexes, tally.bytes, error);
  for (const auto& [digest, file] : contents.chunks)
    if (!needs.chunks.count(digest)) removeCounted(file, tally.chunks, tally.bytes, error);
}

std::string plural(size_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

}  // namespace

bool pruneStore(const fs::path& outDir, uint64_t current, unsigned keep, PruneTally& tally,
                std::string& error) {
  tally.keep = keep;
  StoreContents contents;
  if (!survey(outDir, contents, error)) return false;
  const RecordSplit records = splitRecords(contents, current, keep);
  tally.recorded = records.kept.size();
  if (tally.recorded == keep) {
    Needs needs;
    if (!readNeeds(outDir, records, needs, error)) return false;
    removeUnneeded(contents, records, needs, tally, error);
  }
  for (const StoreFile& file : contents.temporaries)
    removeCounted(file, tally.temporaries, tally.bytes, error);
  return error.empty();
}

std::string pruneText(const PruneTally& t) {
  const std::string temporaries = plural(t.temporaries, "stray temporary", "stray temporaries");
  if (t.recorded < t.keep)
    return "chunk store: only " + plural(t.recorded, "publication has", "publications have") +
           " a record, fewer than the " + std::to_string(t.keep) +
           " to keep: every index and chunk kept; removed " + temporaries + ", " +
           formatBytes(t.bytes);
  return "chunk store: kept what the newest " +
         plural(t.keep, "publication needs", "publications need") + "; removed " +
         plural(t.records, "record", "records") + ", " + plural(t.indexes, "index", "indexes") +
         ", " + plural(t.chunks, "chunk", "chunks") + " and " + temporaries + ", " +
         formatBytes(t.bytes);
}

}  // namespace publisher
