#pragma once
// Hands decoded blocks, in order, to a second thread that digests and writes them, so the thread
// that decodes does nothing else: the decoder is the bound of every install.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class BlockWriter {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr unsigned kSlots = 4;
  // consume runs on the writer's thread for every block, in the order pushed; false stops it
  // until the next drain.
  using Consumer = std::function<bool(const char* block, uint32_t size)>;

  explicit BlockWriter(Consumer consume);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The buffer the next block goes into (kBlockSize bytes); waits while every slot is queued.
  char* next();
  // Queues the buffer from next() holding size bytes.
  void push(uint32_t size);
  // With nothing queued, consumes the block on the caller's thread, as the writer would (a refusal
  // shows in failed and drain); a small file's only block costs less than the hand-over. False,
  // doing nothing, while blocks are queued: the block must go through next and push.
  bool consumeInline(const char* block, uint32_t size);
  // True once a block was refused; later blocks are dropped until drain.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Waits until every queued block has been consumed or dropped. False when one was refused;
  // the failure is cleared.
  bool drain();

 private:
  void run();
  void waitUntil(const std::function<bool()>& ready);

  Consumer consume_;
  char slots_[kSlots][kBlockSize];
  uint32_t sizes_[kSlots] = {};
  std::atomic<unsigned> pushed_{0}, consumed_{0};  // counts; slot = count % kSlots
  std::atomic<bool> failed_{false};
  bool stopping_ = false;
  std::mutex m_;
  std::condition_variable work_, done_;
  std::thread thread_;
};
