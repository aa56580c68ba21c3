/*
 * Rebuilds listed files from chunks of their old edition and chunks fetched from the store, and
 * leaves the others in the list for their copies. rebuildFromChunks walks the list and gives each
 * eligible file a Rebuild, whose run fetches the index, plans, opens the temporary, writes the
 * chunks in index order and stages the file once its digest matches. Store objects arrive in
 * body_, whole chunks are assembled in chunk_, and the session's output writes and digests them.
 * Every step reports failure by returning false with the reason in why_.
 */
#include "Units/ChunkRebuild.h"

#include <zstd.h>

#include <cstring>
#include <memory>

#include "Units/ChunkPlan.h"
#include "Units/DownloaderThread.h"
#include "framework/osfile.h"
#include "framework/text.h"

namespace {

using listformat::ChunkRef;

// Where a store object's body goes: memory, up to limit bytes, a 200 alone.
struct MemoryTarget {
  HttpTransfer& http;
  TMemoryStream& into;
  int64_t limit;
};

// libcurl ends a transfer when its callback returns a count other than the one it offered, so the
// 0 returned once keepInMemory refuses the data stops the body there.
size_t onStoreData(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<MemoryTarget*>(target);
  return guardedCallback(t->http, size_t{0}, [&] {
    return t->http.keepInMemory(t->into, data, size * count, t->limit) ? size * count : 0;
  });
}

const unsigned char* bytesOf(const TMemoryStream& s) {
  return reinterpret_cast<const unsigned char*>(s.Bytes().data());
}

// The most bytes an index of a file of fileSize bytes may have.
int64_t indexLimit(int64_t fileSize) {
  // Grows with the most chunks a file of this size can be cut into. If the smallest chunk were
  // 65536 bytes, a file of 1000000 would give 15 + 2 = 17, and a limit of 20 + 680 = 700 bytes.
  return 20 + 40 * (fileSize / listformat::kChunkLimits.min + 2);
}

// One file's rebuild: the index, the plan, then its chunks in order into the entry's temporary.
class Rebuild {
 public:
  // phaseDone: the phase's bytes before this file.
  Rebuild(TDownloaderThread* thr, const File& e, int64_t phaseDone)
      : thr_(thr), s_(*thr->session), e_(e), phaseDone_(phaseDone) {}

  // The store answered nothing for the index (404 and alike): it has no store at all.
  bool storeMissing() const { return storeMissing_; }
  // Why the file was not rebuilt, for the log.
  const std::string& why() const { return why_; }

  bool run() {
    // The temporary comes last, so an index that did not arrive or a plan not worth following ends
    // the run before the output is opened.
    if (!fetchIndex() || !plan() || !openTemporary()) return false;
    // The order matters: blocks are digested on the writer's thread, so the digest is complete
    // only after finishWrites has waited for the queue.
    if (writeChunks() && finishWrites() && digestMatches()) {
      s_.stageEntry();
      return true;
    }
    s_.output.discard();
    return false;
  }

 private:
  // Returns false so that a step can end in "condition || fail(reason)".
  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // GETs a store object into memory with the run's retries; the check, when given, judges the
  // bytes that arrived (false: damaged, asked again).
  bool fetchStoreObject(const std::string& storePath, int64_t limit, const std::string& what,
                        const std::function<bool()>& check = {}) {
    MemoryTarget target{s_.http, body_, limit};
    thr_->url = text::utf8ToAnsi(thr_->settings.baseUrl + storePath);
    return thr_->withRetries(what, [&]() -> AttemptResult {
      AttemptResult r = thr_->fetchIntoMemory(onStoreData, body_, nullptr, &target);
      if (r.end == AttemptEnd::Done && check && !check()) r = {AttemptEnd::Damaged, 0};
      // Kept beyond the attempt, because withRetries does not hand the reply's status to
      // fetchIndex, which needs it to tell a missing store from other failures.
      if (r.end == AttemptEnd::Refused && s_.http.failure == TransferFailure::BadStatus)
        lastRefusedStatus_ = s_.http.replyStatus();
      return r;
    });
  }

