// The unhandled-fault filter writes the dump with the system's MiniDumpWriteDump (dbghelp.dll from
// the system folder). It runs in a
// process that is already broken: everything it needs was made at install, and it allocates
// nothing.
#include <windows.h>
// (after windows.h)
#include <dbghelp.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "framework/osfile.h"
#include "framework/win32_util.h"
#include "window/CrashDump.h"

namespace crashdump {
namespace {

using WriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                  PMINIDUMP_EXCEPTION_INFORMATION,
                                  PMINIDUMP_USER_STREAM_INFORMATION,
                                  PMINIDUMP_CALLBACK_INFORMATION);

// The filter has no context argument: what it needs is set once, at install, before any fault.
struct FilterPlaces {
  wchar_t stem[MAX_PATH * 2] = {};
  wchar_t note[MAX_PATH * 2] = {};
  WriteDumpFn writeDump = nullptr;
};
FilterPlaces& places() {
  static FilterPlaces p;
  return p;
}

// A C++ exception that reaches std::terminate is a fault like any other.
constexpr DWORD kUncaughtException = 0xE0000001;

void writeNote(const wchar_t* dumpName) {
  HANDLE note = CreateFileW(places().note, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (note == INVALID_HANDLE_VALUE) return;
  char utf8[MAX_PATH * 4];
  const int n = WideCharToMultiByte(CP_UTF8, 0, dumpName, -1, utf8, sizeof utf8, nullptr, nullptr);
  DWORD written = 0;
  if (n > 1) WriteFile(note, utf8, static_cast<DWORD>(n - 1), &written, nullptr);
  CloseHandle(note);
}

LONG WINAPI writeDump(EXCEPTION_POINTERS* fault) {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  wchar_t path[MAX_PATH * 2 + 32];
  std::swprintf(path, sizeof path / sizeof path[0], L"%ls-%04u%02u%02u-%02u%02u%02u.dmp",
                places().stem, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return EXCEPTION_EXECUTE_HANDLER;
  MINIDUMP_EXCEPTION_INFORMATION where{GetCurrentThreadId(), fault, FALSE};
  const BOOL written = places().writeDump(
      GetCurrentProcess(), GetCurrentProcessId(), file,
      static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules), &where,
      nullptr, nullptr);
  CloseHandle(file);
  if (!written) {
    DeleteFileW(path);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  const wchar_t* name = std::wcsrchr(path, L'\\');
  writeNote(name ? name + 1 : path);
  // The process ends here, without the system's own crash dialog: the next start tells the player.
  return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void raiseUncaught() {
  RaiseException(kUncaughtException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

// The dumps of earlier starts, oldest first (their names sort by time).
std::vector<std::wstring> dumpsOf(const std::wstring& stem) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const size_t slash = stem.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : stem.substr(0, slash + 1);
  HANDLE search = FindFirstFileW((stem + L"-*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(folder + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The system's own dbghelp.dll, by its full path: a DLL of that name in the game folder (which a
// server's list could put there) is never loaded. Loaded at install, not in the broken process.
WriteDumpFn systemDumpWriter() {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const HMODULE dbghelp = LoadLibraryW((std::wstring(system, n) + L"\\dbghelp.dll").c_str());
  if (!dbghelp) return nullptr;
  return reinterpret_cast<WriteDumpFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

void copyInto(wchar_t (&to)[MAX_PATH * 2], const std::wstring& from) {
  const size_t n = std::min(from.size(), sizeof to / sizeof to[0] - 1);
  std::wmemcpy(to, from.data(), n);
  to[n] = L'\0';
}

}  // namespace

std::string notePathOf(const std::string& stem) { return stem + ".crash"; }

void install(const std::string& stem) {
  const std::wstring wideStem = win32::wide(stem);
  std::vector<std::wstring> dumps = dumpsOf(wideStem);
  const size_t keep = kKept - 1;
  for (size_t i = 0; i + keep < dumps.size(); ++i) DeleteFileW(dumps[i].c_str());
  copyInto(places().stem, wideStem);
  copyInto(places().note, win32::wide(notePathOf(stem)));
  places().writeDump = systemDumpWriter();
  if (!places().writeDump) return;  // no dumps on this system; the launcher runs as before
  SetUnhandledExceptionFilter(writeDump);
  std::set_terminate(raiseUncaught);
}

std::optional<std::string> takeUnreported(const std::string& stem) {
  const std::string note = notePathOf(stem);
  std::string name;
  if (!fsx::readWholeFile(note, name)) return std::nullopt;
  (void)fsx::removeFile(note);
  const size_t slash = stem.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : stem.substr(0, slash + 1);
  if (name.empty() || name.find_first_of("\\/") != std::string::npos ||
      !fsx::fileExists(folder + name))
    return std::nullopt;
  return name;
}

}  // namespace crashdump
