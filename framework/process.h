#pragma once
// Starting programs and opening addresses with the shell.
#include <cstdint>
#include <string>

namespace proc {
uint32_t currentProcessId();
// Starts path with no arguments; hidden when asked. Returns false when it could not start.
[[nodiscard]] bool start(const std::string& path, bool hidden);
// ShellExecute "open" on an address; result ignored by callers.
void shellOpen(const std::string& address);
}  // namespace proc
