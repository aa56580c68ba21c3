// Test servers, Windows half. Under Wine a Windows program can start a Unix program by its path
// on drive Z:, but gets no handle to it; the servers are therefore watched through files.
#include <windows.h>
#include <winsock2.h>

#include <string>

#include "tests/support/test_server_platform.h"

namespace orvtest::platform {

intptr_t spawnShellScript(const std::string& unixScript) {
  std::wstring cmd = L"Z:\\bin\\sh \"";
  for (char c : unixScript) cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
  cmd += L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return 0;
}

void reap(intptr_t) {}

std::string scratchBase() { return "Z:\\tmp"; }

int freeLoopbackPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int port = 0;
  if (s != INVALID_SOCKET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    closesocket(s);
  }
  WSACleanup();
  return port;
}

unsigned processId() { return GetCurrentProcessId(); }

}  // namespace orvtest::platform
