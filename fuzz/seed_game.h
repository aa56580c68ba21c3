#pragma once
// The small game folder behind the sink targets' seeds: fuzz_seed_game writes it, orv-publish
// publishes it (files.xml and the ".bz2" copies), and the sink targets expect these entries.
#include <string>
#include <utility>
#include <vector>

namespace seedgame {

// (list path with "\" separators, contents), in the list's order.
inline std::vector<std::pair<std::string, std::string>> files() {
  std::string map;
  for (int i = 0; i < 700; ++i) map += static_cast<char>((i * 37 + i / 5) & 0xFF);
  std::string readme;
  for (int i = 0; i < 12; ++i) readme += "Line " + std::to_string(i) + " of the player's notes.\n";
  return {{"data\\maps\\town.map", map}, {"empty.cfg", ""}, {"readme.txt", readme}};
}

}  // namespace seedgame
