#pragma once
// Phase five of a publication: the new copies, list and signature moved into place all together
// or not at all, then the copies of files no longer listed removed.
#include <string>
#include <system_error>
#include <vector>

#include "tools/publisher/publication.h"

namespace publisher {

// The list and its signature in the output folder, and where each is written first.
struct ListFiles {
  explicit ListFiles(const fs::path& outDir)
      : list(outDir / "files.xml"),
        listTmp(outDir / "files.xml.tmp"),
        sig(outDir / "files.xml.sig"),
        sigTmp(outDir / "files.xml.sig.tmp") {}
  fs::path list, listTmp, sig, sigTmp;
};

// Moves every pending copy, then the list files, into place. The copies go first, so a client
// that reads the new list finds everything it names. Then the old list goes before the signature
// changes, and the new list comes last: a client never reads a list beside another list's
// signature (between the two it finds no list and tries later). Without a signature an old one
// is taken away. On failure every old file is back, so the earlier list and its copies still
// match; `failed` and ec then tell what could not be moved.
bool moveIntoPlace(const std::vector<Item>& items, const ListFiles& files, bool signedList,
                   fs::path& failed, std::error_code& ec);

// Removes the copies of files the earlier list named and the new one does not; how many went.
size_t dropStaleCopies(const std::vector<Item>& items, const OldList& old, const fs::path& outDir);

}  // namespace publisher
