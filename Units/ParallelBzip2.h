#pragma once
// Decodes consecutive bzip2 streams on every core, block by block, and hands the output back in
// order with the streams' ends.
//
// A bzip2 block starts with the 48-bit mark 0x314159265359 and a stream ends with 0x177245385090,
// the stream's combined CRC and padding to a byte; neither is byte-aligned. The caller's thread
// finds the marks as the bytes arrive, turns each block into a stream of its own ("BZh" and the
// level, the block's bits shifted to byte alignment, an end mark whose combined CRC is the
// block's CRC) and queues it; the workers decode the queued blocks with libbz2, which checks
// every block's CRC. The caller takes the output in order (next) and the combined CRC of each
// stream is checked against the stream's own end mark before its end is handed out.
//
// The mark can occur inside the coded data, and a reply may be damaged, cut or not bzip2 at all.
// This decoder never guesses: a block that does not decode, a CRC that differs, a stream header
// or mark where none belongs, all end in a Failed piece naming the stream where it happened, and
// the decoder takes nothing more. Blocks of that stream before the failing one were verified;
// the caller decodes the stream again from its start with the plain single-threaded decoder,
// which decides the result as it always did (see DownloadSession's fallback).
//
// Memory is bounded whatever the number of cores: at most kMaxWorkers threads decode, each with
// libbz2's state (3.6 MB at level 9); queued blocks hold their coded bits and at most their
// output cap (kWorkerOutputCap, or for a small block kSmallOutputCap or 32 times its bits), and
// are queued while their sum leaves room for one more full block within workers + 1 full blocks
// (about 0.9 MB of bits and kWorkerOutputCap each at level 9): that many large blocks, or
// dozens of a batch's small ones, which keep the workers busy where one block is one file. A block
// that expands beyond that cap (long runs: 900 kB of zeros become ~45 MB) is dropped by its worker
// and decoded by the caller's thread itself when its turn comes, a slice at a time (libbz2's
// state and kOwnSlice more). Uncut input waits up to kMaxBacklog (with at most kCompactAt of
// input already cut before it); beyond it the caller takes pieces with wait. Per core about
// 3.6 + 1 + 2 = 6.6 MB, at most 4 cores and 5 full blocks queued: 14.4 + 15.5 + 2.3 + 4.6 =
// ~37 MB in the worst case (2 cores: ~23 MB), whatever the machine.
#include <bzlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ParallelBzip2 {
 public:
  static constexpr unsigned kMaxWorkers = 4;
  static constexpr size_t kWorkerOutputCap = 2u << 20;
  static constexpr size_t kMaxBacklog = 2u << 20;
  // Dead input (before the stream or block being cut) is dropped in pieces of at least this.
  static constexpr size_t kCompactAt = 256u << 10;
  // A block's coded bits stay far below this; more means the marks were not found.
  static constexpr size_t kMaxBlockBytes = 2600000;
  // What a full block is counted as while queued: its coded bits at level 9 and its output cap.
  static constexpr size_t kFullBlockCost = 1000000 + kWorkerOutputCap;
  // The output cap of blocks below kSmallBlockBytes of bits (at least this, or 32 times the bits).
  static constexpr size_t kSmallBlockBytes = 65536;
  static constexpr size_t kSmallOutputCap = 256u << 10;
  static constexpr size_t kMaxQueuedBlocks = 64;

  struct Piece {
    enum Kind { Data, StreamEnd, Failed } kind = Data;
    const char* data = nullptr;  // Data: valid until the next call
    size_t size = 0;
    int64_t streamStart = 0;  // input offset of the stream's "BZh"
    int64_t streamEnd = 0;    // StreamEnd: input offset just past the stream
  };

  // workers: 0 for one per core (at most kMaxWorkers).
  explicit ParallelBzip2(unsigned workers = 0);
  ~ParallelBzip2();
  ParallelBzip2(const ParallelBzip2&) = delete;
  ParallelBzip2& operator=(const ParallelBzip2&) = delete;

  // Takes the next input bytes; never waits.
  void push(const char* data, size_t n);
  // The next piece in order if one is ready; with wait, waits for the head block to be decoded.
  // False when nothing is ready (or, with wait, nothing can be without more input).
  bool next(Piece& piece, bool wait);
  // Too much input waits to be cut into blocks: the caller should take pieces with wait.
  bool backlogged() const;
  // Whether the stream that starts at streamStart is certainly longer than limit bytes.
  bool streamLongerThan(int64_t streamStart, int64_t limit) const;
  int64_t pushed() const { return pushed_; }
  // Every pushed byte belongs to a piece already handed out (no partial stream left).
  bool idle() const;
  bool failed() const { return dead_; }
  // Whether the input after the last cut block only needs more bytes: libbz2 decodes the started
  // block as far as it goes without an error (one block's work on the caller's thread). A damaged
  // end mark looks to the mark finder like a block still arriving; this tells them apart.
  bool tailMayContinue() const;
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Job;
  enum class ScanState { Header, FirstMark, Blocks, Failed };

  void scan();
  bool scanHeader();
  bool scanFirstMark();
  bool scanBlocks();
  // The bit position of the next mark at or after from (absolute), or -1; kind 1 block, 2 end.
  int64_t findMark(int64_t from, int& kind);
  uint64_t bitsAt(int64_t bit, unsigned count) const;
  void cutBlock(int64_t endBit);
  void appendBlockAligned(std::vector<char>& out, int64_t whole) const;
  void endStream(int64_t markBit);
  void failScan();
  void queue(std::unique_ptr<Job> job);
  void dropBefore(int64_t byte);
  bool roomForBlock() const;
  bool blocksQueued() const;
  void work();
  bool takeHead(Piece& piece, bool wait);
  bool decodeOversize(Piece& piece);

  // Scanner (caller's thread).
  std::vector<unsigned char> buf_;  // input from byte base_ on; what is before live_ is dead
  int64_t base_ = 0, live_ = 0, pushed_ = 0;
  ScanState state_ = ScanState::Header;
  int64_t streamStart_ = 0;
  int level_ = 0;
  int64_t blockBit_ = -1;                            // the current block's mark
  int64_t searchBit_ = 0;                            // where the next search starts
  std::deque<std::pair<int64_t, int64_t>> streams_;  // scanned streams not yet handed out
  bool dead_ = false;

  // Consumer (caller's thread).
  uint32_t combined_ = 0;
  std::unique_ptr<Job> delivered_;  // the job whose output the last Data piece points into
  bz_stream own_{};
  bool ownLive_ = false;
  std::vector<char> ownBuf_;

  // Shared with the workers.
  mutable std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<std::unique_ptr<Job>> jobs_;
  size_t queuedBlocks_ = 0, queuedCost_ = 0;  // the Block jobs in jobs_, and their cost
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
