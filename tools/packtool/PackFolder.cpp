/*
 * Turns a folder of PNG files into a list of file bytes sorted by id, or draws such a list from
 * plain coloured rectangles. A directory entry passes through a name check, a walk over its PNG
 * chunks and then a real decode; the decoded image is dropped and the original bytes are kept. A
 * bad picture whose name is an id ends the whole read with an exception, while a .png under
 * another name only adds a warning.
 */
#include "tools/packtool/PackFolder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "graphics/PngImage.h"

namespace {
uint32_t crc32Of(const char* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ static_cast<uint8_t>(p[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The caller makes sure that four bytes remain at that offset. Each char goes through uint8_t
// first, so a byte of 0x80 or more is not sign-extended over the others.
uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// Going through u8string makes the path read the bytes as UTF-8, whatever the platform's narrow
// encoding is.
std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string fill(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  TPngImage img(TPngColorType::RgbAlpha, w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img.Scanline(y);
    uint8_t* alpha = img.AlphaScanline(y);
    for (int x = 0; x < w; ++x) {
      // Colour samples lie in the row as blue, green, red, with alpha in a row of its own.
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
      alpha[x] = a;
    }
  }
  return img.SaveToBytes();
}
}  // namespace

std::string pngProblem(const std::string& b) {
  static const char sig[] = "\x89PNG\r\n\x1a\n";
  if (b.size() < 8 || b.compare(0, 8, sig, 8) != 0) return "no PNG signature";
  size_t at = 8;
  bool first = true;
  for (;;) {
    // A chunk takes at least 12 bytes: length, type and CRC, four each. The offset never passes
    // b.size(), so the unsigned subtraction cannot wrap.
    if (b.size() - at < 12) return "a chunk runs past the end of the file (no IEND)";
    const uint32_t len = be32(b, at);
    if (len > 0x7FFFFFFFu || b.size() - at - 12 < len) {
      return "a chunk runs past the end of the file (no IEND)";
    }
    const std::string type = b.substr(at + 4, 4);
    if (!std::all_of(type.begin(), type.end(), isLetter)) return "a chunk has an invalid type";
    if (first && type != "IHDR") return "the first chunk is not IHDR";
    first = false;
    // The CRC covers the type and the data but not the length, hence 4 + len bytes starting at the
    // type.
    if (crc32Of(b.data() + at + 4, 4 + len) != be32(b, at + 8 + len)) {
      return "chunk " + type + " has a wrong CRC";
    }
    at += 12 + len;
    if (type == "IEND") break;
  }
  if (at != b.size()) return "bytes follow the IEND chunk";
  return "";
}

bool packIdOfFileName(const std::string& name, int32_t& id) {
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  const std::string stem = name.substr(0, name.size() - 4);
  try {
    size_t used = 0;
    const long long v = std::stoll(stem, &used, 10);
    if (used != stem.size() || v < INT32_MIN || v > INT32_MAX) return false;
    // Writing the number back rejects what stoll tolerates: "050" gives "50" and "-0" gives "0",
    // so neither matches. One id thus has just one file name.
    if (std::to_string(v) != stem) return false;
    id = static_cast<int32_t>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

PackImages readPackFolder(const std::string& folder, std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(pathOf(folder), ec)) throw Exception("No such folder: " + folder);
  // Directory order is unspecified; the map puts the ids in numeric order.
  std::map<int32_t, std::string> byId;
  for (const auto& e : fs::directory_iterator(pathOf(folder))) {
    if (!e.is_regular_file()) continue;
    const std::string name = utf8Of(e.path().filename());
    int32_t id = 0;
    if (!packIdOfFileName(name, id)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        warnings.push_back("skipped " + name + ": not named by an id (like -1.png or 50.png)");
      }
      continue;
    }
    std::string bytes;
    const std::string path = utf8Of(e.path());
    if (!fsx::readWholeFile(path, bytes)) throw Exception("Cannot read " + path);
    const std::string problem = pngProblem(bytes);
    if (!problem.empty()) throw Exception(path + ": " + problem);
    TPngImage img;
    try {
      img.LoadFromBytes(bytes);
    } catch (const std::exception& x) {
      throw Exception(path + ": " + x.what());
    }
    if (id == -1 && (img.ColorType() != TPngColorType::RgbAlpha || img.BitDepth() != 8)) {
      throw Exception(path + ": the background must be 8-bit truecolour with alpha");
    }
    byId[id] = std::move(bytes);
  }
  if (byId.empty()) throw Exception("No pictures named by id in " + folder);
  return PackImages(byId.begin(), byId.end());
}

PackImages placeholderImages() {
  PackImages images;
  images.emplace_back(-1, fill(800, 600, 40, 34, 30, 235));
  for (int base : {0, 100}) {
    for (int k = 0; k < 6; ++k) {
      // For k of 0 and 3 the shade is 90, for 1 and 4 it is 170, for 2 and 5 it is 190. Blue gets
      // half of that, such as 85 for 170.
      const bool disabled = k == 0 || k == 3;
      const uint8_t shade = static_cast<uint8_t>(disabled ? 90 : 150 + 20 * (k % 3));
      images.emplace_back(base + 50 + k,
                          fill(150, 40, shade, shade, static_cast<uint8_t>(shade / 2), 255));
    }
  }
  return images;
}
