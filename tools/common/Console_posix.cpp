/*
 * Asks isatty about descriptor 1; a pipe or file gives 0.
 */
#include <unistd.h>

#include "tools/common/Console.h"

bool outputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
