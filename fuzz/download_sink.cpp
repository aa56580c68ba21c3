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

#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "Units/FetchFiles.h"
#include "framework/clock.h"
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

// One run's window, thread and game folder, kept for the whole process; each input gets a fresh
// session and an emptied folder.
struct Harness {
  bool inMemory = folderInMemory();  // before the folder is made
  testsupport::RunWindow window;
  testsupport::TempFolder game;
  testsupport::CurrentFolder here{game.path()};
  TDownloaderThread thr{true, settings(), &window.taskbarPtr, &window.storedTimestamp};
  std::vector<Expected> expected;
  std::vector<File> entries;  // with the publisher's digests, sizes and decoded sizes

  DownloadSettings settings() const {
    DownloadSettings s = window.settings("http://127.0.0.1:1/");
    s.limits.inUseWaitMs = 0;
    return s;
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

// Hands bytes to the sink in chunks, as libcurl would; false at the first refused chunk.
bool feed(TDownloaderThread& thr, std::string_view bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    std::string block(bytes.substr(at, chunk));
    if (DecodeWriteCallback(block.data(), 1, block.size(), &thr) != block.size()) return false;
  }
  return true;
}

void feedHeaders(TDownloaderThread& thr, std::string_view headers) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    end = end == std::string_view::npos ? headers.size() : end + 2;
    std::string line(headers.substr(start, end - start));
    (void)onReplyHeader(line.data(), 1, line.size(), &thr);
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
  TDownloaderThread& thr = h.thr;
  thr.session = std::make_unique<DownloadSession>(thr.settings.limits, *thr.settings.disk);
  DownloadSession& s = *thr.session;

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
  check(MakeFetchDirectories(list));
  s.prepareTemporaries(list);
  thr.cursor = FetchCursor(list);
  thr.doneBytes = 0;
  thr.totalBytes = 0;
  for (const File& f : list) thr.totalBytes += f.size;
  thr.sampleTick = perfCounter();
  thr.notInstalled.clear();
  s.batchRequest = ORV_SINK_BATCH;
  s.keepCompressed = !ORV_SINK_BATCH;

  if (!ORV_SINK_BATCH && (options & 2)) {
    // What an earlier run kept is decoded first; the reply then carries only the rest.
    const size_t kept = std::min<size_t>(rest.size(), data[1]);
    s.replaying = true;
    const bool clean = feed(thr, rest.substr(0, kept), chunk);
    s.replaying = false;
    rest.remove_prefix(kept);
    if (clean && s.receiving(list[0])) s.requestedFrom = s.streamInputTotal();
  }

  // A reply as perform starts it.
  s.failure = TransferFailure::None;
  s.lastReplyText.clear();
  s.replyStatus = 0;
  s.replyRangeStart = -1;
  s.replyChecked = false;
  feedHeaders(thr, headers);
  const bool accepted = feed(thr, rest, chunk);

  // What the fetch does next with a refused reply: the text it reports, the entry it starts over.
  if (!accepted) {
    (void)trimMissingReply(s.lastReplyText);
    if (s.failure != TransferFailure::Local && !thr.cursor.atEnd() &&
        s.receiving(thr.cursor.entry()))
      (void)s.restartEntry();
  }
  s.finish();
  checkFolder(h);
  // Ended here, as a run ends it: a decoder kept to the next input could still be decoding a
  // block when the leak check looks, and its state, held only in a worker's registers for an
  // instant, would be reported lost.
  thr.session.reset();
  msgbox::clearRecorded();
  h.window.statusHistory.clear();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
