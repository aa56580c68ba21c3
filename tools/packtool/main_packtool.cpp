// packtool: builds the launcher's image pack and puts it (and a font) into a launcher executable.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "graphics/PngPack.h"
#include "tools/common/PeSignature.h"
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

// Returns 2 for a command line that cannot be carried out, so a caller can tell it from the 1 that
// list() gives for a bad pack.
int usage(const std::string& problem) {
  std::cerr << "packtool: " << problem << "\n" << kUsage;
  return 2;
}

// Prints one line per directory entry, with the size found by decoding the picture. A picture that
// does not decode gets an "invalid" line and the loop goes on, so the result is still 0; only a
// pack that unpackPack refuses gives 1.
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
    // Entry offsets count from the start of the unpacked body, not of the pack file. Seeking
    // before each picture also makes up for a failed decode, which may leave the position
    // anywhere.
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
    // A string-table block holds 16 texts, so base % 16 is the slot within it: text 100 is slot 4
    // of the block for ids 96 to 111, and text 200 is slot 8 of the block for 192 to 207.
    const int b = stringBlockOf(base);
    std::string bytes, error;
    if (!readResource(exe, kRtString, ResourceName(static_cast<uint16_t>(b)), bytes, error)) {
      // A message means the read itself failed and stops the tool; no message means the block is
      // absent, which ends the languages.
      if (!error.empty()) throw Exception(error);
      break;
    }
    StringBlock block;
    if (!parseStringBlock(bytes, block)) throw Exception(exe + ": damaged string table");
    // A block stores an unused slot as an empty text, so an empty one counts as missing and ends
    // the scan too.
    if (block[base % 16].empty()) break;
    block[base % 16] = text::utf8To16(text);
    // The whole block is kept because a resource is replaced as a unit: its other 15 texts must be
    // written back with the new one.
    blocks[b] = block;
  }
  if (blocks.empty()) throw Exception(exe + " has no font texts (string table ids 0, 100, ...)");
  return blocks;
}

// What the command line asks for.
struct Request {
  // An option that was not given stays without a value, which differs from one given as an empty
  // text. When an option is repeated, the last value wins.
  std::optional<std::string> folder, packFile, out, embed, font, fontName, fontFace, listFile,
      listExe;
  bool placeholder = false;
  bool help = false;
  std::string problem;  // the first argument that is not understood
};

// Reads the options up to --help or the first argument that is not understood. A missing value
// throws.
Request parseRequest(const std::vector<std::string>& args) {
  Request r;
  // The table points into r, so one loop serves every option that takes a value. Names must match
  // the whole argument: "--out=x" is not understood.
  const std::pair<const char*, std::optional<std::string>*> options[] = {
      {"--folder", &r.folder},      {"--pack", &r.packFile}, {"--out", &r.out},
      {"--embed", &r.embed},        {"--font", &r.font},     {"--font-name", &r.fontName},
      {"--font-face", &r.fontFace}, {"--list", &r.listFile}, {"--list-exe", &r.listExe}};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool known = false;
    for (const auto& [name, into] : options) {
      if (a != name) continue;
      std::string value, error;
      if (!optionValue(args, i, value, error)) throw Exception(error);
      *into = value;
      known = true;
    }
    if (known) continue;
    if (a == "--placeholder") {
      r.placeholder = true;
    } else if (a == "--help" || a == "-h") {
      r.help = true;
      // Stops at once, so a mistake after --help goes unnoticed, while one before it has already
      // been returned as the problem.
      return r;
    } else {
      r.problem = "unknown argument " + a;
      return r;
    }
  }
  return r;
}

// The pack that --list or --list-exe names.
std::string listedPack(const Request& r) {
  // Needs listFile or listExe to be set, which run() checks first. With both given, the pack file
  // wins and the executable is not read.
  std::string pack, error;
  if (r.listFile) {
    if (!fsx::readWholeFile(*r.listFile, pack)) throw Exception("Cannot read " + *r.listFile);
  } else if (!readRcData(*r.listExe, ResourceName(uint16_t{1}), pack, error)) {
    throw Exception(error.empty() ? *r.listExe + " has no image pack" : error);
  }
  return pack;
}

