/*
 * Stages whole update runs and reads back what they leave. A Site serves a scratch folder through
 * PHP or nginx, runUpdate drives one downloader thread against it, and snapshot, storedStamp and
 * Site::requests show the result on disk and on the server. Publishing goes two ways: publish
 * writes the list by hand from Entry values, so it can claim sizes or hashes that do not match,
 * while publishFolder calls the publisher's own code. Check Site::running before using a site,
 * since without PHP it may hold no server at all.
 */
#include "tests/engine_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "framework/errors.h"
#include "framework/msgbox.h"
#include "listformat/ListFormat.h"
#include "tools/publisher/publisher.h"

namespace fs = std::filesystem;

namespace enginetest {
namespace {

// Going through char8_t makes the bytes count as UTF-8 everywhere; a path built from a plain
// std::string would be read in the local code page on Windows.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string fromPath(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The bit pattern rather than a decimal number, so the stamp survives exactly: 1.0 becomes
// 3FF0000000000000.
std::string stampHex(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

}  // namespace

bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An empty file is a success with empty bytes; false means the file could not be opened, and then
// bytes keeps its old value.
bool readBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(u8path(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string bzip2(const std::string& bytes) { return CompressText(bytes, 9, 0, 0); }

// Each piece between backslashes is appended as its own path element, so "Data\a.pak" adds "Data"
// and then "a.pak". On Unix an unsplit backslash would become part of a file name. Pieces such as
// ".." are kept as they are, so the result can lie outside the folder.
std::string joinNative(const std::string& folder, const std::string& listPath) {
  fs::path p = u8path(folder);
  size_t start = 0;
  while (true) {
    const size_t end = listPath.find('\\', start);
    p /= u8path(listPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fromPath(p);
}

// If generating the pair fails, key stays null and publicHex stays empty. On success publicHex has
// 64 digits for the 32 raw bytes, high half of each byte first.
OperatorKey::OperatorKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* k = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &k) == 1) key = k;
  EVP_PKEY_CTX_free(ctx);
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (key && EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key), raw, &len) == 1) {
    static const char* digits = "0123456789abcdef";
    for (unsigned char b : raw) {
      publicHex += digits[b >> 4];
      publicHex += digits[b & 15];
    }
  }
}

OperatorKey::~OperatorKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::string OperatorKey::sign(const std::string& bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Ed25519 hashes internally, so no digest is named and the whole message goes through one call.
  // A failure sets the length to 0, which makes the returned signature an empty string instead of
  // 64 zero bytes.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key)) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    len = 0;
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

std::string kindName(ServerKind kind) {
  return kind == ServerKind::NginxFpm ? "NginxFpm" : "PhpBuiltIn";
}

Site::Site(ServerKind kind) {
  // Returns before a folder is made, leaving both server pointers null; error() takes that state
  // to mean PHP is missing.
  if (kind == ServerKind::PhpBuiltIn && !orvtest::phpAvailable()) return;
  docroot_ = orvtest::makeScratchDir("site");
  if (kind == ServerKind::NginxFpm)
    stack_ = std::make_unique<orvtest::NginxStack>(docroot_);
  else
    server_ = std::make_unique<orvtest::PhpServer>(docroot_);
  if (running()) (void)orvtest::installDownloadScript(docroot_);
}

Site::~Site() {
  // The servers go before the folder, so that nothing is still serving from it while it is being
  // deleted.
  server_.reset();
  stack_.reset();
  orvtest::removeTree(docroot_);
}

bool Site::running() const {
  return (server_ && server_->running()) || (stack_ && stack_->running());
}

std::string Site::error() const {
  if (stack_) return stack_->error();
  if (!server_) return "php is not installed";
  return server_->error();
}

std::string Site::baseUrl() const { return stack_ ? stack_->baseUrl() : server_->baseUrl(); }

void Site::clearRequests() const {
  if (stack_)
    stack_->clearRequests();
  else
    server_->clearRequests();
}

void Site::putFile(const std::string& listPath, const std::string& bytes) {
  const std::string native = joinNative(docroot_, listPath);
  std::error_code ec;
  // Creates the folders on the way, so a list path such as "Data\a.pak.bz2" can be the first file
  // below "Data".
  fs::create_directories(u8path(native).parent_path(), ec);
  writeBytes(native, bytes);
}

bool Site::publishFolder(const std::string& gameFolder, std::string& error) {
  publisher::Options o;
  o.gameDir = gameFolder;
  o.outDir = docroot_;
  o.threads = 2;
  std::ostringstream out, err;
  const int code = publisher::run(o, out, err);
  // Filled on success too, with whatever the publisher wrote to its error stream; the exit code
  // alone decides the result.
  error = err.str();
  return code == 0;
}

void Site::removeFile(const std::string& listPath) {
  std::error_code ec;
  fs::remove(u8path(joinNative(docroot_, listPath)), ec);
}

// Writes the packed copies and the list together. The hash covers the unpacked content, while the
// size is that of the packed copy. A self entry comes first and carries no timestamp.
void Site::publish(const std::vector<Entry>& entries, const Entry* self, const OperatorKey* key) {
  std::string xml = "\xEF\xBB\xBF" + listformat::rootTag(edition) + "\r\n";
  auto line = [&](const char* element, const Entry& e, bool withStamp) {
    const std::string packed = bzip2(e.content);
    if (e.uploaded) putFile(e.path + ".bz2", packed);
    // A negative claim means the real size, so 0 can be claimed as well. The same holds for the
    // unpacked size below.
    const int64_t size = e.claimedSize >= 0 ? e.claimedSize : static_cast<int64_t>(packed.size());
    xml += std::string("  <") + element + " path=\"" + listformat::xmlEscape(e.path) +
           "\" hash=\"" + (e.listedHash.empty() ? md5Hex(e.content) : e.listedHash) + "\" size=\"" +
           std::to_string(size) + "\"";
    if (e.listUnpacked) {
      const int64_t unpacked =
          e.claimedUnpacked >= 0 ? e.claimedUnpacked : static_cast<int64_t>(e.content.size());
      xml += " unpacked=\"" + std::to_string(unpacked) + "\"";
    }
    if (withStamp) xml += " timestamp=\"" + stampHex(e.stamp) + "\"";
    if (e.once) xml += " once=\"\"";
    xml += "/>\r\n";
  };
  if (self) line("self", *self, false);
  for (const Entry& e : entries) line(e.critical ? "critical" : "normal", e, true);
  xml += "</files>\r\n";
  listXml = xml;
  putFile("files.xml", xml);
  // Signs exactly the bytes stored as files.xml, byte order mark and line ends included; a change
  // to either file alone breaks the match.
  if (key) putFile("files.xml.sig", key->sign(xml));
}

namespace {
// Keeps empty fields, so positions stay fixed: "a", two tabs and "b" give three fields, and an
// empty line gives one.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t end = line.find('\t', start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}
}  // namespace

std::vector<Site::Request> Site::requests() const {
  std::vector<Request> out;
  for (const std::string& line : stack_ ? stack_->requests() : server_->requests()) {
    std::vector<std::string> f = splitTabs(line);
    // Pads short lines with empty fields, so that the first three can be read without a check.
    f.resize(std::max<size_t>(f.size(), 3));
    // nginx logs "-" for an absent value, which becomes empty here. Lines from the PHP server keep
    // a "-" as it stands.
    Request r{f[0], f[1], stack_ && f[2] == "-" ? "" : f[2]};
    if (stack_ && f.size() >= 5) {
      r.status = f[3];
      r.bytes = std::atoll(f[4].c_str());
    }
    out.push_back(r);
  }
  return out;
}

std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  const fs::path root = u8path(folder);
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Folders are passed over, so an empty one leaves no trace in the map.
    if (!it->is_regular_file()) continue;
    std::string rel = fromPath(fs::relative(it->path(), root));
    for (char& c : rel)
      if (c == '/') c = '\\';
    std::string bytes;
    readBytes(fromPath(it->path()), bytes);
    files[rel] = bytes;
  }
  return files;
}

