// The sink's half that decodes on every core: batch replies, and a large file's stream from its
// first byte while its kept copy holds what arrived. The single decoder (DecodeSink.cpp) stays the
// judge of whatever this half cannot vouch for.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "Units/DecodeSink.h"
#include "Units/SinkSteps.h"
#include "framework/osfile.h"

using sink::failPastGetsFile;
using sink::finishWrites;

namespace {

// The chunks that hold nothing of the stream being handed out go.
void dropHeldBefore(std::deque<DecodeSink::HeldChunk>& held, int64_t at) {
  while (!held.empty() && held.front().at + held.front().size <= at) held.pop_front();
}

// Opens the kept copy at the first held chunk that only it holds (none: nothing to open).
bool openHeldInKept(const DecodeSink::Parallel& p, const std::deque<DecodeSink::HeldChunk>& held,
                    OsFile& kept) {
  const auto first = std::find_if(held.begin(), held.end(),
                                  [](const auto& c) { return c.bytes.empty() && c.size > 0; });
  if (first == held.end()) return true;
  return KeptCopies::openAt(p.keptEntry, p.keptBase + first->at, kept);
}

// A held chunk's bytes, from the kept copy when they are there.
bool readHeld(OsFile& kept, DecodeSink::HeldChunk& c) {
  if (!c.bytes.empty() || c.size == 0) return true;
  c.bytes.resize(static_cast<size_t>(c.size));
  uint32_t got = 0;
  return kept.Read(c.bytes.data(), static_cast<uint32_t>(c.size), got) && got == c.size;
}

// A large file's stream whose kept copy holds more than may be decoded again inside the transfer.
bool decodesAgainOutside(const DownloadSession& s, const DecodeSink::Parallel& p) {
  return !s.http.batchRequest && !p.keptBroken && !p.keptEntry.empty() && p.decoder &&
         p.decoder->pushed() - p.streamAt > s.limits.fallbackInTransfer;
}

// The held records stay as few as libcurl's buffers whatever size the server's pieces have: the
// last one, closed now, joins the one before it while both are held the same way and together
// fit one buffer (so a fallback's bars never stand further than a buffer from the single
// decoder's).
void mergeLastHeld(std::deque<DecodeSink::HeldChunk>& held) {
  constexpr int64_t kMerged = CURL_MAX_WRITE_SIZE;
  if (held.size() < 2) return;
  DecodeSink::HeldChunk& before = held[held.size() - 2];
  const DecodeSink::HeldChunk& last = held.back();
  if (before.at + before.size != last.at || before.bytes.empty() != last.bytes.empty() ||
      before.size + last.size > kMerged)
    return;
  before.size += last.size;
  before.bytes += last.bytes;
  held.pop_back();
}

}  // namespace

// Parallel decoding runs inside perform or a replay of a kept copy (each ends it with
// finishParallel): for batch replies, and for a large file's stream from its first byte while its
// kept copy holds what arrived.
bool DecodeSink::parallelWanted(Source from) const {
  if (!s_.limits.parallelDecode || (!s_.http.inTransfer() && from != Source::KeptCopy) ||
      parallel_.off)
    return false;
  if (s_.http.batchRequest || parallel_.decoder) return true;
  return s_.http.requestedFrom == 0 && receivingEntry() && s_.output.decoded() == 0 &&
         s_.streamInputTotal() == 0 && s_.kept.isOpen();
}

// The compressed bytes of the stream being handed out, as far as they arrived.
int64_t DecodeSink::parallelFilePosition() const {
  const int64_t arrived = parallel_.decoder->pushed() - parallel_.streamAt;
  return cursor_.atEnd() ? parallel_.lastStreamBytes : std::min(arrived, cursor_.entry().size);
}

