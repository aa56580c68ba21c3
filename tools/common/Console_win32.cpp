/*
 * GetConsoleMode succeeds only on console handles, so redirected output gives false.
 */
#include <windows.h>

#include "tools/common/Console.h"

bool outputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
