// The publisher (see publisher.h). Files are streamed: hashed and compressed in blocks, never
// loaded whole, on one worker per processor.
#include "tools/publisher/publisher.h"

#include <bzlib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "listformat/ListFormat.h"
#include "tools/publisher/progress.h"

namespace fs = std::filesystem;

namespace publisher {
namespace {

constexpr size_t kBlock = 1 << 20;
// The launcher converts each line of the list through a 4,096-byte buffer.
constexpr size_t kMaxLine = 4000;

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

bool toUtf8(const fs::path& p, std::string& out) {
  try {
    const std::u8string u = p.u8string();
    out.assign(u.begin(), u.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string display(const fs::path& p) {
  std::string s;
  return toUtf8(p, s) ? s : std::string("<unprintable name>");
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

namespace {

bool readAll(const fs::path& p, std::string& bytes) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  bytes = ss.str();
  return !f.bad();
}

bool writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  return !f.fail();
}

using EvpCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// MD5 of a file, streamed.
bool hashFile(const fs::path& src, std::string& md5, std::string& error, Progress& progress) {
  std::ifstream in(src, std::ios::binary);
  if (!in) {
    error = "cannot read " + display(src);
    return false;
  }
  EvpCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> buf(kBlock);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    progress.tick();
  }
  if (in.bad()) {
    error = "cannot read " + display(src);
    return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  md5 = listformat::hexText(md, len);
  return true;
}

// Compresses src into dst (level 9) and hashes the content on the way.
bool compressFile(const fs::path& src, const fs::path& dst, std::string& md5, int64_t& size,
                  std::string& error, const std::function<void(size_t)>& onRead) {
  std::ifstream in(src, std::ios::binary);
  if (!in) {
    error = "cannot read " + display(src);
    return false;
  }
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write " + display(dst);
    return false;
  }
  EvpCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  bz_stream bz{};
  if (BZ2_bzCompressInit(&bz, 9, 0, 0) != BZ_OK) {
    error = "cannot start the compressor for " + display(src);
    return false;
  }
  std::vector<char> inBuf(kBlock), outBuf(kBlock);
  size = 0;
  bool ok = true;
  auto drain = [&](int action) {
    int rc = BZ_OK;
    do {
      bz.next_out = outBuf.data();
      bz.avail_out = static_cast<unsigned>(outBuf.size());
      rc = BZ2_bzCompress(&bz, action);
      if (rc < 0) return false;
      const size_t produced = outBuf.size() - bz.avail_out;
      out.write(outBuf.data(), static_cast<std::streamsize>(produced));
      size += static_cast<int64_t>(produced);
      if (!out) return false;
    } while (action == BZ_FINISH ? rc != BZ_STREAM_END : bz.avail_in > 0);
    return true;
  };
  while (ok && in) {
    in.read(inBuf.data(), static_cast<std::streamsize>(inBuf.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), inBuf.data(), got);
    bz.next_in = inBuf.data();
    bz.avail_in = static_cast<unsigned>(got);
    ok = drain(BZ_RUN);
    onRead(got);
  }
  if (in.bad()) {
    BZ2_bzCompressEnd(&bz);
    error = "cannot read " + display(src);
    return false;
  }
  ok = ok && drain(BZ_FINISH);
  BZ2_bzCompressEnd(&bz);
  out.close();
  if (!ok || out.fail()) {
    error = "cannot write " + display(dst);
    return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  md5 = listformat::hexText(md, len);
  return true;
}

double modificationStamp(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 1.0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const double s = std::chrono::duration<double>(sys.time_since_epoch()).count();
  return s > 0 ? s : 1.0;
}

struct OldEntry {
  std::string hash;
  int64_t size = 0;
  double stamp = 0.0;
};

struct OldList {
  bool present = false;
  std::map<std::string, OldEntry> entries;  // by path
  std::string selfPath;
  OldEntry self;
  double newest = 0.0;
};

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
  old.present = true;
  bool first = true;
  for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
    OldEntry e;
    e.hash = lowerAscii(n.attribute("hash").value());
    e.size = n.attribute("size").as_llong(0);
    const char* ts = n.attribute("timestamp").value();
    e.stamp = std::bit_cast<double>(static_cast<uint64_t>(std::strtoull(ts, nullptr, 16)));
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

// The copy's place in the output: the list path with "/" for "\", then ".bz2".
fs::path copyPath(const fs::path& outDir, const std::string& listPath) {
  std::string rel = listPath;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return outDir / u8path(rel + ".bz2");
}

struct Item {
  std::string path;  // list form
  fs::path src;
  bool critical = false, once = false, self = false;
  std::string hash;
  int64_t size = 0;
  double stamp = 0.0;
  bool changed = true;  // content differs from the earlier publication (or is new)
  fs::path pending;     // a freshly written copy waiting to be moved into place
  std::string error;
  int64_t sourceBytes = 0;  // as collected; listed as "unpacked", the launcher decodes no further
  FileOutcome outcome = FileOutcome::New;
};

void processItem(Item& item, const fs::path& outDir, const OldList& old, Progress& progress) {
  const fs::path final = copyPath(outDir, item.path);
  const OldEntry* before = nullptr;
  if (item.self && old.selfPath == item.path) {
    before = &old.self;
  } else if (!item.self) {
    auto it = old.entries.find(item.path);
    if (it != old.entries.end()) before = &it->second;
  }
  std::error_code ec;
  int64_t counted = 0;
  auto done = [&] { progress.fileDone(item.path, item.outcome, item.sourceBytes - counted); };
  if (before) {
    std::string md5;
    if (!hashFile(item.src, md5, item.error, progress)) return;
    item.outcome = FileOutcome::Changed;
    if (md5 == before->hash) {
      item.changed = false;
      item.outcome = FileOutcome::Unchanged;
      item.hash = md5;
      item.stamp = before->stamp;
      // Same content: the earlier copy stays when it is still there as listed.
      if (fs::is_regular_file(final, ec) &&
          static_cast<int64_t>(fs::file_size(final, ec)) == before->size && !ec) {
        item.size = before->size;
        return done();
      }
    }
  }
  fs::create_directories(final.parent_path(), ec);
  if (ec) {
    item.error = "cannot create the folder " + display(final.parent_path());
    return;
  }
  item.pending = final;
  item.pending += ".tmp";
  std::string md5;
  auto onRead = [&](size_t n) {
    counted += static_cast<int64_t>(n);
    progress.advance(static_cast<int64_t>(n));
  };
  if (!compressFile(item.src, item.pending, md5, item.size, item.error, onRead)) return;
  item.hash = md5;
  done();
}

// The list's bytes: UTF-8 with a byte-order mark.
std::string listText(const std::vector<Item>& items) {
  std::vector<listformat::ListEntry> entries;
  for (const Item& i : items)
    entries.push_back({.self = i.self,
                       .critical = i.critical,
                       .once = i.once,
                       .path = i.path,
                       .hash = i.hash,
                       .size = i.size,
                       .unpacked = i.sourceBytes,
                       .stamp = i.stamp});
  return listformat::listDocument(entries);
}

bool loadKey(const std::string& file, EVP_PKEY*& key, std::string& error) {
  std::string pem;
  if (!readAll(u8path(file), pem)) {
    error = "cannot read the signing key " + file;
    return false;
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    key = nullptr;
    error = "the signing key " + file + " is not an Ed25519 private key in PEM form";
    return false;
  }
  return true;
}

bool sign(EVP_PKEY* key, const std::string& bytes, std::string& signature) {
  EvpCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1 ||
      len != sizeof sig)
    return false;
  signature.assign(reinterpret_cast<char*>(sig), len);
  return true;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Every regular file below the game folder, as (list path, source). Refuses what the list cannot
// carry.
bool collect(const fs::path& gameDir, const fs::path& outDir, std::vector<Item>& items,
             std::vector<std::string>& problems) {
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::none, ec), end;
  if (ec) {
    problems.push_back("cannot read the game folder " + display(gameDir) + ": " + ec.message());
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      problems.push_back("cannot read " + display(it->path()) + ": " + ec.message());
      return false;
    }
    const fs::path& p = it->path();
    std::string rel;
    bool printable = true, backslash = false;
    const fs::path relPath = p.lexically_relative(gameDir);
    for (const fs::path& part : relPath) {
      std::string name;
      if (!toUtf8(part, name)) {
        printable = false;
        break;
      }
      // In the list "\\" separates folders; inside a name it would invent one.
      if (name.find('\\') != std::string::npos) backslash = true;
      rel += (rel.empty() ? "" : "\\") + name;
    }
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (sameFolder(p, outDir)) it.disable_recursion_pending();
      continue;
    }
    if (!printable) {
      problems.push_back("a name below " + display(p.parent_path()) + " is not valid Unicode");
      continue;
    }
    if (backslash) {
      problems.push_back(display(p) + ": the name holds '\\', which separates folders in the list");
      continue;
    }
    if (it->is_symlink(ec) && fs::is_directory(p, ec)) {
      problems.push_back(rel + ": links to folders are not published");
      continue;
    }
    if (!fs::is_regular_file(p, ec)) {
      problems.push_back(rel + ": not a regular file");
      continue;
    }
    const std::string why = pathProblem(rel);
    if (!why.empty()) {
      problems.push_back(rel + ": " + why);
      continue;
    }
    Item item;
    item.path = rel;
    item.src = p;
    const uintmax_t bytes = fs::file_size(p, ec);
    item.sourceBytes = ec ? 0 : static_cast<int64_t>(bytes);
    items.push_back(std::move(item));
  }
  return problems.empty();
}

// Moves new files over old ones so that a failure halfway can put every old file back: each
// replaced file is set aside beside itself until the whole publication is in place.
class Switch {
 public:
  ~Switch() { rollBack(); }
  // Moves from to to; an existing to is set aside first. False with ec on failure.
  bool place(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!setAside(to, ec)) return false;
    fs::rename(from, to, ec);
    if (ec) return false;
    done_.back().placed = true;
    return true;
  }
  // Takes to out of place (set aside); nothing when it does not exist.
  bool setAside(const fs::path& to, std::error_code& ec) {
    fs::path kept = to;
    kept += ".previous";
    done_.push_back({to, {}, false});
    const fs::file_status st = fs::symlink_status(to, ec);
    if (st.type() == fs::file_type::not_found) {
      ec.clear();
      return true;
    }
    if (ec) return false;
    fs::rename(to, kept, ec);
    if (ec) return false;
    done_.back().kept = kept;
    return true;
  }
  // Everything is in place: the set-aside files go.
  void commit() {
    std::error_code ec;
    for (const Step& s : done_)
      if (!s.kept.empty()) fs::remove(s.kept, ec);
    done_.clear();
  }
  // Undoes every step, the last first.
  void rollBack() {
    std::error_code ec;
    for (auto s = done_.rbegin(); s != done_.rend(); ++s) {
      if (s->placed) fs::remove(s->to, ec);
      if (!s->kept.empty()) fs::rename(s->kept, s->to, ec);
    }
    done_.clear();
  }

