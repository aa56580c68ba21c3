#pragma once
// The update run: one worker thread that brings the game folder in line with the server's list.
#include <bzlib.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Units/AcceptedLists.h"
#include "Units/CheckFiles.h"
#include "Units/DecodeSink.h"
#include "Units/DownloadSession.h"
#include "Units/FetchCursor.h"
#include "Units/RunLog.h"
#include "Units/RunView.h"
#include "Units/TimeLeft.h"
#include "Units/TransferControl.h"
#include "Units/file_utils.h"
#include "framework/logfile.h"
#include "framework/osfile.h"
#include "framework/stream.h"
#include "framework/stringlist.h"
#include "framework/taskbar.h"
#include "framework/thread.h"

// What a run does with the launcher's own entry in the list.
enum class SelfUpdatePolicy {
  Install,    // the launcher: a listed copy other than the running one replaces it
  CheckOnly,  // a checking tool: the copy is fetched and judged by its digest, then dropped, and
              // the folder is updated as for a launcher that is up to date
};

struct DownloadSettings {
  std::string baseUrl;  // must end with "/"
  std::string gameExe;  // relative to the launcher's folder
  bool spareFlag = false;
  bool fullCheck = false;
  // Where the run shows its status, size and speed lines, its two bars and the two buttons, and
  // whom it tells how it ended. Outlives the run.
  RunView* view = nullptr;
  TStringList* texts = nullptr;
  bool skipPeerCheck = false;
  bool skipHostCheck = false;
  // The operator's Ed25519 public key (64 hex digits); empty when the installation has none.
  std::string publicKey;
  // Connect and stall limits and the attempts of every transfer.
  TransferLimits limits;
  // How files are made permanent on the disk (flushes and moves); tests wrap it to see the order.
  std::shared_ptr<DiskSteps> disk = std::make_shared<DiskSteps>();
  SelfUpdatePolicy selfUpdate = SelfUpdatePolicy::Install;
  // The player's pause and speed limit, shared with whoever shows the run; it may change at any
  // time while the run goes on. None: nobody holds the run.
  std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
  // The launcher's log, which the run writes its events to; none: nothing is logged.
  std::shared_ptr<LogFile> log;
};

// Status ids: positions in the current language's texts.
enum StatusId {
  stChecking = 1,
  stCouldNotUpdate = 3,
  stDownloading = 4,
  stDownloadComplete = 6,
  stUpToDate = 7,
  stDownloadingList = 8,
  stFileInUse = 11,
  stCaseSensitive = 12,
  stReconnecting = 13,
  stListOutdated = 14,
  stListExpired = 15,
  stListOutdatedBox = 16,  // %1: the list's sequence, %2: the one accepted before
  stListExpiredBox = 17,   // %1: the list's expiry, %2: the player's clock
  stNoRoom = 18,
  stNoRoomBox = 19,   // %1: the room the fetch needs, %2: the free room
  stConnecting = 20,  // + the file a request waits for
  stPlacingFiles = 21,
  stRecording = 22,
  stPaused = 23,       // the speed line while the player holds the transfers
  stTimeLeft = 24,     // %1: the time the fetch still needs at its recent speed
  stUpdateFailed = 9,  // the caption of the refusals' boxes
};

// The address a run fetches everything relative to must end with "/"; otherwise the box the
// launcher shows before it ends with exit code 1.
std::optional<MessageRecord> baseAddressProblem(const std::string& baseUrl);

class TDownloaderThread : public TThread, public SinkEvents {
 public:
  // Initialises libcurl. settings.view must be set; the caller has checked the base address
  // (baseAddressProblem).
  TDownloaderThread(bool createSuspended, const DownloadSettings& settings, TaskbarList** taskbar,
                    double* storedTimestamp);
  ~TDownloaderThread() override;

