// The sink of every file transfer: reply bodies made of consecutive bzip2 streams are decoded,
// digested and written into temporaries entry by entry while they arrive, and each file is staged
// to go into place once whole and digested right.
#include "Units/DecodeSink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"

// --- the sink ---

namespace {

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
  if (!s.kept.IsOpen() || s.replaying) return;
  uint32_t n = 0;
  if (s.kept.Write(data, static_cast<uint32_t>(total), n) && n == total) return;
  // Without room for the copy the download goes on; only a resume is lost.
  s.kept.Close();
  // The parallel decoder reads its GET's bytes back from the copy when it falls back (at once).
  if (s.parallel.decoder && !s.batchRequest) {
    s.parallel.keptBroken = true;
    return;
  }
  if (s.hasEntry) fsx::removeFile(keptPathOf(s.entry.path));
}

}  // namespace

namespace {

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

// --- batch replies on every core ---

// Parallel decoding runs inside perform or a replay of a kept copy (each ends it with
// finishParallel): for batch replies, and for a large file's stream from its first byte while its
// kept copy holds what arrived.
bool parallelWanted(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  if (!s.limits.parallelDecode || (s.activeHandle == nullptr && !s.replaying) || s.parallel.off)
    return false;
  if (s.batchRequest || s.parallel.decoder) return true;
  return s.requestedFrom == 0 && receivingEntry(thr) && s.decoded == 0 &&
         s.streamInputTotal() == 0 && s.kept.IsOpen();
}

// The compressed bytes of the stream being handed out, as far as they arrived.
int64_t parallelFilePosition(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  const int64_t arrived = s.parallel.decoder->pushed() - s.parallel.streamAt;
  return thr->cursor.atEnd() ? s.parallel.lastStreamBytes
                             : std::min(arrived, thr->cursor.entry().size);
}

// The chunks that hold nothing of the stream being handed out go.
void dropHeldBefore(DownloadSession& s, int64_t at) {
  auto& held = s.parallel.held;
  while (!held.empty() && held.front().at + held.front().size <= at) held.pop_front();
}

// Opens the kept copy at the first held chunk that only it holds (none: nothing to open).
bool openHeldInKept(const DownloadSession::Parallel& p,
                    const std::deque<DownloadSession::HeldChunk>& held, OsFile& kept) {
  const auto first = std::find_if(held.begin(), held.end(),
                                  [](const auto& c) { return c.bytes.empty() && c.size > 0; });
  if (first == held.end()) return true;
  if (!kept.OpenRead(p.keptPath, ShareRead | ShareWrite)) return false;
  std::vector<char> skip(65536);
  for (int64_t left = kKeptHeaderSize + p.keptBase + first->at; left > 0;) {
    uint32_t got = 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(left, 65536));
    if (!kept.Read(skip.data(), n, got) || got != n) return false;
    left -= n;
  }
  return true;
}

// A held chunk's bytes, from the kept copy when they are there.
bool readHeld(OsFile& kept, DownloadSession::HeldChunk& c) {
  if (!c.bytes.empty() || c.size == 0) return true;
  c.bytes.resize(static_cast<size_t>(c.size));
  uint32_t got = 0;
  return kept.Read(c.bytes.data(), static_cast<uint32_t>(c.size), got) && got == c.size;
}

// A large file's stream whose kept copy holds more than may be decoded again inside the transfer.
bool decodesAgainOutside(const DownloadSession& s) {
  const DownloadSession::Parallel& p = s.parallel;
  return !s.batchRequest && !p.keptBroken && !p.keptPath.empty() && p.decoder &&
         p.decoder->pushed() - p.streamAt > s.limits.fallbackInTransfer;
}

// The stream being handed out starts over on the single decoder, fed the chunks it came in, and
// so does the rest of the reply. lastIsOpen: the last held chunk is the one libcurl is
// delivering, whose count the caller adds. False when the single decoder stopped the transfer,
// or when the stream is to be decoded again outside it (DecodeAgain).
bool fallBack(TDownloaderThread* thr, bool lastIsOpen) {
  DownloadSession& s = *thr->session;
  DownloadSession::Parallel& p = s.parallel;
  if (decodesAgainOutside(s)) {
    p.decoder.reset();
    p.held.clear();
    p.off = true;
    ++s.parallelFallbacks;
    (void)s.writer.drain();
    s.leaveKeptToDecodeAgain();
    // A reply refused already keeps its own failure: the fetch judges that one.
    if (s.failure == TransferFailure::None) s.failure = TransferFailure::DecodeAgain;
    return false;
  }
  p.decoder.reset();
  p.off = true;
  ++s.parallelFallbacks;
  std::deque<DownloadSession::HeldChunk> held = std::move(p.held);
  p.held.clear();
  (void)s.writer.drain();
  // A large file's kept copy already holds the bytes: it stays as it is.
  if (s.hasEntry && s.decoded > 0 && !s.restartEntry(false)) return false;
  // The bars go back to where the single decoder had them when the stream began (it had just
  // opened the entry), and on with it; they are shown once it is through.
  auto showAt = [&](int64_t done, int64_t filePosition) {
    thr->pendingFields.setTotalPosition(done).setFilePosition(filePosition);
    thr->pendingFields.setDownloadText(formatProgress(done, thr->totalBytes));
  };
  if (!held.empty()) showAt(held.front().doneStart, 0);
  OsFile kept;
  bool ok = openHeldInKept(p, held, kept);
  if (!ok) s.failure = TransferFailure::Local;  // the kept copy went under the run's feet
  for (size_t i = 0; ok && i < held.size(); ++i) {
    DownloadSession::HeldChunk& c = held[i];
    if (!readHeld(kept, c)) {
      s.failure = TransferFailure::Local;
      ok = false;
      break;
    }
    thr->doneBytes = c.doneStart;
    const size_t from = i == 0 ? static_cast<size_t>(p.streamAt - c.at) : 0;
    ok = serialDecode(thr, c.bytes.data(), c.bytes.size(), from);
    if (ok && (i + 1 < held.size() || !lastIsOpen)) {
      thr->doneBytes += c.size;
      showAt(thr->doneBytes, s.streamInputTotal());
    }
    c.bytes = std::string();
  }
  kept.Close();
  if (p.keptBroken) fsx::removeFile(p.keptPath);
  thr->showFields();
  return ok;
}

