// Patch benchmark: a game whose large archive changed by about 1 % in 20 scattered places (inserts
// and deletes that shift what follows, and replacements), one smaller file appended to and one
// moved to a new path. Both editions are published into one site folder with the publisher (the
// chunk store on), timed; the first edition is installed by a real update run; then, in paired
// rounds, a copy of that install is updated to the second edition by the headless driver in a
// child process, once through the chunk store and once with the store's indexes refused (every
// changed file by its ".bz2" copy). Each update is checked byte for byte against the second
// edition, its peak memory taken, and its received bytes set beside what the changed content
// costs compressed at the publisher's chunk level and beside the changed files' copies.
//
//   orv-patch-bench [--size-mb N] [--repeat N] [--work FOLDER] [--republish-mb N]
//                                                              (build it in a Release tree)
//
// --size-mb: the archive's size (500 by default). --republish-mb N: instead, only the two
// publications, for a game whose archive has N MB (its own data and site folders).
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Units/file_utils.h"
#include "bench/child_run.h"
#include "bench/gamedata.h"
#include "bench/timing.h"
#include "framework/stream.h"
#include "listformat/ChunkIndex.h"
#include "listformat/Chunking.h"
#include "tests/support/test_server.h"
#include "tools/headless/headless.h"
#include "tools/publisher/publisher.h"

namespace fs = std::filesystem;

namespace {

// The game's files ("/" separators), as the two editions hold them.
constexpr const char* kArchive = "Data/world.pak";
constexpr const char* kAppended = "Scripts/quests.txt";
constexpr const char* kMovedFrom = "Sound/theme.ogg";
constexpr const char* kMovedTo = "Sound/Music/theme.ogg";
constexpr const char* kGameExe = "bin\\game.exe";
constexpr int kEdits = 20;
constexpr size_t kAppendBytes = 256 * 1024;
constexpr int64_t kMemoryBound = 64 << 20;

struct SmallFile {
  const char* path;
  size_t size;
  bool text;
};
const SmallFile kSmallFiles[] = {{"bin/game.exe", 3000000, false},
                                 {"Data/config.ini", 200000, true},
                                 {kAppended, 12000000, true},
                                 {kMovedFrom, 8000000, false}};

std::string loadText() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load " + one + " " + five + " " + fifteen;
}

// An archive-like mix: 1 MiB blocks of text-like or incompressible bytes, chosen by rng.
void writeMixed(std::ostream& out, size_t n, std::mt19937_64& rng) {
  constexpr size_t kBlock = 1 << 20;
  for (size_t done = 0; done < n;) {
    const size_t take = std::min(kBlock, n - done);
    if (rng() % 2)
      writeTextLike(out, take, rng);
    else
      writeRandom(out, take, rng);
    done += take;
  }
}

enum class EditKind { Insert, Delete, Replace };
struct Edit {
  uint64_t at;  // in the first edition
  EditKind kind;
  size_t length;
};

// kEdits edits, one in each kEdits-th of the archive at a varying place, together about 1 % of it.
std::vector<Edit> plannedEdits(uint64_t size) {
  std::mt19937_64 rng(7);
  const uint64_t span = size / kEdits;
  const size_t length = static_cast<size_t>(size / 100 / kEdits);
  std::vector<Edit> edits;
  for (int k = 0; k < kEdits; ++k) {
    const uint64_t at = static_cast<uint64_t>(k) * span + span / 4 + rng() % (span / 2);
    edits.push_back({at, static_cast<EditKind>(k % 3), length});
  }
  return edits;
}

void copyBytes(std::istream& in, std::ostream& out, uint64_t n) {
  std::vector<char> buf(1 << 20);
  while (n > 0 && in) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(n, buf.size())));
    out.write(buf.data(), in.gcount());
    n -= static_cast<uint64_t>(in.gcount());
  }
}

