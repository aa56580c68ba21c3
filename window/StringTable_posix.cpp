/*
 * Holds the test strings in one map behind one mutex.
 */
#include <map>
#include <mutex>

#include "window/StringTable.h"

namespace strtab {
namespace {
std::mutex g_m;
std::map<int, std::string>& table() {
  // Created on first use and never freed, so it stays valid during static destruction. It takes no
  // lock itself; callers hold g_m.
  static auto* t = new std::map<int, std::string>;
  return *t;
}
}  // namespace

bool load(int id, std::string& text) {
  text.clear();
  std::lock_guard<std::mutex> lock(g_m);
  const auto it = table().find(id);
  if (it == table().end() || it->second.empty()) return false;
  text = it->second;
  return true;
}

void setTestString(int id, std::string text) {
  std::lock_guard<std::mutex> lock(g_m);
  table()[id] = std::move(text);
}

void clearTestStrings() {
  std::lock_guard<std::mutex> lock(g_m);
  table().clear();
}
}  // namespace strtab
