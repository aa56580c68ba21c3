#pragma once
// The application object: the standard exception report, terminate request, and process exit.
#include <functional>
#include <string>

namespace app {
// The standard exception report: a message box with the exception's text (from the calling thread).
void showException(const std::string& message);
// Asks the application to end its message loop (posted to the UI thread).
void terminate();
bool terminateRequested();
// Ends the process at once with this exit code (nothing is closed or waited for).
[[noreturn]] void haltProcess(int code);
// Hook for a UI: what terminate() does besides setting the flag.
void setTerminateHandler(std::function<void()> handler);
}  // namespace app