  // Window-side calls, each run on the UI thread while the run waits.
  void showFields();
  // showFields when `now`, or when 40 ms have passed since a transfer last showed them: every
  // synchronous call stops the transfer until the window has repainted, and at most 25 a second
  // keep it busy. The values wait in pendingFields; any later call shows the newest of them.
  void showTransferFields(bool now);
  void showButtons();
  void showLabels(bool visible);
  void postStatus(int id);
  void postStatus(int id, const std::string& argument);
  // postStatus without waiting: the status and the values pending now are shown in their turn,
  // before any later call. For the line of each file of a batch, where thousands of round trips
  // into the window took the cores the decoders needed.
  void queueStatus(int id, std::string argument);
  std::string textOf(int id) const;  // UI thread only
  // A box about the run in progress, shown by the view (RunView::showBox) while the run waits.
  void showBox(const MessageRecord& box);
  // Sets the taskbar progress state on the UI thread when it changes; nothing when the window has
  // no taskbar list.
  void setTaskbarState(TaskbarState state);
  // A request is made for path and nothing of it has arrived yet: the status says so, and the
  // taskbar shows work without a measure, until the reply's first bytes (progressed, entryOpened).
  void waitingFor(const std::string& path);
  // The player's pause began (the speed line says "Paused", the taskbar shows it) or ended (the
  // taskbar as before it; the speed and time left measured afresh).
  void showPause(bool paused);
  // Waits before the next attempt of a transfer, showing that the launcher reconnects to what;
  // false when the run was asked to stop meanwhile.
  bool waitBeforeRetry(int failedInRow, const std::string& what);
  // Asks for one object until it arrives or the retry rule (decideRetry) gives up: attempt makes
  // one request and says how it ended; between attempts the run waits, showing that it
  // reconnects to what() (the object, or the part of it that was arriving), then beforeNext
  // readies the next request (false gives the object up). True when the object arrived. The one
  // loop of the list, its signature, large files, batches and the launcher's copy.
  bool withRetries(const std::function<std::string()>& what,
                   const std::function<AttemptResult()>& attempt,
                   const std::function<bool()>& beforeNext = {});
  bool withRetries(const std::string& what, const std::function<AttemptResult()>& attempt,
                   const std::function<bool()>& beforeNext = {});
  // One GET of url into memory, a 200 alone taken: write gets writeData (none: the run), header,
  // when given, sees the reply's header lines (the list shows its announced length).
  AttemptResult fetchIntoMemory(curl_write_callback write, TMemoryStream& into,
                                curl_write_callback header = nullptr, void* writeData = nullptr);

  DownloadSettings settings;
  TaskbarList** taskbar;
  double* storedTimestamp;
  int64_t sampleTick = 0, nowTick = 0, tickFrequency = 0;
  bool buttonsEnabled = false;
  // Where the fetch in progress stands in its list; the fetch sets it, its sink moves it on.
  FetchCursor cursor;
  // The transfer handle, decoder, digest and output file of this run's transfers.
  std::unique_ptr<DownloadSession> session;
  // The run's lines in the launcher's log (written from the run's thread).
  RunLog log;
  std::string url;  // 8-bit address of the request in progress (libcurl keeps a pointer)
  std::unique_ptr<TMemoryStream> listStream;
  std::unique_ptr<TMemoryStream> signatureStream;
  // The fetch phase's bytes as its sink last reported them, its total, and the speed sample's.
  int64_t doneBytes = 0, totalBytes = 0, sampleBytes = 0;
  // Values waiting for the next showFields.
  Fields pendingFields;
  // The fetch's time left, from its speed samples; the limit those samples were taken under.
  TimeLeft timeLeft;
  int64_t limitSampled = 0;
  // Entries that arrived but could not be installed (digest differed, file held by another
  // program), as they arrived: the folder is not at the list's stamp. A checking tool counts the
  // files written without them.
  std::vector<std::string> notInstalled;
  int mismatches() const { return static_cast<int>(notInstalled.size()); }
  // The launcher's folder (with or without its trailing separator): data.dat lives below it, in
  // gameExe's folder.
  std::string launcherDir;
  // The boxes that will say why the run ended, gathered where the failure was found.
  std::vector<MessageRecord> endReport;
  // How the run ended; set once Execute is over (Finished), before the view hears of it.
  RunEnd result;

