#include "Units/BlockWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Pushes blocks "0", "1", ... each filled with its own index byte.
void pushNumbered(BlockWriter& w, int count, uint32_t size) {
  for (int i = 0; i < count; ++i) {
    char* b = w.next();
    std::memset(b, 'a' + i % 26, size);
    w.push(size);
  }
}

TEST(BlockWriter, ConsumesEveryBlockInOrderThroughASlowConsumer) {
  std::string seen;
  BlockWriter w([&](const char* block, uint32_t size) {
    // Slower than the producer, so the producer has to wait for free slots.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    seen.append(block, size);
    return true;
  });
  pushNumbered(w, 40, 3);
  ASSERT_TRUE(w.drain());
  std::string expected;
  for (int i = 0; i < 40; ++i) expected.append(3, static_cast<char>('a' + i % 26));
  EXPECT_EQ(seen, expected);
}

TEST(BlockWriter, ARefusedBlockDropsTheRestUntilDrainReportsItOnce) {
  int consumed = 0;
  BlockWriter w([&](const char*, uint32_t) { return ++consumed != 2; });
  pushNumbered(w, 6, 10);
  EXPECT_FALSE(w.drain());
  EXPECT_EQ(consumed, 2);  // the blocks after the refused one were never handed over
  EXPECT_FALSE(w.failed());
  pushNumbered(w, 1, 10);
  EXPECT_TRUE(w.drain());
  EXPECT_EQ(consumed, 3);
}

TEST(BlockWriter, AThrowingConsumerCountsAsRefused) {
  BlockWriter w([](const char*, uint32_t) -> bool { throw std::runtime_error("disk"); });
  pushNumbered(w, 2, 1);
  EXPECT_FALSE(w.drain());
}

TEST(BlockWriter, InlineBlocksKeepTheOrderAndReportARefusalAsQueuedOnesDo) {
  std::string seen;
  std::thread::id inlineThread;
  BlockWriter w([&](const char* block, uint32_t size) {
    if (block[0] == 'i') inlineThread = std::this_thread::get_id();
    seen.append(block, size);
    return block[0] != 'x';
  });
  const char inlineBlock[] = "i1";
  ASSERT_TRUE(w.consumeInline(inlineBlock, 2));  // nothing queued: taken here
  EXPECT_EQ(inlineThread, std::this_thread::get_id());
  // Queued blocks go first: an inline block may not overtake them.
  w.next()[0] = 'q';
  w.push(1);
  while (!w.consumeInline("i2", 2)) std::this_thread::yield();
  EXPECT_EQ(seen, "i1qi2");
  ASSERT_TRUE(w.consumeInline("x", 1));
  EXPECT_TRUE(w.failed());
  EXPECT_TRUE(w.consumeInline("i3", 2));  // dropped, as queued blocks are after a refusal
  EXPECT_FALSE(w.drain());
  EXPECT_EQ(seen, "i1qi2x");
}

TEST(BlockWriter, DrainWithNothingQueuedReturnsAtOnce) {
  BlockWriter w([](const char*, uint32_t) { return true; });
  EXPECT_TRUE(w.drain());
}

}  // namespace
