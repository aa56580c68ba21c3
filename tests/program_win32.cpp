/*
 * Runs a program to get its exit code and swaps an environment variable for a scope; programs
 * started meanwhile inherit it, since CreateProcessW gets no environment block.
 */
#include "tests/program_win32.h"

#include <gtest/gtest.h>

#include <vector>

namespace enginetest {

DWORD runInFolder(const std::string& exe, const std::string& folder, const std::string& args) {
  std::wstring cmd = L"\"" + wide(exe) + L"\" " + wide(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets cmd's own buffer.
  if (!CreateProcessW(wide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      wide(folder).c_str(), &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return 99;
  }
  WaitForSingleObject(pi.hProcess, 90000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value)
    : name_(wide(name)) {
  const DWORD n = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
  if (n > 0) {
    std::vector<wchar_t> old(n);
    // The first call counts the terminating null, this one does not: "abc" gives 4, then 3.
    hadOld_ = GetEnvironmentVariableW(name_.c_str(), old.data(), n) == n - 1;
    if (hadOld_) old_.assign(old.data(), n - 1);
  }
  SetEnvironmentVariableW(name_.c_str(), wide(value).c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  // A null value deletes the variable, so one that was unset ends unset, not empty.
  SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr);
}

}  // namespace enginetest
