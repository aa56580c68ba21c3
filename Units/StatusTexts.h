#pragma once
// The first language's window texts, ids 0 to 12, for programs without the launcher's string table
// (the headless driver, tests). The launcher itself reads them from its resources.
#include <string>
#include <vector>

std::vector<std::string> englishStatusTexts();
