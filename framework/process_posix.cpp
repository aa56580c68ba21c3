/*
 * Starts programs on POSIX without holding up the caller, and prints an address to stderr instead
 * of opening it.
 */
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "framework/osfile_internal.h"
#include "framework/process.h"

extern char** environ;

namespace proc {

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::optional<WindowsVersion> windowsVersion() { return std::nullopt; }

bool start(const std::string& path, bool /*hidden*/) {
  const std::string p = fsx::detail::nativePath(path);
  char* argv[] = {const_cast<char*>(p.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawn returns its error code, so errno is not consulted.
  if (rc != 0) {
    fsx::detail::setLastError(static_cast<unsigned long>(rc));
    return false;
  }
  // No wait for the program; a detached waiter reaps it so no zombie stays.
  std::thread([pid] {
    int status = 0;
    // A signal may interrupt the wait before the program ends; only then is it repeated. The
    // thread works on its own copy of pid, as start may have returned.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void shellOpen(const std::string& address) {
  std::fprintf(stderr, "SHELLOPEN %s\n", address.c_str());
  std::fflush(stderr);
}

}  // namespace proc
