#pragma once
// The run's HTTP requests, one at a time: the reusable handle of the list, the launcher's copy
// and the batches; the multi handle that runs every transfer (a stop is seen within a poll slice
// and connections are kept between requests); the connect and stall limits and the stop check;
// what the request in progress asks for and what its reply turned out to be (status,
// Content-Range, bytes, whether its body may be taken); and why the last transfer failed,
// whoever found it (the transfer itself, or the sink that judged its bytes).
#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Units/Limits.h"
#include "Units/ProxyChoice.h"
#include "Units/RateLimit.h"
#include "Units/Retry.h"
#include "Units/TransferControl.h"
#include "framework/msgbox.h"
#include "framework/stream.h"

class RunLog;

// Why the last transfer failed, as far as the sink or the progress check know it.
enum class TransferFailure {
  None,
  Cancelled,  // the run was asked to stop (Close)
  Stalled,    // nothing arrived for stallTimeoutMs
  BadStatus,  // an HTTP status that carries no file (Reply::status)
  NotBzip2,   // a text in place of a stream (lastReplyText)
  DataError,  // a damaged stream (box text and caption kept for the report)
  TooLarge,   // more than the list declares, compressed or decoded
  Local,      // the file could not be created or written; already reported
  // The parallel decoder gave up a large file's stream past fallbackInTransfer: the transfer
  // stopped so that the kept copy is decoded again on one core outside it. Nothing was lost.
  DecodeAgain,
};

// What a reply's first body bytes allow.
enum class ReplyVerdict {
  Take,        // the body is what was asked for
  WholeAgain,  // a Range request answered with the whole file (a bzip2 stream from byte 0)
  Refuse,      // a status that carries no file, or a part that starts elsewhere (BadStatus)
};

class HttpTransfer {
 public:
  using StopCheck = std::function<bool()>;
  // Shows a box of the run (none: an owner-less box).
  using ShowBox = std::function<void(const MessageRecord&)>;
  // stopped: the run was asked to stop (none: never); showBox: how reported boxes are shown.
  HttpTransfer(const TransferLimits& limits, StopCheck stopped, ShowBox showBox = {});
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  const TransferLimits limits;
  // The handle of the list, the launcher's copy and the batches (made by the run, cleaned here).
  CURL* handle = nullptr;

  // The request about to be made, set by the fetch before perform.
  bool batchRequest = false;  // a POST to download.php (its texts are read, not refused)
  int64_t requestedFrom = 0;  // the byte a GET asks from (Range); 0 for the whole
  // A GET's object and the most bytes it may have (its listed compressed size): neither the
  // decoder nor the kept copy take a byte past it. Size -1 for batches, which hold many objects.
  struct ReplyLimit {
    std::string path;
    int64_t size = -1;
  } replyLimit;

  // Why the last transfer failed, and the texts the report shows: the box of a damaged stream
  // or an oversized reply (DataError, TooLarge), and the last reply text that was not bzip2 data
  // (UTF-8).
  TransferFailure failure = TransferFailure::None;
  std::string failureText, failureCaption;
  std::string lastReplyText;

  // Performs a transfer on handle with the limits and the stop check; CURLE_OK or the error,
  // then shows what was reported meanwhile. An error a callback raised is raised again here.
  // Thread: the run's (libcurl calls the callbacks on it).
  CURLcode perform(CURL* handle);
  // Connect limit, stall check, stop check and the proxy on a handle (part of every transfer's
  // set-up).
  void applyLimits(CURL* handle);
  // How the requests reach the server, chosen once per run (Environment until then).
  void useProxy(ProxyChoice choice) { proxy_ = std::move(choice); }
  const ProxyChoice& proxy() const { return proxy_; }
  // Tells whoever shows the run that the player's pause began (true) or ended (false).
  using PauseShown = std::function<void(bool paused)>;
  // The player's pause and speed limit, asked between poll slices of every transfer; shown
  // tells of each pause as it begins and ends (none: nobody is told).
  void holdBy(std::shared_ptr<const TransferControl> control, PauseShown shown = {}) {
    control_ = std::move(control);
    pauseShown_ = std::move(shown);
  }
  const std::shared_ptr<const TransferControl>& control() const { return control_; }
  // Where each request's line goes once it ended (none: nowhere). It outlives the transfer.
  void logTo(RunLog* log) { log_ = log; }
  // How the last transfer ended, for the retry rule.
  AttemptEnd attemptEnd(CURLcode rc) const;
  // The last transfer failed on the network side only (nothing the sink refused).
  bool lostOnlyTheLine() const {
    return failure == TransferFailure::None || failure == TransferFailure::Stalled;
  }

