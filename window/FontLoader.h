#pragma once
// The embedded font of the status labels.
#include <string>

enum class FontLoad {
  Registered,
  Refused,  // the system would not take it (a managed PC may refuse fonts from programs)
};

// Registers the RCDATA font resource of that name for this process only (Windows:
// AddFontMemResourceEx). A font the system refuses is reported, and the labels take a system face
// instead. A resource that is missing or cannot be loaded is a broken executable: shows the
// "Failure" box captioned with the failing step ("FindResource", "LoadResource"), asks the
// application to terminate and ends the process with exit code 1.
// Off Windows nothing is registered; a missing resource ends the process the same way.
FontLoad LoadFontResource(const std::string& name);
