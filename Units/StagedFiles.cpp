/*
 * Puts verified temporaries in place group by group: flush the data, replace the targets, then
 * flush the folders. A group is settled either on the caller's thread or on the background one,
 * which leaves its outcome in backgroundResult_. That member belongs to the thread until
 * joinBackground() has joined it and folded it into settled_, so both public settle methods join
 * first.
 */
#include "Units/StagedFiles.h"

#include <chrono>
#include <iterator>
#include <utility>

#include "Units/file_utils.h"

bool DiskSteps::flushFiles(const std::vector<std::string>& paths) { return fsx::flushFiles(paths); }

bool DiskSteps::replaceFile(const std::string& from, const std::string& to) {
  return fsx::replaceFile(from, to);
}

bool DiskSteps::flushFolders(const std::vector<std::string>& paths) {
  return fsx::flushFolders(paths);
}

bool DiskSteps::freeBytes(const std::string& folder, int64_t& bytes) {
  return fsx::freeBytes(folder, bytes);
}

bool DiskSteps::replaceContents(const std::string& path, const std::string& bytes,
                                unsigned long& error) {
  return replaceFileContents(path, bytes, error);
}

// Appends by moving and then resets later, so backgroundResult_ starts its next group empty and
// with movesOnDisk true again.
void SettleResult::add(SettleResult&& later) {
  std::move(later.placed.begin(), later.placed.end(), std::back_inserter(placed));
  std::move(later.refused.begin(), later.refused.end(), std::back_inserter(refused));
  movesOnDisk = movesOnDisk && later.movesOnDisk;
  later = SettleResult{};
}

namespace {
// One path of each file: its temporary or its target.
std::vector<std::string> pathsOf(const std::vector<StagedFile>& files,
                                 std::string StagedFile::*which) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const StagedFile& f : files) paths.push_back(f.*which);
  return paths;
}
}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the join comes first.
StagedFiles::~StagedFiles() { joinBackground(); }

void StagedFiles::joinBackground() {
  if (!background_.joinable()) return;
  background_.join();
  settled_.add(std::move(backgroundResult_));
}

// A game or a scanner holding the old file lets go within moments; anything else is reported.
bool StagedFiles::place(const StagedFile& f, RefusedFile& refusal) const {
  // Checked only after a failed try, so even a wait of 0 tries once. With 250 ms the tries fall at
  // about 0, 100, 200 and 300 ms, and the last one gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inUseWaitMs_);
  while (!disk_.replaceFile(f.temp, f.target)) {
    refusal = {f, lastOsError(), fsx::ReplaceRefusal::Other};
    refusal.why = fsx::whyNotReplaced(f.target, refusal.error);
    if (refusal.why != fsx::ReplaceRefusal::InUse || std::chrono::steady_clock::now() >= deadline) {
      if (!refusal.tempKept()) fsx::removeFile(f.temp);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

SettleResult StagedFiles::settleGroup(std::vector<StagedFile> files) const {
  SettleResult result;
  if (files.empty()) return result;
  if (!disk_.flushFiles(pathsOf(files, &StagedFile::temp))) {
    // Read before the removals below, which may set an error of their own.
    const unsigned long error = lastOsError();
    for (StagedFile& f : files) {
      fsx::removeFile(f.temp);
      result.refused.push_back({std::move(f), error, fsx::ReplaceRefusal::Other});
    }
    return result;
  }
  for (StagedFile& f : files) {
    RefusedFile refusal;
    if (place(f, refusal))
      result.placed.push_back(std::move(f));
    else
      result.refused.push_back(std::move(refusal));
  }
  // A move still in the cache could be undone by a power cut after the stamp said new.
  if (!result.placed.empty())
    result.movesOnDisk = disk_.flushFolders(pathsOf(result.placed, &StagedFile::target));
  return result;
}

void StagedFiles::settleInBackground() {
  if (staged_.empty()) return;
  // Assigning to a joinable std::thread would end the process. The capture then empties staged_ on
  // the caller's thread, so files added later belong to the next group.
  joinBackground();
  background_ = std::thread([this, files = std::exchange(staged_, {})]() mutable {
    try {
      // An exception leaving the thread's function would end the process, so none gets past the
      // catch.
      backgroundResult_ = settleGroup(std::move(files));
    } catch (...) {
      // Out of memory on the way: what was moved is not known to be on the disk.
      backgroundResult_.movesOnDisk = false;
    }
  });
}

SettleResult StagedFiles::settle() {
  joinBackground();
  SettleResult all = std::exchange(settled_, SettleResult{});
  all.add(settleGroup(std::exchange(staged_, {})));
  return all;
}