 protected:
  // What the fetch's sink reports (SinkEvents): the status line, the bars and the numbers, and
  // the entries not installed.
  void entryOpened(const File& e, bool firstOfPhase) override;
  void progressed(int64_t done, int64_t filePosition) override;
  void showProgress(bool now) override;
  void digestDiffered(const std::string& path) override;

  void Execute() override;
  RunEnd run();  // the run's steps; Execute adds the errors raised and tells the view
  void finalState();
  // The outcome with the boxes gathered so far.
  RunEnd ended(RunOutcome outcome);
  // The log's lines for the check's outcome and the run's end (its boxes, then how it ended).
  void logCheck(const std::vector<File>& toFetch);
  void logEnd(const RunEnd& end);
  // The final state shown, then ended(outcome).
  RunEnd endedInFinalState(RunOutcome outcome);
  // The run's steps: the list and its signature downloaded (false when they did not arrive); the
  // list checked and read (the outcome when it is refused); the launcher itself (the outcome when
  // the run ends there); the folder checked and updated.
  bool downloadList();
  std::optional<RunOutcome> readTrustedList(FileSet& set, File& self);
  // A signed list older than one accepted before for the base address, or expired, is refused
  // (the outcome); otherwise its sequence is recorded as accepted. An unsigned list says nothing
  // trustworthy of itself: it is neither judged nor recorded.
  std::optional<RunOutcome> checkListEdition(const ListHead& head);
  // A run refused before it changed anything: the status line, and the box (captioned "Update
  // Failed") whose text fills in the two values, in the player's language; then the outcome.
  RunOutcome refuse(RunOutcome outcome, int status, int box, const std::string& first,
                    const std::string& second);
  void writeAcceptedSequences(const std::string& path, const AcceptedSequences& accepted);
  // A fetch of list that would not fit on the game folder's disk is refused before its first
  // byte (the outcome), with a box that names the room it needs and the room there is.
  std::optional<RunOutcome> checkRoom(const std::vector<File>& list);
  std::optional<RunOutcome> updateLauncher(const File& self);
  std::optional<RunOutcome> checkLauncher(const File& self);
  RunEnd updateFolder(FileSet& set);
  // Fetches files.xml into listStream (and, with an operator key, files.xml.sig into
  // signatureStream) on `transfer`; false when the list transfer failed. Tests supply the list
  // bytes here instead of a server.
  virtual bool fetchList();
  // Fetches the entries that verification left in the list (FetchFiles); tests stand in for the
  // server side here.
  virtual bool fetchChangedFiles(std::vector<File>& list);
  // Writes the stamp to data.dat (replacing it in one step); raises Exception when it cannot.
  void writeStoredStamp(double stamp);
  std::string dataFilePath() const;
  // Writes bytes over the launcher's record at path in one step; raises Exception when it cannot.
  void replaceRecord(const std::string& path, const std::string& bytes);

 private:
  int64_t lastShownTick_ = 0;                     // when a transfer last showed the fields
  std::optional<TaskbarState> taskbarState_;      // as last set by this run
  bool awaitingBytes_ = false;                    // since waitingFor, until bytes arrive
  std::optional<TaskbarState> stateBeforePause_;  // the taskbar a pause ends with
  // Applies pendingFields (or values taken from it) through the view and reports the taskbar
  // value (UI thread).
  void applyPendingFields();
  void applyFields(Fields& fields);
  // The status id with its argument and the given values, through the view (UI thread).
  void showStatusWith(int id, const std::string& argument, Fields& fields);
};