  // The reply in progress: its header lines as they come (the status line starts a new reply:
  // after a 100 Continue or a redirect), then its body.
  void takeHeaderLine(std::string_view line);
  // The status of the reply in progress (0 before its status line).
  long replyStatus() const { return status_; }
  // The last reply's status, when no body brought it to judgement (a 416 has none).
  void failWithStatus(long status) {
    failure = TransferFailure::BadStatus;
    status_ = status;
  }
  // Judges the reply by its first body bytes, once per reply (Take afterwards): a file transfer's
  // body is taken only with a status that carries the object asked for. Refuse keeps the status
  // and the bytes as the reply's text.
  ReplyVerdict judgeReply(const char* data, size_t n);
  // Whether the reply was judged (its body began).
  bool replyJudged() const { return judged_; }
  // Counts n more body bytes; false when they pass the GET's object (replyLimit) and the
  // transfer is to stop.
  bool withinReplyLimit(size_t n);
  // The body bytes of the reply in progress that reached the sink.
  int64_t replyBytes() const { return bytes_; }
  // Reply bytes that arrived over the network in this run (kept bytes decoded again excluded).
  int64_t receivedBytes() const { return received_; }
  void countReceived(size_t n) { received_ += static_cast<int64_t>(n); }
  // Adds another transfer's count (a check's own session hands back what it received).
  void addReceived(const HttpTransfer& other) { received_ += other.received_; }
  // Whether a transfer is in progress (the sink takes bytes only inside one or a replay).
  bool inTransfer() const { return active_ != nullptr; }
  // A new reply on handle: nothing failed yet, nothing known of it. perform calls these around
  // libcurl's work; a sink fed by hand (tests, fuzzing) calls them around its feed.
  void beginReply(CURL* handle);
  void endReply() { active_ = nullptr; }

  // For objects held in memory (the list, its signature), where any reply but a 200 is a
  // server's page, never the object: whether the reply is a 200; otherwise BadStatus.
  bool acceptOnly200();
  // A piece of an object held in memory: taken into `into` when the reply is a 200 and the
  // object stays within limit bytes; otherwise the transfer fails (BadStatus, TooLarge).
  bool keepInMemory(TMemoryStream& into, const char* data, size_t n, int64_t limit);

  // A box found while libcurl called back (a file that cannot be written, a digest that
  // differs): shown once the transfer has returned, in the order found, never from inside a
  // callback, where a modal box would hold the connection.
  void report(MessageRecord box) { reported_.push_back(std::move(box)); }
  // Shows the boxes reported so far through showBox (perform does, once libcurl has returned).
  void showReported();
  // What a callback raised: kept while libcurl unwinds by itself, raised again by perform.
  void keepCallbackError(std::exception_ptr e) {
    if (!callbackError_) callbackError_ = std::move(e);
  }

 private:
  static int onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow);
  int progress(int64_t moved);
  CURLcode performUntilStopped(CURL* handle);
  // Waits, before a request is made, while the player holds the transfers; false when the run was
  // asked to stop meanwhile.
  bool waitWhilePaused();
  // Pauses or lets go of handle's receiving as the player's pause and the speed limit say, after
  // counting what arrived since the last slice (seen: the body bytes counted so far); returns the
  // poll slice to wait (ms).
  int holdAsAsked(CURL* handle, curl_off_t& seen, bool& held);
  void showPaused(bool paused);
  // The log's line for the request that just ended on handle with rc.
  void logRequest(CURL* handle, CURLcode rc) const;
  // Keeps the stall check's clock from running while the player or the limit holds the transfer.
  void holdStallClock();

  StopCheck stopped_;
  ShowBox showBox_;
  CURLM* multi_ = nullptr;
  CURL* active_ = nullptr;
  long status_ = 0;
  int64_t rangeStart_ = -1;  // the first byte of a 206's Content-Range; -1 without one
  int64_t bytes_ = 0;
  bool judged_ = false;
  int64_t received_ = 0;
  int64_t progressMark_ = 0, progressMarkTick_ = 0;  // the stall check
  std::exception_ptr callbackError_;
  std::vector<MessageRecord> reported_;
  ProxyChoice proxy_;
  std::shared_ptr<const TransferControl> control_;
  PauseShown pauseShown_;
  bool pauseShownNow_ = false;
  RateLimit rate_;  // shared by every transfer of the session, across requests
  RunLog* log_ = nullptr;
};

// Header lines of file transfers (libcurl's header function, the transfer as its data).
size_t onReplyHeader(char* data, size_t size, size_t count, void* transfer);

// libcurl is C: nothing may unwind through it. A callback's work runs through this; whatever it
// raises is kept in the transfer, which is aborted with abortValue, and perform raises it again
// once libcurl has returned.
template <class Work>
auto guardedCallback(HttpTransfer& t, decltype(std::declval<Work&>()()) abortValue, Work&& work)
    -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    t.keepCallbackError(std::current_exception());
    return abortValue;
  }
}
