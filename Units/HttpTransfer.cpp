// The run's HTTP requests: the multi loop that sees a stop within a poll slice, the stall check,
// the reply's status and range, and how a transfer ended for the retry rule.
#include "Units/HttpTransfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "Units/RunLog.h"
#include "framework/clock.h"
#include "framework/text.h"

HttpTransfer::HttpTransfer(const TransferLimits& limits, StopCheck stopped, ShowBox showBox)
    : limits(limits), stopped_(std::move(stopped)), showBox_(std::move(showBox)) {}

HttpTransfer::~HttpTransfer() {
  if (handle) curl_easy_cleanup(handle);
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpTransfer::showReported() {
  std::vector<MessageRecord> boxes;
  boxes.swap(reported_);
  for (const MessageRecord& box : boxes) {
    if (showBox_)
      showBox_(box);
    else
      showMessage(box.text, box.caption, box.icon);
  }
}

bool HttpTransfer::acceptOnly200() {
  if (status_ == 200) return true;
  failure = TransferFailure::BadStatus;
  return false;
}

bool HttpTransfer::keepInMemory(TMemoryStream& into, const char* data, size_t n, int64_t limit) {
  // Counted as it arrives, like the copies' replies: a refused or cut reply was received too.
  countReceived(n);
  if (!acceptOnly200()) return false;
  if (into.Size() + static_cast<int64_t>(n) > limit) {
    failure = TransferFailure::TooLarge;
    return false;
  }
  into.Write(data, static_cast<int64_t>(n));
  return true;
}

int HttpTransfer::onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t,
                             curl_off_t ulNow) {
  return static_cast<HttpTransfer*>(self)->progress(static_cast<int64_t>(dlNow) +
                                                    static_cast<int64_t>(ulNow));
}

int HttpTransfer::progress(int64_t moved) {
  if (stopped_ && stopped_()) {
    failure = TransferFailure::Cancelled;
    return 1;
  }
  const int64_t now = perfCounter();
  if (progressMarkTick_ == 0) progressMarkTick_ = now;  // a transfer not started by perform
  if (moved - progressMark_ >= limits.stallBytes) {
    progressMark_ = moved;
    progressMarkTick_ = now;
    return 0;
  }
  const int64_t frequency = std::max<int64_t>(perfFrequency(), 1);
  if ((now - progressMarkTick_) * 1000 / frequency > limits.stallTimeoutMs) {
    failure = TransferFailure::Stalled;
    return 1;
  }
  return 0;
}

void HttpTransfer::applyLimits(CURL* h) {
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  applyProxy(h, proxy_);
}

void HttpTransfer::beginReply(CURL* h) {
  failure = TransferFailure::None;
  // Every request, batch or single GET, starts with a fresh text: a failure names what this
  // reply sent, never a file fetched fine earlier.
  lastReplyText.clear();
  failureText.clear();
  failureCaption.clear();
  active_ = h;
  status_ = 0;
  rangeStart_ = -1;
  judged_ = false;
  bytes_ = 0;
  progressMark_ = 0;
  progressMarkTick_ = perfCounter();
}

