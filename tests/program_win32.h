#pragma once
// Windows test programs started by the engine tests, by UTF-8 path.
#include <windows.h>

#include <string>

#include "framework/win32_util.h"

namespace enginetest {

using win32::wide;
// Starts exe in folder with the command line's arguments; its exit code once it ended (99 when it
// could not start or did not end within 90 s). The output goes where the test's output goes.
DWORD runInFolder(const std::string& exe, const std::string& folder, const std::string& args);

// Sets a variable of this process's environment (which the programs it starts inherit) for the
// object's life, and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_, old_;
  bool hadOld_ = false;
};

}  // namespace enginetest
