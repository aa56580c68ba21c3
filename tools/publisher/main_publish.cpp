// orv-publish: turns a game folder into what the update server hosts.
#include <iostream>

#include "tools/common/Console.h"
#include "tools/common/ToolArgs.h"
#include "tools/publisher/publisher.h"

namespace {
int publish(std::vector<std::string> args) {
  // Drops the first element, so the checks below and parseArguments see only what follows it;
  // erasing from an empty vector would be undefined.
  if (!args.empty()) args.erase(args.begin());
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << publisher::usage();
    // The usage text goes to standard output either way, but no arguments at all returns 2, like a
    // parse error, while asking for help returns 0.
    return args.empty() ? 2 : 0;
  }
  publisher::Options options;
  std::string error;
  if (!publisher::parseArguments(args, options, error)) {
    std::cerr << "orv-publish: " << error << "\n" << publisher::usage();
    return 2;
  }
  options.terminal = outputIsTerminal();
  return publisher::run(options, std::cout, std::cerr);
}
}  // namespace

int main(int argc, char** argv) { return runTool("orv-publish", argc, argv, publish); }