// The stream being handed out starts over on the single decoder, fed the chunks it came in, and
// so does the rest of the reply. lastIsOpen: the last held chunk is the one libcurl is
// delivering, whose count the caller adds. False when the single decoder stopped the transfer,
// or when the stream is to be decoded again outside it (DecodeAgain).
bool DecodeSink::fallBack(bool lastIsOpen) {
  DecodeSink::Parallel& p = parallel_;
  if (decodesAgainOutside(s_, p)) {
    p.decoder.reset();
    p.held.clear();
    p.off = true;
    ++s_.parallelFallbacks;
    (void)s_.output.writer().drain();
    s_.leaveKeptToDecodeAgain();
    // A reply refused already keeps its own failure: the fetch judges that one.
    if (s_.http.failure == TransferFailure::None) s_.http.failure = TransferFailure::DecodeAgain;
    return false;
  }
  p.decoder.reset();
  p.off = true;
  ++s_.parallelFallbacks;
  std::deque<DecodeSink::HeldChunk> held = std::move(p.held);
  p.held.clear();
  (void)s_.output.writer().drain();
  // A large file's kept copy already holds the bytes: it stays as it is.
  if (s_.output.isOpen() && s_.output.decoded() > 0 && !s_.restartEntry(false)) return false;
  // The bars go back to where the single decoder had them when the stream began (it had just
  // opened the entry), and on with it; they are shown once it is through.
  auto showAt = [&](int64_t done, int64_t filePosition) { events_.progressed(done, filePosition); };
  if (!held.empty()) showAt(held.front().doneStart, 0);
  OsFile kept;
  bool ok = openHeldInKept(p, held, kept);
  if (!ok) s_.http.failure = TransferFailure::Local;  // the kept copy went under the run's feet
  for (size_t i = 0; ok && i < held.size(); ++i) {
    DecodeSink::HeldChunk& c = held[i];
    if (!readHeld(kept, c)) {
      s_.http.failure = TransferFailure::Local;
      ok = false;
      break;
    }
    done_ = c.doneStart;
    const size_t from = i == 0 ? static_cast<size_t>(p.streamAt - c.at) : 0;
    ok = serialDecode(c.bytes.data(), c.bytes.size(), from);
    if (ok && (i + 1 < held.size() || !lastIsOpen)) {
      done_ += c.size;
      showAt(done_, s_.streamInputTotal());
    }
    c.bytes = std::string();
  }
  kept.Close();
  if (p.keptBroken) s_.kept.drop(p.keptEntry);
  events_.showProgress(true);
  return ok;
}

// Decoded bytes of the current entry: digested and written, unless the single decoder must judge
// them (more than listed). False to fall back.
bool DecodeSink::takeParallelData(const ParallelBzip2::Piece& piece) {
  if (cursor_.atEnd()) return false;
  const File& e = cursor_.entry();
  if (e.unpackedSize >= 0 &&
      s_.output.decoded() + static_cast<int64_t>(piece.size) > e.unpackedSize)
    return false;
  s_.output.addDecoded(static_cast<int64_t>(piece.size));
  s_.parallelBytes += static_cast<int64_t>(piece.size);
  // A small file's whole output: written here unless the writer is busy with earlier blocks.
  if (piece.size <= BlockWriter::kBlockSize &&
      s_.output.writer().consumeInline(piece.data, static_cast<uint32_t>(piece.size))) {
    bzStatus_ = BZ_OK;
    return true;
  }
  for (size_t at = 0; at < piece.size; at += BlockWriter::kBlockSize) {
    const size_t n = std::min<size_t>(BlockWriter::kBlockSize, piece.size - at);
    std::memcpy(s_.output.writer().next(), piece.data + at, n);
    s_.output.writer().push(static_cast<uint32_t>(n));
  }
  bzStatus_ = BZ_OK;
  return true;
}

// The current entry's stream ended with its CRCs right: the entry is finished as the single
// decoder finishes it, and the next one opened. False when the transfer is to stop.
bool DecodeSink::endParallelStream(const ParallelBzip2::Piece& piece) {
  if (!finishWrites(s_)) return false;
  bzStatus_ = BZ_STREAM_END;
  dropHeldBefore(parallel_.held, piece.streamEnd);
  if (!parallel_.keptEntry.empty()) {
    // The kept copy goes with the finished entry: what came after its stream is held here now.
    OsFile kept;
    bool read = openHeldInKept(parallel_, parallel_.held, kept);
    for (auto& c : parallel_.held) read = read && readHeld(kept, c);
    parallel_.keptEntry.clear();
    if (!read) {
      s_.http.failure = TransferFailure::Local;
      return false;
    }
  }
  finishEntry();
  cursor_.advance();
  entryStartDone_ = parallel_.replyBase + piece.streamEnd;
  parallel_.streamAt = piece.streamEnd;
  parallel_.lastStreamBytes = piece.streamEnd - piece.streamStart;
  dropHeldBefore(parallel_.held, piece.streamEnd);
  if (cursor_.atEnd()) return true;
  return openNextEntry();
}

