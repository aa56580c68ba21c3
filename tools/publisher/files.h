#pragma once
// Paths and whole-file reads and writes, as every phase of a publication uses them.
#include <cstddef>
#include <filesystem>
#include <string>

namespace publisher {

namespace fs = std::filesystem;

// Files are read and compressed in blocks of this size, never loaded whole.
constexpr size_t kBlock = 1 << 20;

fs::path u8path(const std::string& s);
// False when the name is not valid Unicode.
bool toUtf8(const fs::path& p, std::string& out);
// The path for a message; a stand-in when it is not valid Unicode.
std::string display(const fs::path& p);
std::string lowerAscii(std::string s);

bool readAll(const fs::path& p, std::string& bytes);
bool writeAll(const fs::path& p, const std::string& bytes);
bool sameFolder(const fs::path& a, const fs::path& b);
// Removes p if it exists; nothing for an empty path.
void removeQuietly(const fs::path& p);

// The copy's place in the output: the list path with "/" for "\", then ".bz2".
fs::path copyPath(const fs::path& outDir, const std::string& listPath);

}  // namespace publisher
