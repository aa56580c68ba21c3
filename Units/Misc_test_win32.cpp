// The desktop shortcut, written and read back through the real shell link object.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <set>
#include <string>

#include "Units/Misc.h"
#include "framework/osfile.h"
#include "framework/text.h"

namespace {
namespace fs = std::filesystem;

// Copies the UTF-16 code units one for one, which works because wchar_t is 16 bits wide on
// Windows; a surrogate pair stays two units.
std::wstring wide(const std::string& s) {
  const std::u16string u = text::utf8To16(s);
  return std::wstring(u.begin(), u.end());
}

fs::path desktop() {
  wchar_t buf[MAX_PATH + 1] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOPDIRECTORY, FALSE));
  return fs::path(buf);
}

// Lists direct entries only. A set makes two snapshots comparable whatever order the directory
// iterator returns them in.
std::set<fs::path> desktopFiles() {
  std::set<fs::path> s;
  for (const auto& e : fs::directory_iterator(desktop())) s.insert(e.path());
  return s;
}

// The index starts at -1 so that a link that was never read cannot pass for one whose icon index
// is 0.
struct Link {
  std::wstring path, workDir, description, iconFile;
  int iconIndex = -1;
};

Link readLink(const fs::path& file) {
  Link l;
  IShellLinkW* link = nullptr;
  IPersistFile* pf = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  if (!link) return l;
  EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf)), S_OK);
  EXPECT_EQ(pf->Load(file.wstring().c_str(), STGM_READ), S_OK);
  wchar_t buf[MAX_PATH + 1] = {};
  // SLGP_RAWPATH returns the path as stored, with environment variables left unexpanded.
  link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH);
  l.path = buf;
  // The buffer is shared by all four getters; emptying it keeps the previous field's text from
  // showing up if the next getter writes nothing.
  buf[0] = 0;
  link->GetWorkingDirectory(buf, MAX_PATH);
  l.workDir = buf;
  buf[0] = 0;
  link->GetDescription(buf, MAX_PATH);
  l.description = buf;
  buf[0] = 0;
  link->GetIconLocation(buf, MAX_PATH, &l.iconIndex);
  l.iconFile = buf;
  pf->Release();
  link->Release();
  return l;
}

class DesktopIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    // This holds COM open for the whole test, because readLink runs after CreateDesktopIcon has
    // already given up its own initialization.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    // Names that were never created are fine here: remove_all on a missing path just removes
    // nothing.
    for (const auto& p : cleanup_) fs::remove_all(p);
    CoUninitialize();
  }
  // The process id keeps simultaneous runs apart: in process 4120, "orv-sub" becomes
  // "orv-sub-4120". Both the .lnk and a folder of that name are registered before anything is
  // written, so a failed assertion still leaves them to TearDown.
  std::string unique(const char* stem) {
    const std::string n = std::string(stem) + "-" + std::to_string(GetCurrentProcessId());
    cleanup_.push_back(desktop() / (n + ".lnk"));
    cleanup_.push_back(desktop() / n);
    return n;
  }
  std::vector<fs::path> cleanup_;
};

TEST_F(DesktopIcon, WritesTargetFolderDescriptionAndIconAndReplacesTheFile) {
  const std::string name = unique("orv-shortcut");
  const fs::path file = desktop() / (name + ".lnk");
  CreateDesktopIcon(fsx::exePath(), name, fsx::exeDir(), "Play Orvandel");
  ASSERT_TRUE(fs::exists(file));
  const Link l = readLink(file);
  EXPECT_EQ(l.path, wide(fsx::exePath()));
  EXPECT_EQ(l.workDir, wide(fsx::exeDir()));
  EXPECT_EQ(l.description, L"Play Orvandel");
  EXPECT_EQ(l.iconFile, wide(fsx::exePath()));
  EXPECT_EQ(l.iconIndex, 0);

  // Deleted by the user: the next call writes it again; an existing one is replaced.
  fs::remove(file);
  CreateDesktopIcon(fsx::exePath(), name, fsx::exeDir(), "Play Orvandel");
  ASSERT_TRUE(fs::exists(file));
  // Only the description differs from the call before, so reading it back shows that the existing
  // file was overwritten.
  CreateDesktopIcon(fsx::exePath(), name, fsx::exeDir(), "Other text");
  EXPECT_EQ(readLink(file).description, L"Other text");
}

TEST_F(DesktopIcon, EmptyNameWritesNothing) {
  // The whole listing is compared, since a file written by mistake could have any name.
  const auto before = desktopFiles();
  CreateDesktopIcon(fsx::exePath(), "", fsx::exeDir(), "Play Orvandel");
  EXPECT_EQ(desktopFiles(), before);
}

TEST_F(DesktopIcon, BackslashInTheNameNeedsAnExistingSubFolder) {
  const std::string sub = unique("orv-sub");
  CreateDesktopIcon(fsx::exePath(), sub + "\\Game", fsx::exeDir(), "Play Orvandel");
  EXPECT_FALSE(fs::exists(desktop() / sub));  // not created, and nothing reported

  // With the folder in place the same call succeeds, so the missing folder alone stopped the first
  // one.
  fs::create_directory(desktop() / sub);
  CreateDesktopIcon(fsx::exePath(), sub + "\\Game", fsx::exeDir(), "Play Orvandel");
  EXPECT_TRUE(fs::exists(desktop() / sub / "Game.lnk"));
}
}  // namespace
