#pragma once
// Building the launcher's image pack from a folder of PNG files named by id (-1.png, 50.png, ...).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using PackImages = std::vector<std::pair<int32_t, std::string>>;

// "" when bytes are one complete PNG datastream: the signature, then chunks with valid CRCs, the
// first IHDR, up to IEND, and nothing after it. Otherwise what is wrong.
std::string pngProblem(const std::string& bytes);

// The id a file name stands for: "<decimal id>.png" in canonical form ("-1.png", "50.png"; not
// "050.png" or "+5.png"). False for any other name.
bool packIdOfFileName(const std::string& fileName, int32_t& id);

// Reads every <id>.png of the folder (sorted by id) and checks each: a complete PNG that decodes;
// the background (-1) in 8-bit truecolour with alpha. Other .png files are skipped with a warning.
// Raises Exception naming the file and the problem.
PackImages readPackFolder(const std::string& folder, std::vector<std::string>& warnings);

// Pictures for a launcher without a skin: the 800x600 background (-1) and the language pictures
// of both languages (50-55, 150-155).
PackImages placeholderImages();
