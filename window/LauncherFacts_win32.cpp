// The launcher's version resource, digest and the system's version, read at the Windows edge.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/osfile.h"
#include "framework/process.h"
#include "framework/win32_util.h"
#include "listformat/ListFormat.h"
#include "window/LauncherFacts.h"

namespace {

// A file without a version resource, or one whose resource can't be read, gives "none", so the log
// line is still written.
std::string versionResourceOf(const std::string& exePath) {
  const std::wstring path = win32::wide(exePath);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "none";
  // The pointer that VerQueryValueW hands back points into this block, so the block has to live
  // until the numbers are formatted.
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "none";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO))
    return "none";
  char text[64];
  // Each DWORD holds two 16-bit numbers, the high word first: a dwFileVersionMS of 0x00010002
  // prints as 1.2. Four numbers of at most five digits and three dots take 23 characters, so the
  // buffer is large enough.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)});
  return text;
}

std::string md5Of(const std::string& exePath) {
  std::array<uint8_t, 16> md{};
  if (!FileDigest(exePath, md)) return "unreadable";
  return listformat::hexText(md.data(), md.size());
}

// The system's own version (whatever the manifest declares), and Wine's where it runs under it.
std::string systemVersion() {
  std::string text = "Windows";
  // Without a reported version the text stays plain "Windows".
  if (const auto v = proc::windowsVersion())
    text += " " + std::to_string(v->major) + "." + std::to_string(v->minor);
  using WineVersionFn = const char*(CDECL*)();
  // ntdll is already loaded in the process, and this call takes no reference that would need
  // releasing. Only Wine's ntdll exports wine_get_version, so finding it is the test for Wine.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto wineVersion = ntdll ? reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "wine_get_version")))
                                 : nullptr;
  if (wineVersion) text += std::string(" (Wine ") + wineVersion() + ")";
  return text;
}

}  // namespace

std::string launcherFactsLine() {
  const std::string exePath = fsx::exePath();
  return "launcher: " + fsx::exeName() + " version " + versionResourceOf(exePath) + ", MD5 " +
         md5Of(exePath) + ", " + systemVersion();
}
