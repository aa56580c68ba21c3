#include "tests/program_win32.h"

#include <gtest/gtest.h>

#include "framework/text.h"

namespace enginetest {

std::wstring wide(const std::string& s) {
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}

DWORD runInFolder(const std::string& exe, const std::string& folder, const std::string& args) {
  std::wstring cmd = L"\"" + wide(exe) + L"\" " + wide(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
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

}  // namespace enginetest
