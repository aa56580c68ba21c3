// Test program: installs the launcher's crash handler with the stem given, then dies of the fault
// asked for: "access" (a write through a null pointer) or "throw" (a C++ exception nobody
// catches).
#include <stdexcept>
#include <string>

#include "window/CrashDump.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  crashdump::install(argv[1]);
  if (std::string(argv[2]) == "throw") throw std::runtime_error("nobody catches this");
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}
