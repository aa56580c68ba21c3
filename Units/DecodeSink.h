#pragma once
// The sink of every file transfer: bzip2 streams decoded, digested and written into the
// temporaries of the download list's entries while they arrive (on every core where it pays).
// It knows the session it fills, the fetch's cursor it moves on and whoever shows its progress;
// nothing of the run.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "Units/DownloadSession.h"
#include "Units/FetchCursor.h"
#include "Units/ParallelBzip2.h"

// What the sink tells whoever shows a fetch's progress. Thread: the one libcurl calls the sink
// on (the run's).
class SinkEvents {
 public:
  // An entry's file was opened: the first of a fetch phase (its first bytes arrived), or a later
  // one whose stream follows in the same reply.
  virtual void entryOpened(const File& e, bool firstOfPhase) = 0;
  // Where the phase stands: done compressed bytes over all its entries, filePosition inside the
  // stream in progress. Shown by the next showProgress.
  virtual void progressed(int64_t done, int64_t filePosition) = 0;
  // Shows the progress: now, or when the display's pace allows (called for every chunk).
  virtual void showProgress(bool now) = 0;
  // An entry arrived whole, but its digest differed from the list's: it is not installed.
  virtual void digestDiffered(const std::string& path) = 0;

 protected:
  ~SinkEvents() = default;
};

// One fetch phase's sink: reply bodies made of consecutive bzip2 streams are decoded, digested
// and written into temporaries entry by entry while they arrive, and each file is staged to go
// into place once whole and digested right.
class DecodeSink {
 public:
  // The phase's count starts at 0; cursor is the fetch's and outlives the sink.
  DecodeSink(DownloadSession& session, FetchCursor& cursor, SinkEvents& events)
      : s_(session), cursor_(cursor), events_(events) {}
  DecodeSink(const DecodeSink&) = delete;
  DecodeSink& operator=(const DecodeSink&) = delete;

  // libcurl's write function of every file transfer (CURLOPT_WRITEFUNCTION), the sink as its
  // data.
  static size_t write(char* data, size_t size, size_t count, void* sink);
  // A chunk of the reply in progress, as libcurl hands it over; false when it was refused.
  bool take(char* data, size_t n) { return write(data, 1, n, this) == n; }
  // A chunk of the entry's kept copy decoded again before the rest is asked for: no reply's, so
  // neither judged nor counted as received nor kept a second time. False when it was refused.
  bool takeKept(char* data, size_t n);
  // Hands out what the parallel decoder still holds once the reply is over; a stream left
  // unfinished goes to the single decoder, unless the line was cut (nothing refused) inside a
  // large file's stream: its decoder then waits for the rest (Parallel::suspended). False when
  // the single decoder failed the transfer.
  bool finishParallel(bool cut = false);
  // Before a request: a decoder that waits for the rest of a stream keeps it only when this
  // request asks for exactly that rest.
  void beforeRequest();

  // The compressed bytes of the entry's stream taken so far, by whichever decoder has it: where a
  // resumed request starts.
  int64_t streamReceived() const;
  // The parallel decoder's state goes (the entry starts over, or a replay begins); with oneCore
  // the bytes up to the end of the reply or replay go to the single decoder.
  void dropParallel(bool oneCore = false);
  // The records of chunks the parallel decoder holds for a possible fallback.
  size_t heldRecords() const { return parallel_.held.size(); }

  // Batch replies and large files' GETs on every core. The single decoder stays the judge: whatever
  // the parallel one cannot vouch for (a failed block, a stream longer than listed, a reply that
  // ended inside a stream) makes the stream start over from its first byte on the single decoder,
  // fed the very chunks libcurl delivered, and the rest of the reply goes the same way. So every
  // report, with the chunk that failed, is the one the single decoder makes.
  // A large file's GET reads its chunks back from its kept copy, so only batch replies' chunks
  // (at most a small file's stream and what is in flight) are held in memory.
  struct HeldChunk {
    int64_t at = 0;         // reply offset of its first byte
    int64_t doneStart = 0;  // the phase's byte count before it
    int64_t size = 0;
    std::string bytes;  // empty when the kept copy holds them
  };
  struct Parallel {
    std::unique_ptr<ParallelBzip2> decoder;
    bool off = false;             // this reply fell back: the single decoder has the rest
    int64_t replyBase = 0;        // the phase's byte count at the reply's first byte
    int64_t streamAt = 0;         // reply offset of the stream being handed out
    std::deque<HeldChunk> held;   // the chunks from streamAt's on
    int64_t lastStreamBytes = 0;  // compressed size of the last stream handed out
    // The entry whose kept copy holds a GET's reply, where the reply's first byte is at keptBase;
    // keptBroken once writing it failed (it goes after the fallback that follows at once).
    std::string keptEntry;
    int64_t keptBase = 0;
    bool keptBroken = false;
    // A large file's GET lost its line inside the stream: the decoder keeps what it has (every
    // block handed out was checked) for the request that goes on from its last byte (Range); any
    // other request drops it.
    bool suspended = false;
  };

  // The phase's compressed bytes taken so far (the bars' position).
  int64_t done() const { return done_; }
  // The entry in progress starts over: the count goes back to where it began.
  void backToEntryStart() { done_ = entryStartDone_; }
  // The single decoder's last result (BZ_OK, BZ_STREAM_END or the error).
  int bzStatus() const { return bzStatus_; }
  // done() when the entry in progress began.
  int64_t entryStartDone() const { return entryStartDone_; }

 private:
  // Where the bytes the sink takes come from.
  enum class Source { Reply, KeptCopy };
  size_t decodeWrite(char* data, size_t total, Source from);
  bool receivingEntry() const;
  bool takeFromReply(const char* data, size_t total);
  bool acceptReply(const char* data, size_t total);
  bool withinReplyLimit(size_t total);
  bool pastGetsFile() const;
  void failTooLarge();
  bool openFirstEntry();
  bool openNextEntry();
  void finishEntry();
  bool streamEnded(char* buffer, uint32_t produced, size_t total);
  void notBzip2(char* data, size_t total, size_t consumedBefore);
  void damagedStream(char* data, size_t total);
  bool serialDecode(char* data, size_t total, size_t from);
  void showChunkTaken(size_t total, int64_t filePosition, bool showNow);

  // The parallel half (ParallelSink.cpp).
  enum class Drained { Ok, FallBack, Stop };
  bool parallelWanted(Source from) const;
  int64_t parallelFilePosition() const;
  bool fallBack(bool lastIsOpen);
  bool takeParallelData(const ParallelBzip2::Piece& piece);
  bool endParallelStream(const ParallelBzip2::Piece& piece);
  Drained drainParallel(bool wait);
  bool parallelWrite(char* data, size_t total, Source from);
  bool mayWaitForTheRest() const;

  DownloadSession& s_;
  FetchCursor& cursor_;
  SinkEvents& events_;
  int64_t done_ = 0;            // the phase's compressed bytes taken
  int64_t entryStartDone_ = 0;  // done_ when the entry in progress began
  int bzStatus_ = 0;
  Parallel parallel_;
};