void writeEdited(const fs::path& from, const fs::path& to, const std::vector<Edit>& edits) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(8);
  uint64_t pos = 0;
  for (const Edit& e : edits) {
    copyBytes(in, out, e.at - pos);
    pos = e.at;
    if (e.kind != EditKind::Delete) writeMixed(out, e.length, rng);
    if (e.kind != EditKind::Insert) {
      in.ignore(static_cast<std::streamsize>(e.length));
      pos += e.length;
    }
  }
  out << in.rdbuf();
}

std::ofstream createFile(const fs::path& p) {
  fs::create_directories(p.parent_path());
  return std::ofstream(p, std::ios::binary | std::ios::trunc);
}

void writeFirstEdition(const fs::path& v1, uint64_t archiveBytes) {
  uint64_t seed = 1;
  for (const SmallFile& f : kSmallFiles) {
    std::mt19937_64 rng(seed++);
    std::ofstream out = createFile(v1 / f.path);
    if (f.text)
      writeTextLike(out, f.size, rng);
    else
      writeRandom(out, f.size, rng);
  }
  std::mt19937_64 rng(20240601);
  std::ofstream out = createFile(v1 / kArchive);
  writeMixed(out, archiveBytes, rng);
}

// Files the second edition keeps as they were keep their times too, as in an operator's folder.
void copyKept(const fs::path& v1, const fs::path& v2, const fs::path& from, const fs::path& to) {
  fs::create_directories((v2 / to).parent_path());
  fs::copy_file(v1 / from, v2 / to, fs::copy_options::overwrite_existing);
  fs::last_write_time(v2 / to, fs::last_write_time(v1 / from));
}

void writeSecondEdition(const fs::path& v1, const fs::path& v2, uint64_t archiveBytes) {
  for (const SmallFile& f : kSmallFiles)
    if (f.path != std::string(kMovedFrom)) copyKept(v1, v2, f.path, f.path);
  copyKept(v1, v2, kMovedFrom, kMovedTo);
  {
    std::ofstream out(v2 / kAppended, std::ios::binary | std::ios::app);
    std::mt19937_64 rng(9);
    writeTextLike(out, kAppendBytes, rng);
  }
  writeEdited(v1 / kArchive, v2 / kArchive, plannedEdits(archiveBytes));
}

// Both editions below data (data/v1, data/v2), kept for reruns of the same size.
void generateEditions(const fs::path& data, uint64_t archiveBytes) {
  const fs::path marker = data / ".complete";
  uint64_t made = 0;
  if (std::ifstream(marker) >> made && made == archiveBytes) return;
  fs::remove_all(data);
  writeFirstEdition(data / "v1", archiveBytes);
  writeSecondEdition(data / "v1", data / "v2", archiveBytes);
  std::ofstream(marker) << archiveBytes << "\n";
}

// One publication of game into site; its wall time, or a negative one when it failed.
double publishTimed(const fs::path& game, const fs::path& site) {
  publisher::Options po;
  po.gameDir = game.string();
  po.outDir = site.string();
  po.gameExe = kGameExe;
  std::ostringstream out, err;
  const auto t0 = Clock::now();
  if (publisher::run(po, out, err) != 0) {
    std::cerr << "publishing " << game << " failed:\n" << err.str();
    return -1;
  }
  return seconds(t0, Clock::now());
}

struct Publications {
  double first = -1, second = -1;
};

void printPublications(const char* what, const Publications& p, const std::string& load) {
  std::printf("%s: first edition published in %.1f s, second in %.1f s (%.3f of the first) [%s]\n",
              what, p.first, p.second, p.second / p.first, load.c_str());
}

// The list's entries by path.
std::map<std::string, File> readList(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  TMemoryStream bytes;
  bytes.Write(ss.str().data(), static_cast<int64_t>(ss.str().size()));
  bytes.SetPosition(0);
  FileSet set;
  File self;
  std::map<std::string, File> entries;
  if (!parseFileList(bytes, set, self)) return entries;
  for (const File& f : set) entries[f.path] = f;
  return entries;
}

