#pragma once
// Starting programs and opening addresses with the shell.
#include <cstdint>
#include <optional>
#include <string>

namespace proc {
uint32_t currentProcessId();
// The running Windows version as it is, whatever the executable's manifest declares; none
// elsewhere.
struct WindowsVersion {
  unsigned major = 0, minor = 0;
};
std::optional<WindowsVersion> windowsVersion();
// Starts path with no arguments; hidden when asked. Returns false when it could not start.
[[nodiscard]] bool start(const std::string& path, bool hidden);
// ShellExecute "open" on an address; result ignored by callers.
void shellOpen(const std::string& address);
}  // namespace proc
