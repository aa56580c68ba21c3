#include "tools/publisher/place.h"

#include <set>

#include "tools/publisher/publisher.h"

namespace publisher {
namespace {

// Moves new files over old ones so that a failure halfway can put every old file back: each
// replaced file is set aside beside itself until the whole publication is in place.
class Switch {
 public:
  ~Switch() { rollBack(); }
  // Moves from to to; an existing to is set aside first. False with ec on failure.
  bool place(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!setAside(to, ec)) return false;
    fs::rename(from, to, ec);
    if (ec) return false;
    done_.back().placed = true;
    return true;
  }
  // Takes to out of place (set aside); nothing when it does not exist.
  bool setAside(const fs::path& to, std::error_code& ec) {
    fs::path kept = to;
    kept += ".previous";
    done_.push_back({to, {}, false});
    const fs::file_status st = fs::symlink_status(to, ec);
    if (st.type() == fs::file_type::not_found) {
      ec.clear();
      return true;
    }
    if (ec) return false;
    fs::rename(to, kept, ec);
    if (ec) return false;
    done_.back().kept = kept;
    return true;
  }
  // Everything is in place: the set-aside files go.
  void commit() {
    std::error_code ec;
    for (const Step& s : done_)
      if (!s.kept.empty()) fs::remove(s.kept, ec);
    done_.clear();
  }
  // Undoes every step, the last first.
  void rollBack() {
    std::error_code ec;
    for (auto s = done_.rbegin(); s != done_.rend(); ++s) {
      if (s->placed) fs::remove(s->to, ec);
      if (!s->kept.empty()) fs::rename(s->kept, s->to, ec);
    }
    done_.clear();
  }

 private:
  struct Step {
    fs::path to, kept;
    bool placed;
  };
  std::vector<Step> done_;
};

bool placeCopies(Switch& change, const std::vector<Item>& items, fs::path& failed,
                 std::error_code& ec) {
  for (const Item& i : items) {
    if (i.pending.empty()) continue;
    fs::path final = i.pending;
    final.replace_extension();
    if (!change.place(i.pending, final, ec)) {
      failed = final;
      return false;
    }
  }
  return true;
}

bool placeList(Switch& change, const ListFiles& files, bool signedList, fs::path& failed,
               std::error_code& ec) {
  failed = files.list;
  if (!change.setAside(files.list, ec)) return false;
  failed = files.sig;
  if (signedList ? !change.place(files.sigTmp, files.sig, ec) : !change.setAside(files.sig, ec))
    return false;
  failed = files.list;
  return change.place(files.listTmp, files.list, ec);
}

}  // namespace

bool moveIntoPlace(const std::vector<Item>& items, const ListFiles& files, bool signedList,
                   fs::path& failed, std::error_code& ec) {
  Switch change;  // rolls back unless committed
  if (!placeCopies(change, items, failed, ec) || !placeList(change, files, signedList, failed, ec))
    return false;
  change.commit();
  return true;
}

size_t dropStaleCopies(const std::vector<Item>& items, const OldList& old, const fs::path& outDir) {
  std::set<std::string> now;
  for (const Item& i : items) now.insert(i.path);
  size_t removed = 0;
  auto dropStale = [&](const std::string& path) {
    std::error_code ec;
    // Only copies of paths some list could name are removed: nothing outside the output folder.
    if (now.count(path) || !pathProblem(path, listformat::WorkNames()).empty()) return;
    if (fs::remove(copyPath(outDir, path), ec)) ++removed;
  };
  for (const auto& [path, e] : old.entries) dropStale(path);
  if (!old.selfPath.empty()) dropStale(old.selfPath);
  return removed;
}

}  // namespace publisher
