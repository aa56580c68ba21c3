/*
 * Shared command-line handling for the tools: taking an option's value and running a tool's body
 * with its exceptions caught.
 */
#include "tools/common/ToolArgs.h"

#include <exception>
#include <iostream>

bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value,
                 std::string& error) {
  if (i + 1 >= args.size()) {
    error = args[i] + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

int runTool(const char* name, int argc, char** argv,
            const std::function<int(const std::vector<std::string>&)>& run) {
  // Decoding the arguments is inside the try as well, so its exceptions are reported too.
  try {
    return run(toolArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
}
