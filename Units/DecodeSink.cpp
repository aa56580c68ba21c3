// The sink of every file transfer: reply bodies made of consecutive bzip2 streams are decoded,
// digested and written into temporaries entry by entry while they arrive, and each file is staged
// to go into place once whole and digested right.
#include "Units/DecodeSink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Units/SinkSteps.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"

namespace sink {

void reportWriteFailure(DownloadSession& s) {
  if (s.writeFailure.digest) {
    internalCheckFailed("MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1",
                        "Units\\DownloaderThread", __LINE__);
  }
  const std::string code = std::to_string(s.writeFailure.error);
  if (fsx::isDiskFullError(s.writeFailure.error)) {
    // In words on every platform: the error's number differs between them and tells a player
    // nothing.
    s.http.report({s.target + "\nThere is not enough space on the disk to write this file.",
                   "Not enough disk space", MbIcon::Error});
  } else {
    s.http.report(
        {"n = " + std::to_string(s.writeFailure.written) +
             ", sizeof(buffer) - strm.avail_out = " + std::to_string(s.writeFailure.produced),
         code, MbIcon::Error});
  }
  s.http.failure = TransferFailure::Local;
}

// Waits for the queued blocks; false after the failure's box.
bool finishWrites(DownloadSession& s) {
  if (s.writer.drain()) return true;
  reportWriteFailure(s);
  return false;
}

// Bytes after a GET's file: refused at once, never held or decoded into the next entry.
void failPastGetsFile(DownloadSession& s) {
  (void)s.writer.drain();
  s.http.failure = TransferFailure::TooLarge;
  s.http.failureText =
      s.http.replyLimit.path + "\nThe server sent more after the end of this file.";
  s.http.lastReplyText = s.http.failureText;
}

}  // namespace sink

namespace {

bool exceedsListed(const DownloadSession& s, const File& e) {
  return (e.size > 0 && s.streamInputTotal() > e.size) ||
         (e.unpackedSize >= 0 && s.decoded > e.unpackedSize);
}

void refuseOversize(DownloadSession& s, const std::string& path, const std::string& declared,
                    bool installed) {
  s.http.failure = TransferFailure::TooLarge;
  s.http.failureText = path + "\nThe server sent more for this file than its list declares (" +
                       declared + ")" + (installed ? "." : "; nothing of it was installed.");
  s.http.lastReplyText = s.http.failureText;
}

void keepCompressedBytes(DownloadSession& s, const char* data, size_t total) {
  if (!s.kept.isOpen() || s.replaying) return;
  if (s.kept.append(data, total)) return;
  // Without room for the copy the download goes on; only a resume is lost.
  // The parallel decoder reads its GET's bytes back from the copy when it falls back (at once).
  if (s.parallel.decoder && !s.http.batchRequest) {
    s.parallel.keptBroken = true;
    return;
  }
  if (s.hasEntry) s.kept.drop(s.entry.path);
}

}  // namespace

using sink::failPastGetsFile;
using sink::finishWrites;
using sink::reportWriteFailure;

// A reply that carries no file is refused before any of it reaches the decoder; a Range request
// answered with the whole file starts the entry over from its first byte.
bool DecodeSink::acceptReply(const char* data, size_t total) {
  switch (s_.http.judgeReply(data, total)) {
    case ReplyVerdict::Take:
      return true;
    case ReplyVerdict::WholeAgain:
      backToEntryStart();
      s_.parallel = DownloadSession::Parallel{};
      return s_.restartEntry();
    case ReplyVerdict::Refuse:
      break;
  }
  return false;
}

void DecodeSink::failTooLarge() {
  DownloadSession& s = s_;
  const File& e = cursor_.entry();
  refuseOversize(s, e.path,
                 e.unpackedSize >= 0 && s.decoded > e.unpackedSize
                     ? std::to_string(e.unpackedSize) + " bytes"
                     : std::to_string(e.size) + " compressed bytes",
                 false);
}

