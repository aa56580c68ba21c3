#pragma once
// The desktop shortcut to the launcher.
#include <string>

// Writes <desktop>\<name>.lnk pointing at target, started in workingDir, with the description and
// the target's first icon; an existing file of that name is replaced. Nothing happens when name is
// empty or when the desktop folder cannot be named. Raises Exception when the shell link cannot be
// made or refuses the icon. A file that cannot be written is not reported. (No-op off Windows.)
void CreateDesktopIcon(const std::string& target, const std::string& name,
                       const std::string& workingDir, const std::string& description);
