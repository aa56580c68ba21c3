// Bringing the download list onto the disk: large entries one GET each, the rest in batched POSTs
// to download.php whose replies carry the entries' bzip2 streams back to back.
#include "Units/FetchFiles.h"

#include <cmath>
#include <set>

#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "framework/ui_dispatch.h"

namespace {

constexpr const char* kUnableCaption = "Unable to download...";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Where the write callback stops after the streams of the entries before index i: it passes over
// entries with nothing to fetch, up to the next real entry or the end marker.
const File* expectedAfter(const std::vector<File>& list, size_t i) {
  while (i < list.size() && list[i].size == 0 && !list[i].path.empty()) ++i;
  return i < list.size() ? &list[i] : nullptr;
}

// A reply that ended before its streams did, or was empty, succeeds as a transfer but leaves
// entries unwritten; it is a failure like any other.
bool failIncomplete(TDownloaderThread* thr) {
  thr->file.Close();
  showMessage(thr->current ? thr->current->path : std::string(), kUnableCaption, MbIcon::Error);
  thr->postStatus(stCouldNotUpdate);
  return false;
}

bool singleRequest(TDownloaderThread* thr, std::vector<File>& list) {
  File& e = *thr->current;
  CURL* handle = curl_easy_init();
  if (!handle) {
    showMessage(e.path, kUnableCaption, MbIcon::Error);
    thr->postStatus(stCouldNotUpdate);
    return false;
  }
  thr->url = text::utf8ToAnsi(singleFileAddress(thr->settings.baseUrl, e.path));
  prepareTransfer(handle, thr, DecodeWriteCallback);
  curl_easy_setopt(handle, CURLOPT_URL, thr->url.c_str());
  const CURLcode rc = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  if (rc != CURLE_OK) {
    thr->file.Close();
    showMessage(thr->current->path, kUnableCaption, MbIcon::Error);
    thr->postStatus(stCouldNotUpdate);
    return false;
  }
  const size_t index = static_cast<size_t>(&e - list.data());
  if (thr->current != expectedAfter(list, index + 1)) return failIncomplete(thr);
  return true;
}

void reportBatchFailure(TDownloaderThread* thr) {
  thr->file.Close();
  lastReplyText = trimMissingReply(lastReplyText);
  std::string hint;
  ui::runSync([&] { hint = thr->textOf(stCaseSensitive); });
  showMessage(lastReplyText + "\n" + hint, kUnableCaption, MbIcon::Error);
  thr->postStatus(stCouldNotUpdate);
}

bool batchRequests(TDownloaderThread* thr, std::vector<File>& list) {
  size_t i = static_cast<size_t>(thr->current - list.data());
  const size_t count = list.size();
  thr->url = text::utf8ToAnsi(thr->settings.baseUrl) + "download.php";
  curl_easy_reset(transfer);
  prepareTransfer(transfer, thr, DecodeWriteCallback);
  curl_easy_setopt(transfer, CURLOPT_POST, 1L);
  curl_easy_setopt(transfer, CURLOPT_URL, thr->url.c_str());
  std::string retriedPath;

  while (i < count - 1) {
    const size_t last = batchEnd(list, i);
    const std::string body = batchBody(batchNames(list, i, last));
    curl_easy_setopt(transfer, CURLOPT_POSTFIELDS, body.c_str());
    const CURLcode rc = curl_easy_perform(transfer);
    if (rc == CURLE_OK) {
      if (thr->current != expectedAfter(list, last + 1)) return failIncomplete(thr);
      i = last + 1;
      continue;
    }
    // A text in place of an entry's stream: the entries before it are complete, so the next batch
    // starts with that entry. It gets one more chance, and another only after a different entry
    // has needed one.
    if (thr->bzStatus == BZ_DATA_ERROR_MAGIC && thr->current && thr->current->path != retriedPath) {
      retriedPath = thr->current->path;
      i = static_cast<size_t>(thr->current - list.data());
      continue;
    }
    reportBatchFailure(thr);
    return false;
  }
  // A damaged entry ("Hashes mismatch!") was reported as it arrived; the run must not end as if
  // everything were in place.
  thr->postStatus(thr->mismatches > 0 ? stCouldNotUpdate : stDownloadComplete);
  return true;
}

}  // namespace

