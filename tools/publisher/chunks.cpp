#include "tools/publisher/chunks.h"

#include <zstd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "listformat/ChunkIndex.h"
#include "tools/publisher/md5.h"
#include "tools/publisher/store.h"

namespace publisher {
namespace {

using listformat::ChunkDigest;

// A store file that is there and of a size it may have: written before, never to be rewritten.
bool inStore(const fs::path& p, uint32_t& size) {
  std::error_code ec;
  const auto bytes = fs::file_size(p, ec);
  if (ec || bytes == 0 || bytes > listformat::maxStoredChunk()) return false;
  size = static_cast<uint32_t>(bytes);
  return true;
}

// One worker's writes into the store, with its own compressor.
class StoreWriter {
 public:
  StoreWriter(const fs::path& outDir, int level, unsigned worker)
      : outDir_(outDir), level_(level), worker_(worker) {}

  // The chunk's entry for the index; its compressed copy written unless the store has it.
  bool putChunk(const unsigned char* data, size_t n, listformat::ChunkRef& ref,
                std::string& error) {
    ref.digest = listformat::chunkDigest(data, n);
    ref.size = static_cast<uint32_t>(n);
    const fs::path final = outDir_ / u8path(listformat::chunkStorePath(ref.digest));
    if (inStore(final, ref.stored)) return true;
    packed_.resize(ZSTD_compressBound(n));
    const size_t got =
        ZSTD_compressCCtx(ctx_.get(), packed_.data(), packed_.size(), data, n, level_);
    if (ZSTD_isError(got)) {
      error = std::string("cannot compress a chunk: ") + ZSTD_getErrorName(got);
      return false;
    }
    ref.stored = static_cast<uint32_t>(got);
    return writeNew(final, packed_.data(), got, error);
  }

  // The index written unless the store has it; its digest's text.
  bool putIndex(const listformat::ChunkIndex& index, std::string& digest, std::string& error) {
    const std::string bytes = listformat::indexBytes(index);
    const ChunkDigest d =
        listformat::chunkDigest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    digest = listformat::digestText(d);
    const fs::path final = outDir_ / u8path(listformat::indexStorePath(d));
    std::error_code ec;
    if (fs::is_regular_file(final, ec)) return true;
    return writeNew(final, bytes.data(), bytes.size(), error);
  }

 private:
  // Beside its place first, so that no reader ever sees a part of it.
  bool writeNew(const fs::path& final, const void* data, size_t n, std::string& error) {
    const fs::path tmp = storeTemporary(final, worker_);
    if (!writeTemporary(tmp, data, n, error)) return false;
    std::error_code ec;
    if (moveIntoStore(tmp, final, n, ec)) return true;
    removeQuietly(tmp);
    error = "cannot move " + display(tmp) + " into place: " + ec.message();
    return false;
  }

  // Another worker may be placing the same object (two files share a chunk): its copy, once
  // there, is this one, as the name says. Windows refuses a rename onto a file being renamed.
  static bool moveIntoStore(const fs::path& tmp, const fs::path& final, size_t n,
                            std::error_code& ec) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      fs::rename(tmp, final, ec);
      if (!ec) return true;
      std::error_code sizeError;
      if (fs::file_size(final, sizeError) == n && !sizeError) {
        removeQuietly(tmp);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const fs::path outDir_;
  const int level_;
  const unsigned worker_;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx_{ZSTD_createCCtx(), ZSTD_freeCCtx};
  std::vector<unsigned char> packed_;
};

// The earlier index still stands for an unchanged file.
bool earlierIndexStands(const Item& item, const OldList& old, const fs::path& outDir) {
  if (item.changed) return false;
  const OldEntry* before = earlierEntry(item, old);
  if (!before) return false;
  const auto digest = listformat::digestFromText(before->chunks);
  std::error_code ec;
  return digest && fs::is_regular_file(outDir / u8path(listformat::indexStorePath(*digest)), ec);
}

// Cuts the file and stores its chunks and index. The content must be what the compress phase
// hashed: a file changed in between would get an index the list's digest does not describe.
void chunkItem(Item& item, StoreWriter& writer, const fs::path& outDir, const OldList& old,
               Progress& progress) {
  if (!item.error.empty()) return;
  if (earlierIndexStands(item, old, outDir)) {
    item.chunks = earlierEntry(item, old)->chunks;
    return;
  }
  std::ifstream in(item.src, std::ios::binary);
  if (!in) {
    item.error = "cannot read " + display(item.src);
    return;
  }
  listformat::ChunkIndex index;
  Md5 md5;
  std::vector<unsigned char> block(kBlock);
  listformat::ChunkSplitter chunks([&](const unsigned char* chunk, size_t n) {
    listformat::ChunkRef ref;
    if (!writer.putChunk(chunk, n, ref, item.error)) return false;
    index.chunks.push_back(ref);
    return true;
  });
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    md5.add(block.data(), got);
    index.fileSize += got;
    if (!chunks.feed(block.data(), got)) return;
    progress.tick();
  }
  if (in.bad()) {
    item.error = "cannot read " + display(item.src);
    return;
  }
  if (!chunks.finish()) return;
  if (md5.hex() != item.hash) {
    item.error = display(item.src) + " changed while it was published";
    return;
  }
  writer.putIndex(index, item.chunks, item.error);
}

}  // namespace

void storeChunksAll(std::vector<Item>& items, const fs::path& outDir, const OldList& old,
                    unsigned workers, int level, Progress& progress) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      StoreWriter writer(outDir, level, w);
      for (size_t i = next++; i < items.size(); i = next++) {
        try {
          chunkItem(items[i], writer, outDir, old, progress);
        } catch (const std::exception& e) {
          items[i].error = display(items[i].src) + ": " + e.what();
        }
      }
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace publisher
