// orv-publish: turns a game folder into what the update server hosts.
#include <iostream>

#include "tools/common/Console.h"
#include "tools/common/ToolArgs.h"
#include "tools/publisher/publisher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = toolArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << publisher::usage();
    return args.empty() ? 2 : 0;
  }
  publisher::Options options;
  std::string error;
  if (!publisher::parseArguments(args, options, error)) {
    std::cerr << "orv-publish: " << error << "\n" << publisher::usage();
    return 2;
  }
  options.terminal = outputIsTerminal();
  try {
    return publisher::run(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "orv-publish: " << e.what() << "\n";
    return 1;
  }
}
