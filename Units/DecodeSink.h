#pragma once
// The sink of every file transfer: bzip2 streams decoded, digested and written into the
// temporaries of the download list's entries while they arrive (on every core where it pays).
// It knows the session it fills, the fetch's cursor it moves on and whoever shows its progress;
// nothing of the run.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "Units/DownloadSession.h"
#include "Units/FetchCursor.h"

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
  // A chunk as if it had just arrived (a kept copy decoded again); false when it was refused.
  bool take(char* data, size_t n) { return write(data, 1, n, this) == n; }
  // Hands out what the parallel decoder still holds once the reply is over; a stream left
  // unfinished goes to the single decoder, unless the line was cut (nothing refused) inside a
  // large file's stream: its decoder then waits for the rest (Parallel::suspended). False when
  // the single decoder failed the transfer.
  bool finishParallel(bool cut = false);
  // Before a request: a decoder that waits for the rest of a stream keeps it only when this
  // request asks for exactly that rest.
  void beforeRequest();

  // The phase's compressed bytes taken so far (the bars' position).
  int64_t done() const { return done_; }
  // The entry in progress starts over: the count goes back to where it began.
  void backToEntryStart() { done_ = entryStartDone_; }
  // The single decoder's last result (BZ_OK, BZ_STREAM_END or the error).
  int bzStatus() const { return bzStatus_; }
  // done() when the entry in progress began.
  int64_t entryStartDone() const { return entryStartDone_; }

 private:
  size_t decodeWrite(char* data, size_t total);
  bool receivingEntry() const;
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
  bool parallelWanted() const;
  int64_t parallelFilePosition() const;
  bool fallBack(bool lastIsOpen);
  bool takeParallelData(const ParallelBzip2::Piece& piece);
  bool endParallelStream(const ParallelBzip2::Piece& piece);
  Drained drainParallel(bool wait);
  bool parallelWrite(char* data, size_t total);
  bool mayWaitForTheRest() const;

  DownloadSession& s_;
  FetchCursor& cursor_;
  SinkEvents& events_;
  int64_t done_ = 0;            // the phase's compressed bytes taken
  int64_t entryStartDone_ = 0;  // done_ when the entry in progress began
  int bzStatus_ = 0;
};
