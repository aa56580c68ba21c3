// Parallel bzip2 decoding: the marks are found on the caller's thread, blocks are decoded as
// streams of their own by the workers, and the output is handed back in order.
#include "Units/ParallelBzip2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kBlockMark = 0x314159265359ull;
constexpr uint64_t kEndMark = 0x177245385090ull;
constexpr size_t kOwnSlice = 1u << 20;

// For each byte value, the bit offsets (within the byte before it) at which a mark starting
// there would put that value in the following byte: a quick filter before the full compare.
struct MarkFilter {
  std::array<unsigned char, 256> shifts{};
  MarkFilter() {
    for (unsigned s = 0; s < 8; ++s) {
      shifts[(kBlockMark >> (32 + s)) & 0xFF] |= static_cast<unsigned char>(1u << s);
      shifts[(kEndMark >> (32 + s)) & 0xFF] |= static_cast<unsigned char>(1u << s);
    }
  }
};
const MarkFilter kFilter;

// Appends bits, most significant first, to a byte vector.
class BitSink {
 public:
  explicit BitSink(std::vector<char>& out) : out_(out) {}
  void put(uint64_t value, unsigned count) {
    for (unsigned i = count; i > 0; --i) {
      acc_ = static_cast<unsigned>((acc_ << 1) | ((value >> (i - 1)) & 1));
      if (++n_ == 8) {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  void pad() {
    if (n_ > 0) put(0, 8 - n_);
  }

 private:
  std::vector<char>& out_;
  unsigned acc_ = 0, n_ = 0;
};

uint32_t rotl1(uint32_t v) { return (v << 1) | (v >> 31); }

}  // namespace

struct ParallelBzip2::Job {
  enum Kind { Block, End, Fail } kind = Block;
  enum State { Queued, Running, Done, Oversize, Error } state = Queued;
  std::vector<char> input;  // Block: the block as a stream of its own
  std::vector<char> output;
  size_t outputCap = kWorkerOutputCap;
  size_t cost() const { return input.size() + outputCap; }
  uint32_t crc = 0;  // Block: the block's CRC; End: the stream's combined CRC
  int64_t streamStart = 0, streamEnd = 0;
};

ParallelBzip2::ParallelBzip2(unsigned workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, kMaxWorkers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ParallelBzip2::~ParallelBzip2() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  if (ownLive_) BZ2_bzDecompressEnd(&own_);
}

// --- the scanner ---

void ParallelBzip2::push(const char* data, size_t n) {
  buf_.insert(buf_.end(), reinterpret_cast<const unsigned char*>(data),
              reinterpret_cast<const unsigned char*>(data) + n);
  pushed_ += static_cast<int64_t>(n);
  scan();
}

void ParallelBzip2::scan() {
  for (bool moved = true; moved;) {
    switch (state_) {
      case ScanState::Header:
        moved = scanHeader();
        break;
      case ScanState::FirstMark:
        moved = scanFirstMark();
        break;
      case ScanState::Blocks:
        moved = scanBlocks();
        break;
      case ScanState::Failed:
        buf_.clear();
        base_ = live_ = pushed_;
        return;
    }
  }
}

bool ParallelBzip2::scanHeader() {
  if (pushed_ - streamStart_ < 4) return false;
  const unsigned char* h = buf_.data() + (streamStart_ - base_);
  if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') {
    failScan();
    return false;
  }
  level_ = h[3] - '0';
  searchBit_ = (streamStart_ + 4) * 8;
  state_ = ScanState::FirstMark;
  return true;
}

bool ParallelBzip2::scanFirstMark() {
  if (pushed_ * 8 - searchBit_ < 80) return false;
  const uint64_t mark = bitsAt(searchBit_, 48);
  if (mark == kBlockMark) {
    blockBit_ = searchBit_;
    searchBit_ += 48;
    state_ = ScanState::Blocks;
  } else if (mark == kEndMark) {
    endStream(searchBit_);
  } else {
    failScan();
    return false;
  }
  return true;
}

bool ParallelBzip2::scanBlocks() {
  if (!roomForBlock()) return false;
  int kind = 0;
  const int64_t at = findMark(searchBit_, kind);
  if (at < 0) {
    if (pushed_ - blockBit_ / 8 > static_cast<int64_t>(kMaxBlockBytes)) failScan();
    return false;
  }
  if (kind == 1) {
    cutBlock(at);
    blockBit_ = at;
    searchBit_ = at + 48;
    dropBefore(at / 8);
    return true;
  }
  if (pushed_ * 8 - at < 80) {
    searchBit_ = at;  // found again once the stream's CRC is here
    return false;
  }
  cutBlock(at);
  endStream(at);
  return true;
}

int64_t ParallelBzip2::findMark(int64_t from, int& kind) {
  int64_t j = from / 8;
  for (; j + 6 < pushed_; ++j) {
    const unsigned mask = kFilter.shifts[buf_[static_cast<size_t>(j + 1 - base_)]];
    if (mask == 0) continue;
    for (unsigned s = 0; s < 8; ++s) {
      const int64_t bit = j * 8 + s;
      if (!(mask & (1u << s)) || bit < from) continue;
      const uint64_t v = bitsAt(bit, 48);
      if (v == kBlockMark || v == kEndMark) {
        kind = v == kBlockMark ? 1 : 2;
        return bit;
      }
    }
  }
  searchBit_ = std::max(from, j * 8);
  return -1;
}

uint64_t ParallelBzip2::bitsAt(int64_t bit, unsigned count) const {
  const size_t at = static_cast<size_t>(bit / 8 - base_);
  uint64_t v = 0;
  for (size_t k = 0; k < 8; ++k) v = (v << 8) | (at + k < buf_.size() ? buf_[at + k] : 0u);
  return (v >> (64 - bit % 8 - count)) & ((uint64_t{1} << count) - 1);
}

void ParallelBzip2::cutBlock(int64_t endBit) {
  auto job = std::make_unique<Job>();
  job->kind = Job::Block;
  job->streamStart = streamStart_;
  job->crc = static_cast<uint32_t>(bitsAt(blockBit_ + 48, 32));
  const int64_t bits = endBit - blockBit_;
  std::vector<char>& out = job->input;
  out.reserve(static_cast<size_t>(bits / 8) + 20);
  const int64_t whole = bits / 8;
  appendBlockAligned(out, whole);
  BitSink sink(out);
  const unsigned rest = static_cast<unsigned>(bits % 8);
  if (rest > 0) sink.put(bitsAt(blockBit_ + whole * 8, rest), rest);
  sink.put(kEndMark, 48);
  sink.put(job->crc, 32);
  sink.pad();
  if (out.size() < kSmallBlockBytes) job->outputCap = std::max(kSmallOutputCap, out.size() * 32);
  queue(std::move(job));
}

// "BZh" and the level, then whole bytes of the current block's bits shifted to byte alignment.
void ParallelBzip2::appendBlockAligned(std::vector<char>& out, int64_t whole) const {
  for (const char c : {'B', 'Z', 'h', static_cast<char>('0' + level_)}) out.push_back(c);
  const unsigned r = static_cast<unsigned>(blockBit_ % 8);
  const unsigned char* src = buf_.data() + (blockBit_ / 8 - base_);
  for (int64_t i = 0; i < whole; ++i) {
    const unsigned v = r == 0 ? src[i] : ((src[i] << r) | (src[i + 1] >> (8 - r))) & 0xFFu;
    out.push_back(static_cast<char>(v));
  }
}

namespace {
// Whether libbz2 takes all of a stream's first bytes without an error and wants more: the stream
// is short, not damaged (as far as its bytes go).
bool decodesAsAPrefix(std::vector<char>& in) {
  bz_stream st{};
  if (BZ2_bzDecompressInit(&st, 0, 0) != BZ_OK) return false;
  st.next_in = in.data();
  st.avail_in = static_cast<unsigned>(in.size());
  std::vector<char> out(kOwnSlice);
  int rc = BZ_OK;
  do {
    st.next_out = out.data();
    st.avail_out = static_cast<unsigned>(out.size());
    rc = BZ2_bzDecompress(&st);
  } while (rc == BZ_OK && (st.avail_in > 0 || st.avail_out == 0));
  BZ2_bzDecompressEnd(&st);
  return rc == BZ_OK;
}
}  // namespace

bool ParallelBzip2::tailMayContinue() const {
  if (dead_ || state_ == ScanState::Failed) return false;
  if (state_ != ScanState::Blocks) return true;  // its header or first mark is judged as it comes
  std::vector<char> in;
  appendBlockAligned(in, (pushed_ * 8 - blockBit_) / 8);
  return decodesAsAPrefix(in);
}

void ParallelBzip2::endStream(int64_t markBit) {
  auto job = std::make_unique<Job>();
  job->kind = Job::End;
  job->crc = static_cast<uint32_t>(bitsAt(markBit + 48, 32));
  job->streamStart = streamStart_;
  job->streamEnd = (markBit + 80 + 7) / 8;
  {
    std::lock_guard<std::mutex> lk(m_);
    streams_.emplace_back(streamStart_, job->streamEnd);
  }
  streamStart_ = job->streamEnd;
  queue(std::move(job));
  state_ = ScanState::Header;
  blockBit_ = -1;
  searchBit_ = streamStart_ * 8;
  dropBefore(streamStart_);
}

void ParallelBzip2::failScan() {
  auto job = std::make_unique<Job>();
  job->kind = Job::Fail;
  job->streamStart = streamStart_;
  queue(std::move(job));
  state_ = ScanState::Failed;
}

void ParallelBzip2::queue(std::unique_ptr<Job> job) {
  const bool block = job->kind == Job::Block;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (block) {
      ++queuedBlocks_;
      queuedCost_ += job->cost();
    }
    jobs_.push_back(std::move(job));
  }
  if (block) work_.notify_one();
}

