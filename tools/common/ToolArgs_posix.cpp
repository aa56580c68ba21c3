/*
 * Copies argv byte for byte, without any decoding.
 */
#include "tools/common/ToolArgs.h"

std::vector<std::string> toolArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