// The second list's entries that are new or changed against the first.
std::vector<File> changedEntries(const std::map<std::string, File>& first,
                                 const std::map<std::string, File>& second) {
  std::vector<File> changed;
  for (const auto& [path, f] : second) {
    const auto old = first.find(path);
    if (old == first.end() || old->second.hash != f.hash) changed.push_back(f);
  }
  return changed;
}

// Feeds a file's chunks, cut by the publisher's and the launcher's rules, to take.
void eachChunk(const fs::path& file, const listformat::ChunkSplitter::Take& take) {
  listformat::ChunkSplitter splitter(take);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    splitter.feed(reinterpret_cast<const unsigned char*>(buf.data()),
                  static_cast<size_t>(in.gcount()));
  }
  splitter.finish();
}

std::set<listformat::ChunkDigest> chunkDigests(const fs::path& file) {
  std::set<listformat::ChunkDigest> digests;
  eachChunk(file, [&](const unsigned char* p, size_t n) {
    digests.insert(listformat::chunkDigest(p, n));
    return true;
  });
  return digests;
}

// What an update of one file from its old edition needs at the least: the chunks the old edition
// lacks, compressed at the publisher's chunk level, and the new edition's index.
struct ChunkCost {
  int64_t chunks = 0, missing = 0, rawMissing = 0, packedMissing = 0, indexBytes = 0;
  int64_t total() const { return packedMissing + indexBytes; }
};

ChunkCost chunkCost(const fs::path& oldFile, const fs::path& newFile) {
  const std::set<listformat::ChunkDigest> held = chunkDigests(oldFile);
  std::set<listformat::ChunkDigest> counted;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  std::vector<unsigned char> packed(ZSTD_compressBound(listformat::kChunkLimits.max));
  listformat::ChunkIndex index;
  ChunkCost cost;
  eachChunk(newFile, [&](const unsigned char* p, size_t n) {
    const listformat::ChunkDigest d = listformat::chunkDigest(p, n);
    index.fileSize += n;
    index.chunks.push_back({d, static_cast<uint32_t>(n), 1});
    if (held.count(d) || !counted.insert(d).second) return true;
    const size_t got = ZSTD_compressCCtx(ctx.get(), packed.data(), packed.size(), p, n,
                                         publisher::kDefaultChunkLevel);
    ++cost.missing;
    cost.rawMissing += static_cast<int64_t>(n);
    cost.packedMissing += static_cast<int64_t>(ZSTD_isError(got) ? n : got);
    return true;
  });
  cost.chunks = static_cast<int64_t>(index.chunks.size());
  cost.indexBytes = static_cast<int64_t>(listformat::indexBytes(index).size());
  return cost;
}

// What the second edition's update costs at the least through the store, and by the copies.
struct Expected {
  ChunkCost store;                      // the changed files that have an old edition at their path
  int64_t copies = 0;                   // the changed files' ".bz2" copies, as listed
  int64_t movedCopy = 0;                // the moved file's copy, as listed
  std::vector<std::string> indexPaths;  // the changed files' index paths in the store
};

Expected expectedCosts(const fs::path& data, const std::vector<File>& changed) {
  Expected e;
  for (const File& f : changed) {
    e.copies += f.size;
    std::string rel = f.path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (f.chunkIndex) e.indexPaths.push_back("/" + listformat::indexStorePath(*f.chunkIndex));
    const int64_t copy = f.size;
    std::printf("  changed: %s, copy %.2f MB\n", f.path.c_str(), static_cast<double>(copy) / 1e6);
    if (rel == kMovedTo) {
      e.movedCopy = copy;
      continue;
    }
    const ChunkCost c = chunkCost(data / "v1" / rel, data / "v2" / rel);
    std::printf("    %lld of %lld chunks new (%.2f MB, %.2f MB at zstd level %d), index %.1f KB\n",
                static_cast<long long>(c.missing), static_cast<long long>(c.chunks),
                static_cast<double>(c.rawMissing) / 1e6, static_cast<double>(c.packedMissing) / 1e6,
                publisher::kDefaultChunkLevel, static_cast<double>(c.indexBytes) / 1e3);
    e.store.missing += c.missing;
    e.store.rawMissing += c.rawMissing;
    e.store.packedMissing += c.packedMissing;
    e.store.indexBytes += c.indexBytes;
  }
  return e;
}