// Whether the open temporary is the entry whose stream comes next.
bool DecodeSink::receivingEntry() const {
  return !cursor_.atEnd() && s_.receiving(cursor_.entry());
}

// A GET carries one file: once its stream has ended, the reply holds nothing else.
bool DecodeSink::pastGetsFile() const {
  return !s_.http.batchRequest && s_.http.replyLimit.size >= 0 &&
         (cursor_.atEnd() || cursor_.entry().path != s_.http.replyLimit.path);
}

// The phase's first data: the first entry's file is opened.
bool DecodeSink::openFirstEntry() {
  // The launcher cannot overwrite its own running executable: it goes beside it.
  std::string name = cursor_.entry().path;
  if (isRunningLauncher(name)) name += ".new";
  if (!s_.openEntry(cursor_.entry(), name, true)) return false;
  entryStartDone_ = 0;
  events_.entryOpened(cursor_.entry(), true);
  return true;
}

// Opens the file of a later entry (the first one is opened on the phase's first data).
bool DecodeSink::openNextEntry() {
  if (!s_.openEntry(cursor_.entry(), cursor_.entry().path, false)) return false;
  events_.entryOpened(cursor_.entry(), false);
  return true;
}

// The stream of the current entry has ended: digest checked, file moved into place or dropped.
void DecodeSink::finishEntry() {
  DownloadSession& s = s_;
  unsigned char md[16];
  s.digestFinal(md);
  char* nextIn = s.strm.next_in;
  const unsigned availIn = s.strm.avail_in;
  s.decoderEnd();
  s.strm.next_in = nextIn;
  s.strm.avail_in = availIn;
  if (std::memcmp(md, cursor_.entry().hash.data(), sizeof md) != 0) {
    events_.digestDiffered(cursor_.entry().path);
    s.discardEntry(false);
    s.http.report({"Hashes mismatch!", cursor_.entry().path, MbIcon::Error});
    return;
  }
  s.stageEntry();
}

// The single decoder met the end of the current entry's stream; false when the transfer is to stop.
bool DecodeSink::streamEnded(char* buffer, uint32_t produced, size_t total) {
  DownloadSession& s = s_;
  // The last block is written here: for small files a hand-over to the writer's thread and back
  // costs more than the write.
  if (produced > 0 && !s.consumeBlock(buffer, produced)) {
    reportWriteFailure(s);
    return false;
  }
  finishEntry();
  cursor_.advance();
  entryStartDone_ = done_ + static_cast<int64_t>(total - s.strm.avail_in);
  if (cursor_.atEnd()) return true;
  return openNextEntry();
}

// Not bzip2 data: a text from the server. Kept for the caller, which may ask again from this
// entry: the file stays open and the digest fresh.
void DecodeSink::notBzip2(char* data, size_t total, size_t consumedBefore) {
  DownloadSession& s = s_;
  s.decoderEnd();
  s.http.lastReplyText = text::ansiToUtf8(std::string(data, total));
  s.strm.next_in = nullptr;
  s.strm.avail_in = 0;
  if (BZ2_bzDecompressInit(&s.strm, 0, 0) == BZ_OK) {
    s.decoderLive = true;
  } else {
    // Reported at once; the transfer fails and no later chunk is taken.
    s.decoderLost = true;
    app::showException("309");
  }
  s.http.failure = TransferFailure::NotBzip2;
  done_ += static_cast<int64_t>(consumedBefore);
}

// A damaged stream: the caller may fetch the entry again from its start; its report, if it comes
// to one, is the decoder's result with the chunk that failed.
void DecodeSink::damagedStream(char* data, size_t total) {
  DownloadSession& s = s_;
  s.http.failure = TransferFailure::DataError;
  s.http.failureText = text::ansiToUtf8(std::string(data, total));
  s.http.failureCaption = "BZ_Error: " + std::to_string(bzStatus_);
  s.http.lastReplyText = s.http.failureText;
  if (cursor_.atEnd()) {
    // Bytes past the last listed stream: nothing to fetch again, the server is wrong.
    s.http.report({s.http.failureText, s.http.failureCaption, MbIcon::None});
    s.http.failure = TransferFailure::Local;
  }
}