CURLcode HttpTransfer::perform(CURL* h) {
  beginReply(h);
  if (stopped_ && stopped_()) {
    failure = TransferFailure::Cancelled;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  callbackError_ = nullptr;
  const CURLcode rc = performUntilStopped(h);
  logRequest(h, rc);
  endReply();
  progressMarkTick_ = 0;
  if (callbackError_) {
    showReported();
    std::rethrow_exception(std::exchange(callbackError_, nullptr));
  }
  showReported();
  return rc;
}

namespace {
constexpr int kPollSliceMs = 50;

// libcurl reads up to a hundred buffers in one go while the socket holds data, and the limit is
// asked only between goes: under a limit the buffer is made small enough that one go stays near
// the limit's burst, not 1.6 MB at once and then seconds of nothing.
long readBufferFor(int64_t limit) {
  constexpr int64_t kLibcurlDefault = 16384;
  if (limit <= 0) return kLibcurlDefault;
  return static_cast<long>(std::clamp<int64_t>(limit / 800, 1024, kLibcurlDefault));
}

int64_t microsecondsNow() {
  const int64_t frequency = std::max<int64_t>(perfFrequency(), 1);
  const int64_t ticks = perfCounter();
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}
}  // namespace

void HttpTransfer::holdStallClock() { progressMarkTick_ = perfCounter(); }

void HttpTransfer::showPaused(bool paused) {
  if (paused == pauseShownNow_) return;
  pauseShownNow_ = paused;
  if (pauseShown_) pauseShown_(paused);
}

bool HttpTransfer::waitWhilePaused() {
  while (control_ && control_->paused()) {
    showPaused(true);
    if (stopped_ && stopped_()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
  }
  return true;
}

int HttpTransfer::holdAsAsked(CURL* h, curl_off_t& seen, bool& held) {
  curl_off_t arrived = seen;
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
  const int64_t now = microsecondsNow();
  const int64_t limit = control_ ? control_->limit() : 0;
  rate_.took(static_cast<int64_t>(std::max<curl_off_t>(arrived - seen, 0)), now, limit);
  seen = arrived;
  const bool paused = control_ && control_->paused();
  const int64_t holdUs = rate_.holdUs(now, limit);
  const bool hold = paused || holdUs > 0;
  if (hold != held) {
    // Letting go may hand over what libcurl kept meanwhile, through the callbacks, right here.
    curl_easy_pause(h, hold ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    held = hold;
  }
  showPaused(paused);
  if (!held) return kPollSliceMs;
  holdStallClock();
  if (paused) return kPollSliceMs;
  return static_cast<int>(std::clamp<int64_t>(holdUs / 1000, 1, kPollSliceMs));
}

namespace {
std::string_view failureName(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::None:
      return "";
    case TransferFailure::Cancelled:
      return "stopped";
    case TransferFailure::Stalled:
      return "stalled";
    case TransferFailure::BadStatus:
      return "a status that carries no file";
    case TransferFailure::NotBzip2:
      return "a text in place of a stream";
    case TransferFailure::DataError:
      return "a damaged stream";
    case TransferFailure::TooLarge:
      return "more than the list declares";
    case TransferFailure::Local:
      return "the file could not be written";
    case TransferFailure::DecodeAgain:
      return "decoded again outside the transfer";
  }
  return "?";
}
}  // namespace

void HttpTransfer::logRequest(CURL* h, CURLcode rc) const {
  if (!log_ || !log_->on()) return;
  RequestRecord r;
  const char* text = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_METHOD, &text) == CURLE_OK && text) r.method = text;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text) r.url = text;
  (void)curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t bytes = 0, micros = 0;
  (void)curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  (void)curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &micros);
  r.bytes = bytes;
  r.milliseconds = micros / 1000;
  r.fromByte = rangeStart_;
  r.problem = std::string(failureName(failure));
  if (rc != CURLE_OK && failure == TransferFailure::None) r.problem = curl_easy_strerror(rc);
  log_->request(r);
}