// The child: the headless driver's update run on gameDir, its lines into outPath and its log
// into logPath.
int updateChild(const std::string& baseUrl, const std::string& gameDir, const std::string& logPath,
                const std::string& outPath) {
  headless::Options o;
  o.baseUrl = baseUrl;
  o.gameExe = kGameExe;
  o.dir = gameDir;
  o.logPath = logPath;
  std::ofstream out(outPath);
  return headless::run(o, out);
}

// The reply bytes of a run's requests as its log lists them, by what they fetched.
struct Received {
  int64_t list = 0, indexes = 0, chunks = 0, copies = 0;
  int requests = 0;
  int64_t total() const { return list + indexes + chunks + copies; }
};

Received receivedByLog(const fs::path& log) {
  Received r;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("request: ");
    const size_t arrow = line.find(" -> ", at);
    if (at == std::string::npos || arrow == std::string::npos) continue;
    const size_t comma = line.find(", ", arrow);
    if (comma == std::string::npos) continue;
    const int64_t bytes = std::atoll(line.c_str() + comma + 2);
    const std::string url = line.substr(at, arrow - at);
    ++r.requests;
    if (url.find("files.xml") != std::string::npos)
      r.list += bytes;
    else if (url.find("/chunkstore/index/") != std::string::npos)
      r.indexes += bytes;
    else if (url.find("/chunkstore/") != std::string::npos)
      r.chunks += bytes;
    else
      r.copies += bytes;
  }
  return r;
}

// The driver's own tally of received bytes, as its closing line prints it.
std::string tallyOf(const fs::path& out) {
  std::ifstream in(out);
  std::string line, result;
  while (std::getline(in, line))
    if (line.rfind("result: ", 0) == 0) result = line;
  const size_t from = result.find("fetched, ");
  const size_t to = result.find(" received");
  if (from == std::string::npos || to == std::string::npos) return "?";
  return result.substr(from + 9, to - from - 9);
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return true;
}

// The first file of expected that got lacks or holds other bytes of; empty when none.
std::string firstDifference(const fs::path& expected, const fs::path& got) {
  for (const auto& e : fs::recursive_directory_iterator(expected)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = e.path().lexically_relative(expected);
    if (!sameBytes(e.path(), got / rel)) return rel.string();
  }
  return {};
}

std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

struct Update {
  Measured run;
  Received received;
  std::string tally, difference;
};

// One update of a fresh copy of the first edition's install to the second edition.
Update updateRound(const orvtest::PhpServer& server, const fs::path& work) {
  const fs::path target = work / "installed", log = work / "update.log", out = work / "update.out";
  fs::remove_all(target);
  fs::copy(work / "installed-v1", target, fs::copy_options::recursive);
  fs::remove(log);
  Update u;
  u.run = runAndWait(
      {selfExe(), "update", server.baseUrl(), target.string(), log.string(), out.string()});
  u.received = receivedByLog(log);
  u.tally = tallyOf(out);
  u.difference = firstDifference(work / "data" / "v2", target);
  return u;
}

