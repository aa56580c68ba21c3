// fuzz_seed_game DIR: writes the seed game folder (seed_game.h) into DIR for orv-publish.
#include "fuzz/seed_game.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_game DIR\n";
    return 2;
  }
  for (const auto& [listPath, contents] : seedgame::files()) {
    std::string path = listPath;
    for (char& c : path)
      if (c == '\\') c = '/';
    const std::filesystem::path file = std::filesystem::path(argv[1]) / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
  }
  return 0;
}
