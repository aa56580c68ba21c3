#include "tools/quillory/SettingsOptions.h"

#include "framework/errors.h"

const char kSettingsOptionsHelp[] =
    "  --base-url URL       update address, must end with \"/\"\n"
    "  --game-exe PATH      game executable relative to the launcher, e.g. game\\game.exe\n"
    "  --shortcut NAME      desktop shortcut name without .lnk (\"\" for none)\n"
    "  --no-shortcut TEXT   \"0\" writes the shortcut at every start, anything else never\n"
    "  --spare TEXT, --spare-flag TEXT\n"
    "  --public-key HEX     the file list's Ed25519 key, 64 hex digits (\"\" for none)\n";

bool applySettingsOption(const std::vector<std::string>& args, size_t& i, SettingsFields& f) {
  const std::string& a = args[i];
  std::string* target = nullptr;
  if (a == "--base-url")
    target = &f.baseUrl;
  else if (a == "--game-exe")
    target = &f.gameExe;
  else if (a == "--shortcut")
    target = &f.shortcutName;
  else if (a == "--no-shortcut")
    target = &f.noShortcut;
  else if (a == "--spare")
    target = &f.spare;
  else if (a == "--spare-flag")
    target = &f.spareFlag;
  else if (a != "--public-key")
    return false;
  if (i + 1 >= args.size()) throw Exception(a + " needs a value");
  const std::string& v = args[++i];
  ++i;
  if (target) {
    *target = v;
  } else {
    f.publicKey = v;
  }
  return true;
}

std::string describeSettings(const SettingsFields& f) {
  std::string s = "spare=" + f.spare + "\nbaseUrl=" + f.baseUrl +
                  "\nshortcutName=" + f.shortcutName + "\nnoShortcut=" + f.noShortcut +
                  "\nspareFlag=" + f.spareFlag + "\ngameExe=" + f.gameExe + "\n";
  if (f.publicKey) s += "publicKey=" + *f.publicKey + "\n";
  return s;
}