// Decoded bytes of the current entry: digested and written, unless the single decoder must judge
// them (more than listed). False to fall back.
bool takeParallelData(TDownloaderThread* thr, const ParallelBzip2::Piece& piece) {
  DownloadSession& s = *thr->session;
  if (thr->cursor.atEnd()) return false;
  const File& e = thr->cursor.entry();
  if (e.unpackedSize >= 0 && s.decoded + static_cast<int64_t>(piece.size) > e.unpackedSize)
    return false;
  s.decoded += static_cast<int64_t>(piece.size);
  s.parallelBytes += static_cast<int64_t>(piece.size);
  // A small file's whole output: written here unless the writer is busy with earlier blocks.
  if (piece.size <= BlockWriter::kBlockSize &&
      s.writer.consumeInline(piece.data, static_cast<uint32_t>(piece.size))) {
    thr->bzStatus = BZ_OK;
    return true;
  }
  for (size_t at = 0; at < piece.size; at += BlockWriter::kBlockSize) {
    const size_t n = std::min<size_t>(BlockWriter::kBlockSize, piece.size - at);
    std::memcpy(s.writer.next(), piece.data + at, n);
    s.writer.push(static_cast<uint32_t>(n));
  }
  thr->bzStatus = BZ_OK;
  return true;
}

// The current entry's stream ended with its CRCs right: the entry is finished as the single
// decoder finishes it, and the next one opened. False when the transfer is to stop.
bool endParallelStream(TDownloaderThread* thr, const ParallelBzip2::Piece& piece) {
  DownloadSession& s = *thr->session;
  if (!finishWrites(s)) return false;
  thr->bzStatus = BZ_STREAM_END;
  dropHeldBefore(s, piece.streamEnd);
  if (!s.parallel.keptPath.empty()) {
    // The kept copy goes with the finished entry: what came after its stream is held here now.
    OsFile kept;
    bool read = openHeldInKept(s.parallel, s.parallel.held, kept);
    for (auto& c : s.parallel.held) read = read && readHeld(kept, c);
    s.parallel.keptPath.clear();
    if (!read) {
      s.failure = TransferFailure::Local;
      return false;
    }
  }
  finishEntry(thr);
  thr->cursor.advance();
  s.doneAtEntryStart = s.parallel.replyBase + piece.streamEnd;
  s.parallel.streamAt = piece.streamEnd;
  s.parallel.lastStreamBytes = piece.streamEnd - piece.streamStart;
  dropHeldBefore(s, piece.streamEnd);
  if (thr->cursor.atEnd()) return true;
  return openNextEntry(thr);
}

enum class Drained { Ok, FallBack, Stop };

// Hands out the decoded pieces that are ready (with wait, every one that can be).
Drained drainParallel(TDownloaderThread* thr, bool wait) {
  DownloadSession& s = *thr->session;
  ParallelBzip2& d = *s.parallel.decoder;
  ParallelBzip2::Piece piece;
  while (d.next(piece, wait)) {
    if (pastGetsFile(thr)) {
      failPastGetsFile(s);
      return Drained::Stop;
    }
    if (piece.kind == ParallelBzip2::Piece::Failed || thr->cursor.atEnd()) return Drained::FallBack;
    const File& e = thr->cursor.entry();
    const int64_t length = piece.kind == ParallelBzip2::Piece::StreamEnd
                               ? piece.streamEnd - piece.streamStart
                               : (d.streamLongerThan(s.parallel.streamAt, e.size) ? e.size + 1 : 0);
    if (e.size > 0 && length > e.size) return Drained::FallBack;
    if (piece.kind == ParallelBzip2::Piece::Data) {
      if (!takeParallelData(thr, piece)) return Drained::FallBack;
      if (s.writer.failed() && !finishWrites(s)) return Drained::Stop;
    } else if (!endParallelStream(thr, piece)) {
      return Drained::Stop;
    }
  }
  if (!thr->cursor.atEnd() && thr->cursor.entry().size > 0 &&
      d.streamLongerThan(s.parallel.streamAt, thr->cursor.entry().size))
    return Drained::FallBack;
  if (pastGetsFile(thr) && d.pushed() > s.parallel.streamAt) {
    failPastGetsFile(s);
    return Drained::Stop;
  }
  // Bytes past the last listed stream are the single decoder's to report.
  if (thr->cursor.atEnd() && d.pushed() > s.parallel.streamAt) return Drained::FallBack;
  return Drained::Ok;
}