bool reportUpdate(const char* what, const Update& u) {
  const Received& r = u.received;
  std::printf(
      "  %s: %.2f s (cpu %.2f), peak %.1f MiB, received %.3f MB in %d requests (list %.1f KB, "
      "indexes %.1f KB, chunks %.3f MB, copies %.3f MB; the driver's tally %s)%s\n",
      what, u.run.seconds, u.run.cpuSeconds, static_cast<double>(u.run.maxRssKb) / 1024.0,
      static_cast<double>(r.total()) / 1e6, r.requests, static_cast<double>(r.list) / 1e3,
      static_cast<double>(r.indexes) / 1e3, static_cast<double>(r.chunks) / 1e6,
      static_cast<double>(r.copies) / 1e6, u.tally.c_str(),
      u.run.maxRssKb * 1024 > kMemoryBound ? " ABOVE THE 64 MiB BOUND" : "");
  if (u.run.status != 0)
    std::fprintf(stderr, "  %s: the driver ended with %d\n", what, u.run.status);
  if (!u.difference.empty())
    std::fprintf(stderr, "  %s: %s differs from the second edition\n", what, u.difference.c_str());
  return u.run.status == 0 && u.difference.empty();
}

// Refusing the changed files' indexes sends every one of them to its copy.
std::string refusedIndexes(const Expected& e) {
  std::string rules;
  for (const std::string& p : e.indexPaths) rules += p + " status 404\n";
  return rules;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Options {
  int repeat = 3;
  fs::path work = "/tmp/orv-patch-bench";
  uint64_t sizeMb = 500, republishMb = 0;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat")
      o.repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--work")
      o.work = argv[++i];
    else if (a == "--size-mb")
      o.sizeMb = std::max<uint64_t>(20, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--republish-mb")
      o.republishMb = std::strtoull(argv[++i], nullptr, 10);
  }
  return o;
}

// Publishes the first edition into a fresh site folder, then the second into the same one.
Publications publishBoth(const fs::path& data, const fs::path& site) {
  fs::remove_all(site);
  Publications p;
  p.first = publishTimed(data / "v1", site);
  if (p.first < 0) return p;
  p.second = publishTimed(data / "v2", site);
  return p;
}

// The two publications alone, for a game of sizeMb.
int republishOnly(const fs::path& work, uint64_t sizeMb) {
  const fs::path data = work / ("data-" + std::to_string(sizeMb));
  std::cout << "generating both editions of a " << sizeMb << " MB archive in " << data << " ..."
            << std::endl;
  generateEditions(data, sizeMb * 1000000);
  const Publications p = publishBoth(data, work / ("site-" + std::to_string(sizeMb)));
  if (p.second < 0) return 1;
  printPublications((std::to_string(sizeMb) + " MB archive").c_str(), p, loadText());
  fs::remove_all(work / ("site-" + std::to_string(sizeMb)));
  return 0;
}

struct Summary {
  std::vector<double> storeSeconds, copySeconds, received;
  long peakKb = 0;
  Received last;
};

void printSummary(const Summary& s, const Expected& e, int repeat) {
  const double ideal = static_cast<double>(e.store.total());
  const double storeBytes = static_cast<double>(s.last.indexes + s.last.chunks);
  std::printf("\nmedian of %d rounds [%s]: through the store %.2f s, by the copies %.2f s (%.3f)\n",
              repeat, loadText().c_str(), median(s.storeSeconds), median(s.copySeconds),
              median(s.storeSeconds) / median(s.copySeconds));
  std::printf(
      "received through the store: %.3f MB (indexes and chunks) for %.3f MB of new chunks "
      "compressed and indexes: %.3fx (goal <= 1.5)\n",
      storeBytes / 1e6, ideal / 1e6, storeBytes / ideal);
  std::printf(
      "received in all: median %.3f MB (%.3fx of that), of it the moved file's copy "
      "%.3f MB (listed %.3f MB) and the list %.1f KB\n",
      median(s.received) / 1e6, median(s.received) / ideal,
      static_cast<double>(s.last.copies) / 1e6, static_cast<double>(e.movedCopy) / 1e6,
      static_cast<double>(s.last.list) / 1e3);
  std::printf("the changed files' copies as listed: %.3f MB (%.1fx the store's bytes)\n",
              static_cast<double>(e.copies) / 1e6, static_cast<double>(e.copies) / storeBytes);
  std::printf("update peak memory: %.1f MiB (bound 64 MiB)\n",
              static_cast<double>(s.peakKb) / 1024);
}

// One paired round: the update through the store and by the copies, in alternating order.
bool pairedRound(int r, const orvtest::PhpServer& server, const fs::path& work, const Expected& e,
                 Summary& s) {
  std::printf("round %d [%s]\n", r + 1, loadText().c_str());
  bool ok = true;
  for (int k = 0; k < 2; ++k) {
    const bool viaStore = (k + r) % 2 == 0;
    server.setRules(viaStore ? "" : refusedIndexes(e));
    const Update u = updateRound(server, work);
    server.setRules("");
    ok = reportUpdate(viaStore ? "through the store" : "by the copies", u) && ok;
    s.peakKb = std::max(s.peakKb, u.run.maxRssKb);
    if (viaStore) {
      s.storeSeconds.push_back(u.run.seconds);
      s.received.push_back(static_cast<double>(u.received.total()));
      s.last = u.received;
    } else {
      s.copySeconds.push_back(u.run.seconds);
    }
  }
  return ok;
}

// The first edition installed by a real update run, kept for each round to start from.
bool installFirstEdition(const orvtest::PhpServer& server, const fs::path& work) {
  const fs::path into = work / "installed-v1", log = work / "install.log";
  fs::remove_all(into);
  const Measured m = runAndWait({selfExe(), "update", server.baseUrl(), into.string(), log.string(),
                                 (work / "install.out").string()});
  const std::string difference = firstDifference(work / "data" / "v1", into);
  std::printf("first edition installed in %.1f s, peak %.1f MiB [%s]\n", m.seconds,
              static_cast<double>(m.maxRssKb) / 1024.0, loadText().c_str());
  if (m.status == 0 && difference.empty()) return true;
  std::fprintf(stderr, "installing the first edition failed (%d) %s\n", m.status,
               difference.c_str());
  return false;
}

// The benchmark itself (see the top of the file).
int patchBench(const Options& o) {
  const fs::path data = o.work / "data", site = o.work / "site";
  std::cout << "generating both editions of a " << o.sizeMb << " MB archive in " << data << " ..."
            << std::endl;
  generateEditions(data, o.sizeMb * 1000000);
  std::printf("publishing the first edition [%s] ...\n", loadText().c_str());
  fs::remove_all(site);
  Publications p;
  p.first = publishTimed(data / "v1", site);
  if (p.first < 0) return 1;
  orvtest::PhpServer server(site.string());
  if (!server.running() || !server.installDownloadScript()) {
    std::cerr << "PHP server: " << server.error() << "\n";
    return 1;
  }
  if (!installFirstEdition(server, o.work)) return 1;
  const std::map<std::string, File> first = readList(site / "files.xml");
  std::printf("publishing the second edition [%s] ...\n", loadText().c_str());
  p.second = publishTimed(data / "v2", site);
  if (p.second < 0) return 1;
  printPublications((std::to_string(o.sizeMb) + " MB archive").c_str(), p, loadText());
  const Expected e = expectedCosts(data, changedEntries(first, readList(site / "files.xml")));
  Summary s;
  bool ok = true;
  for (int r = 0; r < o.repeat; ++r) ok = pairedRound(r, server, o.work, e, s) && ok;
  printSummary(s, e, o.repeat);
  fs::remove_all(o.work / "installed");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "update")
    return updateChild(argv[2], argv[3], argv[4], argv[5]);
  // Lines as they come, also into a file: a full run takes many minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parseOptions(argc, argv);
  fs::create_directories(o.work);
  return o.republishMb > 0 ? republishOnly(o.work, o.republishMb) : patchBench(o);
}
