#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "Units/PlayerChoices.h"
#include "framework/win32_util.h"

// Roaming: a player who signs in on another computer of a domain keeps their choices.
std::string playerChoicesPath() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::string path;
  if (SUCCEEDED(hr) && folder && folder[0])
    path = win32::narrow(std::wstring(folder)) + "\\Orvandel\\launcher.ini";
  CoTaskMemFree(folder);  // also after a failure, which may still hand back a buffer
  return path;
}
