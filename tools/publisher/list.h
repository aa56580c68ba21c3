#pragma once
// Phase three of a publication: the earlier list read back, the publication stamps, and the new
// list's bytes.
#include <string>
#include <vector>

#include "listformat/ListEdition.h"
#include "tools/publisher/publication.h"

namespace publisher {

// Reads the earlier files.xml; an absent file leaves old empty. False with a message when it
// exists but cannot be read or parsed.
bool readOldList(const fs::path& file, OldList& old, std::string& error);

// Stamps each changed or new file (the launcher's own entry keeps none): a file must look newer
// than everything published before, or a quick check that trusts the stamps would pass over it.
void stampChangedFiles(std::vector<Item>& items, const OldList& old);

// A new path whose content an earlier path had (a moved or copied file) names that path, so that
// launchers rebuild it from the file they hold there instead of fetching it. Only entries the
// chunk store indexes: the hint serves the rebuild from chunks.
void hintMovedFiles(std::vector<Item>& items, const OldList& old);

// The list's bytes: UTF-8 with a byte-order mark, the edition on its root.
std::string listText(const std::vector<Item>& items, const listformat::ListEdition& edition);

}  // namespace publisher
