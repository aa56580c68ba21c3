#pragma once
// Command-line arguments as UTF-8 (Windows: from the UTF-16 command line).
#include <string>
#include <vector>

std::vector<std::string> toolArguments(int argc, char** argv);
