// The temporary of the entry being received: created empty, digested and written block by block,
// closed whole for staging or removed.
#include "Units/EntryFile.h"

#include <utility>

#include "framework/errors.h"

EntryFile::EntryFile()
    : writer_([this](const char* block, uint32_t n) { return consumeBlock(block, n); }) {}

unsigned long EntryFile::open(const File& e, const std::string& targetPath, bool firstOfPhase) {
  entry_ = e;
  target_ = targetPath;
  temp_ = partialPathOf(targetPath);
  decoded_ = 0;
  open_ = file_.CreateAlways(temp_, firstOfPhase ? (ShareRead | ShareWrite) : ShareRead);
  if (!open_) return lastOsError();
  digestInit();
  return 0;
}

unsigned long EntryFile::restart() {
  (void)writer_.drain();
  if (!file_.CreateAlways(temp_, ShareRead | ShareWrite)) return lastOsError();
  decoded_ = 0;
  digestInit();
  return 0;
}

StagedFile EntryFile::close() {
  file_.Close();
  open_ = false;
  return {std::exchange(temp_, std::string()), target_, entry_.path};
}

void EntryFile::discard() {
  (void)writer_.drain();
  file_.Close();
  if (!temp_.empty()) fsx::removeFile(temp_);
  open_ = false;
  temp_.clear();
}

// MD5 is deprecated in OpenSSL 3 in favour of EVP; the file digests are plain MD5 by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void EntryFile::digestInit() { ORV_CHECK(MD5_Init(&md5_) == 1, "Units\\DownloaderThread"); }

std::array<unsigned char, 16> EntryFile::digest() {
  std::array<unsigned char, 16> md{};
  ORV_CHECK(MD5_Final(md.data(), &md5_) == 1, "Units\\DownloaderThread");
  return md;
}

bool EntryFile::consumeBlock(const char* block, uint32_t produced) {
  if (MD5_Update(&md5_, block, produced) != 1) {
    writeFailure_ = WriteFailure{true, 0, produced, 0};
    return false;
  }
  uint32_t n = 0;
  if (file_.Write(block, produced, n) && n == produced) return true;
  writeFailure_ = WriteFailure{false, n, produced, lastOsError()};
  return false;
}
#pragma GCC diagnostic pop
