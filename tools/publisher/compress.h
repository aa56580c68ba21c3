#pragma once
// Phase two of a publication: every file hashed, and a bzip2 copy written for each one that
// changed, on one worker per processor. Files are streamed in blocks, never loaded whole.
#include <vector>

#include "tools/publisher/publication.h"

namespace publisher {

// Hashes every item on `workers` threads and writes, as item.pending beside its place in outDir,
// the copy of each one that is new, changed, or whose earlier copy is gone. An item that fails
// keeps the reason in item.error; the others go on.
void compressAll(std::vector<Item>& items, const fs::path& outDir, const OldList& old,
                 unsigned workers, Progress& progress);

}  // namespace publisher
