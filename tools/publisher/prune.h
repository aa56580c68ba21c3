#pragma once
// Phase six of a publication, when asked for: the chunk store pruned to what the newest
// publications need. Players who fetched one of their lists (a cache, a run in progress when the
// next one came out) still find every index and chunk it names; whatever only older lists named
// goes, so the store stops growing with every publication.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/publisher/files.h"

namespace publisher {

// What a prune found and removed.
struct PruneTally {
  unsigned keep = 0;
  size_t recorded = 0;  // kept publications with a record, at most keep
  size_t records = 0, indexes = 0, chunks = 0, temporaries = 0;  // removed
  int64_t bytes = 0;                                             // of everything removed
  bool removedAny() const { return records + indexes + chunks + temporaries > 0; }
};

// Keeps the records of the newest `keep` publications up to the current list's sequence, every
// index they name and every chunk those indexes name; removes the other records and every other
// index and chunk, and the temporaries a run that stopped left in the store. Objects of a store
// written before records existed are named by no record: they may belong to one of the newest
// `keep` publications, so until `keep` records exist only temporaries go. Only files under
// chunkstore/ whose names are the store's own are touched.
//
// False with a message when the store cannot be listed, or a kept record or an index it names
// cannot be read or is not what its name says: then nothing is removed, since the chunks that
// index needs are unknown. False too when a file cannot be removed (the others still are).
bool pruneStore(const fs::path& outDir, uint64_t current, unsigned keep, PruneTally& tally,
                std::string& error);

// "chunk store: kept what the newest 2 publications need; removed 1 record, 4 indexes,
// 17 chunks and 0 stray temporaries, 1.2 MB"
std::string pruneText(const PruneTally& tally);

}  // namespace publisher
