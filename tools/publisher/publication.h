#pragma once
// What the phases of a publication hand on: the files found in the game folder, each with what
// publishing made of it, and the earlier publication in the output folder.
#include <cstdint>
#include <map>
#include <string>

#include "listformat/ListEdition.h"
#include "tools/publisher/files.h"
#include "tools/publisher/progress.h"

namespace publisher {

// One file of the game folder.
struct Item {
  std::string path;  // list form
  fs::path src;
  bool critical = false, once = false, self = false;
  std::string hash;
  int64_t size = 0;
  double stamp = 0.0;
  bool changed = true;  // content differs from the earlier publication (or is new)
  fs::path pending;     // a freshly written copy waiting to be moved into place
  std::string error;
  int64_t sourceBytes = 0;  // as collected; listed as "unpacked", the launcher decodes no further
  FileOutcome outcome = FileOutcome::New;
  std::string chunks;     // its chunk index's digest in the store; empty: none
  std::string movedFrom;  // an earlier path that had its content (list.h); empty: none
};

// An entry of the earlier list.
struct OldEntry {
  std::string hash;
  int64_t size = 0;
  double stamp = 0.0;
  std::string chunks;
};

// The earlier list; empty (present false) when the output folder has none.
struct OldList {
  bool present = false;
  std::string text;  // the list's bytes
  listformat::ListEdition edition;
  std::map<std::string, OldEntry> entries;  // by path
  std::string selfPath;
  OldEntry self;
  double newest = 0.0;
};

// The item's entry in the earlier list; none for a new file.
inline const OldEntry* earlierEntry(const Item& item, const OldList& old) {
  if (item.self) return old.selfPath == item.path ? &old.self : nullptr;
  const auto it = old.entries.find(item.path);
  return it == old.entries.end() ? nullptr : &it->second;
}

}  // namespace publisher
