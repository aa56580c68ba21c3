// packtool: builds the launcher's image pack and puts it (and a font) into a launcher executable.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "graphics/PngPack.h"
#include "tools/common/ResourceUpdate.h"
#include "tools/common/StringBlock.h"
#include "tools/common/ToolArgs.h"
#include "tools/packtool/PackFolder.h"

namespace {
const char kUsage[] =
    "usage: packtool SOURCE [--out PACKFILE]\n"
    "                [--embed LAUNCHER.exe [--font FILE --font-name NAME [--font-face FACE]]]\n"
    "       packtool --list PACKFILE | --list-exe LAUNCHER.exe\n"
    "SOURCE: --folder DIR (PNG files named by id: -1.png, 50.png, ...), --pack PACKFILE,\n"
    "        or --placeholder (plain pictures for a launcher without a skin).\n"
    "--embed writes the pack as RCDATA 1 (and the font as RCDATA NAME) into the launcher.\n"
    "--font-face also makes the launcher use that font: every language's font text becomes\n"
    "\"NAME|FACE\" (FACE: the font's face name). --embed needs Windows (or Wine).\n";

int usage(const std::string& problem) {
  std::cerr << "packtool: " << problem << "\n" << kUsage;
  return 2;
}

int list(const std::string& pack) {
  std::string body;
  std::vector<PackEntry> dir;
  if (!unpackPack(pack, body, dir)) {
    std::cerr << "packtool: not a valid pack (digest or directory)\n";
    return 1;
  }
  TMemoryStream stream;
  stream.Bytes() = body;
  for (const PackEntry& e : dir) {
    TPngImage img;
    stream.SetPosition(e.Offset);
    try {
      img.LoadFromStream(stream);
      std::cout << e.Id << " " << img.Width() << "x" << img.Height() << "\n";
    } catch (const std::exception& x) {
      std::cout << e.Id << " invalid: " << x.what() << "\n";
    }
  }
  return 0;
}

// The launcher's string-table blocks with every language's font text (ids 0, 100, 200, ... up to
// the first missing one) set to text.
std::map<int, StringBlock> fontTexts(const std::string& exe, const std::string& text) {
  std::map<int, StringBlock> blocks;
  // Languages are 100 ids apart, so each one's text 0 lies in a block of its own.
  for (int base = 0; base <= 0xFFFF; base += 100) {
    const int b = stringBlockOf(base);
    std::string bytes, error;
    if (!readResource(exe, kRtString, ResourceName(static_cast<uint16_t>(b)), bytes, error)) {
      if (!error.empty()) throw Exception(error);
      break;
    }
    StringBlock block;
    if (!parseStringBlock(bytes, block)) throw Exception(exe + ": damaged string table");
    if (block[base % 16].empty()) break;
    block[base % 16] = text::utf8To16(text);
    blocks[b] = block;
  }
  if (blocks.empty()) throw Exception(exe + " has no font texts (string table ids 0, 100, ...)");
  return blocks;
}

int run(const std::vector<std::string>& args) {
  std::optional<std::string> folder, packFile, out, embed, font, fontName, fontFace, listFile,
      listExe;
  bool placeholder = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) throw Exception(a + " needs a value");
      into = args[++i];
    };
    const std::pair<const char*, std::optional<std::string>*> options[] = {
        {"--folder", &folder},      {"--pack", &packFile}, {"--out", &out},
        {"--embed", &embed},        {"--font", &font},     {"--font-name", &fontName},
        {"--font-face", &fontFace}, {"--list", &listFile}, {"--list-exe", &listExe}};
    bool known = false;
    for (const auto& [name, into] : options) {
      if (a == name) {
        value(*into);
        known = true;
      }
    }
    if (known) continue;
    if (a == "--placeholder") {
      placeholder = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      return usage("unknown argument " + a);
    }
  }
  if (listFile) {
    std::string pack;
    if (!fsx::readWholeFile(*listFile, pack)) throw Exception("Cannot read " + *listFile);
    return list(pack);
  }
  if (listExe) {
    std::string pack, error;
    if (!readRcData(*listExe, ResourceName(uint16_t{1}), pack, error)) {
      throw Exception(error.empty() ? *listExe + " has no image pack" : error);
    }
    return list(pack);
  }
  if (int(bool(folder)) + int(bool(packFile)) + int(placeholder) != 1) {
    return usage("give exactly one of --folder, --pack and --placeholder");
  }
  if (bool(font) != bool(fontName)) return usage("--font and --font-name go together");
  if (font && !embed) return usage("--font needs --embed");
  if (fontFace && !font) return usage("--font-face needs --font and --font-name");
  if (!out && !embed) return usage("nothing to do: give --out and/or --embed");

  std::string pack;
  if (packFile) {
    if (!fsx::readWholeFile(*packFile, pack)) throw Exception("Cannot read " + *packFile);
    std::string body;
    std::vector<PackEntry> dir;
    if (!unpackPack(pack, body, dir)) throw Exception(*packFile + " is not a valid pack");
  } else {
    std::vector<std::string> warnings;
    const PackImages images = placeholder ? placeholderImages() : readPackFolder(*folder, warnings);
    for (const auto& w : warnings) std::cerr << "packtool: " << w << "\n";
    pack = composePack(images);
    std::cout << "pack of " << images.size() << " pictures, " << pack.size() << " bytes\n";
  }
  if (out && !fsx::writeWholeFile(*out, pack)) throw Exception("Cannot write " + *out);
  if (embed) {
    std::vector<RcItem> items{{ResourceName(uint16_t{1}), pack}};
    if (font) {
      std::string bytes;
      if (!fsx::readWholeFile(*font, bytes) || bytes.empty())
        throw Exception("Cannot read " + *font);
      items.push_back({ResourceName(*fontName), std::move(bytes)});
    }
    std::string error;
    if (fontFace) {
      for (auto& [id, block] : fontTexts(*embed, *fontName + "|" + *fontFace)) {
        items.push_back(
            {ResourceName(static_cast<uint16_t>(id)), composeStringBlock(block), kRtString});
      }
    }
    if (!updateRcData(*embed, items, error)) throw Exception(error);
    std::cout << "updated " << *embed << "\n";
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return run(toolArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "packtool: " << e.what() << "\n";
    return 1;
  }
}
