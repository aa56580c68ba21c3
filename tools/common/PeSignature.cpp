/*
 * Finds the certificate table's size by walking the PE headers as plain bytes: DOS header, PE
 * header, optional header, then data directory 4. The file check reads just the first 4096 bytes
 * and passes them to that walk. Each offset is checked against the bytes at hand before it is
 * used, and a failed check counts as unsigned.
 */
#include "tools/common/PeSignature.h"

#include <algorithm>
#include <cstdint>

#include "framework/osfile.h"

namespace {

constexpr size_t kHeadBytes = 4096;
constexpr size_t kSecurityDirectory = 4;

uint32_t littleEndian(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

unsigned long peCertificateBytes(const std::string& head) {
  if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0) return 0;
  const size_t pe = littleEndian(head, 0x3C, 4);
  // The first comparison keeps the subtraction from wrapping. 24 covers the signature and the file
  // header, and 2 the magic read next.
  if (pe > head.size() || head.size() - pe < 24 + 2 ||
      head.compare(pe, 4, std::string("PE\0\0", 4)))
    return 0;
  const size_t optional = pe + 24;
  const uint32_t magic = littleEndian(head, optional, 2);
  // The data directories follow the optional header's fixed part: 96 bytes in PE32, 112 in PE32+.
  size_t directories = 0;
  if (magic == 0x10B) {
    directories = optional + 96;
  } else if (magic == 0x20B) {
    directories = optional + 112;
  } else {
    return 0;
  }
  const size_t entry = directories + kSecurityDirectory * 8;
  if (entry + 8 > head.size()) return 0;
  // The directory count sits just before the directories; entry 4 exists only when the count is at
  // least 5.
  if (littleEndian(head, directories - 4, 4) <= kSecurityDirectory) return 0;  // not declared
  return littleEndian(head, entry + 4, 4);
}

bool isSignedExecutable(const std::string& path) {
  OsFile f;
  if (!f.OpenRead(path, ShareRead | ShareWrite)) return false;
  std::string head(kHeadBytes, '\0');
  uint32_t got = 0;
  if (!f.Read(head.data(), static_cast<uint32_t>(head.size()), got)) return false;
  // A file shorter than the buffer must not be judged by the zero bytes left behind it.
  head.resize(got);
  return peCertificateBytes(head) > 0;
}

std::string signatureLostWarning(const std::string& path) {
  return "warning: " + path +
         " was signed; the change removed its signature (Windows now warns players of an "
         "unknown publisher): sign it again as the last step (tools/README.md)";
}
