// The file list reader and its helpers.
#include "Units/file_utils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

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
void decodeHash(std::array<uint8_t, 16>& hash, std::string_view text) {
  for (size_t i = 0; i < hash.size(); ++i) {
    const int hi = 2 * i < text.size() ? listformat::hexValue(text[2 * i]) : -1;
    const int lo = 2 * i + 1 < text.size() ? listformat::hexValue(text[2 * i + 1]) : -1;
    if (hi < 0 || lo < 0) throw Exception("Invalid hash: " + std::string(text));
    hash[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

// Where the conversions cut a line that is too long for them (with their warning): its first bytes
// up to the character the converted text ends with. Invalid sequences stay as they are, though the
// conversions count them as replacement characters.
std::string keptBytesOf(const std::string& line) {
  const size_t kept = toUtf8(text::utf8To16(line)).size();
  size_t end = 0, converted = 0;
  while (end < line.size()) {
    size_t next = end;
    const char32_t cp = text::decodeUtf8(line, next);
    converted += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (converted > kept) break;
    end = next;
  }
  return line.substr(0, end);
}

// A path attribute goes through the UTF-16 conversion so the list reader's capacity applies to it.
// One that is not UTF-8 is kept as it is: converted, it would pass the path check as replacement
// characters and be fetched under a garbled name.
std::string pathFromAttribute(const pugi::xml_node& node, const char* name = "path") {
  const std::string_view value = node.attribute(name).value();
  if (value.size() < conversionFit || !listformat::isValidUtf8(value)) return std::string(value);
  return text::utf16To8(fromUtf8(std::string(value)));
}

// The list's text as the XML reader gets it: decoded as the string-list loader decodes it, each
// line cut to the conversions' capacity and followed by LF. A UTF-8 list (with its byte-order
// mark) keeps its bytes, invalid sequences included, so a path that is not UTF-8 reaches the path
// check. Leaves the stream at its end, as reading it would.
std::string joinedLines(TMemoryStream& stream) {
  const std::string& all = stream.Bytes();
  const int64_t from = stream.Position();
  const bool any = from >= 0 && from < stream.Size();
  if (any) stream.SetPosition(stream.Size());
  const std::string_view bytes =
      any ? std::string_view(all).substr(static_cast<size_t>(from)) : std::string_view();
  constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
  // Without a copy of the bytes when reading starts at the beginning, as it does in a run.
  const std::string text = bytes.starts_with(utf8Mark) ? std::string(bytes.substr(utf8Mark.size()))
                           : from == 0                 ? decodeTextBytes(all)
                                                       : decodeTextBytes(std::string(bytes));
  std::string xml;
  xml.reserve(text.size() + 1);
  forEachLine(text, [&xml](std::string_view line) {
    if (line.size() < conversionFit)
      xml += line;
    else
      xml += keptBytesOf(std::string(line));
    xml += '\n';
  });
  return xml;
}

// Reads one file entry into entry; false with the box that refuses the list in problem. Raises
// Exception for a bad hash.
bool readEntry(const pugi::xml_node& node, File& entry, MessageRecord& problem) {
  entry.critical = std::strcmp(node.name(), "critical") == 0;
  entry.once = static_cast<bool>(node.attribute("once"));
  entry.path = pathFromAttribute(node);
  entry.size = node.attribute("size").as_llong(0);
  // A bad stamp is reported before a bad hash.
  if (const pugi::xml_attribute stampAttr = node.attribute("timestamp")) {
    const std::optional<double> stamp = listformat::stampFromText(stampAttr.value());
    if (!stamp) {
      problem = {"Invalid timestamp in file list: \"" + std::string(stampAttr.value()) +
                     "\" for \"" + text::sanitizeUtf8(entry.path) + "\"",
                 "Error in XML file!", MbIcon::Error};
      return false;
    }
    entry.timestamp = *stamp;
  }
  decodeHash(entry.hash, node.attribute("hash").value());
  entry.unpackedSize = std::max<int64_t>(-1, node.attribute("unpacked").as_llong(-1));
  entry.chunkIndex = listformat::digestFromText(node.attribute("chunks").value());
  // Only read from, and only to be checked chunk by chunk: a hint that is no path of the game
  // folder's files is none.
  entry.movedFrom = pathFromAttribute(node, "from");
  if (!listformat::isSafeListPath(entry.movedFrom, listformat::WorkNames()))
    entry.movedFrom.clear();
  return true;
}

ListHead headOf(const pugi::xml_node& root) {
  ListHead head;
  head.problem = listformat::readRootEdition(root, head.edition);
  return head;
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

bool isRunningLauncher(const std::string& path) { return sameFileName(path, fsx::exeName()); }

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

bool readFileList(TMemoryStream& stream, FileSet& set, File& self, MessageRecord& problem,
                  ListHead* head) {
  set.clear();

  std::string xml = joinedLines(stream);
  pugi::xml_document doc;
  // In place: the text is ours, and a second copy of a list of many megabytes is not needed.
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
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

  if (head) *head = headOf(doc.document_element());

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
    File entry;
    if (!readEntry(node, entry, problem)) {
      set.clear();
      return false;
    }
    // Lists are written in (nearly) path order: an entry is tried first after the last one, which
    // costs one comparison instead of a search of the whole set.
    set.insert(set.end(), std::move(entry));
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