 private:
  struct Step {
    fs::path to, kept;
    bool placed;
  };
  std::vector<Step> done_;
};

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  if (!p.empty()) fs::remove(p, ec);
}

}  // namespace

std::string usage() {
  return "usage: orv-publish <game folder> <output folder> [--rules FILE] [--self NAME]\n"
         "                   [--sign-key FILE] [--make-key FILE]\n"
         "       orv-publish --make-key FILE\n";
}

bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--rules") {
      if (!value(o.rulesFile)) return false;
    } else if (a == "--self") {
      if (!value(o.selfName)) return false;
    } else if (a == "--sign-key") {
      if (!value(o.signKeyFile)) return false;
    } else if (a == "--make-key") {
      if (!value(o.makeKeyFile)) return false;
    } else if (a == "--threads") {
      std::string n;
      if (!value(n)) return false;
      o.threads = static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 10));
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() == 2) {
    o.gameDir = positional[0];
    o.outDir = positional[1];
    return true;
  }
  if (positional.empty() && !o.makeKeyFile.empty() && o.rulesFile.empty() && o.selfName.empty() &&
      o.signKeyFile.empty())
    return true;
  error = "expected a game folder and an output folder";
  return false;
}

bool parseRules(const std::string& text, std::vector<Rule>& rules, std::string& error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '#') continue;
    size_t b = line.find_first_of(" \t", a);
    const std::string word = line.substr(a, b == std::string::npos ? b : b - a);
    size_t g = b == std::string::npos ? b : line.find_first_not_of(" \t", b);
    std::string glob = g == std::string::npos ? "" : line.substr(g);
    while (!glob.empty() && (glob.back() == ' ' || glob.back() == '\t')) glob.pop_back();
    if ((word != "critical" && word != "once") || glob.empty()) {
      error = "rules line " + std::to_string(number) +
              ": expected \"critical <pattern>\" or \"once <pattern>\"";
      return false;
    }
    std::replace(glob.begin(), glob.end(), '/', '\\');
    rules.push_back({word == "critical", glob});
  }
  return true;
}

