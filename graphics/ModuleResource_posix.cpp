#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "graphics/ModuleResource.h"

namespace res {
namespace {
// Key: "#<id>" for ids, the upper-cased text for names (a text never starts with "#" here: a
// name "#12" means id 12 on Windows too).
std::string keyOf(const ResourceName& name) {
  if (name.IsId()) return "#" + std::to_string(name.Id());
  std::string k = name.Text();
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return k;
}

struct Table {
  std::mutex m;
  std::map<std::string, std::string> items;
};
Table& table() {
  static Table* t = new Table;  // used from exit paths too; never destroyed
  return *t;
}
}  // namespace

bool loadModuleResource(const ResourceName& name, std::string& bytes) {
  bytes.clear();
  if (name.Empty()) return false;
  std::lock_guard<std::mutex> lock(table().m);
  const auto it = table().items.find(keyOf(name));
  if (it == table().items.end()) return false;
  bytes = it->second;
  return true;
}

void setTestResource(const ResourceName& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(table().m);
  table().items[keyOf(name)] = std::move(bytes);
}

void removeTestResource(const ResourceName& name) {
  std::lock_guard<std::mutex> lock(table().m);
  table().items.erase(keyOf(name));
}

void clearTestResources() {
  std::lock_guard<std::mutex> lock(table().m);
  table().items.clear();
}
}  // namespace res
