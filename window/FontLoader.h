#pragma once
// The embedded font of the status labels.
#include <string>

// Registers the RCDATA font resource of that name for this process only (Windows:
// AddFontMemResourceEx). When the resource is missing, cannot be loaded or is refused, shows the
// "Failure" box captioned with the failing step ("FindResource", "LoadResource",
// "AddFontMemResourceEx"), asks the application to terminate and ends the process with exit code 1.
// Off Windows nothing is registered; a missing resource ends the process the same way.
void LoadFontResource(const std::string& name);
