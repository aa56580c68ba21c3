/*
 * Takes the arguments from the process's UTF-16 command line, and falls back to argv if that
 * cannot be split.
 */
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include "framework/text.h"
#include "tools/common/ToolArgs.h"

std::vector<std::string> toolArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const std::wstring s(w[i]);
    out.push_back(text::utf16To8(std::u16string(s.begin(), s.end())));
  }
  // The array and its strings are one allocation, freed by a single call.
  LocalFree(w);
  return out;
}
