// files.xml as the launcher reads it: decoding, XML, entries, the path rules, and what the run then
// plans from the entries (order, batches, request bodies, addresses, the total and its text).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Units/AcceptedLists.h"
#include "Units/CheckFiles.h"
#include "Units/DownloaderThread.h"
#include "Units/FetchFiles.h"
#include "Units/file_utils.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "fuzz/fuzz_entry.h"
#include "listformat/ListFormat.h"

namespace {
using fuzzentry::check;

// Every entry lies in exactly one batch, in order, and a batch of several
// names stays within what the server accepts.
void checkBatches(const std::vector<File>& list) {
  const listformat::BatchCaps caps;
  size_t next = 0;
  for (const auto& [first, last] : planBatches(list, 0, caps)) {
    check(first == next && last >= first && last < list.size());
    const std::string names = batchNames(list, first, last);
    check(last == first || (names.size() <= caps.nameBytes && last - first + 1 <= caps.names));
    (void)batchBody(names);
    next = last + 1;
  }
  check(next == list.size());
}

void planFetch(const FileSet& set) {
  std::vector<File> list(set.begin(), set.end());
  std::erase_if(list, [](const File& f) { return f.size == 0; });
  const int64_t total = listedTotal(list);
  (void)formatProgress(0, total);
  (void)formatProgress(total, total);
  if (list.empty()) return;
  (void)std::max_element(list.begin(), list.end(), timestampLess);
  reorderLargeFirst(list);
  for (const File& f : list)
    if (f.size > largeFileLimit) (void)singleFileAddress("https://updates.example/game/", f.path);
  checkBatches(list);
}

// What the root says reads back the same once written as the publisher writes it, and is judged
// without a fault against any record and clock.
void checkEdition(const ListHead& head) {
  if (!head.problem.empty()) return;
  listformat::ListEdition back;
  const std::string tag = listformat::rootTag(head.edition);
  const size_t seq = tag.find("sequence=\""), exp = tag.find("expires=\"");
  auto valueAt = [&tag](size_t at, size_t skip) -> std::optional<std::string_view> {
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + skip;
    return std::string_view(tag).substr(from, tag.find('"', from) - from);
  };
  check(listformat::readEdition(valueAt(seq, 10), valueAt(exp, 9), back).empty());
  check(back.sequence == head.edition.sequence && back.expires == head.edition.expires);
  for (const int64_t now : {int64_t{0}, int64_t{1800000000}, int64_t{253402300799}})
    (void)judgeEdition(head.edition, uint64_t{7}, now);
}

}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.Write(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  FileSet set;
  File self;
  try {
    MessageRecord problem;
    ListHead head;
    if (readFileList(stream, set, self, problem, &head)) {
      checkEdition(head);
      if (validateListPaths(set, self, "bin\\game.exe")) planFetch(set);
    }
  } catch (const Exception&) {
    // A bad hash: the run shows it and stops.
  }
  msgbox::clearRecorded();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
