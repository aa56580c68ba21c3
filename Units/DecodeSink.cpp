// The sink of every file transfer: reply bodies made of consecutive bzip2 streams are decoded,
// digested and written into temporaries entry by entry while they arrive, and each file is staged
// to go into place once whole and digested right.
#include "Units/DecodeSink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Units/SinkSteps.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/text.h"

namespace sink {

void reportWriteFailure(DownloadSession& s) {
  if (s.output.writeFailure().digest) {
    internalCheckFailed("MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1",
                        "Units\\DownloaderThread", __LINE__);
  }
  const std::string code = std::to_string(s.output.writeFailure().error);
  if (fsx::isDiskFullError(s.output.writeFailure().error)) {
    // In words on every platform: the error's number differs between them and tells a player
    // nothing.
    s.http.report(
        {s.output.target() + "\nThere is not enough space on the disk to write this file.",
         "Not enough disk space", MbIcon::Error});
  } else {
    s.http.report({"n = " + std::to_string(s.output.writeFailure().written) +
                       ", sizeof(buffer) - strm.avail_out = " +
                       std::to_string(s.output.writeFailure().produced),
                   code, MbIcon::Error});
  }
  s.http.failure = TransferFailure::Local;
}

// Waits for the queued blocks; false after the failure's box.
bool finishWrites(DownloadSession& s) {
  if (s.output.writer().drain()) return true;
  reportWriteFailure(s);
  return false;
}

// Bytes after a GET's file: refused at once, never held or decoded into the next entry.
void failPastGetsFile(DownloadSession& s) {
  (void)s.output.writer().drain();
  s.http.failure = TransferFailure::TooLarge;
  s.http.failureText =
      s.http.replyLimit.path + "\nThe server sent more after the end of this file.";
  s.http.lastReplyText = s.http.failureText;
}

}  // namespace sink

namespace {

bool exceedsListed(const DownloadSession& s, const File& e) {
  return (e.size > 0 && s.streamInputTotal() > e.size) ||
         (e.unpackedSize >= 0 && s.output.decoded() > e.unpackedSize);
}

void refuseOversize(DownloadSession& s, const std::string& path, const std::string& declared,
                    bool installed) {
  s.http.failure = TransferFailure::TooLarge;
  s.http.failureText = path + "\nThe server sent more for this file than its list declares (" +
                       declared + ")" + (installed ? "." : "; nothing of it was installed.");
  s.http.lastReplyText = s.http.failureText;
}

void keepCompressedBytes(DownloadSession& s, DecodeSink::Parallel& p, const char* data,
                         size_t total) {
  if (!s.kept.isOpen()) return;
  if (s.kept.append(data, total)) return;
  // Without room for the copy the download goes on; only a resume is lost.
  // The parallel decoder reads its GET's bytes back from the copy when it falls back (at once).
  if (p.decoder && !s.http.batchRequest) {
    p.keptBroken = true;
    return;
  }
  if (s.output.isOpen()) s.kept.drop(s.output.entry().path);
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
      dropParallel();
      return s_.restartEntry();
    case ReplyVerdict::Refuse:
      break;
  }
  return false;
}

