#pragma once
// Where a fetch stands in its download list. The fetch that owns the list makes the cursor; the
// sink moves it on as each entry's stream ends. Three states, each asked for by name: no fetch
// under way (the sink takes no bytes), an entry whose stream comes next, and past the last entry
// (whatever arrives then belongs to nobody).
#include <cstddef>
#include <vector>

#include "Units/file_utils.h"

class FetchCursor {
 public:
  FetchCursor() = default;  // no fetch under way
  // A fetch of list from its entry at (list outlives the cursor's use of it).
  explicit FetchCursor(const std::vector<File>& list, size_t at = 0) : list_(&list), at_(at) {}

  // A fetch is under way (it may be past its last entry).
  bool active() const { return list_ != nullptr; }
  // Every entry of the fetch has had its stream (or there were none).
  bool atEnd() const { return list_ == nullptr || at_ >= list_->size(); }
  // The entry whose stream comes next; only while !atEnd().
  const File& entry() const { return (*list_)[at_]; }
  // The position in the list: the count of entries whose streams have ended.
  size_t index() const { return at_; }
  // Whether e (an element of the list) is the entry whose stream comes next.
  bool on(const File& e) const { return !atEnd() && &entry() == &e; }
  void advance() {
    if (!atEnd()) ++at_;
  }

 private:
  const std::vector<File>* list_ = nullptr;
  size_t at_ = 0;
};
