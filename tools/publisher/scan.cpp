#include "tools/publisher/scan.h"

#include <algorithm>
#include <map>

namespace publisher {
namespace {

// A path below the game folder as the list writes it.
struct ListName {
  std::string path;  // "\" between folders
  bool printable = true;
  bool backslash = false;  // a name holds "\"
};

ListName listNameOf(const fs::path& relPath) {
  ListName name;
  for (const fs::path& part : relPath) {
    std::string text;
    if (!toUtf8(part, text)) {
      name.printable = false;
      break;
    }
    // In the list "\\" separates folders; inside a name it would invent one.
    if (text.find('\\') != std::string::npos) name.backslash = true;
    name.path += (name.path.empty() ? "" : "\\") + text;
  }
  return name;
}

// Why the entry cannot be published under that name; empty when it can.
std::string entryProblem(const fs::directory_entry& entry, const ListName& name,
                         const listformat::WorkNames& work) {
  const fs::path& p = entry.path();
  std::error_code ec;
  if (!name.printable) return "a name below " + display(p.parent_path()) + " is not valid Unicode";
  if (name.backslash)
    return display(p) + ": the name holds '\\', which separates folders in the list";
  if (entry.is_symlink(ec) && fs::is_directory(p, ec))
    return name.path + ": links to folders are not published";
  if (!fs::is_regular_file(p, ec)) return name.path + ": not a regular file";
  if (const std::string why = pathProblem(name.path, work); !why.empty())
    return name.path + ": " + why;
  return {};
}

Item itemOf(const std::string& listPath, const fs::path& src) {
  Item item;
  item.path = listPath;
  item.src = src;
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(src, ec);
  item.sourceBytes = ec ? 0 : static_cast<int64_t>(bytes);
  return item;
}

// Every regular file below the game folder, as (list path, source). Refuses what the list cannot
// carry.
bool collect(const fs::path& gameDir, const fs::path& outDir, const listformat::WorkNames& work,
             std::vector<Item>& items, std::vector<std::string>& problems) {
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::none, ec), end;
  if (ec) {
    problems.push_back("cannot read the game folder " + display(gameDir) + ": " + ec.message());
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      problems.push_back("cannot read " + display(it->path()) + ": " + ec.message());
      return false;
    }
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (sameFolder(it->path(), outDir)) it.disable_recursion_pending();
      continue;
    }
    const ListName name = listNameOf(it->path().lexically_relative(gameDir));
    if (std::string problem = entryProblem(*it, name, work); !problem.empty()) {
      problems.push_back(std::move(problem));
      continue;
    }
    items.push_back(itemOf(name.path, it->path()));
  }
  return problems.empty();
}

// Windows cannot hold two names that differ only in letter case.
void findCaseClashes(const std::vector<Item>& items, std::vector<std::string>& problems) {
  std::map<std::string, std::string> byLower;
  for (const Item& i : items) {
    auto [at, inserted] = byLower.emplace(lowerAscii(i.path), i.path);
    if (!inserted)
      problems.push_back(i.path + ": differs from " + at->second + " only in letter case");
  }
}

}  // namespace

bool scanGameFolder(const fs::path& gameDir, const fs::path& outDir,
                    const listformat::WorkNames& work, std::vector<Item>& items,
                    std::vector<std::string>& problems) {
  collect(gameDir, outDir, work, items,
          problems);  // what it found is still checked for case clashes
  findCaseClashes(items, problems);
  return problems.empty();
}

bool assignRoles(std::vector<Item>& items, const std::string& selfName,
                 const std::vector<Rule>& rules) {
  std::string selfPath = selfName;
  std::replace(selfPath.begin(), selfPath.end(), '/', '\\');
  bool selfFound = selfPath.empty();
  for (Item& i : items) {
    if (!selfPath.empty() && i.path == selfPath) {
      i.self = true;
      selfFound = true;
      continue;
    }
    for (const Rule& r : rules) {
      if (!globMatch(r.glob, i.path)) continue;
      (r.critical ? i.critical : i.once) = true;
    }
  }
  if (!selfFound) return false;
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.path < b.path; });
  return true;
}

}  // namespace publisher
