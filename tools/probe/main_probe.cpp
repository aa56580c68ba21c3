// Reads the resources as the launcher's start does and prints them:
//   orv-resource-probe [--font NAME] [--strings] [--shortcut]
// Exit code 1 when the settings are missing or damaged (after the launcher's box), or when the pack
// or the font ends the process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "framework/application.h"
#include "graphics/PngPack.h"
#include "tools/common/ToolArgs.h"
#include "window/FontLoader.h"
#include "window/Settings.h"
#include "window/StringTable.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = toolArguments(argc, argv);
  // Has to come first: appSettings is read right below and passed to the shortcut step.
  if (!LoadSettings()) {
    app::haltProcess(1);
  }
  const Settings& s = appSettings;
  uint64_t bits = 0;
  // The stamp's eight bytes are copied as they are, so the output shows the exact bits rather than
  // a rounded number. They make 16 hex digits, and the buffer's 17th place is for the terminator.
  std::memcpy(&bits, &s.storedTimestamp, sizeof bits);
  char stamp[17];
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(bits));
  std::cout << "baseUrl=" << s.baseUrl << "\ngameExe=" << s.gameExe
            << "\nshortcutName=" << s.shortcutName << "\nnoShortcut=" << s.noShortcut
            << "\nspareFlag=" << s.spareFlag << "\npublicKey=" << s.publicKey
            << "\nstoredTimestamp=" << stamp << "\n";
  for (size_t i = 1; i < args.size(); ++i) {
    // Options take effect in the order given. A --font at the very end has no value and is passed
    // over silently, as is an unknown argument.
    if (args[i] == "--font" && i + 1 < args.size()) {
      const bool registered = LoadFontResource(args[++i]) == FontLoad::Registered;
      std::cout << "font " << args[i] << (registered ? " registered\n" : " refused\n");
    } else if (args[i] == "--strings") {
      // Ids 0 to 12 and 100 to 112: the same texts for two languages, whose ids lie 100 apart.
      for (int base : {0, 100}) {
        for (int id = base; id <= base + 12; ++id) {
          std::string t, shown;
          if (!strtab::load(id, t)) t = "<missing>";
          // Line breaks are spelled out so that each text stays on one output line.
          for (const char c : t) {
            shown += c == '\n'   ? std::string("\\n")
                     : c == '\r' ? std::string("\\r")
                                 : std::string(1, c);
          }
          std::cout << "text " << id << "=" << shown << "\n";
        }
      }
    } else if (args[i] == "--shortcut") {
      writeDesktopShortcut(s);
    }
  }
  TPngPack pack;
  // RCDATA 1 is where packtool --embed puts the pack.
  pack.Load(ResourceName(uint16_t{1}));
  for (const PackEntry& e : pack.Directory()) {
    TPngImage img;
    pack.GetImage(e.Id, img);
    std::cout << "image " << e.Id << " " << img.Width() << "x" << img.Height() << "\n";
  }
  std::cout.flush();
  return 0;
}
