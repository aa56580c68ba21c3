// The sink of every file transfer: reply bodies made of consecutive bzip2 streams are decoded,
// digested and written into temporaries entry by entry while they arrive, and each file is staged
// to go into place once whole and digested right.
#include "Units/DecodeSink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Units/DownloaderThread.h"
#include "Units/SinkSteps.h"
#include "framework/application.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"

// --- the sink ---

namespace sink {

// Whether the open temporary is the entry whose stream comes next.
bool receivingEntry(const TDownloaderThread* thr) {
  return !thr->cursor.atEnd() && thr->session->receiving(thr->cursor.entry());
}

void reportWriteFailure(DownloadSession& s) {
  if (s.writeFailure.digest) {
    internalCheckFailed("MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1",
                        "Units\\DownloaderThread", __LINE__);
  }
  const std::string code = std::to_string(s.writeFailure.error);
  if (fsx::isDiskFullError(s.writeFailure.error)) {
    // In words on every platform: the error's number differs between them and tells a player
    // nothing.
    s.report({s.target + "\nThere is not enough space on the disk to write this file.",
              "Not enough disk space", MbIcon::Error});
  } else {
    s.report({"n = " + std::to_string(s.writeFailure.written) +
                  ", sizeof(buffer) - strm.avail_out = " + std::to_string(s.writeFailure.produced),
              code, MbIcon::Error});
  }
  s.failure = TransferFailure::Local;
}

// Waits for the queued blocks; false after the failure's box.
bool finishWrites(DownloadSession& s) {
  if (s.writer.drain()) return true;
  reportWriteFailure(s);
  return false;
}

// The start of a bzip2 stream ("BZh" and a block size), or as much of it as arrived.
bool looksLikeBzip2(const char* data, size_t total) {
  static const char kMagic[] = "BZh";
  for (size_t i = 0; i < total && i < 4; ++i) {
    const bool fits = i < 3 ? data[i] == kMagic[i] : data[i] >= '1' && data[i] <= '9';
    if (!fits) return false;
  }
  return true;
}

// A reply whose status carries no file is refused before any of it reaches the decoder: a page
// fed into a stream half-way would damage it, and a server's error page belongs to nobody.
bool acceptReply(TDownloaderThread* thr, const char* data, size_t total) {
  DownloadSession& s = *thr->session;
  if (s.replyChecked) return true;
  s.replyChecked = true;
  long status = s.replyStatus;
  if (status == 0 && s.activeHandle)
    curl_easy_getinfo(s.activeHandle, CURLINFO_RESPONSE_CODE, &status);
  if (s.requestedFrom > 0) {
    if (status == 206 && s.replyRangeStart == s.requestedFrom) return true;
    if (status == 200 && looksLikeBzip2(data, total)) {
      // The server sends the whole file again: start it over from its first byte. Anything else
      // with a 200 (a portal's or proxy's page) leaves what was kept as it is.
      thr->doneBytes = s.doneAtEntryStart;
      s.requestedFrom = 0;
      s.parallel = DownloadSession::Parallel{};
      return s.restartEntry();
    }
  } else if (status == 200 || status == 0 || (s.batchRequest && status < 500)) {
    return true;
  }
  s.failure = TransferFailure::BadStatus;
  s.replyStatus = status;
  s.lastReplyText = text::ansiToUtf8(std::string(data, total));
  return false;
}

bool exceedsListed(const DownloadSession& s, const File& e) {
  return (e.size > 0 && s.streamInputTotal() > e.size) ||
         (e.unpackedSize >= 0 && s.decoded > e.unpackedSize);
}

void failTooLarge(DownloadSession& s, const std::string& path, const std::string& declared,
                  bool installed) {
  s.failure = TransferFailure::TooLarge;
  s.failureText = path + "\nThe server sent more for this file than its list declares (" +
                  declared + ")" + (installed ? "." : "; nothing of it was installed.");
  s.lastReplyText = s.failureText;
}

void failTooLarge(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  const File& e = thr->cursor.entry();
  failTooLarge(s, e.path,
               e.unpackedSize >= 0 && s.decoded > e.unpackedSize
                   ? std::to_string(e.unpackedSize) + " bytes"
                   : std::to_string(e.size) + " compressed bytes",
               false);
}

// A GET carries one file: once its stream has ended, the reply holds nothing else.
bool pastGetsFile(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  return !s.batchRequest && s.replyLimit.size >= 0 &&
         (thr->cursor.atEnd() || thr->cursor.entry().path != s.replyLimit.path);
}

// Bytes after a GET's file: refused at once, never held or decoded into the next entry.
void failPastGetsFile(DownloadSession& s) {
  (void)s.writer.drain();
  s.failure = TransferFailure::TooLarge;
  s.failureText = s.replyLimit.path + "\nThe server sent more after the end of this file.";
  s.lastReplyText = s.failureText;
}

// Opens the file of a later entry (the first one is opened on the phase's first data).
bool openNextEntry(TDownloaderThread* thr) {
  if (!thr->session->openEntry(thr->cursor.entry(), thr->cursor.entry().path, false)) return false;
  thr->pendingFields.setFilePosition(0).setFileMax(thr->cursor.entry().size);
  thr->queueStatus(stDownloading, thr->cursor.entry().path);
  return true;
}

// The stream of the current entry has ended: digest checked, file moved into place or dropped.
void finishEntry(TDownloaderThread* thr) {
  DownloadSession& s = *thr->session;
  unsigned char md[16];
  s.digestFinal(md);
  char* nextIn = s.strm.next_in;
  const unsigned availIn = s.strm.avail_in;
  s.decoderEnd();
  s.strm.next_in = nextIn;
  s.strm.avail_in = availIn;
  if (std::memcmp(md, thr->cursor.entry().hash.data(), sizeof md) != 0) {
    thr->notInstalled.push_back(thr->cursor.entry().path);
    s.discardEntry(false);
    s.report({"Hashes mismatch!", thr->cursor.entry().path, MbIcon::Error});
    return;
  }
  s.stageEntry();
}

void keepCompressedBytes(DownloadSession& s, const char* data, size_t total) {
  if (!s.kept.isOpen() || s.replaying) return;
  if (s.kept.append(data, total)) return;
  // Without room for the copy the download goes on; only a resume is lost.
  // The parallel decoder reads its GET's bytes back from the copy when it falls back (at once).
  if (s.parallel.decoder && !s.batchRequest) {
    s.parallel.keptBroken = true;
    return;
  }
  if (s.hasEntry) s.kept.drop(s.entry.path);
}

// The single decoder met the end of the current entry's stream; false when the transfer is to stop.
bool streamEnded(TDownloaderThread* thr, char* buffer, uint32_t produced, size_t total) {
  DownloadSession& s = *thr->session;
  // The last block is written here: for small files a hand-over to the writer's thread and back
  // costs more than the write.
  if (produced > 0 && !s.consumeBlock(buffer, produced)) {
    reportWriteFailure(s);
    return false;
  }
  finishEntry(thr);
  thr->cursor.advance();
  s.doneAtEntryStart = thr->doneBytes + static_cast<int64_t>(total - s.strm.avail_in);
  if (thr->cursor.atEnd()) return true;
  return openNextEntry(thr);
}

// Not bzip2 data: a text from the server. Kept for the caller, which may ask again from this
// entry: the file stays open and the digest fresh.
void notBzip2(TDownloaderThread* thr, char* data, size_t total, size_t consumedBefore) {
  DownloadSession& s = *thr->session;
  s.decoderEnd();
  s.lastReplyText = text::ansiToUtf8(std::string(data, total));
  s.strm.next_in = nullptr;
  s.strm.avail_in = 0;
  if (BZ2_bzDecompressInit(&s.strm, 0, 0) == BZ_OK) {
    s.decoderLive = true;
  } else {
    // Reported at once; the transfer fails and no later chunk is taken.
    s.decoderLost = true;
    app::showException("309");
  }
  s.failure = TransferFailure::NotBzip2;
  thr->doneBytes += static_cast<int64_t>(consumedBefore);
}

// A damaged stream: the caller may fetch the entry again from its start; its report, if it comes
// to one, is the decoder's result with the chunk that failed.
void damagedStream(TDownloaderThread* thr, char* data, size_t total) {
  DownloadSession& s = *thr->session;
  s.failure = TransferFailure::DataError;
  s.failureText = text::ansiToUtf8(std::string(data, total));
  s.failureCaption = "BZ_Error: " + std::to_string(thr->bzStatus);
  s.lastReplyText = s.failureText;
  if (thr->cursor.atEnd()) {
    // Bytes past the last listed stream: nothing to fetch again, the server is wrong.
    s.report({s.failureText, s.failureCaption, MbIcon::None});
    s.failure = TransferFailure::Local;
  }
}

// The single decoder over data[from, total): decoded, digested and written entry by entry. False
// when the transfer is to stop (the failure is set or reported).
bool serialDecode(TDownloaderThread* thr, char* data, size_t total, size_t from) {
  DownloadSession& s = *thr->session;
  // Blocks are digested and written on the writer's thread while the next one is decoded; every
  // path below waits for them before it closes, opens or reports, and so does the return.
  BlockWriter& w = s.writer;
  s.strm.next_in = data + from;
  s.strm.avail_in = static_cast<unsigned>(total - from);
  while (s.strm.avail_in > 0) {
    char* buffer = w.next();
    s.strm.next_out = buffer;
    s.strm.avail_out = BlockWriter::kBlockSize;
    const size_t consumedBefore = total - s.strm.avail_in;
    // An ended decoder (past the last entry) answers BZ_PARAM_ERROR, as the library does.
    thr->bzStatus = s.decoderLive ? BZ2_bzDecompress(&s.strm) : BZ_PARAM_ERROR;
    const uint32_t produced = BlockWriter::kBlockSize - s.strm.avail_out;
    if (thr->bzStatus == BZ_OK || thr->bzStatus == BZ_STREAM_END) {
      s.decoded += produced;
      if (!thr->cursor.atEnd() && exceedsListed(s, thr->cursor.entry())) {
        (void)w.drain();
        failTooLarge(thr);
        return false;
      }
    }
    if (thr->bzStatus == BZ_OK) {
      if (produced > 0) w.push(produced);
      if (w.failed() && !finishWrites(s)) return false;
      continue;
    }
    if (!finishWrites(s)) return false;
    if (thr->bzStatus == BZ_STREAM_END) {
      if (!streamEnded(thr, buffer, produced, total)) return false;
      if (s.strm.avail_in > 0 && pastGetsFile(thr)) {
        failPastGetsFile(s);
        return false;
      }
      continue;
    }
    if (thr->bzStatus == BZ_DATA_ERROR_MAGIC) {
      notBzip2(thr, data, total, consumedBefore);
      return false;
    }
    damagedStream(thr, data, total);
    return false;
  }
  return finishWrites(s);
}

// A chunk taken whole: the bars and the numbers move on.
void showChunkTaken(TDownloaderThread* thr, size_t total, int64_t filePosition, bool showNow) {
  thr->doneBytes += static_cast<int64_t>(total);
  thr->pendingFields.setTotalPosition(thr->doneBytes).setFilePosition(filePosition);
  thr->pendingFields.setDownloadText(formatProgress(thr->doneBytes, thr->totalBytes));
  sampleSpeed(thr);
  thr->showTransferFields(showNow || thr->cursor.atEnd());
}

}  // namespace sink

