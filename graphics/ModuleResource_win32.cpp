/*
 * Finds, loads and locks a resource of the running module, then copies its bytes into the caller's
 * string; a step that fails returns false with that string already emptied.
 */
#include <windows.h>

#include "framework/text.h"
#include "graphics/ModuleResource.h"

namespace res {
bool loadModuleResource(const ResourceName& name, std::string& bytes) {
  bytes.clear();
  if (name.Empty()) return false;
  HMODULE module = GetModuleHandleW(nullptr);
  // Declared outside the branch because id may point into its buffer, which must live until
  // FindResourceW has returned.
  std::wstring text;
  LPCWSTR id;
  if (name.IsId()) {
    id = MAKEINTRESOURCEW(name.Id());
  } else {
    const std::u16string u = text::utf8To16(name.Text());
    text.assign(u.begin(), u.end());
    id = text.c_str();
  }
  HRSRC found = FindResourceW(module, id, RT_RCDATA);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return false;
  const DWORD size = SizeofResource(module, found);
  const void* p = LockResource(loaded);
  if (!p && size != 0) return false;
  bytes.assign(static_cast<const char*>(p), size);
  return true;
}

void setTestResource(const ResourceName&, std::string) {}
void removeTestResource(const ResourceName&) {}
void clearTestResources() {}
}  // namespace res
