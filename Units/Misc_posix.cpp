#include "Units/Misc.h"

// No desktop shortcuts off Windows.
void CreateDesktopIcon(const std::string&, const std::string&, const std::string&,
                       const std::string&) {}
