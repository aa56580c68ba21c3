#pragma once
// Sizes, rates and durations as the operator tools print them: decimal units like the launcher's
// own texts, short enough for one progress line.
#include <cstddef>
#include <cstdint>
#include <string>

std::string formatBytes(int64_t bytes);             // "950 B", "12.3 KB", "45.6 MB", "7.89 GB"
std::string formatRate(double bytesPerSecond);      // formatBytes of one second, then "/s"
std::string formatDuration(double seconds);         // "0.4 s", "12 s", "3 min 05 s", "2 h 07 min"
std::string countText(size_t n, const char* noun);  // "1 file", "3 files"