namespace sink {
// A GET's object never passes its listed compressed size: neither its kept copy nor the decoder
// take more, whatever the server goes on sending.
bool withinReplyLimit(TDownloaderThread* thr, size_t total) {
  DownloadSession& s = *thr->session;
  s.replyBytes += static_cast<int64_t>(total);
  const DownloadSession::ReplyLimit& limit = s.replyLimit;
  if (limit.size < 0 || s.requestedFrom + s.replyBytes <= limit.size) return true;
  // Past its end, the object is in place already when its stream ended before the surplus.
  failTooLarge(s, limit.path, std::to_string(limit.size) + " compressed bytes",
               !receivingEntry(thr));
  return false;
}

size_t decodeWrite(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  DownloadSession& s = *thr->session;
  const size_t total = size * count;
  if (s.decoderLost || !thr->cursor.active()) return 0;
  // The decoder counts its input in 32 bits; libcurl's blocks are far smaller.
  if (total > 0xFFFFFFFFu) return 0;
  if (!s.replaying) s.receivedBytes += static_cast<int64_t>(total);
  if (!s.replaying && !acceptReply(thr, data, total)) return 0;
  if (!s.replaying && !withinReplyLimit(thr, total)) return 0;
  if (!s.replaying && pastGetsFile(thr)) {
    failPastGetsFile(s);
    return 0;
  }

  bool showNow = false;
  if (thr->doneBytes == 0 && !s.file.IsOpen() && !thr->cursor.atEnd()) {
    // The launcher cannot overwrite its own running executable: it goes beside it.
    std::string name = thr->cursor.entry().path;
    if (isRunningLauncher(name)) name += ".new";
    if (!s.openEntry(thr->cursor.entry(), name, true)) return 0;
    s.doneAtEntryStart = 0;
    thr->showLabels(true);
    thr->pendingFields.setFilePosition(0).setFileMax(thr->cursor.entry().size).setSpeedText("");
    thr->postStatus(stDownloading, thr->cursor.entry().path);
    thr->sampleBytes = 0;
    showNow = true;
  }
  if (receivingEntry(thr)) keepCompressedBytes(s, data, total);

  if (parallelWanted(thr)) {
    if (!parallelWrite(thr, data, total)) return 0;
    if (s.parallel.decoder) {
      showChunkTaken(thr, total, parallelFilePosition(thr), showNow);
      return total;
    }
  } else if (!serialDecode(thr, data, total, 0)) {
    return 0;
  }
  showChunkTaken(thr, total, s.streamInputTotal(), showNow);
  return total;
}
}  // namespace sink

size_t DecodeWriteCallback(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  return guardedCallback(*thr->session, size_t{0},
                         [&] { return sink::decodeWrite(data, size, count, userData); });
}

bool settleStagedFiles(TDownloaderThread* thr) {
  thr->session->showReported();  // what the sink found before, as the player saw it come
  const SettleResult settled = thr->session->settleStaged();
  for (const RefusedFile& r : settled.refused) {
    thr->notInstalled.push_back(r.file.path);
    if (r.tempKept()) continue;  // held: one box names them all when the fetch ends
    std::string why;
    if (r.why == fsx::ReplaceRefusal::Denied)
      why = "Access denied: this account may not replace the file (check its permissions).";
    else
      ui::runSync([&] { why = thr->textOf(stFileInUse); });
    showMessage(r.file.path + "\n\n" + why, std::to_string(r.error), MbIcon::Error);
  }
  return settled.refused.empty();
}
