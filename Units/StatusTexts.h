#pragma once
// The first language's window texts, ids 0 to 27, for programs without the launcher's string table
// (the headless driver, tests). The launcher itself reads them from its resources.
#include <string>
#include <vector>

std::vector<std::string> englishStatusTexts();

// text with "%1", "%2", ... replaced by the arguments in order; a placeholder without an argument
// stays as it is.
std::string fillIn(const std::string& text, const std::vector<std::string>& arguments);
