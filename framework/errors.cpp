/*
 * Reports a failed check in a message box and ends the process with code 3, even if the box
 * throws.
 */
#include "framework/errors.h"

#include "framework/application.h"
#include "framework/msgbox.h"

void internalCheckFailed(const char* condition, const char* file, int line) {
  try {
    showMessage(std::string(condition ? condition : "") + " (" + (file ? file : "") + ", line " +
                    std::to_string(line) + ")",
                "Assertion failed", MbIcon::Error);
  } catch (...) {
  }
  app::haltProcess(3);
}
