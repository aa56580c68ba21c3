// Test servers, POSIX half.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/test_server_platform.h"

extern char** environ;

namespace orvtest::platform {

intptr_t spawnShellScript(const std::string& unixScript) {
  std::string sh = "/bin/sh";
  char* argv[] = {sh.data(), const_cast<char*>(unixScript.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, so any nonzero result means no
  // child was created.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

void reap(intptr_t pid) {
  // The guard matters because waitpid reads 0 and -1 as requests to wait for other children. With
  // a real id the call blocks until that process ends.
  if (pid > 0) {
    int status = 0;
    waitpid(static_cast<pid_t>(pid), &status, 0);
  }
}

std::string scratchBase() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Trailing slashes then go, so "/tmp//" becomes "/tmp", while
  // "/" alone stays.
  std::string base = (t && *t) ? t : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

int freeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  // Binding to port 0 makes the kernel pick a free port, which getsockname reads back; if either
  // call fails the result stays 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

unsigned processId() { return static_cast<unsigned>(getpid()); }

}  // namespace orvtest::platform
