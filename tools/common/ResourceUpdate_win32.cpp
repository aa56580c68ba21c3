/*
 * Reads and rewrites resources through the Windows resource API. An update runs in two phases: the
 * executable is loaded as data to list the languages each item exists in, then it is unloaded and
 * all removals and additions are queued on one update handle. Nothing reaches the file until that
 * handle is closed with FALSE; each earlier failure closes it with TRUE, which drops the queue.
 * Reading loads the file the same way and copies the bytes out.
 */
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "framework/text.h"
#include "tools/common/ResourceUpdate.h"

namespace {
std::wstring wide(const std::string& s) {
  // Copying unit by unit is enough, since wchar_t has 16 bits on Windows.
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}

// Keeps a resource name alive in the form the API wants.
struct WinName {
  explicit WinName(const ResourceName& n) {
    if (n.IsId()) {
      id = n.Id();
    } else {
      text = wide(n.Text());
      std::transform(text.begin(), text.end(), text.begin(),
                     [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    }
  }
  // The pointer refers to this object's own text, so the object must outlive the API call that
  // uses it.
  LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
  WORD id = 0;
  std::wstring text;
};

// The list pointer travels through the LONG_PTR parameter; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK onLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(lang);
  return TRUE;
}

// Uses the thread's last error, so call it before another API call can replace that value.
std::string codeText() { return " (error " + std::to_string(GetLastError()) + ")"; }

// Owns the module handle and frees it at the end of the scope. Code that uses it must test h
// first, because a failed load leaves it null.
struct DataFile {
  explicit DataFile(const std::string& exe)
      : h(LoadLibraryExW(wide(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~DataFile() {
    if (h) FreeLibrary(h);
  }
  HMODULE h;
};
}  // namespace

bool updateRcData(const std::string& exe, const std::vector<RcItem>& items, std::string& error) {
  const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  std::vector<std::vector<WORD>> languages(items.size());
  {
    DataFile f(exe);
    if (!f.h) {
      error = "Cannot open " + exe + " as an executable" + codeText();
      return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      const WinName n(items[i].name);
      // A name that is not in the file yet leaves its list empty, so nothing is removed for it
      // below.
      EnumResourceLanguagesW(f.h, MAKEINTRESOURCEW(items[i].type), n.get(), onLanguage,
                             reinterpret_cast<LONG_PTR>(&languages[i]));
    }
  }  // the file must not be mapped while it is rewritten

  // FALSE keeps the resources that are already there; TRUE would delete them all.
  HANDLE u = BeginUpdateResourceW(wide(exe).c_str(), FALSE);
  if (!u) {
    error = "BeginUpdateResource failed for " + exe + codeText();
    return false;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const WinName n(items[i].name);
    for (const WORD lang : languages[i]) {
      // The neutral copy needs no removal, as the write below replaces it.
      if (lang == neutral) continue;
      if (!UpdateResourceW(u, MAKEINTRESOURCEW(items[i].type), n.get(), lang, nullptr, 0)) {
        // The message is built before the handle is closed, since closing may change the last
        // error.
        error = "UpdateResource could not remove " + items[i].name.Describe() + codeText();
        EndUpdateResourceW(u, TRUE);
        return false;
      }
    }
    const std::string& b = items[i].bytes;
    // No data would delete the resource instead.
    if (b.empty() || !UpdateResourceW(u, MAKEINTRESOURCEW(items[i].type), n.get(), neutral,
                                      const_cast<char*>(b.data()), static_cast<DWORD>(b.size()))) {
      error = "UpdateResource failed for " + items[i].name.Describe() + codeText();
      EndUpdateResourceW(u, TRUE);
      return false;
    }
  }
  if (!EndUpdateResourceW(u, FALSE)) {
    error = "EndUpdateResource could not write " + exe + codeText();
    return false;
  }
  return true;
}

bool readResource(const std::string& exe, uint16_t type, const ResourceName& name,
                  std::string& bytes, std::string& error) {
  bytes.clear();
  error.clear();
  DataFile f(exe);
  if (!f.h) {
    error = "Cannot open " + exe + " as an executable" + codeText();
    return false;
  }
  const WinName n(name);
  // FindResourceExW takes the type before the name, while FindResourceW below takes the name
  // first.
  HRSRC r = FindResourceExW(f.h, MAKEINTRESOURCEW(type), n.get(),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (!r) r = FindResourceW(f.h, n.get(), MAKEINTRESOURCEW(type));
  // error is still empty from the clear above, which tells the caller the resource is absent.
  if (!r) return false;
  HGLOBAL g = LoadResource(f.h, r);
  const void* p = g ? LockResource(g) : nullptr;
  const DWORD size = SizeofResource(f.h, r);
  if (!p && size) {
    error = "Cannot load resource " + name.Describe() + codeText();
    return false;
  }
  // Copied because p points into the module, which is unloaded when f goes out of scope.
  bytes.assign(static_cast<const char*>(p), size);
  return true;
}
