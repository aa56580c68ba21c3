/*
 * Names and fills the temporaries that files pass through on their way into the store.
 * placeOfTemporary undoes storeTemporary, and writeTemporary leaves the rename to its caller.
 */
#include "tools/publisher/store.h"

#include <fstream>

namespace publisher {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp";

}  // namespace

fs::path storeTemporary(const fs::path& place, unsigned worker) {
  fs::path tmp = place;
  tmp += std::string(kTemporaryMark) + std::to_string(worker);
  return tmp;
}

fs::path placeOfTemporary(const fs::path& temporary) {
  std::string name;
  if (!toUtf8(temporary.filename(), name)) return {};
  // The last mark counts: "a.tmp.tmp3" stands for "a.tmp", worker 3.
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return {};
  const std::string worker = name.substr(mark + kTemporaryMark.size());
  if (worker.empty() || worker.find_first_not_of("0123456789") != std::string::npos) return {};
  return temporary.parent_path() / u8path(name.substr(0, mark));
}

bool writeTemporary(const fs::path& tmp, const void* data, size_t n, std::string& error) {
  std::error_code ec;
  fs::create_directories(tmp.parent_path(), ec);
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  out.close();
  // Tested only after close, which flushes, so a late write error is caught too.
  if (out) return true;
  removeQuietly(tmp);
  error = "cannot write " + display(tmp);
  return false;
}

}  // namespace publisher
