/*
 * Keeps a process-wide, mutex-guarded list of page and class name pairs, in registration order
 * without duplicates.
 */
#include "controls/Palette.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_lock;
std::vector<TPaletteEntry>& entries() {
  // Built on first use, so static initialisers elsewhere can register.
  static std::vector<TPaletteEntry> e;
  return e;
}
}  // namespace

void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const std::string& n : classNames) {
    const TPaletteEntry e{page, n};
    if (std::find(entries().begin(), entries().end(), e) == entries().end()) entries().push_back(e);
  }
}

std::vector<TPaletteEntry> RegisteredComponents() {
  std::lock_guard<std::mutex> lock(g_lock);
  // The copy is made before the lock is released.
  return entries();
}