size_t batchEnd(const std::vector<File>& list, size_t first) {
  const size_t lastEntry = list.size() - 2;  // the one before the end marker
  uint32_t sum = 0;
  size_t i = first;
  while (true) {
    sum += static_cast<uint32_t>(static_cast<uint64_t>(list[i].size));
    if (sum > static_cast<uint64_t>(batchSizeLimit) || i >= lastEntry) return i;
    ++i;
  }
}

std::vector<std::pair<size_t, size_t>> planBatches(const std::vector<File>& list, size_t first) {
  std::vector<std::pair<size_t, size_t>> batches;
  while (list.size() >= 2 && first < list.size() - 1) {
    const size_t last = batchEnd(list, first);
    batches.emplace_back(first, last);
    first = last + 1;
  }
  return batches;
}

std::string batchNames(const std::vector<File>& list, size_t first, size_t last) {
  std::string names;
  for (size_t i = first; i <= last; ++i) {
    if (i != first) names += '*';
    names += list[i].path + ".bz2";
  }
  return names;
}

std::string batchBody(const std::string& names) {
  return "files=" + escapeUrl(CompressText(names, 9, 0, 0));
}

std::string singleFileAddress(const std::string& baseUrl, const std::string& path) {
  const std::string encoded = escapeUrl(replaceAll(path, "\\", "/"));
  return replaceAll(baseUrl + encoded + ".bz2", "%2F", "/");
}

std::string trimMissingReply(const std::string& text) {
  std::u16string t = text::utf8To16(text);
  if (t.compare(0, 7, u"Missing") != 0) return text;
  if (t.size() < 13) return {};
  return text::utf16To8(t.substr(8, t.size() - 12));
}

std::string CompressText(const std::string& text, int blockSize100k, int verbosity,
                         int workFactor) {
  unsigned destLen =
      static_cast<unsigned>(std::trunc(static_cast<double>(text.size()) * 1.01 + 1)) + 600;
  std::string dest(destLen, '\0');
  const auto sourceLen = static_cast<unsigned>(text.size());
  const int rc = BZ2_bzBuffToBuffCompress(dest.data(), &destLen, const_cast<char*>(text.data()),
                                          sourceLen, blockSize100k, verbosity, workFactor);
  if (rc != BZ_OK)
    internalCheckFailed(
        "BZ2_bzBuffToBuffCompress(dest.c_str(), &destLen, source, sourceLen, blockSize100k, "
        "verbosity, workFactor) == BZ_OK",
        "Units\\DownloaderThread", __LINE__);
  dest.resize(destLen);
  return dest;
}

bool MakeFetchDirectories(const std::vector<File>& list) {
  std::set<std::string> folders;  // plain byte order: a folder sorts before the ones inside it
  for (const File& f : list) {
    for (size_t p = f.path.find('\\'); p != std::string::npos; p = f.path.find('\\', p + 1))
      folders.insert(f.path.substr(0, p));
  }
  for (const std::string& folder : folders) {
    if (fsx::directoryExists(folder)) continue;
    if (!fsx::createDirectory(folder)) {
      showMessage(folder, std::to_string(lastOsError()));
      return false;
    }
  }
  return true;
}

bool FetchFiles(TDownloaderThread* thr, std::vector<File>& list) {
  if (!MakeFetchDirectories(list)) return false;
  if (list.empty()) {
    thr->postStatus(stUpToDate);
    return true;
  }
  // The write callback walks forward until it meets the end marker.
  if (!list.back().path.empty() || list.back().size != 0) list.push_back(File());

  const std::string& gameExe = thr->settings.gameExe;
  const size_t sep = gameExe.find_last_of("\\/");
  const std::string gameDir =
      thr->launcherDir + (sep == std::string::npos ? std::string() : gameExe.substr(0, sep + 1));
  if (!fsx::directoryExists(gameDir) && !fsx::createDirectories(gameDir))
    showMessage("Nie utworzono dla run_custom", "", MbIcon::Error);

  thr->setTaskbarState(TaskbarState::Normal);

  thr->current = list.data();
  thr->doneBytes = 0;
  thr->ui.setTotalPosition(0).setTotalMax(thr->totalBytes);
  thr->showFields();
  thr->sampleTick = perfCounter();

  while (true) {
    if (thr->current->size > largeFileLimit) {
      if (!singleRequest(thr, list)) return false;
      continue;
    }
    return batchRequests(thr, list);
  }
}