// The bytes go only once kCompactAt of them are dead: a batch reply ends a stream every few
// kilobytes, and moving the whole backlog down at each end took a fifth of the transferring
// thread's time on 20,000 small files.
void ParallelBzip2::dropBefore(int64_t byte) {
  live_ = std::max(live_, std::min(byte, pushed_));
  if (live_ - base_ < static_cast<int64_t>(kCompactAt)) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(live_ - base_));
  base_ = live_;
}

// Room while even a full block would keep the queue within workers + 1 full blocks.
bool ParallelBzip2::roomForBlock() const {
  std::lock_guard<std::mutex> lk(m_);
  return queuedBlocks_ == 0 || (queuedBlocks_ < kMaxQueuedBlocks &&
                                queuedCost_ + kFullBlockCost <= (workers() + 1) * kFullBlockCost);
}

bool ParallelBzip2::blocksQueued() const {
  std::lock_guard<std::mutex> lk(m_);
  return queuedBlocks_ > 0;
}

bool ParallelBzip2::backlogged() const {
  return pushed_ - live_ > static_cast<int64_t>(kMaxBacklog) && blocksQueued();
}

bool ParallelBzip2::streamLongerThan(int64_t start, int64_t limit) const {
  {
    std::lock_guard<std::mutex> lk(m_);
    for (const auto& [from, to] : streams_)
      if (from == start) return to - from > limit;
  }
  if (streamStart_ != start || state_ == ScanState::Header || state_ == ScanState::Failed)
    return false;
  // No end mark before searchBit_, and one takes ten bytes.
  return searchBit_ / 8 + 10 - start > limit;
}

