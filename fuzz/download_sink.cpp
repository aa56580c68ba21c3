// Reply bodies through the decoding sink, as a run meets them: a single GET of one large entry
// (ORV_SINK_BATCH 0: kept compressed bytes, a resumed Range reply) or a download.php batch reply
// carrying the streams of every entry back to back (ORV_SINK_BATCH 1).
//
// Input: one options byte, one chunk-size byte, the reply's header lines up to an empty line
// ("\r\n\r\n"; none when it is missing), then the body. Options: bit 0 declares the GET entry large
// (its compressed bytes are kept), bit 1 replays the body's first bytes as a kept copy and asks for
// the rest with a Range request, bit 2 gives the entries no decoded-size limit.
//
// Whatever the reply holds, a file that lands under an entry's name has that entry's contents, and
// no temporary is left once the session has finished.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Units/DecodeSink.h"
#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "Units/FetchFiles.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/seed_game.h"
#include "tests/support/engine_support.h"

namespace {
using fuzzentry::check;

namespace fs = std::filesystem;
using seedgame::files;

struct Expected {
  std::string path, contents;
};

// The sink flushes every file it moves into place: a folder in memory keeps that from costing
// most of the fuzzer's time.
bool folderInMemory() {
  return fs::is_directory("/dev/shm") && setenv("TMPDIR", "/dev/shm", 1) == 0;
}

// What a run's window would show of the sink's progress: nothing here, the entries not installed
// counted.
struct QuietEvents : SinkEvents {
  void entryOpened(const File& /*e*/, bool /*firstOfPhase*/) override {}
  void progressed(int64_t /*done*/, int64_t /*filePosition*/) override {}
  void showProgress(bool /*now*/) override {}
  void digestDiffered(const std::string& /*path*/) override { ++notInstalled; }
  int notInstalled = 0;
};

// The game folder and the published entries, kept for the whole process; each input gets a
// fresh session and sink and an emptied folder. No run and no window: the sink stands alone.
struct Harness {
  bool inMemory = folderInMemory();  // before the folder is made
  testsupport::TempFolder game;
  testsupport::CurrentFolder here{game.path()};
  TransferLimits limits = quickLimits();
  DiskSteps disk;
  std::vector<Expected> expected;
  std::vector<File> entries;  // with the publisher's digests, sizes and decoded sizes

  static TransferLimits quickLimits() {
    TransferLimits l;
    l.inUseWaitMs = 0;
    return l;
  }

  Harness() {
    for (const auto& [path, contents] : files()) {
      expected.push_back({path, contents});
      File f(false, false, path, testsupport::md5Hex(contents),
             static_cast<int64_t>(testsupport::bz2(contents).size()), 0);
      f.unpackedSize = static_cast<int64_t>(contents.size());
      entries.push_back(f);
    }
  }

  void emptyFolder() {
    for (const auto& item : fs::directory_iterator(game.path())) fs::remove_all(item.path());
  }
};

Harness& harness() {
  static Harness* h = new Harness;  // lives as long as the process: the fuzzer never returns
  return *h;
}

size_t chunkSize(uint8_t selector) {
  static constexpr size_t sizes[] = {1, 2, 3, 5, 7, 13, 64, 511, 4096, 16384, 65536, 1 << 20};
  return sizes[selector % (sizeof sizes / sizeof *sizes)];
}

// Hands bytes to the sink in chunks, as libcurl would (or as a kept copy is read back); false at
// the first refused chunk.
bool feed(DecodeSink& sink, std::string_view bytes, size_t chunk, bool kept = false) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    std::string block(bytes.substr(at, chunk));
    const bool taken =
        kept ? sink.takeKept(block.data(), block.size()) : sink.take(block.data(), block.size());
    if (!taken) return false;
  }
  return true;
}

void feedHeaders(DownloadSession& s, std::string_view headers) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    end = end == std::string_view::npos ? headers.size() : end + 2;
    std::string line(headers.substr(start, end - start));
    (void)onReplyHeader(line.data(), 1, line.size(), &s);
    start = end;
  }
}

// Nothing wrong may stand under an entry's name, and no temporary may be left.
void checkFolder(const Harness& h) {
  for (const Expected& e : h.expected) {
    std::string got;
    if (fsx::readWholeFile(e.path, got)) check(got == e.contents);
    check(!fsx::fileExists(partialPathOf(e.path)));
  }
}

}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  if (size < 2) return;
  Harness& h = harness();
  h.emptyFolder();
  auto session = std::make_unique<DownloadSession>(h.limits, h.disk);
  DownloadSession& s = *session;

  const uint8_t options = data[0];
  const size_t chunk = chunkSize(data[1]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string_view headers;
  if (const size_t blank = rest.find("\r\n\r\n"); blank != std::string_view::npos) {
    headers = rest.substr(0, blank + 4);
    rest.remove_prefix(blank + 4);
  }

  std::vector<File> list;
  if (ORV_SINK_BATCH) {
    list = h.entries;
  } else {
    list = {h.entries[2]};
    if (options & 1) list[0].size = largeFileLimit + 1;
  }
  if (options & 4)
    for (File& f : list) f.unpackedSize = -1;
  check(!MakeFetchDirectories(list));
  s.prepareTemporaries(list);
  FetchCursor cursor(list);
  QuietEvents events;
  DecodeSink sink(s, cursor, events);
  s.http.batchRequest = ORV_SINK_BATCH;
  s.keepCompressed = !ORV_SINK_BATCH;

  if (!ORV_SINK_BATCH && (options & 2)) {
    // What an earlier run kept is decoded first; the reply then carries only the rest.
    const size_t kept = std::min<size_t>(rest.size(), data[1]);
    const bool clean = feed(sink, rest.substr(0, kept), chunk, true);
    rest.remove_prefix(kept);
    if (clean && s.receiving(list[0])) s.http.requestedFrom = s.streamInputTotal();
  }

  // A reply as perform starts it.
  s.http.beginReply(nullptr);
  feedHeaders(s, headers);
  const bool accepted = feed(sink, rest, chunk);

  // What the fetch does next with a refused reply: the text it reports, the entry it starts over.
  if (!accepted) {
    (void)trimMissingReply(s.http.lastReplyText);
    if (s.http.failure != TransferFailure::Local && !cursor.atEnd() && s.receiving(cursor.entry()))
      (void)s.restartEntry();
  }
  s.finish();
  checkFolder(h);
  // Ended here, as a run ends it: a decoder kept to the next input could still be decoding a
  // block when the leak check looks, and its state, held only in a worker's registers for an
  // instant, would be reported lost.
  session.reset();
  msgbox::clearRecorded();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
