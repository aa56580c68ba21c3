/*
 * Maps command-line options to SettingsFields and reports on the result. applySettingsOption takes
 * one option with its value per call and advances the caller's index, so a caller loops over it.
 * missingSettingsOptions looks at the same option names without applying them. settingsWarning and
 * describeSettings only read the finished fields.
 */
#include "tools/quillory/SettingsOptions.h"

#include "framework/errors.h"

const char kSettingsOptionsHelp[] =
    "  --base-url URL       update address, must end with \"/\"\n"
    "  --game-exe PATH      game executable relative to the launcher, e.g. game\\game.exe\n"
    "  --shortcut NAME      desktop shortcut name without .lnk (\"\" for none)\n"
    "  --no-shortcut TEXT   \"0\" writes the shortcut at every start, anything else never\n"
    "  --spare TEXT, --spare-flag TEXT\n"
    "  --public-key HEX     the file list's Ed25519 key, 64 hex digits (\"\" for none)\n"
    "  --speed-limit VALUE  default download limit in bytes per second, e.g. 512K, 2M, 1G\n"
    "                       (K, M, G: units of 1024; \"0\" or \"\" for none)\n";

bool applySettingsOption(const std::vector<std::string>& args, size_t& i, SettingsFields& f) {
  const std::string& a = args[i];
  // Stays null for --public-key and --speed-limit, whose fields are optional and are set
  // separately below.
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
  else if (a != "--public-key" && a != "--speed-limit")
    return false;
  // Thrown before i moves or a field changes.
  if (i + 1 >= args.size()) throw Exception(a + " needs a value");
  const std::string& v = args[++i];
  // i now stands past the value: an option at 1 has its value at 2 and leaves i at 3.
  ++i;
  if (target) {
    *target = v;
  } else if (a == "--public-key") {
    f.publicKey = v;
  } else if (isSpeedLimitText(v) && speedLimitOf(v) == 0) {
    f.speedLimit.reset();  // no limit: the record stays readable as before the field existed
  } else {
    f.speedLimit = v;  // settingsFieldsProblem names a value that is no speed
  }
  return true;
}

std::vector<std::string> missingSettingsOptions(const std::vector<std::string>& args) {
  std::vector<std::string> missing;
  for (const char* name : {"--base-url", "--game-exe", "--shortcut", "--no-shortcut", "--spare",
                           "--spare-flag", "--public-key", "--speed-limit"}) {
    bool given = false;
    // Options sit at odd indexes with their values after them, so stepping by two never takes a
    // value for an option. A last option without a value is not counted.
    for (size_t i = 1; i + 1 < args.size(); i += 2) given = given || args[i] == name;
    if (!given) missing.push_back(name);
  }
  return missing;
}

std::string settingsWarning(const SettingsFields& f) {
  const bool plainHttp = f.baseUrl.size() >= 7 && [&] {
    std::string scheme = f.baseUrl.substr(0, 7);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http://";
  }();
  // An absent key and an empty one are treated alike.
  if (!plainHttp || !f.publicKey.value_or("").empty()) return {};
  return "warning: the base address is plain HTTP and there is no --public-key: the launcher will "
         "never update itself (it refuses its own copy from an unsigned list on plain HTTP)";
}

std::string describeSettings(const SettingsFields& f) {
  std::string s = "spare=" + f.spare + "\nbaseUrl=" + f.baseUrl +
                  "\nshortcutName=" + f.shortcutName + "\nnoShortcut=" + f.noShortcut +
                  "\nspareFlag=" + f.spareFlag + "\ngameExe=" + f.gameExe + "\n";
  // Presence decides, not content: a key that is present but empty still gets its line,
  // "publicKey=".
  if (f.publicKey) s += "publicKey=" + *f.publicKey + "\n";
  if (f.speedLimit) s += "speedLimit=" + *f.speedLimit + "\n";
  return s;
}
