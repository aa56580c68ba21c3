// The file list reader and its helpers.
#include "Units/file_utils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <pugixml.hpp>

#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/stringlist.h"
#include "framework/text.h"
#include "listformat/ListFormat.h"

namespace {

// The list reader converts through buffers of this many units (bytes or UTF-16 units), the
// terminating zero included: a text needs at most one unit less to fit.
constexpr size_t conversionCapacity = 4096;
constexpr size_t conversionFit = conversionCapacity - 1;

void warnTooLong(const std::string& utf8) {
  showMessage("Too long: \"" + utf8 + "\"", "Warning", MbIcon::Warning);
}

// Decodes the first 32 characters as 16 bytes, high digit first; anything past them is ignored.
void decodeHash(std::array<uint8_t, 16>& hash, const std::string& text) {
  for (size_t i = 0; i < hash.size(); ++i) {
    const int hi = 2 * i < text.size() ? listformat::hexValue(text[2 * i]) : -1;
    const int lo = 2 * i + 1 < text.size() ? listformat::hexValue(text[2 * i + 1]) : -1;
    if (hi < 0 || lo < 0) throw Exception("Invalid hash: " + text);
    hash[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

// The stamp attribute holds the IEEE-754 bits as hex digits without prefix. Read the way the
// platform's integer conversion reads a "0x" number: hex digits only, at most 16 significant ones.
uint64_t timestampBits(const std::string& digits) {
  const std::string prefixed = "0x" + digits;
  const auto bad = [&] { return Exception("'" + prefixed + "' is not a valid integer value"); };
  if (digits.empty()) throw bad();
  uint64_t value = 0;
  int significant = 0;
  for (char c : digits) {
    const int v = listformat::hexValue(c);
    if (v < 0) throw bad();
    if (significant > 0 || v != 0) ++significant;
    if (significant > 16) throw bad();
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return value;
}

// A path attribute goes through the UTF-16 conversion so the list reader's capacity applies to it.
std::string pathFromAttribute(const pugi::xml_node& node) {
  return text::utf16To8(fromUtf8(node.attribute("path").value()));
}

}  // namespace

File::File(bool critical, bool once, std::string path, const std::string& hashText, int64_t size,
           uint64_t timestampBits)
    : critical(critical),
      once(once),
      path(std::move(path)),
      size(size),
      timestamp(std::bit_cast<double>(timestampBits)) {
  decodeHash(hash, hashText);
}

bool timestampLess(const File& a, const File& b) { return a.timestamp < b.timestamp; }

void parseHash(File& self, const std::string& text) {
  if (text.size() != 32) throw Exception("Invalid hash: " + text);
  decodeHash(self.hash, text);
}

std::u16string fromUtf8(const std::string& s) {
  std::u16string out = text::utf8To16(s);
  if (out.size() >= conversionFit) {
    warnTooLong(s);
    out.resize(conversionFit);
    // Never keep half of a surrogate pair.
    if (out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  }
  return out;
}

std::string toUtf8(const std::u16string& s) {
  std::string out = text::utf16To8(s);
  if (out.size() >= conversionFit) {
    warnTooLong(out);
    // Cut before the character whose bytes would cross the limit.
    size_t cut = conversionFit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool parseFileList(TMemoryStream& stream, FileSet& set, File& self) {
  MessageRecord problem;
  if (readFileList(stream, set, self, problem)) return true;
  showMessage(problem.text, problem.caption, problem.icon);
  return false;
}

bool readFileList(TMemoryStream& stream, FileSet& set, File& self, MessageRecord& problem) {
  set.clear();

  std::string bytes;
  const int64_t left = stream.Size() - stream.Position();
  if (left > 0) {
    bytes.resize(static_cast<size_t>(left));
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), left)));
  }
  TStringList lines;
  lines.LoadFromBytes(bytes);
  std::string xml;
  for (int i = 0; i < lines.Count(); ++i) {
    xml += toUtf8(text::utf8To16(lines[i]));
    xml += '\n';
  }

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    problem = {parsed.description(), "Error in XML file!", MbIcon::Error};
    return false;
  }

  const pugi::xml_node stamp = doc.find_node([](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::strcmp(n.name(), "timestamp") == 0;
  });
  if (stamp) {
    problem = {"Invalid XML (contains <timestamp />)!", "Error in XML file!", MbIcon::Error};
    return false;
  }

  pugi::xml_node node = doc.document_element().first_child();
  if (node.type() == pugi::node_element && std::strcmp(node.name(), "self") == 0) {
    self = File();
    self.path = pathFromAttribute(node);
    parseHash(self, node.attribute("hash").value());
    self.size = node.attribute("size").as_llong(-1);
    self.unpackedSize = std::max<int64_t>(-1, node.attribute("unpacked").as_llong(-1));
    node = node.next_sibling();
  } else {
    self = File();
  }

  for (; node; node = node.next_sibling()) {
    const bool critical = std::strcmp(node.name(), "critical") == 0;
    const bool once = static_cast<bool>(node.attribute("once"));
    std::string path = pathFromAttribute(node);
    const std::string hashText = node.attribute("hash").value();
    const int64_t size = node.attribute("size").as_llong(0);
    const pugi::xml_attribute stampAttr = node.attribute("timestamp");
    const uint64_t bits = stampAttr ? timestampBits(stampAttr.value()) : 0;
    File entry(critical, once, std::move(path), hashText, size, bits);
    entry.unpackedSize = std::max<int64_t>(-1, node.attribute("unpacked").as_llong(-1));
    set.insert(std::move(entry));
  }
  return true;
}

bool readStoredTimestamp(const std::string& path, double& stamp) {
  // Only a file holds a stamp: a folder of that name or a link to nothing is no stamp.
  if (!fsx::fileExists(path) || fsx::directoryExists(path)) return true;
  OsFile f;
  if (!f.OpenRead(path, ShareRead | ShareWrite)) return fsx::isNotFoundError(lastOsError());
  unsigned char bytes[8] = {};
  uint32_t have = 0;
  while (have < sizeof bytes) {
    uint32_t got = 0;
    if (!f.Read(bytes + have, sizeof bytes - have, got)) return false;
    if (got == 0) break;
    have += got;
  }
  std::memcpy(&stamp, bytes, sizeof bytes);
  return true;
}
