#pragma once
// Command-line arguments as UTF-8 (Windows: from the UTF-16 command line), and what every tool's
// entry does with them.
#include <functional>
#include <string>
#include <vector>

std::vector<std::string> toolArguments(int argc, char** argv);

// The value of the option args[i]: moves i onto it. False with "<option> needs a value" in error
// when the option is the last argument.
bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value,
                 std::string& error);

// A tool's entry: runs `run` on the decoded arguments (the program name first). An exception that
// escapes it becomes "<name>: <message>" on standard error and exit code 1.
int runTool(const char* name, int argc, char** argv,
            const std::function<int(const std::vector<std::string>&)>& run);