// --- transfer (HTTP) ---
void prepareTransfer(CURL* handle, TDownloaderThread* thr, curl_write_callback write);
// prepareTransfer for a file transfer: its body goes to sink.
void prepareFileTransfer(CURL* handle, TDownloaderThread* thr, DecodeSink& sink);
// A file transfer through the session (DownloadSession::perform), then what the sink's parallel
// decoder still holds handed out (DecodeSink::finishParallel) and what it reported shown.
CURLcode performFileTransfer(TDownloaderThread* thr, DecodeSink& sink, CURL* handle);
size_t onHeader(char* data, size_t size, size_t count, void* thr);
size_t onListData(char* data, size_t size, size_t count, void* thr);
std::string formatSpeed(double bytesPerSecond);
// A size for the player: "12 KB", "3.4 MB", "1.2 GB" (units of 1,000).
std::string formatSize(int64_t bytes);
std::string formatProgress(int64_t done, int64_t total);
// Percent-encodes every byte except ASCII letters, digits and "-._~" (upper-case hex).
std::string escapeUrl(const std::string& bytes);
// The speed sample of the compressed downloads (at most once a second).
void sampleSpeed(TDownloaderThread* thr);

// --- decode, digest, write (the sink is in DownloadSession.h) ---
// The MD5 of a local file; false when it cannot be read or stopped() turned true on the way
// (looked at between reads, so a stop ends a digest of gigabytes at once). A file that cannot be
// opened gets its box (its path, the OS error as caption) in *unreadable when given, for the
// caller to show where it shows its boxes.
bool FileDigest(std::string path, std::array<uint8_t, 16>& md,
                const std::function<bool()>& stopped = {},
                std::optional<MessageRecord>* unreadable = nullptr);

// --- verification ---
void CheckFiles(TDownloaderThread* thr, std::vector<File>& entries, CheckMode checkMode,
                double storedTimestamp);

// --- bulk fetch ---
// Makes the folders of list's entries that are missing; the box naming the one that could not be
// made, or nothing.
std::optional<MessageRecord> MakeFetchDirectories(const std::vector<File>& list);
// False when a fetch failed; the boxes that say so are in thr->endReport.
bool FetchFiles(TDownloaderThread* thr, std::vector<File>& list);
// Moves the run's verified files into place (DownloadSession::settleStaged); each one that could
// not be is counted as not installed and its box shown. True when every one was placed.
bool settleStagedFiles(TDownloaderThread* thr);
std::string CompressText(const std::string& text, int blockSize100k, int verbosity, int workFactor);

// --- self-update ---
enum class SelfUpdateResult {
  UpToDate,  // the running launcher is the listed one: the run goes on
  Started,   // the new launcher's script runs: the run ends, the launcher is to close
  Failed,    // the new copy did not arrive whole (boxes in thr->endReport, status 3)
};
SelfUpdateResult SelfUpdate(TDownloaderThread* thr, File self);
// SelfUpdatePolicy::CheckOnly: fetches the launcher's copy as SelfUpdate does (the same sink,
// journal and retries), whatever the running executable is, judges it by its digest and drops it:
// nothing of it stays in the folder. An error raised on the way is the check's problem, not the
// run's; the result of a run that was stopped meanwhile says nothing.
SelfCheck checkLauncherCopy(TDownloaderThread* thr, const File& self);

// --- list safety (outside input) ---
// With an operator key set: nothing when signatureStream holds a valid Ed25519 signature of the
// exact bytes of listStream, otherwise the box that refuses the list. Without a key: nothing.
std::optional<MessageRecord> listSignatureProblem(const TDownloaderThread& thr);
// listSignatureProblem as a check that shows its box: true when there is none.
bool checkListSignature(TDownloaderThread* thr);
// Nothing when every entry path (and the self path) stays inside the game folder and names none of
// the launcher's own files (the stamp beside gameExe among them); otherwise the box naming the
// offending path. Nothing on disk changes either way.
std::optional<MessageRecord> listPathProblem(const FileSet& set, const File& self,
                                             const std::string& gameExe);
// listPathProblem as a check that shows its box: true when there is none.
bool validateListPaths(const FileSet& set, const File& self, const std::string& gameExe);
// Whether a downloaded launcher may be started: a key is set, or the base address is HTTPS with
// both certificate checks on.
bool selfUpdateAllowed(const DownloadSettings& settings);

// Moves entries larger than largeFile to the front (run step 14).
void reorderLargeFirst(std::vector<File>& list, int64_t largeFile = largeFileLimit);
