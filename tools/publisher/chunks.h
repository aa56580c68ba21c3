#pragma once
// Phase three of a publication: the chunk store beside the copies. Every file is cut into
// content-defined chunks (listformat/Chunking.h); a chunk the store lacks is written there
// compressed with zstd, and each file's index beside them (listformat/ChunkIndex.h). Everything in
// the store is named by its content and never rewritten, so publishing again after a small change
// compresses only the new chunks, and launchers reading an earlier list still find theirs.
#include <vector>

#include "tools/publisher/publication.h"

namespace publisher {

// Gives each item its index's digest (item.chunks) on `workers` threads. An unchanged file keeps
// its earlier index unread when the store still holds it. A file that fails keeps the reason in
// item.error; the others go on.
void storeChunksAll(std::vector<Item>& items, const fs::path& outDir, const OldList& old,
                    unsigned workers, int level, Progress& progress);

}  // namespace publisher
