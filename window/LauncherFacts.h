#pragma once
// What the log says of the running launcher and the PC at each start, for support: the executable's
// name, its version resource and MD5 (as the list's self entry names it), and the system's
// version (and Wine's, where the launcher runs under it).
#include <string>

std::string launcherFactsLine();
