#pragma once
// The application object: the standard exception report, terminate request, and process exit.
#include <functional>
#include <string>

#include "framework/msgbox.h"

namespace app {
// The standard exception report: an error message box with the exception's text, captioned with
// the executable's file name without extension (shown from the calling thread).
void showException(const std::string& message);
// The same report as a box to be shown later (by code that may not show one where it is).
MessageRecord exceptionReport(const std::string& message);
// Asks the application to end its message loop: sets the flag, then runs the terminate handler
// (directly on the UI thread; from another thread it is posted to the UI thread).
void terminate();
bool terminateRequested();
// Ends the process at once with this exit code (stdout/stderr flushed; nothing else is closed or
// waited for).
[[noreturn]] void haltProcess(int code);
// Hook for a UI: what terminate() does besides setting the flag.
void setTerminateHandler(std::function<void()> handler);
}  // namespace app
