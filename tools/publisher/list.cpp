/*
 * Reads the previously published list and turns the current items into the next one. readOldList
 * supplies the earlier entries and the newest stamp among them; stampChangedFiles and
 * hintMovedFiles compare items with these, and listText then writes out what the items hold.
 * Stamping and hinting must therefore come before listText, and hinting also needs each item's
 * hash and chunks filled in.
 */
#include "tools/publisher/list.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

#include "listformat/ListFormat.h"

namespace publisher {
namespace {

OldEntry oldEntryOf(const pugi::xml_node& n) {
  OldEntry e;
  e.hash = lowerAscii(n.attribute("hash").value());
  e.size = n.attribute("size").as_llong(0);
  e.chunks = lowerAscii(n.attribute("chunks").value());
  const char* ts = n.attribute("timestamp").value();
  // The attribute holds the double's bits in hex: 3ff0000000000000 gives 1.0. A missing attribute
  // gives 0.0.
  e.stamp = std::bit_cast<double>(static_cast<uint64_t>(std::strtoull(ts, nullptr, 16)));
  return e;
}

double modificationStamp(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 1.0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const double s = std::chrono::duration<double>(sys.time_since_epoch()).count();
  return s > 0 ? s : 1.0;
}

}  // namespace

bool readOldList(const fs::path& file, OldList& old, std::string& error) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return true;
  std::string bytes;
  if (!readAll(file, bytes)) {
    error = "cannot read the earlier " + display(file);
    return false;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
  if (!parsed) {
    error = "the earlier " + display(file) + " cannot be read: " + parsed.description();
    return false;
  }
  const std::string problem = listformat::readRootEdition(doc.document_element(), old.edition);
  if (!problem.empty()) {
    error = "the earlier " + display(file) + ": " + problem;
    return false;
  }
  old.present = true;
  // load_buffer parsed a copy of its own, so bytes can be moved away while doc is still walked
  // below.
  old.text = std::move(bytes);
  bool first = true;
  for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
    const OldEntry e = oldEntryOf(n);
    // Only the very first child can be the self entry. It stays out of entries and newest, so it
    // does not affect the stamps of other files.
    if (first && std::strcmp(n.name(), "self") == 0) {
      old.selfPath = n.attribute("path").value();
      old.self = e;
    } else if (n.type() == pugi::node_element) {
      old.newest = std::max(old.newest, e.stamp);
      old.entries[n.attribute("path").value()] = e;
    }
    first = false;
  }
  return true;
}

void stampChangedFiles(std::vector<Item>& items, const OldList& old) {
  for (Item& i : items) {
    if (i.self || !i.changed) continue;
    i.stamp = modificationStamp(i.src);
    // Keeps a changed file's stamp above all earlier ones even if its date is old: with newest at
    // 200.0, a file dated 150.0 gets the next double after 200.0.
    if (old.present && !(i.stamp > old.newest))
      i.stamp = std::nextafter(old.newest, std::numeric_limits<double>::infinity());
  }
}

void hintMovedFiles(std::vector<Item>& items, const OldList& old) {
  std::map<std::string, std::string> pathOfContent;  // hash to the first earlier path holding it
  for (const auto& [path, e] : old.entries) pathOfContent.emplace(e.hash, path);
  for (Item& i : items) {
    // A hint is only for a non-empty file with chunks whose path is new to the list. If a.dat was
    // listed and b.dat now has the same hash, b.dat gets movedFrom "a.dat", whether or not a.dat
    // remains.
    if (i.self || i.chunks.empty() || i.sourceBytes == 0 || earlierEntry(i, old)) continue;
    const auto it = pathOfContent.find(i.hash);
    if (it != pathOfContent.end()) i.movedFrom = it->second;
  }
}

std::string listText(const std::vector<Item>& items, const listformat::ListEdition& edition) {
  std::vector<listformat::ListEntry> entries;
  for (const Item& i : items)
    entries.push_back({.self = i.self,
                       .critical = i.critical,
                       .once = i.once,
                       .path = i.path,
                       .hash = i.hash,
                       .size = i.size,
                       .unpacked = i.sourceBytes,
                       .stamp = i.stamp,
                       .chunks = i.chunks,
                       .from = i.movedFrom});
  return listformat::listDocument(entries, edition);
}

}  // namespace publisher