void DecodeSink::failTooLarge() {
  const File& e = cursor_.entry();
  refuseOversize(s_, e.path,
                 e.unpackedSize >= 0 && s_.output.decoded() > e.unpackedSize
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
  const std::array<unsigned char, 16> md = s_.output.digest();
  s_.stream.end();  // what follows the stream stays to be decoded
  if (std::memcmp(md.data(), cursor_.entry().hash.data(), md.size()) != 0) {
    events_.digestDiffered(cursor_.entry().path);
    s_.discardEntry(false);
    s_.http.report({"Hashes mismatch!", cursor_.entry().path, MbIcon::Error});
    return;
  }
  s_.stageEntry();
}

// The single decoder met the end of the current entry's stream; false when the transfer is to stop.
bool DecodeSink::streamEnded(char* buffer, uint32_t produced, size_t total) {
  // The last block is written here: for small files a hand-over to the writer's thread and back
  // costs more than the write.
  if (produced > 0 && !s_.output.consumeBlock(buffer, produced)) {
    reportWriteFailure(s_);
    return false;
  }
  finishEntry();
  cursor_.advance();
  entryStartDone_ = done_ + static_cast<int64_t>(total - s_.stream.inputLeft());
  if (cursor_.atEnd()) return true;
  return openNextEntry();
}

// Not bzip2 data: a text from the server. Kept for the caller, which may ask again from this
// entry: the file stays open and the digest fresh.
void DecodeSink::notBzip2(char* data, size_t total, size_t consumedBefore) {
  s_.http.lastReplyText = text::ansiToUtf8(std::string(data, total));
  // Without a decoder the transfer fails and no later chunk is taken.
  if (!s_.stream.startAfterText()) s_.http.report(app::exceptionReport("309"));
  s_.http.failure = TransferFailure::NotBzip2;
  done_ += static_cast<int64_t>(consumedBefore);
}

// A damaged stream: the caller may fetch the entry again from its start; its report, if it comes
// to one, is the decoder's result with the chunk that failed.
void DecodeSink::damagedStream(char* data, size_t total) {
  s_.http.failure = TransferFailure::DataError;
  s_.http.failureText = text::ansiToUtf8(std::string(data, total));
  s_.http.failureCaption = "BZ_Error: " + std::to_string(bzStatus_);
  s_.http.lastReplyText = s_.http.failureText;
  if (cursor_.atEnd()) {
    // Bytes past the last listed stream: nothing to fetch again, the server is wrong.
    s_.http.report({s_.http.failureText, s_.http.failureCaption, MbIcon::None});
    s_.http.failure = TransferFailure::Local;
  }
}

// The single decoder over data[from, total): decoded, digested and written entry by entry. False
// when the transfer is to stop (the failure is set or reported).
bool DecodeSink::serialDecode(char* data, size_t total, size_t from) {
  // Blocks are digested and written on the writer's thread while the next one is decoded; every
  // path below waits for them before it closes, opens or reports, and so does the return.
  BlockWriter& w = s_.output.writer();
  s_.stream.feed(data + from, total - from);
  while (s_.stream.inputLeft() > 0) {
    char* buffer = w.next();
    const size_t consumedBefore = total - s_.stream.inputLeft();
    // An ended stream (past the last entry) answers BZ_PARAM_ERROR, as the library does.
    uint32_t produced = 0;
    bzStatus_ = s_.stream.decode(buffer, BlockWriter::kBlockSize, produced);
    if (bzStatus_ == BZ_OK || bzStatus_ == BZ_STREAM_END) {
      s_.output.addDecoded(produced);
      if (!cursor_.atEnd() && exceedsListed(s_, cursor_.entry())) {
        (void)w.drain();
        failTooLarge();
        return false;
      }
    }
    if (bzStatus_ == BZ_OK) {
      if (produced > 0) w.push(produced);
      if (w.failed() && !finishWrites(s_)) return false;
      continue;
    }
    if (!finishWrites(s_)) return false;
    if (bzStatus_ == BZ_STREAM_END) {
      if (!streamEnded(buffer, produced, total)) return false;
      if (s_.stream.inputLeft() > 0 && pastGetsFile()) {
        failPastGetsFile(s_);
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
  return finishWrites(s_);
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
  if (s_.http.withinReplyLimit(total)) return true;
  const HttpTransfer::ReplyLimit& limit = s_.http.replyLimit;
  // Past its end, the object is in place already when its stream ended before the surplus.
  refuseOversize(s_, limit.path, std::to_string(limit.size) + " compressed bytes",
                 !receivingEntry());
  return false;
}

// A reply's chunk: counted as received, judged by the reply's status and range, and refused past
// what the GET's object may hold.
bool DecodeSink::takeFromReply(const char* data, size_t total) {
  s_.http.countReceived(total);
  if (!acceptReply(data, total) || !withinReplyLimit(total)) return false;
  if (!pastGetsFile()) return true;
  failPastGetsFile(s_);
  return false;
}

size_t DecodeSink::decodeWrite(char* data, size_t total, Source from) {
  if (s_.stream.lost() || !cursor_.active()) return 0;
  // The decoder counts its input in 32 bits; libcurl's blocks are far smaller.
  if (total > 0xFFFFFFFFu) return 0;
  if (from == Source::Reply && !takeFromReply(data, total)) return 0;

  bool showNow = false;
  if (done_ == 0 && !s_.output.isOpen() && !cursor_.atEnd()) {
    if (!openFirstEntry()) return 0;
    showNow = true;
  }
  if (from == Source::Reply && receivingEntry()) keepCompressedBytes(s_, parallel_, data, total);

  if (parallelWanted(from)) {
    if (!parallelWrite(data, total, from)) return 0;
    if (parallel_.decoder) {
      showChunkTaken(total, parallelFilePosition(), showNow);
      return total;
    }
  } else if (!serialDecode(data, total, 0)) {
    return 0;
  }
  showChunkTaken(total, s_.streamInputTotal(), showNow);
  return total;
}

size_t DecodeSink::write(char* data, size_t size, size_t count, void* sink) {
  auto* self = static_cast<DecodeSink*>(sink);
  return guardedCallback(self->s_.http, size_t{0},
                         [&] { return self->decodeWrite(data, size * count, Source::Reply); });
}

// Outside libcurl: whatever it raises goes to the caller as it is.
bool DecodeSink::takeKept(char* data, size_t n) {
  return decodeWrite(data, n, Source::KeptCopy) == n;
}
