/*
 * Builds small PE headers in memory and checks the certificate size read from them, so no real
 * executable is needed. The builder fills in just the fields the reader looks at, and the cases
 * then vary one of them or damage the result.
 */
#include "tools/common/PeSignature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Writes the low n bytes of v in little-endian order; the buffer must already reach past at + n.
void put(std::string& b, size_t at, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The headers of a PE file: its kind (0x10B PE32, 0x20B PE32+), how many data directories it
// declares, and the certificate table's size.
std::string peHead(uint32_t magic, uint32_t directories, uint32_t certificateBytes) {
  std::string b(1024, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put(b, 0x3C, 0x80, 4);
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  const size_t optional = 0x80 + 24;
  put(b, optional, magic, 2);
  // The two kinds differ in where the directories start, so a reader that mixes up 96 and 112
  // fails one of the signed cases.
  const size_t dirs = optional + (magic == 0x20B ? 112 : 96);
  put(b, dirs - 4, directories, 4);
  put(b, dirs + 4 * 8, 0x2000, 4);
  put(b, dirs + 4 * 8 + 4, certificateBytes, 4);
  return b;
}

TEST(PeSignature, CertificateTableIsFoundInBothKinds) {
  const struct {
    const char* what;
    std::string head;
    unsigned long bytes;
  } cases[] = {
      {"PE32, signed", peHead(0x10B, 16, 0x1234), 0x1234},
      {"PE32+, signed", peHead(0x20B, 16, 0x5000), 0x5000},
      {"PE32, unsigned", peHead(0x10B, 16, 0), 0},
      {"too few directories for a certificate table", peHead(0x10B, 4, 0x1234), 0},
      {"an unknown optional header", peHead(0x107, 16, 0x1234), 0},
      {"cut inside the headers", peHead(0x10B, 16, 0x1234).substr(0, 0x100), 0},
      {"no MZ", "ZM" + peHead(0x10B, 16, 0x1234).substr(2), 0},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(peCertificateBytes(c.head), c.bytes) << c.what;
}

// The offset is close to the 32-bit maximum, so adding the header size before comparing could wrap
// to a small number where size_t has 32 bits.
TEST(PeSignature, PeHeaderBeyondTheBytesIsNoPeFile) {
  std::string b = peHead(0x10B, 16, 0x1234);
  put(b, 0x3C, 0xFFFFFFF0u, 4);
  EXPECT_EQ(peCertificateBytes(b), 0u);
}

}  // namespace
