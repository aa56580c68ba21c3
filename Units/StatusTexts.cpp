#include "Units/StatusTexts.h"

std::vector<std::string> englishStatusTexts() {
  return {
      "GoudyBookletter|Goudy Bookletter 1911",  // the default skin's font
      "Checking files, please wait...",
      "Checking ",
      "Could not update files",
      "Downloading ",
      "Extracting ",
      "Download complete, You may start the game",
      "All files are up to date, You may start the game",
      "Downloading updates list",
      "Update Failed",
      "Loading...",
      "FILE IN USE!\n\nYour game is running or file is being used by a different application. "
      "Please close the game first and try again!",
      "Path is case-sensitive - try to correct it.",
      "Connection lost, reconnecting: ",
  };
}