// libcurl's own loop sees a stop only in the progress callback, which a silent connection calls
// about once a second; polling in short slices here ends the transfer within one slice. Between
// slices the player's pause and the speed limit hold the transfer's receiving: the connection
// stays open, and the server waits as for any slow reader.
CURLcode HttpTransfer::performUntilStopped(CURL* h) {
  if (!waitWhilePaused()) {
    failure = TransferFailure::Cancelled;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  showPaused(false);
  // The time since the last transfer went on other work, not on one long read: the speed limit
  // lets only a burst through for it.
  const int64_t limit = control_ ? control_->limit() : 0;
  rate_.took(0, microsecondsNow(), limit);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, readBufferFor(limit));
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_ || curl_multi_add_handle(multi_, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  curl_off_t seen = 0;
  bool held = false;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == h) {
        result = m->data.result;
        done = true;
      }
    }
    if (done) break;
    if (stopped_ && stopped_()) {
      failure = TransferFailure::Cancelled;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    const int sliceMs = holdAsAsked(h, seen, held);
    if (curl_multi_poll(multi_, nullptr, 0, sliceMs, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  if (held) curl_easy_pause(h, CURLPAUSE_CONT);
  curl_multi_remove_handle(multi_, h);
  showPaused(false);
  return result;
}

namespace {
// The start of a bzip2 stream ("BZh" and a block size), or as much of it as arrived.
bool looksLikeBzip2(const char* data, size_t total) {
  static const char kMagic[] = "BZh";
  for (size_t i = 0; i < total && i < 4; ++i) {
    const bool fits = i < 3 ? data[i] == kMagic[i] : data[i] >= '1' && data[i] <= '9';
    if (!fits) return false;
  }
  return true;
}

// The first byte of a Content-Range header's range ("Content-Range: bytes 100-199/200"); -1 for
// any other line.
int64_t contentRangeStart(std::string_view line) {
  static constexpr std::string_view kRange = "content-range:";
  if (line.size() <= kRange.size()) return -1;
  for (size_t i = 0; i < kRange.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kRange[i]) return -1;
  const size_t at = line.find("bytes");
  if (at == std::string_view::npos) return -1;
  size_t p = at + 5;
  while (p < line.size() && line[p] == ' ') ++p;
  int64_t start = -1;
  if (p >= line.size() || !std::isdigit(static_cast<unsigned char>(line[p]))) return -1;
  (void)std::from_chars(line.data() + p, line.data() + line.size(), start);
  return start;
}
}  // namespace

void HttpTransfer::takeHeaderLine(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply (also after an interim 100 Continue or a redirect): its own status and range.
    const size_t sp = line.find(' ');
    status_ = 0;
    if (sp != std::string_view::npos)
      (void)std::from_chars(line.data() + sp + 1, line.data() + line.size(), status_);
    rangeStart_ = -1;
    return;
  }
  const int64_t start = contentRangeStart(line);
  if (start >= 0) rangeStart_ = start;
}

// A reply whose status carries no file is refused before any of it reaches the decoder: a page
// fed into a stream half-way would damage it, and a server's error page belongs to nobody.
ReplyVerdict HttpTransfer::judgeReply(const char* data, size_t n) {
  if (judged_) return ReplyVerdict::Take;
  judged_ = true;
  long status = status_;
  if (status == 0 && active_) curl_easy_getinfo(active_, CURLINFO_RESPONSE_CODE, &status);
  if (requestedFrom > 0) {
    if (status == 206 && rangeStart_ == requestedFrom) return ReplyVerdict::Take;
    if (status == 200 && looksLikeBzip2(data, n)) {
      // The server sends the whole file again. Anything else with a 200 (a portal's or proxy's
      // page) leaves what was kept as it is.
      requestedFrom = 0;
      return ReplyVerdict::WholeAgain;
    }
  } else if (status == 200 || status == 0 || (batchRequest && status < 500)) {
    return ReplyVerdict::Take;
  }
  failure = TransferFailure::BadStatus;
  status_ = status;
  lastReplyText = text::ansiToUtf8(std::string(data, n));
  return ReplyVerdict::Refuse;
}

bool HttpTransfer::withinReplyLimit(size_t n) {
  bytes_ += static_cast<int64_t>(n);
  return replyLimit.size < 0 || requestedFrom + bytes_ <= replyLimit.size;
}

AttemptEnd HttpTransfer::attemptEnd(CURLcode rc) const {
  switch (failure) {
    case TransferFailure::Cancelled:
      return AttemptEnd::Cancelled;
    case TransferFailure::NotBzip2:
    case TransferFailure::TooLarge:
      return AttemptEnd::Refused;
    case TransferFailure::Local:
      return AttemptEnd::Local;
    case TransferFailure::Stalled:
      return AttemptEnd::Stalled;
    case TransferFailure::DataError:
      return AttemptEnd::Damaged;
    case TransferFailure::BadStatus:
      return endOfStatus(status_);
    case TransferFailure::DecodeAgain:  // stopped here, every byte kept: asked again at once
      return AttemptEnd::LineLost;
    case TransferFailure::None:
      break;
  }
  switch (rc) {
    case CURLE_OK:  // a reply that ended before its streams did
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return AttemptEnd::LineLost;
    default:
      return AttemptEnd::Refused;
  }
}

size_t onReplyHeader(char* data, size_t size, size_t count, void* transfer) {
  const size_t n = size * count;
  static_cast<HttpTransfer*>(transfer)->takeHeaderLine(std::string_view(data, n));
  return n;
}