bool ParallelBzip2::idle() const {
  std::lock_guard<std::mutex> lk(m_);
  return jobs_.empty() && !ownLive_ && state_ == ScanState::Header && pushed_ == streamStart_;
}

// --- the workers ---

namespace {
// Decodes one block's stream into out, at most cap bytes; the job's state.
// libbz2's state, ended on every way out (an allocation that fails throws past the loop).
struct BlockDecoder {
  bz_stream st{};
  bool live = BZ2_bzDecompressInit(&st, 0, 0) == BZ_OK;
  BlockDecoder() = default;
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;
  ~BlockDecoder() {
    if (live) BZ2_bzDecompressEnd(&st);
  }
};

int decodeBlock(std::vector<char>& input, std::vector<char>& out, size_t cap) {
  BlockDecoder decoder;
  if (!decoder.live) return -1;
  bz_stream& st = decoder.st;
  st.next_in = input.data();
  st.avail_in = static_cast<unsigned>(input.size());
  // Most blocks fit at once; small files' blocks are a few kilobytes, so little is cleared.
  out.resize(std::min(cap, std::max<size_t>(input.size() * 3, 16384)));
  size_t have = 0;
  int result = -1;
  while (true) {
    st.next_out = out.data() + have;
    st.avail_out = static_cast<unsigned>(out.size() - have);
    const int rc = BZ2_bzDecompress(&st);
    have = out.size() - st.avail_out;
    if (rc == BZ_STREAM_END) {
      result = st.avail_in == 0 ? 0 : -1;
      break;
    }
    if (rc != BZ_OK || (st.avail_in == 0 && st.avail_out > 0)) break;
    if (st.avail_out == 0) {
      if (out.size() >= cap) {
        result = 1;
        break;
      }
      out.resize(std::min(cap, out.size() * 2));
    }
  }
  if (result == 0)
    out.resize(have);  // the capacity stays within cap until the piece is handed out
  else
    std::vector<char>().swap(out);
  return result;
}
}  // namespace

