#pragma once
// The component palette of a form designer: which control classes appear on which page.
#include <string>
#include <vector>

struct TPaletteEntry {
  std::string page;
  std::string className;
  bool operator==(const TPaletteEntry&) const = default;
};

void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames);
std::vector<TPaletteEntry> RegisteredComponents();