RunResult runUpdate(testsupport::RunWindow& w, const std::string& baseUrl,
                    const std::string& gameFolder, bool fullCheck, const std::string& publicKey,
                    std::chrono::milliseconds timeout) {
  // Boxes are recorded outside the run, so old ones must go first or they would show up in this
  // result.
  msgbox::clearRecorded();
  DownloadSettings s = w.settings(baseUrl);
  s.fullCheck = fullCheck;
  s.publicKey = publicKey;
  testsupport::applyDecoderChoice(s.limits);
  testsupport::CurrentFolder here(gameFolder);
  RunResult r;
  {
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    thr.launcherDir = gameFolder;
    // The outcome is read only after the thread has finished; after a timeout fetchFailed stays
    // false.
    r.finished = testsupport::runToEnd(thr, timeout);
    // Here the launcher would end; the test looks at what the run left instead.
    r.fetchFailed = r.finished && thr.result.outcome == RunOutcome::FetchFailed;
  }
  // Read after the block above has closed, when the thread object is already destroyed.
  r.status = w.statusLabel.Caption();
  r.boxes = msgbox::recorded();
  return r;
}

double storedStamp(const std::string& gameFolder) {
  std::string bytes;
  if (!readBytes(joinNative(gameFolder, "data.dat"), bytes) || bytes.size() != 8)
    return std::numeric_limits<double>::quiet_NaN();
  uint64_t bits = 0;
  // The file holds the double's bits with the lowest byte first, so the loop starts at byte 7. For
  // 1.0 the bytes 3F and F0 come last in the file and end up on top. The NaN for a missing or
  // wrongly sized file equals no number, so a comparison with an expected stamp fails.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
  return std::bit_cast<double>(bits);
}

SmallDisk::SmallDisk(const std::string& folder, const std::string& size)
    : unixPath_(orvtest::shellQuote(orvtest::toUnixPath(folder))) {
  // A failed mount, for instance without root, only leaves mounted_ false; callers have to ask
  // mounted().
  mounted_ = orvtest::runUnix("mount -t tmpfs -o size=" + size + " tmpfs " + unixPath_ +
                              " 2>/dev/null") == 0;
}

SmallDisk::~SmallDisk() {
  // Unmounts only what this object mounted. The files written to the tmpfs vanish with it, and the
  // folder's earlier content shows again.
  if (mounted_) (void)orvtest::runUnix("umount " + unixPath_);
}

bool SmallDisk::grow(const std::string& size) {
  // A remount changes the limit in place and keeps the files already there.
  return orvtest::runUnix("mount -o remount,size=" + size + " " + unixPath_) == 0;
}

}  // namespace enginetest
