#pragma once
// Whether a fetch fits on the game folder's disk, judged before its first byte: a patch that does
// not fit must not fail part-way with the disk full.
#include <cstdint>
#include <functional>
#include <vector>

#include "Units/Limits.h"
#include "Units/file_utils.h"

// What one request of a fetch puts on the disk: the decoded bytes of its files (their
// temporaries), the bytes of the files they replace, and the compressed copy a large entry keeps
// while it arrives (what is not kept yet).
struct FetchStep {
  int64_t written = 0, replaced = 0, kept = 0;
};

// The most the disk must hold at any moment of the fetch beyond what it holds now, never below 0.
// The steps come in order; a step's temporaries and kept copy lie beside the files they replace
// until it is settled, and the step before the one arriving counts as not settled yet (its flush
// overlaps the next request).
int64_t roomNeeded(const std::vector<FetchStep>& steps);

// What the disk holds of an entry now.
struct EntryOnDisk {
  int64_t present = 0;  // the bytes of the file it replaces; 0 when there is none
  int64_t kept = 0;     // the compressed bytes kept for it by an earlier attempt
};

// The steps of a fetch of list, ordered as the fetch orders it (large entries first): each large
// entry alone, the rest in the batches the fetch will send. Sizes are counted in whole clusters
// of 4 KiB; an entry whose decoded size the list does not give counts its compressed size.
std::vector<FetchStep> fetchSteps(const std::vector<File>& list, const TransferLimits& limits,
                                  const std::function<EntryOnDisk(const File&)>& onDisk);
