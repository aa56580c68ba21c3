/*
 * Builds the shortcut's path from the desktop folder and the name, fills in a shell link object
 * and saves it there through its IPersistFile interface, with scope objects undoing the COM work
 * on return or throw.
 */
#include <windows.h>
// windows.h first
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "Units/Misc.h"
#include "framework/errors.h"
#include "framework/text.h"

namespace {
std::wstring wide(const std::string& s) {
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}

// Owns one reference and releases it on scope exit, also when an exception passes; a copy would
// release it twice.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
};

// COM for the duration of one call, balanced whatever mode the thread already had.
struct ComScope {
  // S_FALSE, for a thread already initialized in this mode, also needs its CoUninitialize; a
  // failure such as RPC_E_CHANGED_MODE must not get one.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};
}  // namespace

void CreateDesktopIcon(const std::string& target, const std::string& name,
                       const std::string& workingDir, const std::string& description) {
  if (name.empty()) return;
  wchar_t desktop[261] = {};
  // Without a desktop folder there is no right place for the shortcut: write none.
  if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE) || !desktop[0]) {
    return;
  }
  // The name is not checked, so "sub\Game" lands in the desktop's folder sub.
  const std::wstring file = std::wstring(desktop) + L"\\" + wide(name) + L".lnk";

  // Declared before the pointers so that it is destroyed after them: interfaces must be released
  // before CoUninitialize.
  ComScope com;
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p));
  if (FAILED(hr) || !link.p) {
    throw Exception("Cannot create a shell link (" + std::to_string(static_cast<long>(hr)) + ")");
  }
  ComPtr<IPersistFile> persist;
  hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist.p));
  if (FAILED(hr) || !persist.p) {
    throw Exception("Shell link without IPersistFile (" + std::to_string(static_cast<long>(hr)) +
                    ")");
  }
  const std::wstring targetW = wide(target);
  (void)link.p->SetDescription(wide(description).c_str());
  (void)link.p->SetPath(targetW.c_str());
  (void)link.p->SetWorkingDirectory(wide(workingDir).c_str());
  // Index 0 is the target's first icon. Throwing here, ahead of Save, leaves an existing shortcut
  // untouched.
  if (link.p->SetIconLocation(targetW.c_str(), 0) != S_OK) {
    throw Exception("Shell link refused the icon location " + target);
  }
  (void)persist.p->Save(file.c_str(), FALSE);
}
