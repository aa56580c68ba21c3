#include "tools/publisher/compress.h"

#include <bzlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "listformat/ListFormat.h"
#include "tools/publisher/md5.h"

namespace publisher {
namespace {

// A bzip2 stream (level 9) written to a file as it is fed.
class Bz2File {
 public:
  Bz2File() : buf_(kBlock) {}
  ~Bz2File() {
    if (started_) BZ2_bzCompressEnd(&bz_);
  }
  bool open(const fs::path& dst) {
    out_.open(dst, std::ios::binary | std::ios::trunc);
    return bool(out_);
  }
  bool start() { return started_ = BZ2_bzCompressInit(&bz_, 9, 0, 0) == BZ_OK; }
  bool write(const char* data, size_t n) {
    bz_.next_in = const_cast<char*>(data);
    bz_.avail_in = static_cast<unsigned>(n);
    return drain(BZ_RUN);
  }
  // The end of the stream, and the file closed.
  bool finish() {
    const bool ok = drain(BZ_FINISH);
    BZ2_bzCompressEnd(&bz_);
    started_ = false;
    out_.close();
    return ok && !out_.fail();
  }
  int64_t size() const { return size_; }  // compressed bytes written

 private:
  bool drain(int action) {
    int rc = BZ_OK;
    do {
      bz_.next_out = buf_.data();
      bz_.avail_out = static_cast<unsigned>(buf_.size());
      rc = BZ2_bzCompress(&bz_, action);
      if (rc < 0) return false;
      const size_t produced = buf_.size() - bz_.avail_out;
      out_.write(buf_.data(), static_cast<std::streamsize>(produced));
      size_ += static_cast<int64_t>(produced);
      if (!out_) return false;
    } while (action == BZ_FINISH ? rc != BZ_STREAM_END : bz_.avail_in > 0);
    return true;
  }

  std::ofstream out_;
  bz_stream bz_{};
  bool started_ = false;
  std::vector<char> buf_;
  int64_t size_ = 0;
};

bool openInput(const fs::path& src, std::ifstream& in, std::string& error) {
  in.open(src, std::ios::binary);
  if (!in) error = "cannot read " + display(src);
  return bool(in);
}

// Hands the rest of in to take block by block, until the end or until take returns false. False
// with "cannot read <src>" when reading fails.
bool readBlocks(std::ifstream& in, const fs::path& src, std::string& error,
                const std::function<bool(const char*, size_t)>& take) {
  std::vector<char> buf(kBlock);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0 || !take(buf.data(), got)) break;
  }
  if (in.bad()) error = "cannot read " + display(src);
  return !in.bad();
}

// MD5 of a file, streamed.
bool hashFile(const fs::path& src, std::string& md5, std::string& error, Progress& progress) {
  std::ifstream in;
  if (!openInput(src, in, error)) return false;
  Md5 digest;
  const bool read = readBlocks(in, src, error, [&](const char* data, size_t n) {
    digest.add(data, n);
    progress.tick();
    return true;
  });
  if (read) md5 = digest.hex();
  return read;
}

// Compresses src into dst (level 9) and hashes the content on the way.
bool compressFile(const fs::path& src, const fs::path& dst, std::string& md5, int64_t& size,
                  std::string& error, const std::function<void(size_t)>& onRead) {
  std::ifstream in;
  if (!openInput(src, in, error)) return false;
  Bz2File out;
  if (!out.open(dst)) {
    error = "cannot write " + display(dst);
    return false;
  }
  if (!out.start()) {
    error = "cannot start the compressor for " + display(src);
    return false;
  }
  Md5 digest;
  bool written = true;
  const bool read = readBlocks(in, src, error, [&](const char* data, size_t n) {
    digest.add(data, n);
    written = out.write(data, n);
    onRead(n);
    return written;
  });
  if (!read) return false;
  if (!written || !out.finish()) {
    error = "cannot write " + display(dst);
    return false;
  }
  size = out.size();
  md5 = digest.hex();
  return true;
}

// Hashes an item that was published before and notes whether its content changed since. False
// when it cannot be read (the reason in item.error).
bool compareWithEarlier(Item& item, const OldEntry& before, Progress& progress) {
  std::string md5;
  if (!hashFile(item.src, md5, item.error, progress)) return false;
  item.outcome = FileOutcome::Changed;
  if (md5 != before.hash) return true;
  item.changed = false;
  item.outcome = FileOutcome::Unchanged;
  item.hash = md5;
  item.stamp = before.stamp;
  return true;
}

// Same content: the earlier copy stays when it is still there as listed.
bool earlierCopyStands(const fs::path& final, const OldEntry& before) {
  std::error_code ec;
  return fs::is_regular_file(final, ec) &&
         static_cast<int64_t>(fs::file_size(final, ec)) == before.size && !ec;
}

void processItem(Item& item, const fs::path& outDir, const OldList& old, Progress& progress) {
  const fs::path final = copyPath(outDir, item.path);
  int64_t counted = 0;
  auto done = [&] { progress.fileDone(item.path, item.outcome, item.sourceBytes - counted); };
  if (const OldEntry* before = earlierEntry(item, old)) {
    if (!compareWithEarlier(item, *before, progress)) return;
    if (!item.changed && earlierCopyStands(final, *before)) {
      item.size = before->size;
      return done();
    }
  }
  std::error_code ec;
  fs::create_directories(final.parent_path(), ec);
  if (ec) {
    item.error = "cannot create the folder " + display(final.parent_path());
    return;
  }
  item.pending = final;
  item.pending += ".tmp";
  std::string md5;
  auto onRead = [&](size_t n) {
    counted += static_cast<int64_t>(n);
    progress.advance(static_cast<int64_t>(n));
  };
  if (!compressFile(item.src, item.pending, md5, item.size, item.error, onRead)) return;
  item.hash = md5;
  done();
}

// A worker's share: items taken one at a time from the shared index. No exception leaves it.
void work(std::vector<Item>& items, std::atomic<size_t>& next, const fs::path& outDir,
          const OldList& old, Progress& progress) {
  for (size_t i = next++; i < items.size(); i = next++) {
    try {
      processItem(items[i], outDir, old, progress);
    } catch (const std::exception& e) {
      items[i].error = display(items[i].src) + ": " + e.what();
    }
  }
}

}  // namespace

void compressAll(std::vector<Item>& items, const fs::path& outDir, const OldList& old,
                 unsigned workers, Progress& progress) {
  int64_t totalBytes = 0;
  for (const Item& i : items) totalBytes += i.sourceBytes;
  progress.begin(items.size(), totalBytes);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] { work(items, next, outDir, old, progress); });
  for (auto& t : pool) t.join();
  progress.stop();
}

}  // namespace publisher
