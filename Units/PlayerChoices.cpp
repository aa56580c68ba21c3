/*
 * Turns the choices file into a PlayerChoices and back, with one key shared by both directions.
 * Reading starts from an empty result and walks the text line by line, so an unreadable file gives
 * the same answer as one without a matching line.
 */
#include "Units/PlayerChoices.h"

#include <string_view>

#include "Units/SpeedLimit.h"
#include "Units/file_utils.h"
#include "framework/osfile.h"

namespace {
constexpr std::string_view kSpeedLimitKey = "speed-limit=";

// The folder part of path ("" when it has none), either separator.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

PlayerChoices readPlayerChoices(const std::string& path) {
  PlayerChoices choices;
  std::string bytes;
  if (path.empty() || !fsx::readWholeFile(path, bytes)) return choices;
  std::string_view rest(bytes);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // saved by a text editor
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The last matching line decides, even when its value cannot be read: "speed-limit=2M"
    // followed by "speed-limit=2 M" leaves no choice.
    if (line.substr(0, kSpeedLimitKey.size()) == kSpeedLimitKey)
      choices.speedLimit = parseSpeed(line.substr(kSpeedLimitKey.size()));
  }
  return choices;
}

bool writePlayerChoices(const std::string& path, const PlayerChoices& choices) {
  if (path.empty()) return false;
  const std::string folder = folderOf(path);
  if (!folder.empty() && !fsx::directoryExists(folder) && !fsx::createDirectories(folder))
    return false;
  // The text is built from the choices alone, so other lines in the old file are not carried over.
  // No choice writes an empty file, while 0 still writes a line.
  std::string text;
  if (choices.speedLimit)
    text += std::string(kSpeedLimitKey) + speedText(*choices.speedLimit) + "\n";
  unsigned long error = 0;
  return replaceFileContents(path, text, error);
}