  bool fetchIndex() {
    const listformat::ChunkDigest& digest = *e_.chunkIndex;
    const int64_t fileSize = e_.unpackedSize;
    // The expected digest comes from the list's entry, so an index that passes is the very one the
    // list names.
    auto verified = [&] {
      return listformat::chunkDigest(bytesOf(body_), static_cast<size_t>(body_.Size())) == digest;
    };
    if (!fetchStoreObject(listformat::indexStorePath(digest), indexLimit(fileSize),
                          e_.path + " (chunk index)", verified)) {
      // Only 404 and 410 count as a missing store and end the chunk path for the whole list; any
      // other failure costs this file alone.
      storeMissing_ = lastRefusedStatus_ == 404 || lastRefusedStatus_ == 410;
      return fail(storeMissing_ ? "the server has no chunk store" : "its index did not arrive");
    }
    const auto index = listformat::readChunkIndex(std::string_view(body_.Bytes()));
    // The sizes must agree, since the progress totals and the index limit were computed from the
    // entry's unpackedSize.
    if (!index || static_cast<int64_t>(index->fileSize) != fileSize)
      return fail("its index does not describe it");
    index_ = *index;
    return true;
  }

  bool plan() {
    // Cutting a large old file takes a while, so a stop is asked for between reads; an empty
    // optional means stopped, while an empty table only means nothing is held.
    const auto held = heldChunks(e_.path, [this] { return thr_->Terminated(); });
    if (!held) return fail("stopped");
    plan_ = planRebuild(index_, *held);
    // The copy costs no more: the chunk path has nothing to win.
    return plan_.fetchBytes < e_.size || fail("its copy is no larger than the chunks it lacks");
  }

  bool openTemporary() {
    // heldChunks read the file through a handle of its own, and the file may have changed since;
    // the digest of the whole result is what catches that.
    if (!donor_.OpenRead(e_.path, ShareRead | ShareWrite))
      return fail("its old edition cannot be read, error " + std::to_string(lastOsError()));
    if (const unsigned long error = s_.output.open(e_, e_.path, false))
      return fail("its temporary cannot be made, error " + std::to_string(error));
    return true;
  }

  bool writeChunks() {
    // One buffer of the largest chunk size serves all chunks: each is assembled from its start,
    // written out, then overwritten by the next.
    chunk_.resize(listformat::kChunkLimits.max);
    for (size_t i = 0; i < index_.chunks.size(); ++i) {
      const ChunkRef& c = index_.chunks[i];
      if (plan_.heldAt[i] ? !readHeld(*plan_.heldAt[i], c.size) : !fetchChunk(c)) return false;
      if (!write(c.size)) return fail("its temporary cannot be written");
      written_ += c.size;
      showWritten();
    }
    return true;
  }

  bool readHeld(int64_t offset, uint32_t size) {
    if (!donor_.Seek(offset)) return fail("its old edition cannot be read");
    // A read may return less than asked, so it is repeated until the chunk is full. Reading 0
    // bytes means the file now ends before the planned chunk does.
    for (uint32_t at = 0; at < size;) {
      uint32_t got = 0;
      if (!donor_.Read(chunk_.data() + at, size - at, got) || got == 0)
        return fail("its old edition cannot be read");
      at += got;
    }
    return true;
  }

  bool fetchChunk(const ChunkRef& c) {
    // Runs as the check of each attempt, so a chunk that fails to decompress or has the wrong
    // digest is asked for again. On success it leaves the decompressed bytes in chunk_, ready for
    // write.
    auto decoded = [&] {
      // The transfer's limit already stops a longer body; this turns down a shorter one.
      if (body_.Size() != c.stored) return false;
      const size_t n = ZSTD_decompressDCtx(dctx_.get(), chunk_.data(), c.size, body_.Bytes().data(),
                                           static_cast<size_t>(body_.Size()));
      return !ZSTD_isError(n) && n == c.size &&
             listformat::chunkDigest(chunk_.data(), n) == c.digest;
    };
    const std::string name = listformat::digestText(c.digest).substr(0, 12);
    return fetchStoreObject(listformat::chunkStorePath(c.digest), c.stored,
                            e_.path + " (chunk " + name + ")", decoded) ||
           fail("its chunk " + name + " did not arrive whole");
  }

  // The chunk's bytes to the entry's writer, block by block.
  bool write(uint32_t size) {
    BlockWriter& w = s_.output.writer();
    for (uint32_t at = 0; at < size;) {
      // Each chunk starts a new block and its last block may be short: with blocks of 65536, a
      // chunk of 150000 goes out as 65536, 65536 and 18928.
      const uint32_t n = std::min<uint32_t>(BlockWriter::kBlockSize, size - at);
      std::memcpy(w.next(), chunk_.data() + at, n);
      w.push(n);
      s_.output.addDecoded(n);
      at += n;
      // Blocks are written on another thread, so a failure may show only after a later push, or at
      // the drain in finishWrites.
      if (w.failed()) return false;
    }
    return true;
  }