bool globMatch(const std::string& glob, const std::string& path) {
  const std::string g = lowerAscii(glob), p = lowerAscii(path);
  size_t gi = 0, pi = 0, star = std::string::npos, mark = 0;
  while (pi < p.size()) {
    if (gi < g.size() && (g[gi] == '?' || g[gi] == p[pi])) {
      ++gi;
      ++pi;
    } else if (gi < g.size() && g[gi] == '*') {
      star = gi++;
      mark = pi;
    } else if (star != std::string::npos) {
      gi = star + 1;
      pi = ++mark;
    } else {
      return false;
    }
  }
  while (gi < g.size() && g[gi] == '*') ++gi;
  return gi == g.size();
}

std::string pathProblem(const std::string& path) {
  if (std::string problem = listformat::pathProblem(path); !problem.empty()) return problem;
  // The list's writer keeps each entry on one line of bounded length.
  if (listformat::xmlEscape(path).size() + 128 > kMaxLine)
    return "the path is too long for the list";
  return {};
}

bool makeKey(const std::string& path, std::string& publicHex, std::string& error) {
  std::error_code ec;
  if (fs::exists(u8path(path), ec)) {
    error = path + " exists already; a key is never overwritten";
    return false;
  }
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool made = pc && EVP_PKEY_keygen_init(pc) == 1 && EVP_PKEY_keygen(pc, &key) == 1;
  EVP_PKEY_CTX_free(pc);
  if (!made) {
    error = "cannot make an Ed25519 key";
    return false;
  }
  unsigned char pub[32];
  size_t len = sizeof pub;
  BIO* bio = BIO_new(BIO_s_mem());
  bool ok = bio && EVP_PKEY_get_raw_public_key(key, pub, &len) == 1 && len == sizeof pub &&
            PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::string pem;
  if (ok) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  EVP_PKEY_free(key);
  if (!ok) {
    error = "cannot encode the key";
    return false;
  }
  {
    // Only its owner may read a private key: restrict it before the key goes in.
    std::ofstream create(u8path(path), std::ios::binary);
    if (!create) {
      error = "cannot write " + path;
      return false;
    }
  }
  fs::permissions(u8path(path), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  if (!writeAll(u8path(path), pem)) {
    error = "cannot write " + path;
    return false;
  }
  publicHex = listformat::hexText(pub, sizeof pub);
  return true;
}

int run(const Options& o, std::ostream& out, std::ostream& err) {
  auto fail = [&](const std::string& message) {
    err << "orv-publish: " << message << "\n";
    return 1;
  };

  if (!o.makeKeyFile.empty()) {
    std::string publicHex, error;
    if (!makeKey(o.makeKeyFile, publicHex, error)) return fail(error);
    out << publicHex << "\n";
    if (o.gameDir.empty()) return 0;
  }

  Progress progress(out, o.terminal);
  const fs::path gameDir = u8path(o.gameDir), outDir = u8path(o.outDir);
  std::error_code ec;
  if (!fs::is_directory(gameDir, ec))
    return fail("the game folder " + o.gameDir + " does not exist");
  if (sameFolder(gameDir, outDir))
    return fail("the output folder must differ from the game folder");

  std::vector<Rule> rules;
  if (!o.rulesFile.empty()) {
    std::string text, error;
    if (!readAll(u8path(o.rulesFile), text))
      return fail("cannot read the rules file " + o.rulesFile);
    if (!parseRules(text, rules, error)) return fail(o.rulesFile + ": " + error);
  }
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(nullptr, EVP_PKEY_free);
  if (!o.signKeyFile.empty()) {
    std::string error;
    if (!loadKey(o.signKeyFile, key, error)) return fail(error);
    keyHolder.reset(key);
  }

  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir, ec)) return fail("cannot create the output folder " + o.outDir);

  std::vector<Item> items;
  std::vector<std::string> problems;
  collect(gameDir, outDir, items, problems);
  // Windows cannot hold two names that differ only in letter case.
  std::map<std::string, std::string> byLower;
  for (const Item& i : items) {
    auto [at, inserted] = byLower.emplace(lowerAscii(i.path), i.path);
    if (!inserted)
      problems.push_back(i.path + ": differs from " + at->second + " only in letter case");
  }
  if (!problems.empty()) {
    for (const auto& p : problems) err << "orv-publish: " << p << "\n";
    return fail("nothing was published: the list cannot carry the paths above");
  }

  std::string selfPath = o.selfName;
  std::replace(selfPath.begin(), selfPath.end(), '/', '\\');
  bool selfFound = selfPath.empty();
  for (Item& i : items) {
    if (!selfPath.empty() && i.path == selfPath) {
      i.self = true;
      selfFound = true;
      continue;
    }
    for (const Rule& r : rules) {
      if (!globMatch(r.glob, i.path)) continue;
      (r.critical ? i.critical : i.once) = true;
    }
  }
  if (!selfFound) return fail("the launcher " + o.selfName + " is not in the game folder");
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.path < b.path; });

  OldList old;
  {
    std::string error;
    if (!readOldList(outDir / "files.xml", old, error)) return fail(error);
  }

  // Hash and compress on every processor.
  int64_t totalBytes = 0;
  for (const Item& i : items) totalBytes += i.sourceBytes;
  progress.begin(items.size(), totalBytes);
  const unsigned workers =
      std::max(1u, o.threads ? o.threads : std::thread::hardware_concurrency());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < items.size(); i = next++)
        processItem(items[i], outDir, old, progress);
    });
  }
  for (auto& t : pool) t.join();
  progress.stop();

  auto discardPending = [&] {
    for (const Item& i : items) removeQuietly(i.pending);
  };
  for (const Item& i : items) {
    if (!i.error.empty()) {
      discardPending();
      return fail(i.error + "; nothing was published");
    }
  }

  // A changed or new file must look newer than everything published before, or a quick check
  // that trusts the stamps would pass over it.
  for (Item& i : items) {
    if (i.self || !i.changed) continue;
    i.stamp = modificationStamp(i.src);
    if (old.present && !(i.stamp > old.newest))
      i.stamp = std::nextafter(old.newest, std::numeric_limits<double>::infinity());
  }

  const std::string list = listText(items);
  const fs::path listFile = outDir / "files.xml", listTmp = outDir / "files.xml.tmp";
  const fs::path sigFile = outDir / "files.xml.sig", sigTmp = outDir / "files.xml.sig.tmp";
  if (!writeAll(listTmp, list)) {
    discardPending();
    removeQuietly(listTmp);
    return fail("cannot write " + display(listTmp));
  }
  std::string signature;
  if (key) {
    if (!sign(key, list, signature) || !writeAll(sigTmp, signature)) {
      discardPending();
      removeQuietly(listTmp);
      removeQuietly(sigTmp);
      return fail("cannot sign the list");
    }
  }

  // The copies first, so a client that reads the new list finds everything it names. Then the old
  // list goes before the signature changes, and the new list comes last: a client never reads a
  // list beside another list's signature (between the two it finds no list and tries later). Any
  // failure puts every old file back, so the earlier list and its copies still match.
  Switch change;
  auto undo = [&](const fs::path& what) {
    const std::string reason = ec.message();
    change.rollBack();
    discardPending();
    removeQuietly(listTmp);
    removeQuietly(sigTmp);
    return fail("cannot move " + display(what) + " into place: " + reason +
                "; the earlier publication is unchanged");
  };
  for (const Item& i : items) {
    if (i.pending.empty()) continue;
    fs::path final = i.pending;
    final.replace_extension();
    if (!change.place(i.pending, final, ec)) return undo(final);
  }
  if (!change.setAside(listFile, ec)) return undo(listFile);
  if (key ? !change.place(sigTmp, sigFile, ec) : !change.setAside(sigFile, ec))
    return undo(sigFile);
  if (!change.place(listTmp, listFile, ec)) return undo(listFile);
  change.commit();

  // Copies of files no longer listed.
  std::set<std::string> now;
  for (const Item& i : items) now.insert(i.path);
  PublishTally tally;
  auto dropStale = [&](const std::string& path) {
    if (now.count(path) || !pathProblem(path).empty()) return;
    if (fs::remove(copyPath(outDir, path), ec)) ++tally.removed;
  };
  for (const auto& [path, e] : old.entries) dropStale(path);
  if (!old.selfPath.empty()) dropStale(old.selfPath);

  for (const Item& i : items) {
    tally.count(i.outcome);
    tally.bytesBefore += i.sourceBytes;
    tally.bytesAfter += i.size;
  }
  out << summaryText(tally, progress.elapsed()) << (key ? "; signed" : "") << ": "
      << display(listFile) << "\n";
  return 0;
}

}  // namespace publisher
