#pragma once
// The fetch's chunk path, before the ".bz2" copies: a file whose entry names a chunk index and
// whose old edition lies in the folder (at its path or at the earlier path of a moved file) is
// rebuilt from the chunks the old file holds, those an interrupted rebuild had written, and the
// ones the list's chunk store sends, into its temporary, and goes into place like every file once
// its digest matched. Nothing the chunk path meets is the player's concern: a store missing on the
// server, an index or chunk that does not arrive or does not match its digest, an old file changed
// meanwhile, each leaves the file to its ".bz2" copy, with the boxes and statuses of that path.
#include <vector>

#include "Units/file_utils.h"

class TDownloaderThread;

// Rebuilds what it can of list (see above); each file rebuilt and verified is staged and leaves
// list and the fetch's total. False when the run was asked to stop meanwhile.
bool rebuildFromChunks(TDownloaderThread* thr, std::vector<File>& list);

// Whether the chunk path is worth trying for e: it names an index, its old edition (or the file
// at the earlier path the list names for it) is on the disk to take chunks from, and it is no
// running launcher.
bool mayRebuild(const File& e);
