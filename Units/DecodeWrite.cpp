// The sink of every file transfer: reply bodies made of consecutive bzip2 streams are decoded,
// digested and written entry by entry while they arrive; and the digest of a local file.
#include <openssl/md5.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Units/BlockWriter.h"
#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"

bz_stream strm{};
std::string lastReplyText;

namespace {

MD5_CTX c;
// Whether strm holds a live decoder, so it is never initialised twice or ended twice.
bool decoderLive = false;
// Set when the decoder could not be set up again; every later chunk is refused.
bool decoderLost = false;
// When the progress of a download was last shown (performance-counter ticks).
int64_t lastShownTick = 0;

// MD5 is deprecated in OpenSSL 3 in favour of EVP; the file digests are plain MD5 by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void digestInit() { ORV_CHECK(MD5_Init(&c) == 1, "Units\\DownloaderThread"); }

void digestFinal(unsigned char (&md)[16]) {
  ORV_CHECK(MD5_Final(md, &c) == 1, "Units\\DownloaderThread");
}
#pragma GCC diagnostic pop

void releaseWithFree(void*, void* p) { std::free(p); }

void decoderEnd() {
  if (decoderLive) {
    // A new run object clears the allocator pointers, while the decoder of an earlier phase that
    // ended early may still be live; it was set up with the library's default, plain malloc.
    if (strm.bzfree == nullptr) strm.bzfree = releaseWithFree;
    BZ2_bzDecompressEnd(&strm);
  }
  decoderLive = false;
}

// Keeps the input position: the rest of the chunk belongs to the next stream.
void decoderInit() {
  char* nextIn = strm.next_in;
  const unsigned availIn = strm.avail_in;
  decoderEnd();
  ORV_CHECK(BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK, "Units\\DownloaderThread");
  decoderLive = true;
  strm.next_in = nextIn;
  strm.avail_in = availIn;
}

int64_t streamInputTotal() {
  return static_cast<int64_t>((static_cast<uint64_t>(strm.total_in_hi32) << 32) |
                              strm.total_in_lo32);
}

// What the writer's thread found when a block could not be digested or written.
struct WriteFailure {
  bool digest = false;
  uint32_t written = 0, produced = 0;
  unsigned long error = 0;
} writeFailure;
// The file the queued blocks go to: thr->file of the transfer in progress. The decoding thread
// opens and closes it only while nothing is queued.
OsFile* writeTarget = nullptr;

// Digests and writes one block; runs on the writer's thread, or inline for a stream's last block.
bool consumeBlock(const char* block, uint32_t produced) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (MD5_Update(&c, block, produced) != 1) {
    writeFailure = WriteFailure{true, 0, produced, 0};
    return false;
  }
#pragma GCC diagnostic pop
  uint32_t n = 0;
  if (writeTarget->Write(block, produced, n) && n == produced) return true;
  writeFailure = WriteFailure{false, n, produced, lastOsError()};
  return false;
}

BlockWriter& writer() {
  // Never destroyed: a run may still be inside a transfer while the process ends.
  static BlockWriter* instance = new BlockWriter(consumeBlock);
  return *instance;
}

void reportWriteFailure() {
  if (writeFailure.digest) {
    internalCheckFailed("MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1",
                        "Units\\DownloaderThread", __LINE__);
  }
  showMessage("n = " + std::to_string(writeFailure.written) +
                  ", sizeof(buffer) - strm.avail_out = " + std::to_string(writeFailure.produced),
              std::to_string(writeFailure.error), MbIcon::Error);
}

// Waits for the queued blocks; false after the failure's box (or report).
bool finishWrites() {
  if (writer().drain()) return true;
  reportWriteFailure();
  return false;
}

// Opens the file of a later entry (the first one is opened on the phase's first data).
bool openNextEntry(TDownloaderThread* thr) {
  if (!thr->file.CreateAlways(thr->current->path, ShareRead)) {
    const unsigned long error = lastOsError();
    showMessage(thr->current->path, std::to_string(error));
    return false;
  }
  digestInit();
  decoderInit();
  thr->ui.setFilePosition(0).setFileMax(thr->current->size);
  thr->postStatus(stDownloading, thr->current->path);
  return true;
}

}  // namespace

