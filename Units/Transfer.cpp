// HTTP transfers: the common set-up of a handle, the list transfer's callbacks, the speed sample
// and the size and speed texts.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "Units/Transfer_platform.h"
#include "framework/clock.h"

void prepareTransfer(CURL* handle, TDownloaderThread* thr, curl_write_callback write) {
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, thr);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  if (thr->settings.skipPeerCheck) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (thr->settings.skipHostCheck) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  // Certificates are checked against the platform's trusted roots.
  applyTrustedRoots(handle);
  // A file transfer's reply status and range decide whether its body is taken; the list
  // transfer sets its own header function after this.
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onReplyHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &thr->session->http);
  thr->session->http.applyLimits(handle);
}

void prepareFileTransfer(CURL* handle, TDownloaderThread* thr, DecodeSink& sink) {
  prepareTransfer(handle, thr, DecodeSink::write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
}

CURLcode performFileTransfer(TDownloaderThread* thr, DecodeSink& sink, CURL* handle) {
  DownloadSession& s = *thr->session;
  sink.beforeRequest();
  CURLcode rc = CURLE_OK;
  try {
    rc = s.http.perform(handle);
  } catch (...) {
    sink.dropParallel();  // what a callback raised ends the reply: nothing of it is held
    throw;
  }
  // The line was lost with nothing refused (a reply that ended cleanly inside the stream is the
  // single decoder's to judge: its data may be damaged rather than short).
  const bool cut = rc != CURLE_OK && s.http.lostOnlyTheLine();
  // A failure the single decoder finds in what is left is the transfer's, as it would have been
  // had it decoded every chunk as it came.
  if (!sink.finishParallel(cut)) rc = CURLE_WRITE_ERROR;
  s.http.showReported();
  return rc;
}

namespace {

// The list's length, as soon as its header arrives: the bars' maximum.
size_t listHeader(TDownloaderThread* thr, char* data, size_t n) {
  const std::string_view line(data, n);
  thr->session->http.takeHeaderLine(line);
  if (line.substr(0, 5) == "HTTP/") return n;
  if (line.find("Content-Length:") == std::string_view::npos) return n;
  size_t at = line.find(':') + 1;
  // Read like "%Ld": leading white space, an optional sign, decimal digits.
  while (at < n && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n' ||
                    line[at] == '\v' || line[at] == '\f'))
    ++at;
  if (at < n && line[at] == '+') ++at;
  int64_t length = 0;
  const auto [end, ec] = std::from_chars(line.data() + at, line.data() + n, length);
  if (ec != std::errc() || end == line.data() + at) return n;
  thr->pendingFields.setFilePosition(0).setFileMax(length).setTotalPosition(0).setTotalMax(length);
  thr->showFields();
  return n;
}

size_t listData(TDownloaderThread* thr, char* data, size_t n) {
  DownloadSession& s = *thr->session;
  if (!s.http.keepInMemory(*thr->listStream, data, n, s.limits.listSize)) return 0;
  const int64_t received = thr->listStream->Size();
  // The bar's Max is only changed by showFields, which runs while this thread waits.
  const int64_t max = thr->settings.view->totalBarMax();
  char text[256];
  std::snprintf(text, sizeof text, "%.1lf MB of %.1f MB", received * 0.000001, max * 0.000001);
  thr->pendingFields.setDownloadText(text).setFilePosition(received).setTotalPosition(received);
  thr->nowTick = perfCounter();
  // The mean speed since the transfer began; before the counter has moved there is none to show.
  const int64_t ticks = thr->nowTick - thr->sampleTick;
  if (ticks > 0 && thr->tickFrequency > 0) {
    const double seconds = static_cast<double>(ticks) / static_cast<double>(thr->tickFrequency);
    thr->pendingFields.setSpeedText(formatSpeed(static_cast<double>(received) / seconds));
  }
  // Each synchronous call stops the transfer until the window has run it: a list of 12 MB came
  // in 800 pieces and spent most of its time in them. The window is called when the bar passes
  // another hundredth of the announced length, at its last byte, and when 40 ms have passed since
  // the last call; any later showFields or postStatus shows the newest values.
  const int64_t step = std::max<int64_t>(1, max / 100);
  const bool stepped = (received - static_cast<int64_t>(n)) / step != received / step;
  thr->showTransferFields(stepped || received == max);
  return n;
}

}  // namespace

// Both show what arrives, so window calls run inside libcurl: they go through guardedCallback.
size_t onHeader(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  return guardedCallback(thr->session->http, size_t{0},
                         [&] { return listHeader(thr, data, size * count); });
}

size_t onListData(char* data, size_t size, size_t count, void* userData) {
  auto* thr = static_cast<TDownloaderThread*>(userData);
  return guardedCallback(thr->session->http, size_t{0},
                         [&] { return listData(thr, data, size * count); });
}

std::string formatSpeed(double s) {
  char text[64];
  if (s < 1000)
    std::snprintf(text, sizeof text, "%.0f B/s", s);
  else if (s < 1000000)
    std::snprintf(text, sizeof text, "%.0f KB/s", s * 0.001);
  else
    std::snprintf(text, sizeof text, "%.1f MB/s", s * 0.000001);
  return text;
}

std::string formatSize(int64_t bytes) {
  char text[64];
  if (bytes >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", bytes * 0.000000001);
  else if (bytes >= 1000000)
    std::snprintf(text, sizeof text, "%.1f MB", bytes * 0.000001);
  else
    std::snprintf(text, sizeof text, "%.0f KB", bytes * 0.001);
  return text;
}

std::string formatProgress(int64_t done, int64_t total) {
  char text[128];
  int at = 0;
  if (done > 1000000000)
    at = std::snprintf(text, sizeof text, "%.1lf GB of ", done * 0.000000001);
  else
    at = std::snprintf(text, sizeof text, "%.0lf MB of ", done * 0.000001);
  if (total > 1000000000)
    at += std::snprintf(text + at, sizeof text - at, "%.1lf GB", total * 0.000000001);
  else
    at += std::snprintf(text + at, sizeof text - at, "%.0lf MB", total * 0.000001);
  // Nothing expected (total 0) reads as 0%.
  int64_t percent = 0;
  if (total != 0) {
    percent = done <= std::numeric_limits<int64_t>::max() / 100 &&
                      done >= std::numeric_limits<int64_t>::min() / 100
                  ? done * 100 / total
                  : done / total * 100;
  }
  std::snprintf(text + at, sizeof text - at, " (%u%%)", static_cast<unsigned>(percent));
  return text;
}

std::string escapeUrl(const std::string& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void sampleSpeed(TDownloaderThread* thr) {
  thr->nowTick = perfCounter();
  const int64_t ticks = thr->nowTick - thr->sampleTick;
  if (ticks > thr->tickFrequency && ticks > 0) {
    const double seconds = static_cast<double>(ticks) / static_cast<double>(thr->tickFrequency);
    const int64_t bytes = thr->doneBytes - thr->sampleBytes;
    // A new limit makes the rate before it say nothing of the rate after it.
    const int64_t limit = thr->settings.control ? thr->settings.control->limit() : 0;
    if (limit != thr->limitSampled) {
      thr->limitSampled = limit;
      thr->timeLeft.restart();
    }
    thr->timeLeft.sample(bytes, seconds);
    thr->pendingFields.setSpeedText(formatSpeed(static_cast<double>(bytes) / seconds),
                                    thr->timeLeft.secondsFor(thr->totalBytes - thr->doneBytes));
    thr->sampleTick = thr->nowTick;
    thr->sampleBytes = thr->doneBytes;
  }
}
