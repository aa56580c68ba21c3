// orv-update: one update run of the launcher's engine on a game folder, printed line by line.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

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
  // The keys are read beside the run; the reader is left blocked on its input when the run ends.
  auto control = std::make_shared<TransferControl>();
  std::thread([control] { headless::followKeys(std::cin, *control); }).detach();
  return headless::run(options, std::cout, control);
}
