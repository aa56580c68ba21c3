#pragma once
// Phase one of a publication: what the game folder holds, and what of it the list cannot carry.
#include <string>
#include <vector>

#include "tools/publisher/publication.h"
#include "tools/publisher/publisher.h"

namespace publisher {

// Every regular file below the game folder (the output folder left out) as an item with its list
// path, source and size. Appends to problems what the list cannot carry: names that are not
// valid Unicode or hold "\", links to folders, other non-files, paths the list refuses (the
// launcher's own files among them), names that differ only in letter case. True when there is no
// problem.
bool scanGameFolder(const fs::path& gameDir, const fs::path& outDir,
                    const listformat::WorkNames& work, std::vector<Item>& items,
                    std::vector<std::string>& problems);

// Marks the launcher (selfName, "/" or "\" between folders; empty: none) and the rules' flags,
// and sorts the items by path. False when the launcher is not among the items.
bool assignRoles(std::vector<Item>& items, const std::string& selfName,
                 const std::vector<Rule>& rules);

}  // namespace publisher