void ParallelBzip2::work() {
  std::unique_lock<std::mutex> lk(m_);
  while (true) {
    Job* job = nullptr;
    work_.wait(lk, [&] {
      if (stopping_) return true;
      for (const auto& j : jobs_)
        if (j->kind == Job::Block && j->state == Job::Queued) return (job = j.get()) != nullptr;
      return false;
    });
    if (stopping_) return;
    job->state = Job::Running;
    lk.unlock();
    // Out of memory is a block that did not decode: its stream goes to the single decoder,
    // never an end of the process from a worker.
    int result = -1;
    try {
      result = decodeBlock(job->input, job->output, job->outputCap);
    } catch (const std::bad_alloc&) {
      std::vector<char>().swap(job->output);
    }
    lk.lock();
    job->state = result == 0 ? Job::Done : result == 1 ? Job::Oversize : Job::Error;
    done_.notify_all();
  }
}

// --- the consumer ---

bool ParallelBzip2::next(Piece& piece, bool wait) {
  if (dead_) return false;
  if (ownLive_) return decodeOversize(piece);
  delivered_.reset();
  return takeHead(piece, wait);
}

bool ParallelBzip2::takeHead(Piece& piece, bool wait) {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lk(m_);
    if (jobs_.empty()) return false;
    Job& head = *jobs_.front();
    auto pending = [&] { return head.state == Job::Queued || head.state == Job::Running; };
    if (head.kind == Job::Block && pending()) {
      if (!wait) return false;
      done_.wait(lk, [&] { return !pending(); });
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    if (job->kind == Job::Block) {
      --queuedBlocks_;
      queuedCost_ -= job->cost();
    }
    if (job->kind == Job::End && !streams_.empty()) streams_.pop_front();
  }
  piece = Piece{};
  piece.streamStart = job->streamStart;
  piece.kind = Piece::Failed;
  if (job->kind == Job::End) {
    if (combined_ == job->crc) {
      piece.kind = Piece::StreamEnd;
      piece.streamEnd = job->streamEnd;
      combined_ = 0;
    }
  } else if (job->kind == Job::Block && job->state != Job::Error) {
    combined_ = rotl1(combined_) ^ job->crc;
    if (job->state == Job::Oversize) {
      own_ = bz_stream{};
      if (BZ2_bzDecompressInit(&own_, 0, 0) == BZ_OK) {
        ownLive_ = true;
        own_.next_in = job->input.data();
        own_.avail_in = static_cast<unsigned>(job->input.size());
        delivered_ = std::move(job);
        scan();
        return decodeOversize(piece);
      }
    } else {
      piece.kind = Piece::Data;
      piece.data = job->output.data();
      piece.size = job->output.size();
      delivered_ = std::move(job);
      scan();
      return true;
    }
  }
  if (piece.kind == Piece::Failed) dead_ = true;
  return true;
}

// A block too large for a worker's buffer, decoded here a slice at a time.
bool ParallelBzip2::decodeOversize(Piece& piece) {
  ownBuf_.resize(kOwnSlice);
  piece = Piece{};
  piece.streamStart = delivered_->streamStart;
  own_.next_out = ownBuf_.data();
  own_.avail_out = static_cast<unsigned>(ownBuf_.size());
  const int rc = BZ2_bzDecompress(&own_);
  piece.size = ownBuf_.size() - own_.avail_out;
  piece.data = ownBuf_.data();
  piece.kind = Piece::Data;
  const bool ended = rc == BZ_STREAM_END && own_.avail_in == 0;
  const bool stuck = rc == BZ_OK && own_.avail_in == 0 && own_.avail_out > 0;
  if (ended || rc != BZ_OK || stuck) {
    BZ2_bzDecompressEnd(&own_);
    ownLive_ = false;
    if (!ended) {
      piece.kind = Piece::Failed;
      piece.size = 0;
      dead_ = true;
    }
  }
  // The job's input stays until the next call (delivered_), as the slice's buffer does.
  return true;
}
