#include "Units/RoomOnDisk.h"

#include <algorithm>

#include "Units/FetchFiles.h"

namespace {

// The space a file of that many bytes takes on a disk of 4 KiB clusters.
int64_t allocated(int64_t bytes) {
  constexpr int64_t kCluster = 4096;
  return bytes <= 0 ? 0 : (bytes + kCluster - 1) / kCluster * kCluster;
}

int64_t decodedSize(const File& e) { return e.unpackedSize >= 0 ? e.unpackedSize : e.size; }

void addEntry(FetchStep& step, const File& e, const EntryOnDisk& disk, bool keepsCopy) {
  step.written += allocated(decodedSize(e));
  step.replaced += allocated(disk.present);
  if (keepsCopy) step.kept += allocated(e.size) - allocated(std::min(disk.kept, e.size));
}

}  // namespace

int64_t roomNeeded(const std::vector<FetchStep>& steps) {
  int64_t settled = 0;  // the change made by the steps before the previous one
  int64_t peak = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const int64_t previous = i > 0 ? steps[i - 1].written : 0;
    peak = std::max(peak, settled + previous + steps[i].written + steps[i].kept);
    if (i > 0) settled += steps[i - 1].written - steps[i - 1].replaced;
  }
  return peak;
}

std::vector<FetchStep> fetchSteps(const std::vector<File>& list, const TransferLimits& limits,
                                  const std::function<EntryOnDisk(const File&)>& onDisk) {
  std::vector<FetchStep> steps;
  size_t first = 0;
  for (; first < list.size() && list[first].size > limits.largeFile; ++first) {
    FetchStep step;
    addEntry(step, list[first], onDisk(list[first]), true);
    steps.push_back(step);
  }
  for (const auto& [from, last] : planBatches(list, first, limits.batch)) {
    FetchStep step;
    for (size_t i = from; i <= last; ++i) addEntry(step, list[i], onDisk(list[i]), false);
    steps.push_back(step);
  }
  return steps;
}
