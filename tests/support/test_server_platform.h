#pragma once
// Platform half of the test servers (test_server_posix.cpp / test_server_win32.cpp).
#include <cstdint>
#include <string>

namespace orvtest::platform {

// Starts `/bin/sh <unixScript>` in the background. Returns a POSIX process id to reap later, 0
// when it started but cannot be waited for (Wine), or -1 when it did not start.
intptr_t spawnShellScript(const std::string& unixScript);
// Reaps a process started above once it has ended (no-op for 0 / -1).
void reap(intptr_t pid);
// The folder where scratch folders are made (native form, no trailing separator).
std::string scratchBase();
int freeLoopbackPort();
unsigned processId();

}  // namespace orvtest::platform