// The held records stay as few as libcurl's buffers whatever size the server's pieces have: the
// last one, closed now, joins the one before it while both are held the same way and together
// fit one buffer (so a fallback's bars never stand further than a buffer from the single
// decoder's).
void mergeLastHeld(std::deque<DownloadSession::HeldChunk>& held) {
  constexpr int64_t kMerged = CURL_MAX_WRITE_SIZE;
  if (held.size() < 2) return;
  DownloadSession::HeldChunk& before = held[held.size() - 2];
  const DownloadSession::HeldChunk& last = held.back();
  if (before.at + before.size != last.at || before.bytes.empty() != last.bytes.empty() ||
      before.size + last.size > kMerged)
    return;
  before.size += last.size;
  before.bytes += last.bytes;
  held.pop_back();
}

// One chunk of a batch reply into the parallel decoder. False when the transfer is to stop.
bool parallelWrite(TDownloaderThread* thr, char* data, size_t total) {
  DownloadSession& s = *thr->session;
  DownloadSession::Parallel& p = s.parallel;
  const bool get = !s.batchRequest;
  if (!p.decoder) {
    p.decoder = std::make_unique<ParallelBzip2>();
    p.replyBase = thr->doneBytes;
    p.streamAt = 0;
    p.held.clear();
    int64_t keptSize = 0;
    p.keptPath = get ? keptPathOf(s.entry.path) : std::string();
    // This chunk is in the copy already (a replay reads the copy from its first byte).
    if (get && !s.replaying && fsx::fileSize(p.keptPath, keptSize))
      p.keptBase = keptSize - kKeptHeaderSize - static_cast<int64_t>(total);
  }
  const int64_t at = p.decoder->pushed();
  const bool inKept = get && !p.keptBroken && !p.keptPath.empty();
  mergeLastHeld(p.held);
  p.held.push_back({at, p.replyBase + at, static_cast<int64_t>(total),
                    inKept ? std::string() : std::string(data, total)});
  if (p.keptBroken) return fallBack(thr, true);
  p.decoder->push(data, total);
  Drained result = drainParallel(thr, false);
  while (result == Drained::Ok && p.decoder->backlogged()) result = drainParallel(thr, true);
  if (result == Drained::FallBack) return fallBack(thr, true);
  if (result == Drained::Stop) p.decoder.reset();
  return result == Drained::Ok;
}

// A large file's stream, cut short of its listed size with its kept copy whole and a tail that
// only needs more bytes: the rest can come by Range into the same decoder. A stream that has all
// its listed bytes and still no end, or a damaged tail, is the single decoder's to judge.
bool mayWaitForTheRest(TDownloaderThread* thr) {
  const DownloadSession& s = *thr->session;
  const DownloadSession::Parallel& p = s.parallel;
  return !s.batchRequest && !p.keptBroken && !p.keptPath.empty() && !p.decoder->failed() &&
         receivingEntry(thr) && s.kept.IsOpen() && p.decoder->pushed() < thr->cursor.entry().size &&
         p.decoder->tailMayContinue();
}

}  // namespace

// The reply is over: what the parallel decoder still holds is handed out, and a stream it could
// not finish (the reply ended inside it) goes to the single decoder, which takes it as far as
// the single decoder would have. False when the single decoder stopped the transfer.
bool finishParallel(TDownloaderThread* thr, bool cut) {
  DownloadSession& s = *thr->session;
  DownloadSession::Parallel& p = s.parallel;
  bool ok = true;
  if (p.decoder && s.failure != TransferFailure::Cancelled) {
    const bool wasDone = thr->cursor.atEnd();
    Drained result = drainParallel(thr, true);
    if (result == Drained::Ok && !p.decoder->idle()) {
      if (cut && mayWaitForTheRest(thr)) {
        p.suspended = true;
        return true;
      }
      result = Drained::FallBack;
    }
    ok = result == Drained::FallBack ? fallBack(thr, false) : result == Drained::Ok;
    if (ok && p.decoder && !wasDone && thr->cursor.atEnd()) {
      thr->pendingFields.setFilePosition(p.lastStreamBytes);
      thr->showFields();
    }
  }
  p = DownloadSession::Parallel{};
  return ok;
}

namespace {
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
}  // namespace

size_t DecodeWriteCallback(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  return guardedCallback(*thr->session, size_t{0},
                         [&] { return decodeWrite(data, size, count, userData); });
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
