#include "framework/folderlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "framework/osfile.h"
#include "framework/process.h"

namespace {

std::string scratchFile() {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return (std::filesystem::temp_directory_path() /
          ("orv_lock_" + std::to_string(proc::currentProcessId()) + "_" + std::to_string(stamp)))
      .string();
}

// A second holder is refused while the first holds the folder, learns who holds it, and gets the
// folder once the first has gone; where no lock file can be made, nobody holds the folder.
TEST(FolderLock, OneHolderAtATime) {
  const std::string path = scratchFile();
  {
    FolderLock first;
    ASSERT_EQ(first.acquire(path), FolderLock::Result::Held);
    EXPECT_TRUE(first.held());
    FolderLock second;
    EXPECT_EQ(second.acquire(path), FolderLock::Result::Busy);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), proc::currentProcessId());
  }
  {
    FolderLock later;
    EXPECT_EQ(later.acquire(path), FolderLock::Result::Held);
    EXPECT_TRUE(later.held());
  }
  fsx::removeFile(path);
  FolderLock nowhere;
  EXPECT_EQ(nowhere.acquire(path + "-missing-folder/launcher.lock"),
            FolderLock::Result::Unavailable);
}

}  // namespace
