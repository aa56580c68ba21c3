#include "Units/StagedFiles.h"

#include <chrono>
#include <iterator>

#include "Units/file_utils.h"

bool DiskSteps::flushFiles(const std::vector<std::string>& paths) { return fsx::flushFiles(paths); }

bool DiskSteps::replaceFile(const std::string& from, const std::string& to) {
  return fsx::replaceFile(from, to);
}

bool DiskSteps::flushFolders(const std::vector<std::string>& paths) {
  return fsx::flushFolders(paths);
}

bool DiskSteps::replaceContents(const std::string& path, const std::string& bytes,
                                unsigned long& error) {
  return replaceFileContents(path, bytes, error);
}

void SettleResult::add(SettleResult&& later) {
  std::move(later.placed.begin(), later.placed.end(), std::back_inserter(placed));
  std::move(later.refused.begin(), later.refused.end(), std::back_inserter(refused));
  movesOnDisk = movesOnDisk && later.movesOnDisk;
  later = SettleResult{};
}

namespace {
std::vector<std::string> tempsOf(const std::vector<StagedFile>& files) {
  std::vector<std::string> temps;
  temps.reserve(files.size());
  for (const StagedFile& f : files) temps.push_back(f.temp);
  return temps;
}

std::vector<std::string> targetsOf(const std::vector<StagedFile>& files) {
  std::vector<std::string> targets;
  targets.reserve(files.size());
  for (const StagedFile& f : files) targets.push_back(f.target);
  return targets;
}
}  // namespace

StagedFiles::~StagedFiles() { joinBackground(); }

void StagedFiles::joinBackground() {
  if (!background_.joinable()) return;
  background_.join();
  settled_.add(std::move(backgroundResult_));
}

// A game or a scanner holding the old file lets go within moments; anything else is reported.
bool StagedFiles::place(const StagedFile& f, RefusedFile& refusal) const {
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
  if (!disk_.flushFiles(tempsOf(files))) {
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
  if (!result.placed.empty()) result.movesOnDisk = disk_.flushFolders(targetsOf(result.placed));
  return result;
}

void StagedFiles::settleInBackground() {
  if (staged_.empty()) return;
  joinBackground();
  background_ = std::thread([this, files = std::move(staged_)]() mutable {
    try {
      backgroundResult_ = settleGroup(std::move(files));
    } catch (...) {
      // Out of memory on the way: what was moved is not known to be on the disk.
      backgroundResult_.movesOnDisk = false;
    }
  });
  staged_.clear();
}

SettleResult StagedFiles::settle() {
  joinBackground();
  settled_.add(settleGroup(std::move(staged_)));
  staged_.clear();
  SettleResult all;
  all.add(std::move(settled_));
  return all;
}
