#pragma once
// What the launcher does around an update run: an address no run can use ends it at once, and once
// a run has ended the launcher shows why and, for some outcomes, closes or ends.
#include <string>

#include "Units/RunLog.h"
#include "Units/RunView.h"

// When the base address does not end with "/": the box (owned by owner, the launcher's window;
// nullptr: none), also written to log, then the process ends with exit code 1.
void requireUsableBaseAddress(const std::string& baseUrl, void* owner = nullptr, RunLog log = {});

// On the UI thread, once a run has ended: the boxes of its report in order, and the standard
// exception report for an error, each owned by owner (the launcher's window; nullptr: none). Then a
// failed fetch ends the process with exit code 0 (as the Close button does) once log holds the
// run's lines, and a started self-update asks the application to terminate.
void concludeRun(const RunEnd& result, void* owner = nullptr, RunLog log = {});