// The single decoder over data[from, total): decoded, digested and written entry by entry. False
// when the transfer is to stop (the failure is set or reported).
bool DecodeSink::serialDecode(char* data, size_t total, size_t from) {
  DownloadSession& s = s_;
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
    bzStatus_ = s.decoderLive ? BZ2_bzDecompress(&s.strm) : BZ_PARAM_ERROR;
    const uint32_t produced = BlockWriter::kBlockSize - s.strm.avail_out;
    if (bzStatus_ == BZ_OK || bzStatus_ == BZ_STREAM_END) {
      s.decoded += produced;
      if (!cursor_.atEnd() && exceedsListed(s, cursor_.entry())) {
        (void)w.drain();
        failTooLarge();
        return false;
      }
    }
    if (bzStatus_ == BZ_OK) {
      if (produced > 0) w.push(produced);
      if (w.failed() && !finishWrites(s)) return false;
      continue;
    }
    if (!finishWrites(s)) return false;
    if (bzStatus_ == BZ_STREAM_END) {
      if (!streamEnded(buffer, produced, total)) return false;
      if (s.strm.avail_in > 0 && pastGetsFile()) {
        failPastGetsFile(s);
        return false;
      }
      continue;
    }
    if (bzStatus_ == BZ_DATA_ERROR_MAGIC) {
      notBzip2(data, total, consumedBefore);
      return false;
    }
    damagedStream(data, total);
    return false;
  }
  return finishWrites(s);
}

// A chunk taken whole: the bars and the numbers move on.
void DecodeSink::showChunkTaken(size_t total, int64_t filePosition, bool showNow) {
  done_ += static_cast<int64_t>(total);
  events_.progressed(done_, filePosition);
  events_.showProgress(showNow || cursor_.atEnd());
}

// A GET's object never passes its listed compressed size: neither its kept copy nor the decoder
// take more, whatever the server goes on sending.
bool DecodeSink::withinReplyLimit(size_t total) {
  DownloadSession& s = s_;
  if (s.http.withinReplyLimit(total)) return true;
  const HttpTransfer::ReplyLimit& limit = s.http.replyLimit;
  // Past its end, the object is in place already when its stream ended before the surplus.
  refuseOversize(s, limit.path, std::to_string(limit.size) + " compressed bytes",
                 !receivingEntry());
  return false;
}

size_t DecodeSink::decodeWrite(char* data, size_t total) {
  DownloadSession& s = s_;
  if (s.decoderLost || !cursor_.active()) return 0;
  // The decoder counts its input in 32 bits; libcurl's blocks are far smaller.
  if (total > 0xFFFFFFFFu) return 0;
  if (!s.replaying) s.http.countReceived(total);
  if (!s.replaying && !acceptReply(data, total)) return 0;
  if (!s.replaying && !withinReplyLimit(total)) return 0;
  if (!s.replaying && pastGetsFile()) {
    failPastGetsFile(s);
    return 0;
  }

  bool showNow = false;
  if (done_ == 0 && !s.file.IsOpen() && !cursor_.atEnd()) {
    if (!openFirstEntry()) return 0;
    showNow = true;
  }
  if (receivingEntry()) keepCompressedBytes(s, data, total);

  if (parallelWanted()) {
    if (!parallelWrite(data, total)) return 0;
    if (s.parallel.decoder) {
      showChunkTaken(total, parallelFilePosition(), showNow);
      return total;
    }
  } else if (!serialDecode(data, total, 0)) {
    return 0;
  }
  showChunkTaken(total, s.streamInputTotal(), showNow);
  return total;
}

size_t DecodeSink::write(char* data, size_t size, size_t count, void* sink) {
  auto* self = static_cast<DecodeSink*>(sink);
  return guardedCallback(self->s_.http, size_t{0},
                         [&] { return self->decodeWrite(data, size * count); });
}
