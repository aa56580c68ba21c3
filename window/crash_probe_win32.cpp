// Test program: installs the launcher's crash handler with the stem given, then dies of the fault
// asked for: "access" (a write to a page that may not be touched) or "throw" (a C++ exception
// nobody catches).
#include <windows.h>

#include <stdexcept>
#include <string>

#include "window/CrashDump.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  crashdump::install(argv[1]);
  if (std::string(argv[2]) == "throw") throw std::runtime_error("nobody catches this");
  // A page that may not be touched: under the emulated i686 route page zero can be written, and a
  // plain null write is turned into a trap instruction by the compiler.
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  *static_cast<volatile int*>(page) = 1;
  return 0;
}
