// What reading a forged datastream costs in memory (the high-water mark of the process).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "framework/errors.h"
#include "graphics/PngImage.h"

namespace {

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PngImagePosix, ATextChunkClaimingGigabytesIsSkippedWithoutBeingAllocated) {
  // A text chunk right after the header declaring 2,147,483,632 bytes, then the file ends.
  const std::string png = TPngImage(TPngColorType::Rgb, 2, 2).SaveToBytes();
  const std::string forged = png.substr(0, 33) + std::string("\x7F\xFF\xFF\xF0tEXtTitle\0x", 15);
  const long before = peakKilobytes();
  TPngImage img;
  EXPECT_THROW(img.LoadFromBytes(forged), Exception);
  EXPECT_LT(peakKilobytes() - before, 256 * 1024);
}

}  // namespace
