#pragma once
// Game-like bytes for the benchmarks, the same every time for the same generator state:
// text that compresses about as well as game scripts and tables do, and incompressible binary.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Words with a skewed frequency, numbers and markup: compresses about as well as game scripts,
// configuration and text tables do.
inline void writeTextLike(std::ostream& out, size_t n, std::mt19937_64& rng) {
  static const char* words[] = {
      "spawn",  "monster", "item",  "level",  "quest",  "reward", "gold", "map", "npc",  "dialog",
      "health", "mana",    "skill", "damage", "armor",  "weapon", "the",  "of",  "and",  "to",
      "<entry", "/>",      "id=",   "name=",  "value=", "x=",     "y=",   "z=",  "true", "false"};
  std::string buf;
  buf.reserve(1 << 16);
  size_t written = 0;
  while (written < n) {
    buf.clear();
    while (buf.size() < (1 << 16) - 64) {
      const uint64_t r = rng();
      // Zipf-like: low indexes far more often.
      const size_t w = static_cast<size_t>((r % 1000) * (r % 1000) / 33334) % 30;
      buf += words[w];
      if ((r >> 20) % 5 == 0) buf += std::to_string((r >> 24) % 100000);
      buf += (r >> 40) % 11 == 0 ? '\n' : ' ';
    }
    const size_t take = std::min(buf.size(), n - written);
    out.write(buf.data(), static_cast<std::streamsize>(take));
    written += take;
  }
}

inline void writeRandom(std::ostream& out, size_t n, std::mt19937_64& rng) {
  std::vector<uint64_t> block(8192);
  size_t written = 0;
  while (written < n) {
    for (auto& v : block) v = rng();
    const size_t take = std::min(block.size() * 8, n - written);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    written += take;
  }
}
