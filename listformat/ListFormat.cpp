/*
 * Spells and checks the texts of a file list and writes the list as a whole. listDocument puts
 * rootTag's start tag before the lines from entryLine, which escapes paths with xmlEscape and
 * writes stamps with stampText. pathProblem checks the path as a whole first and then segment by
 * segment, and returns the first reason it finds; an empty text means the path is accepted. The
 * functions keep no state between calls.
 */
#include "listformat/ListFormat.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "framework/osfile.h"

namespace listformat {
namespace {

// Changes only the bytes a to z, whatever the locale, so multi-byte UTF-8 characters pass through
// intact; the superscript comparison in isDeviceName relies on that.
std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Names Windows maps to devices in any folder, with or without an extension.
bool isDeviceName(std::string_view segment) {
  // Only the part before the first dot counts, less its trailing spaces: "nul.tar.gz" and "NUL
  // .txt" both come down to the device NUL.
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() > 7) return false;  // longer than "CONOUT$": most names stop here
  const std::string b = upperAscii(base);
  static constexpr std::string_view fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(fixed), std::end(fixed), b) != std::end(fixed)) return true;
  // COM and LPT are devices only with exactly one digit after them, so "COM" and "COM10" are
  // ordinary names. A superscript digit is two bytes in UTF-8, hence the comparison of whole
  // tails.
  if (b.size() >= 4 && (b.starts_with("COM") || b.starts_with("LPT"))) {
    const std::string_view tail = std::string_view(b).substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // Superscript one, two and three count as digits here too.
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string segmentProblem(std::string_view seg) {
  // An empty segment: "a\\b", a leading "\" (rooted, UNC "\\server", "\\?\", "\\.\") or a
  // trailing one.
  if (seg.empty() || seg == "." || seg == "..") return "empty or relative folder name";
  // back() needs a segment that is not empty, which the check above ensures.
  if (seg.back() == '.' || seg.back() == ' ')
    return quoted(seg) + " ends with a dot or a space, which Windows drops";
  if (isDeviceName(seg)) return quoted(seg) + " is a reserved device name on Windows";
  return {};
}

std::string characterProblem(std::string_view path) {
  for (const char ch : path) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    // ":" covers drives, "\\?\C:" and alternate data streams; "/" is a second separator we do not
    // accept; the rest are not valid in Windows names, and "*" separates names in batch requests.
    if (std::string_view(":/<>\"|?*").find(ch) != std::string_view::npos)
      return std::string("the name holds '") + ch + "', which Windows file names cannot";
  }
  return {};
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // n is the number of continuation bytes and cp starts with the payload bits of the lead
      // byte. C0 and C1 could only begin overlong forms, and F5 and above lie beyond U+10FFFF, so
      // neither is accepted as a lead byte.
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 for 0, values above U+10FFFF and surrogates.
    // Two-byte forms need no check, as a lead byte of C2 already gives at least 0x80.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hexText(const unsigned char* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool decodeHex(std::string_view hex, unsigned char* out, size_t n) {
  // The exact length keeps 2 * i + 1 inside the text below. A bad digit further on is found only
  // after the bytes before it have been written to out.
  if (hex.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// One pass over the input, so the "&" of an entity just written is not escaped again. The
// apostrophe stays as it is, because entryLine puts its values between double quotes.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string stampText(double stamp) {
  // Sixteen digits and the terminator. Writing the bits instead of a decimal number brings back
  // exactly the same double: 1.0 is 3FF0000000000000.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(stamp)));
  return text;
}

std::optional<double> stampFromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t bits = 0;
  int significant = 0;
  for (const char c : text) {
    const int v = hexValue(c);
    if (v < 0) return std::nullopt;
    // Counting starts at the first digit that is not zero, so leading zeros may be of any number.
    // A 17th significant digit would push the first one out of the 64 bits.
    if (significant > 0 || v != 0) ++significant;
    if (significant > 16) return std::nullopt;
    bits = (bits << 4) | static_cast<uint64_t>(v);
  }
  return std::bit_cast<double>(bits);
}

namespace {
// Only path and from are escaped; hash and chunks go in as they are and must hold no XML special
// characters. An entry that is both self and critical is written as self.
std::string entryLine(const ListEntry& e) {
  std::string s = std::string("  <") +
                  (e.self       ? "self"
                   : e.critical ? "critical"
                                : "normal") +
                  " path=\"" + xmlEscape(e.path) + "\" hash=\"" + e.hash + "\" size=\"" +
                  std::to_string(e.size) + "\"";
  // 0 is a real size, that of an empty file, and is written; only a negative value leaves the
  // attribute out.
  if (e.unpacked >= 0) s += " unpacked=\"" + std::to_string(e.unpacked) + "\"";
  if (!e.chunks.empty()) s += " chunks=\"" + e.chunks + "\"";
  if (!e.from.empty()) s += " from=\"" + xmlEscape(e.from) + "\"";
  // once hangs on the same condition as the timestamp, so a self entry loses the flag even when it
  // is set.
  if (!e.self) s += " timestamp=\"" + stampText(e.stamp) + "\"" + (e.once ? " once=\"\"" : "");
  return s + "/>\n";
}
}  // namespace

std::string listDocument(const std::vector<ListEntry>& entries, const ListEdition& edition) {
  std::string s =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + rootTag(edition) + "\n";
  // Two passes over the entries put self first without sorting, so the others keep the order the
  // caller gave them.
  for (const ListEntry& e : entries)
    if (e.self) s += entryLine(e);
  for (const ListEntry& e : entries)
    if (!e.self) s += entryLine(e);
  return s + "</files>\n";
}

std::string pathProblem(std::string_view path, const WorkNames& work) {
  // The order of the checks decides which reason the operator reads when a path has several
  // problems. UTF-8 is checked before the steps whose messages quote parts of the path.
  if (path.empty()) return "empty path";
  if (!isValidUtf8(path)) return "the name is not valid UTF-8";
  if (work.contains(path)) return "the launcher keeps a file of its own under this name";
  if (std::string problem = characterProblem(path); !problem.empty()) return problem;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    // A path that ends in a separator gets one more, empty segment: for "a\" start becomes 2, the
    // path's length, substr gives an empty text and segmentProblem refuses it.
    const std::string_view seg =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::string problem = segmentProblem(seg); !problem.empty()) return problem;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

namespace {
// A file of the launcher's beside the game executable.
std::string besideGame(std::string_view gameExe, std::string_view name) {
  // The separator stays with the folder: "bin\game.exe" gives "bin\" and "C:game.exe" gives "C:".
  // Without any separator the folder is empty and the result is the bare name.
  const size_t k = gameExe.find_last_of("\\/:");
  const std::string_view folder = k == std::string_view::npos ? "" : gameExe.substr(0, k + 1);
  return std::string(folder) + std::string(name);
}
}  // namespace

std::string stampPlace(std::string_view gameExe) { return besideGame(gameExe, kStampName); }

std::string storedStampPath(const std::string& launcherDir, const std::string& gameExe) {
  return fsx::joinPath(launcherDir, stampPlace(gameExe));
}

std::string sequencePlace(std::string_view gameExe) { return besideGame(gameExe, kSequenceName); }

// Both stored paths go through besideGame, so a change to how the folder is found moves the stamp
// and the sequence record together.
std::string storedSequencePath(const std::string& launcherDir, const std::string& gameExe) {
  return fsx::joinPath(launcherDir, sequencePlace(gameExe));
}

}  // namespace listformat
