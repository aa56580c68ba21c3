#include "Units/BlockWriter.h"

#include <chrono>

#include "framework/sync.h"

BlockWriter::BlockWriter(Consumer consume) : consume_(std::move(consume)) {
  thread_ = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

char* BlockWriter::next() {
  waitUntil([this] { return pushed_.load() - consumed_.load() < kSlots; });
  return slots_[pushed_.load() % kSlots];
}

void BlockWriter::push(uint32_t size) {
  sizes_[pushed_.load() % kSlots] = size;
  {
    std::lock_guard<std::mutex> lock(m_);
    pushed_.fetch_add(1, std::memory_order_release);
  }
  work_.notify_one();
}

bool BlockWriter::consumeInline(const char* block, uint32_t size) {
  // The writer raises consumed_ only after its consumer returned: equal counts mean it is idle.
  if (consumed_.load(std::memory_order_acquire) != pushed_.load()) return false;
  if (failed_.load()) return true;
  bool ok = false;
  try {
    ok = consume_(block, size);
  } catch (...) {
  }
  if (!ok) failed_.store(true, std::memory_order_release);
  return true;
}

bool BlockWriter::drain() {
  // Between small files the writer has a whole file's write to finish: polling for it took half
  // the transferring thread's time and a core from the writer itself; block almost at once.
  const auto drained = [this] { return consumed_.load() == pushed_.load(); };
  if (!pollBriefly(drained, std::chrono::microseconds(20))) {
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, drained);
  }
  return !failed_.exchange(false);
}

// A block is written in about a tenth of a millisecond: the decoding thread polls that long
// before it blocks (see pollBriefly).
void BlockWriter::waitUntil(const std::function<bool()>& ready) {
  if (pollBriefly(ready, std::chrono::microseconds(500))) return;
  std::unique_lock<std::mutex> lock(m_);
  done_.wait(lock, ready);
}

void BlockWriter::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      work_.wait(lock, [this] { return stopping_ || consumed_.load() != pushed_.load(); });
      if (consumed_.load() == pushed_.load()) return;  // stopping with nothing queued
    }
    const unsigned slot = consumed_.load() % kSlots;
    // The consumer never throws across this thread's entry: a throwing consumer counts as refused.
    if (!failed_.load()) {
      bool ok = false;
      try {
        ok = consume_(slots_[slot], sizes_[slot]);
      } catch (...) {
      }
      if (!ok) failed_.store(true, std::memory_order_release);
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      consumed_.fetch_add(1, std::memory_order_release);
    }
    done_.notify_all();
  }
}
