/*
 * Empties the C++ and C output buffers, then ends the process.
 */
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "framework/application.h"

namespace app {
void haltProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}
}  // namespace app