// Hands out the decoded pieces that are ready (with wait, every one that can be).
DecodeSink::Drained DecodeSink::drainParallel(bool wait) {
  ParallelBzip2& d = *parallel_.decoder;
  ParallelBzip2::Piece piece;
  while (d.next(piece, wait)) {
    if (pastGetsFile()) {
      failPastGetsFile(s_);
      return Drained::Stop;
    }
    if (piece.kind == ParallelBzip2::Piece::Failed || cursor_.atEnd()) return Drained::FallBack;
    const File& e = cursor_.entry();
    const int64_t length = piece.kind == ParallelBzip2::Piece::StreamEnd
                               ? piece.streamEnd - piece.streamStart
                               : (d.streamLongerThan(parallel_.streamAt, e.size) ? e.size + 1 : 0);
    if (e.size > 0 && length > e.size) return Drained::FallBack;
    if (piece.kind == ParallelBzip2::Piece::Data) {
      if (!takeParallelData(piece)) return Drained::FallBack;
      if (s_.output.writer().failed() && !finishWrites(s_)) return Drained::Stop;
    } else if (!endParallelStream(piece)) {
      return Drained::Stop;
    }
  }
  if (!cursor_.atEnd() && cursor_.entry().size > 0 &&
      d.streamLongerThan(parallel_.streamAt, cursor_.entry().size))
    return Drained::FallBack;
  if (pastGetsFile() && d.pushed() > parallel_.streamAt) {
    failPastGetsFile(s_);
    return Drained::Stop;
  }
  // Bytes past the last listed stream are the single decoder's to report.
  if (cursor_.atEnd() && d.pushed() > parallel_.streamAt) return Drained::FallBack;
  return Drained::Ok;
}

// One chunk of a batch reply into the parallel decoder. False when the transfer is to stop.
bool DecodeSink::parallelWrite(char* data, size_t total, Source from) {
  DecodeSink::Parallel& p = parallel_;
  const bool get = !s_.http.batchRequest;
  if (!p.decoder) {
    p.decoder = std::make_unique<ParallelBzip2>();
    p.replyBase = done_;
    p.streamAt = 0;
    p.held.clear();
    p.keptEntry = get ? s_.output.entry().path : std::string();
    // This chunk is in the copy already (a replay reads the copy from its first byte).
    if (get && from == Source::Reply && s_.kept.isOpen())
      p.keptBase = s_.kept.bytes() - static_cast<int64_t>(total);
  }
  const int64_t at = p.decoder->pushed();
  const bool inKept = get && !p.keptBroken && !p.keptEntry.empty();
  mergeLastHeld(p.held);
  p.held.push_back({at, p.replyBase + at, static_cast<int64_t>(total),
                    inKept ? std::string() : std::string(data, total)});
  if (p.keptBroken) return fallBack(true);
  p.decoder->push(data, total);
  Drained result = drainParallel(false);
  while (result == Drained::Ok && p.decoder->backlogged()) result = drainParallel(true);
  if (result == Drained::FallBack) return fallBack(true);
  if (result == Drained::Stop) p.decoder.reset();
  return result == Drained::Ok;
}

// A large file's stream, cut short of its listed size with its kept copy whole and a tail that
// only needs more bytes: the rest can come by Range into the same decoder. A stream that has all
// its listed bytes and still no end, or a damaged tail, is the single decoder's to judge.
bool DecodeSink::mayWaitForTheRest() const {
  const DecodeSink::Parallel& p = parallel_;
  return !s_.http.batchRequest && !p.keptBroken && !p.keptEntry.empty() && !p.decoder->failed() &&
         receivingEntry() && s_.kept.isOpen() && p.decoder->pushed() < cursor_.entry().size &&
         p.decoder->tailMayContinue();
}

// The reply is over: what the parallel decoder still holds is handed out, and a stream it could
// not finish (the reply ended inside it) goes to the single decoder, which takes it as far as
// the single decoder would have. False when the single decoder stopped the transfer.
bool DecodeSink::finishParallel(bool cut) {
  DecodeSink::Parallel& p = parallel_;
  bool ok = true;
  if (p.decoder && s_.http.failure != TransferFailure::Cancelled) {
    const bool wasDone = cursor_.atEnd();
    Drained result = drainParallel(true);
    if (result == Drained::Ok && !p.decoder->idle()) {
      if (cut && mayWaitForTheRest()) {
        p.suspended = true;
        return true;
      }
      result = Drained::FallBack;
    }
    ok = result == Drained::FallBack ? fallBack(false) : result == Drained::Ok;
    if (ok && p.decoder && !wasDone && cursor_.atEnd()) {
      events_.progressed(done_, p.lastStreamBytes);
      events_.showProgress(true);
    }
  }
  p = DecodeSink::Parallel{};
  return ok;
}

int64_t DecodeSink::streamReceived() const {
  return parallel_.suspended ? parallel_.decoder->pushed() : s_.streamInputTotal();
}

void DecodeSink::dropParallel(bool oneCore) {
  parallel_ = Parallel{};
  parallel_.off = oneCore;
}

void DecodeSink::beforeRequest() {
  DecodeSink::Parallel& p = parallel_;
  const bool continuesSuspended = p.suspended && !s_.http.batchRequest && s_.output.isOpen() &&
                                  receivingEntry() && s_.http.requestedFrom == p.decoder->pushed();
  if (p.suspended && !continuesSuspended) p = DecodeSink::Parallel{};
  p.suspended = false;
}