// What is wrong with the options of a pack to make; empty when nothing is.
std::string makeProblem(const Request& r) {
  // Counts the sources given: none makes 0, and --folder with --placeholder makes 2, so both are
  // refused.
  if (int(bool(r.folder)) + int(bool(r.packFile)) + int(r.placeholder) != 1)
    return "give exactly one of --folder, --pack and --placeholder";
  if (bool(r.font) != bool(r.fontName)) return "--font and --font-name go together";
  if (r.font && !r.embed) return "--font needs --embed";
  // Testing font alone is enough here, because the check above has already tied it to fontName.
  // embedPack relies on these rules when it dereferences fontName and embed.
  if (r.fontFace && !r.font) return "--font-face needs --font and --font-name";
  if (!r.out && !r.embed) return "nothing to do: give --out and/or --embed";
  return {};
}

// The pack from --pack (checked), or composed from --folder or the placeholders.
std::string makePack(const Request& r) {
  std::string pack;
  if (r.packFile) {
    if (!fsx::readWholeFile(*r.packFile, pack)) throw Exception("Cannot read " + *r.packFile);
    std::string body;
    std::vector<PackEntry> dir;
    // Unpacking serves only as the check; body and dir are dropped and the pack goes on byte for
    // byte as it was read.
    if (!unpackPack(pack, body, dir)) throw Exception(*r.packFile + " is not a valid pack");
    return pack;
  }
  std::vector<std::string> warnings;
  const PackImages images =
      r.placeholder ? placeholderImages() : readPackFolder(*r.folder, warnings);
  // Warnings go to the error stream and do not stop the pack from being composed.
  for (const auto& w : warnings) std::cerr << "packtool: " << w << "\n";
  pack = composePack(images);
  std::cout << "pack of " << images.size() << " pictures, " << pack.size() << " bytes\n";
  return pack;
}

// The pack, the font and the font texts as resources of the launcher.
void embedPack(const Request& r, const std::string& pack) {
  // Everything is gathered first and handed over in one update, so a font that cannot be read or a
  // damaged string table throws before the launcher is written.
  std::vector<RcItem> items{{ResourceName(uint16_t{1}), pack}};
  if (r.font) {
    std::string bytes;
    if (!fsx::readWholeFile(*r.font, bytes) || bytes.empty())
      throw Exception("Cannot read " + *r.font);
    items.push_back({ResourceName(*r.fontName), std::move(bytes)});
  }
  if (r.fontFace) {
    // The part before "|" is the same name the font resource gets above, which ties the text to
    // that resource.
    for (auto& [id, block] : fontTexts(*r.embed, *r.fontName + "|" + *r.fontFace)) {
      items.push_back(
          {ResourceName(static_cast<uint16_t>(id)), composeStringBlock(block), kRtString});
    }
  }
  std::string error;
  // Asked before the update, because afterwards the signature would no longer show.
  const bool wasSigned = isSignedExecutable(*r.embed);
  if (!updateRcData(*r.embed, items, error)) throw Exception(error);
  std::cout << "updated " << *r.embed << "\n";
  if (wasSigned) std::cerr << "packtool: " << signatureLostWarning(*r.embed) << "\n";
}

int run(const std::vector<std::string>& args) {
  const Request r = parseRequest(args);
  if (r.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!r.problem.empty()) return usage(r.problem);
  // Listing comes before makeProblem, so options for making a pack are ignored with it: "--list a
  // --out b" writes nothing.
  if (r.listFile || r.listExe) return list(listedPack(r));
  if (const std::string problem = makeProblem(r); !problem.empty()) return usage(problem);
  const std::string pack = makePack(r);
  // PACKFILE is written before the launcher is touched, so it remains even when embedding then
  // fails.
  if (r.out && !fsx::writeWholeFile(*r.out, pack)) throw Exception("Cannot write " + *r.out);
  if (r.embed) embedPack(r, pack);
  return 0;
}
}  // namespace

int main(int argc, char** argv) { return runTool("packtool", argc, argv, run); }
