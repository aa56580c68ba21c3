#pragma once
// Windows test programs started by the engine tests, by UTF-8 path.
#include <windows.h>

#include <string>

namespace enginetest {

std::wstring wide(const std::string& s);
// Starts exe in folder with the command line's arguments; its exit code once it ended (99 when it
// could not start or did not end within 90 s). The output goes where the test's output goes.
DWORD runInFolder(const std::string& exe, const std::string& folder, const std::string& args);

}  // namespace enginetest
