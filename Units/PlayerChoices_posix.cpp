#include <cstdlib>

#include "Units/PlayerChoices.h"

// The XDG base directory rule: a relative or empty XDG_CONFIG_HOME is to be ignored.
std::string playerChoicesPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/orvandel/launcher.ini";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/orvandel/launcher.ini";
  return "";
}
