// A stand-in for the game client: records that it ran, how it was started and where, in
// game-ran.txt beside itself, then ends.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // The separator itself is kept: C:\Game\game.exe gives C:\Game\game-ran.txt. Without one, npos +
  // 1 wraps to 0 and the bare name is left.
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"game-ran.txt";
  wchar_t cwd[MAX_PATH];
  const DWORD c = GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring text = std::wstring(L"command line: ") + GetCommandLineW() +
                            L"\r\ncurrent folder: " + std::wstring(cwd, c) + L"\r\n";
  // CREATE_ALWAYS empties an earlier record, so the file tells of the latest run only; share mode
  // 0 keeps readers out until the handle is closed.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  // Measures only; as the length is passed explicitly, no terminating null is counted or written.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  DWORD written = 0;
  const BOOL ok = WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
  // Exit code 3 means the write failed, 2 that the file could not be created.
  return ok ? 0 : 3;
}
