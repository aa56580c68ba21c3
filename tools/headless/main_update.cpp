// orv-update: one update run of the launcher's engine on a game folder, printed line by line.
#include <cstdlib>
#include <iostream>

#include "tools/common/ToolArgs.h"
#include "tools/headless/headless.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Boxes are printed and answered, never shown.
  _putenv("ORV_HEADLESS_MSGBOX=1");
#endif
  std::vector<std::string> args = toolArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << headless::usage();
    return 0;
  }
  headless::Options options;
  std::string error;
  if (!headless::parseArguments(args, options, error)) {
    std::cerr << "orv-update: " << error << "\n" << headless::usage();
    return headless::kErrors;
  }
  return headless::run(options, std::cout);
}
