// The digest of a local file, in 64 KiB reads.
#include <openssl/md5.h>

#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"

// Feeds one MD5 context block by block, so memory use doesn't grow with the file. On false,
// unreadable is filled only if opening failed, not after a stop or an MD5 error.
bool FileDigest(std::string path, std::array<uint8_t, 16>& md, const std::function<bool()>& stopped,
                std::optional<MessageRecord>* unreadable) {
  OsFile f;
  if (!f.OpenRead(path, ShareRead | ShareWrite | ShareDelete)) {
    // Taken before the strings are built, as later calls may overwrite it.
    const unsigned long error = lastOsError();
    if (unreadable) *unreadable = MessageRecord{path, std::to_string(error)};
    return false;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5_CTX ctx;
  if (MD5_Init(&ctx) != 1) return false;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    uint32_t got = 0;
    // Asked before each read, so a stop waits for one block at most.
    if (stopped && stopped()) return false;
    if (!f.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got) || got == 0) break;
    if (MD5_Update(&ctx, buffer.data(), got) != 1) return false;
  }
  f.Close();
  return MD5_Final(md.data(), &ctx) == 1;
#pragma GCC diagnostic pop
}