size_t DecodeWriteCallback(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  const size_t total = size * count;
  if (decoderLost || thr->current == nullptr) return 0;
  // The decoder counts its input in 32 bits; libcurl's blocks are far smaller.
  if (total > 0xFFFFFFFFu) return 0;

  bool showNow = false;
  if (thr->doneBytes == 0) {
    // The launcher cannot overwrite its own running executable: it goes beside it.
    std::string name = thr->current->path;
    if (name == fsx::exeName()) name += ".new";
    thr->file.Close();
    if (!thr->file.CreateAlways(name, ShareRead | ShareWrite)) {
      const unsigned long error = lastOsError();
      showMessage(name, std::to_string(error), MbIcon::Error);
      return 0;
    }
    digestInit();
    decoderInit();
    thr->showLabels(true);
    thr->ui.setFilePosition(0).setFileMax(thr->current->size).setSpeedText("");
    thr->postStatus(stDownloading, thr->current->path);
    thr->sampleBytes = 0;
    showNow = true;
  }

  // Blocks are digested and written on the writer's thread while the next one is decoded; every
  // path below waits for them before it closes, opens or reports, and so does the return.
  BlockWriter& w = writer();
  writeTarget = &thr->file;
  strm.next_in = data;
  strm.avail_in = static_cast<unsigned>(total);
  while (strm.avail_in > 0) {
    char* buffer = w.next();
    strm.next_out = buffer;
    strm.avail_out = BlockWriter::kBlockSize;
    const size_t consumedBefore = total - strm.avail_in;
    // An ended decoder (past the last entry) answers BZ_PARAM_ERROR, as the library does.
    thr->bzStatus = decoderLive ? BZ2_bzDecompress(&strm) : BZ_PARAM_ERROR;
    const uint32_t produced = BlockWriter::kBlockSize - strm.avail_out;
    if (thr->bzStatus == BZ_OK) {
      if (produced > 0) w.push(produced);
      if (w.failed() && !finishWrites()) return 0;
      continue;
    }
    if (!finishWrites()) return 0;
    if (thr->bzStatus == BZ_STREAM_END) {
      // The last block is written here: for small files a hand-over to the writer's thread and
      // back costs more than the write.
      if (produced > 0 && !consumeBlock(buffer, produced)) {
        reportWriteFailure();
        return 0;
      }
      unsigned char md[16];
      digestFinal(md);
      thr->file.Close();
      char* nextIn = strm.next_in;
      const unsigned availIn = strm.avail_in;
      decoderEnd();
      strm.next_in = nextIn;
      strm.avail_in = availIn;
      if (std::memcmp(md, thr->current->hash.data(), sizeof md) != 0) {
        ++thr->mismatches;
        showMessage("Hashes mismatch!", thr->current->path, MbIcon::Error);
      }
      ++thr->current;
      while (thr->current->size == 0 && !thr->current->path.empty()) ++thr->current;
      if (thr->current->path.empty() && thr->current->size == 0) continue;  // the end marker
      if (!openNextEntry(thr)) return 0;
      continue;
    }
    if (thr->bzStatus == BZ_DATA_ERROR_MAGIC) {
      // Not bzip2 data: a text from the server. Kept for the caller, which may ask again from
      // this entry: the file stays open and the digest fresh.
      decoderEnd();
      lastReplyText = text::ansiToUtf8(std::string(data, total));
      strm.next_in = nullptr;
      strm.avail_in = 0;
      if (BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK) {
        decoderLive = true;
      } else {
        // Reported at once; the transfer fails and no later chunk is taken.
        decoderLost = true;
        app::showException("309");
      }
      thr->doneBytes += static_cast<int64_t>(consumedBefore);
      return 0;
    }
    showMessage(text::ansiToUtf8(std::string(data, total)),
                "BZ_Error: " + std::to_string(thr->bzStatus));
    thr->file.Close();
    decoderEnd();
    return 0;
  }
  if (!finishWrites()) return 0;

  thr->doneBytes += static_cast<int64_t>(total);
  thr->ui.setTotalPosition(thr->doneBytes).setFilePosition(streamInputTotal());
  thr->ui.setDownloadText(formatProgress(thr->doneBytes, thr->totalBytes));
  sampleSpeed(thr);
  // Every synchronous call stops the decoder until the window has repainted; at most 25 a
  // second keep the decoder busy. The values wait in ui, and any later showFields or postStatus
  // shows the newest of them.
  const bool phaseDone = thr->current->size == 0 && thr->current->path.empty();
  if (showNow || phaseDone || thr->nowTick - lastShownTick >= thr->tickFrequency / 25) {
    lastShownTick = thr->nowTick;
    thr->showFields();
  }
  return total;
}

bool FileDigest(std::string path, std::array<uint8_t, 16>& md) {
  OsFile f;
  if (!f.OpenRead(path, ShareRead | ShareWrite | ShareDelete)) {
    const unsigned long error = lastOsError();
    showMessage(path, std::to_string(error));
    return false;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5_CTX ctx;
  if (MD5_Init(&ctx) != 1) return false;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    uint32_t got = 0;
    if (!f.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got) || got == 0) break;
    if (MD5_Update(&ctx, buffer.data(), got) != 1) return false;
  }
  f.Close();
  return MD5_Final(md.data(), &ctx) == 1;
#pragma GCC diagnostic pop
}
