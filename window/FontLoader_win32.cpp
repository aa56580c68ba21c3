/*
 * Hands a raw-data resource of the running executable to GDI as a private font; failing to reach
 * the bytes ends the process, while a refusal by GDI is returned to the caller.
 */
#include <windows.h>

#include "framework/application.h"
#include "framework/msgbox.h"
#include "framework/text.h"
#include "window/FontLoader.h"

namespace {
[[noreturn]] void fontFailed(const char* step) {
  showMessage("Failure", step, MbIcon::Error);
  app::terminate();
  app::haltProcess(1);
}
}  // namespace

FontLoad LoadFontResource(const std::string& name) {
  const std::u16string u = text::utf8To16(name);
  // wchar_t has 16 bits on Windows, so UTF-16 units copy over one to one, surrogate pairs
  // included.
  const std::wstring w(u.begin(), u.end());
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, w.c_str(), RT_RCDATA);
  if (!found) fontFailed("FindResource");
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) fontFailed("LoadResource");
  void* bytes = LockResource(loaded);
  const DWORD size = SizeofResource(module, found);
  DWORD fonts = 0;
  // The handle is not kept: the font stays registered, for this process only, until it ends.
  if (!bytes) fontFailed("LockResource");
  return AddFontMemResourceEx(bytes, size, nullptr, &fonts) ? FontLoad::Registered
                                                            : FontLoad::Refused;
}
