#include "Units/RoomOnDisk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(RoomOnDisk, PeakOfTheFetchWithTheStepBeforeStillUnsettled) {
  const struct {
    const char* what;
    std::vector<FetchStep> steps;
    int64_t needed;
  } cases[] = {
      {"nothing to fetch", {}, 0},
      {"new files", {{100, 0, 0}}, 100},
      {"a file replaced: its temporary lies beside it", {{100, 100, 0}}, 100},
      {"replacing step by step: two steps' temporaries at once",
       {{100, 100, 0}, {100, 100, 0}, {100, 100, 0}},
       200},
      {"growing files add up", {{100, 50, 0}, {100, 50, 0}, {100, 50, 0}}, 250},
      {"what shrinking files free comes only after their step",
       {{10, 1000, 0}, {10, 1000, 0}, {500, 0, 0}},
       20},
      {"a large entry's kept copy beside its temporary", {{1000, 0, 300}, {10, 0, 0}}, 1300},
  };
  for (const auto& c : cases) EXPECT_EQ(roomNeeded(c.steps), c.needed) << c.what;
}

File entry(const std::string& path, int64_t size, int64_t unpacked) {
  File e;
  e.path = path;
  e.size = size;
  e.unpackedSize = unpacked;
  return e;
}

TEST(RoomOnDisk, StepsFollowTheFetchLargeEntriesAloneThenBatchesInWholeClusters) {
  TransferLimits limits;
  limits.largeFile = 10000;
  limits.batch.names = 2;
  const std::vector<File> list = {
      entry("big.pak", 20000, 50000),  // kept 8000 bytes before: 12000 to come
      entry("map.dat", 12000, 12000), entry("a.txt", 10, 100),
      entry("b.txt", 10, -1),  // no decoded size listed: its compressed size counts
      entry("c.txt", 10, 5000),
  };
  const std::map<std::string, EntryOnDisk> disk = {{"big.pak", {40000, 8000}}, {"a.txt", {1, 0}}};
  const auto steps = fetchSteps(list, limits, [&](const File& e) {
    const auto it = disk.find(e.path);
    return it == disk.end() ? EntryOnDisk{} : it->second;
  });
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].written, 53248);  // 13 clusters
  EXPECT_EQ(steps[0].replaced, 40960);
  EXPECT_EQ(steps[0].kept, 20480 - 8192);
  EXPECT_EQ(steps[1].written, 12288);
  EXPECT_EQ(steps[1].kept, 12288);
  EXPECT_EQ(steps[2].written, 4096 + 4096) << "a.txt and b.txt share a batch";
  EXPECT_EQ(steps[2].replaced, 4096);
  EXPECT_EQ(steps[2].kept, 0) << "batches keep nothing";
  EXPECT_EQ(steps[3].written, 8192);
}

}  // namespace