  bool finishWrites() {
    return s_.output.writer().drain() || fail("its temporary cannot be written");
  }

  bool digestMatches() {
    const std::array<unsigned char, 16> md = s_.output.digest();
    return std::memcmp(md.data(), e_.hash.data(), md.size()) == 0 ||
           fail("the rebuilt file's digest differs from the list's");
  }

  void showWritten() {
    // With 3000000 bytes of earlier files and 500000 of this one written, the total stands at
    // 3500000 and the file's own position at 500000.
    thr_->doneBytes = phaseDone_ + written_;
    thr_->pendingFields.setTotalPosition(thr_->doneBytes).setFilePosition(written_);
    thr_->pendingFields.setDownloadText(formatProgress(thr_->doneBytes, thr_->totalBytes));
    sampleSpeed(thr_);
    thr_->showTransferFields(false);
  }

 private:
  TDownloaderThread* thr_;
  DownloadSession& s_;
  const File& e_;
  const int64_t phaseDone_;
  TMemoryStream body_;
  listformat::ChunkIndex index_;
  ChunkPlan plan_;
  OsFile donor_;
  std::vector<unsigned char> chunk_;
  // One decompression context is reused for all chunks of the file and freed with the Rebuild.
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx_{ZSTD_createDCtx(), ZSTD_freeDCtx};
  int64_t written_ = 0;
  long lastRefusedStatus_ = 0;
  bool storeMissing_ = false;
  std::string why_;
};

}  // namespace

// A negative unpackedSize is turned down because the index limit and the progress totals are
// computed from it.
bool mayRebuild(const File& e) {
  return e.chunkIndex && e.unpackedSize >= 0 && !isRunningLauncher(e.path) &&
         fsx::fileExists(e.path) && !fsx::directoryExists(e.path);
}

bool rebuildFromChunks(TDownloaderThread* thr, std::vector<File>& list) {
  int64_t phaseTotal = 0;
  for (const File& e : list)
    if (mayRebuild(e)) phaseTotal += e.unpackedSize;
  // With nothing to rebuild, the list and the thread's totals stay as they were.
  if (phaseTotal == 0) return true;
  const int64_t fetchTotal = thr->totalBytes;
  // During this phase the bars count unpacked bytes; the fetch's own total is put back at the end.
  thr->totalBytes = phaseTotal;
  thr->doneBytes = 0;
  thr->pendingFields.setTotalPosition(0).setTotalMax(phaseTotal);
  std::vector<File> rest;
  int64_t phaseDone = 0, rebuiltCopies = 0;
  bool storeMissing = false;
  for (File& e : list) {
    // Once the store proves missing or a stop is asked for, the remaining entries move over
    // untried, so none is lost and their order holds.
    if (storeMissing || thr->Terminated() || !mayRebuild(e)) {
      rest.push_back(std::move(e));
      continue;
    }
    thr->pendingFields.setFilePosition(0).setFileMax(e.unpackedSize);
    thr->postStatus(stDownloading, e.path);
    Rebuild rebuild(thr, e, phaseDone);
    const bool rebuilt = rebuild.run();
    storeMissing = rebuild.storeMissing();
    // Counted for failed files too, so that the next file starts at its proper place in the total.
    phaseDone += e.unpackedSize;
    if (rebuilt) {
      rebuiltCopies += e.size;
      thr->log.note("rebuilt from chunks: " + e.path);
      continue;
    }
    if (!thr->Terminated()) thr->log.note("not from chunks: " + e.path + ": " + rebuild.why());
    rest.push_back(std::move(e));
  }
  list = std::move(rest);
  // The copies are counted by e.size: a fetch of 9000000 with rebuilt files of 2000000 and 1500000
  // has 5500000 left.
  thr->totalBytes = fetchTotal - rebuiltCopies;
  // A failure on the chunk path left its status on the line; the copies' path says its own.
  thr->session->http.failure = TransferFailure::None;
  thr->session->http.lastReplyText.clear();
  return !thr->Terminated();
}
