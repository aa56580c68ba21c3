#pragma once
// The update run: one worker thread that brings the game folder in line with the server's list.
#include <bzlib.h>
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Units/DownloadSession.h"
#include "Units/file_utils.h"
#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "framework/control.h"
#include "framework/osfile.h"
#include "framework/stream.h"
#include "framework/stringlist.h"
#include "framework/taskbar.h"
#include "framework/thread.h"

// Large entries are fetched first, one request each.
constexpr int64_t largeFileLimit = 9437184;  // 9 MiB
// A batch request is sent once its summed sizes exceed this.
constexpr int64_t batchSizeLimit = 18874368;  // 18 MiB
// download.php refuses replies above 32 MiB (so that nginx can take each one off its worker whole).
static_assert(batchSizeLimit + largeFileLimit <= 33554432, "a batch's reply must stay in 32 MiB");

struct DownloadSettings {
  std::string baseUrl;  // must end with "/"
  std::string gameExe;  // relative to the launcher's folder
  bool spareFlag = false;
  bool fullCheck = false;
  TLabel* statusLabel = nullptr;
  TLabel* downloadLabel = nullptr;
  TLabel* speedLabel = nullptr;
  TALProgressBar* fileBar = nullptr;
  TALProgressBar* totalBar = nullptr;
  TImgBtn* startButton = nullptr;
  TImgBtn* checkButton = nullptr;
  TStringList* texts = nullptr;
  bool skipPeerCheck = false;
  bool skipHostCheck = false;
  // The operator's Ed25519 public key (64 hex digits); empty when the installation has none.
  std::string publicKey;
  // Connect and stall limits and the attempts of every transfer.
  TransferLimits limits;
};

// Pending values for the window, applied together by showFields.
struct Fields {
  int64_t filePosition = 0, fileMax = 0, totalPosition = 0, totalMax = 0;
  std::string statusText, downloadText, speedText;
  bool filePositionPending = false, totalPositionPending = false, fileMaxPending = false,
       totalMaxPending = false, statusTextPending = false, downloadTextPending = false,
       speedTextPending = false;

  Fields& setFilePosition(int64_t v) {
    filePosition = v;
    filePositionPending = true;
    return *this;
  }
  Fields& setFileMax(int64_t v) {
    fileMax = v;
    fileMaxPending = true;
    return *this;
  }
  Fields& setTotalPosition(int64_t v) {
    totalPosition = v;
    totalPositionPending = true;
    return *this;
  }
  Fields& setTotalMax(int64_t v) {
    totalMax = v;
    totalMaxPending = true;
    return *this;
  }
  Fields& setStatusText(std::string v) {
    statusText = std::move(v);
    statusTextPending = true;
    return *this;
  }
  Fields& setDownloadText(std::string v) {
    downloadText = std::move(v);
    downloadTextPending = true;
    return *this;
  }
  Fields& setSpeedText(std::string v) {
    speedText = std::move(v);
    speedTextPending = true;
    return *this;
  }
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
};

class TDownloaderThread : public TThread {
 public:
  // Checks baseUrl (box and exit code 1 when it does not end with "/"), initialises libcurl.
  TDownloaderThread(bool createSuspended, const DownloadSettings& settings, TaskbarList** taskbar,
                    double* storedTimestamp);
  ~TDownloaderThread() override;

  // Window-side calls, each run on the UI thread while the run waits.
  void showFields();
  void showButtons();
  void showLabels(bool visible);
  void postStatus(int id);
  void postStatus(int id, const std::string& argument);
  std::string textOf(int id) const;  // UI thread only
  // Sets the taskbar progress state on the UI thread; nothing when the window has no taskbar list.
  void setTaskbarState(TaskbarState state);
  // Waits before the next attempt of a transfer, showing that the launcher reconnects to what;
  // false when the run was asked to stop meanwhile.
  bool waitBeforeRetry(int attempt, const std::string& what);

  DownloadSettings settings;
  TaskbarList** taskbar;
  double* storedTimestamp;
  int64_t sampleTick = 0, nowTick = 0, tickFrequency = 0;
  bool buttonsEnabled = false;
  File* current = nullptr;  // position in the download list being fetched
  int bzStatus = 0;
  // The transfer handle, decoder, digest and output file of this run's transfers.
  std::unique_ptr<DownloadSession> session;
  std::string url;  // 8-bit address of the request in progress (libcurl keeps a pointer)
  std::unique_ptr<TMemoryStream> listStream;
  std::unique_ptr<TMemoryStream> signatureStream;
  int64_t doneBytes = 0, totalBytes = 0, sampleBytes = 0;
  Fields ui;
  // Entries that arrived but could not be installed (digest differed, file held by another
  // program): the folder is not at the list's stamp.
  int mismatches = 0;
  // The launcher's folder (with trailing separator): data.dat lives below it, in gameExe's folder.
  std::string launcherDir;

 protected:
  void Execute() override;
  void run();  // the run's steps; Execute wraps it with the exception report
  void finalState();
  // Fetches files.xml into listStream (and, with an operator key, files.xml.sig into
  // signatureStream) on `transfer`; false when the list transfer failed. Tests supply the list
  // bytes here instead of a server.
  virtual bool fetchList();
  // The fetch phase (FetchFiles); tests stand in for the server side here.
  virtual bool fetchFiles(std::vector<File>& list);
  // Writes the stamp to data.dat (replacing it in one step); raises Exception when it cannot.
  void writeStoredStamp(double stamp);
  std::string dataFilePath() const;
};

// --- transfer (HTTP) ---
void prepareTransfer(CURL* handle, TDownloaderThread* thr, curl_write_callback write);
size_t onHeader(char* data, size_t size, size_t count, void* thr);
size_t onListData(char* data, size_t size, size_t count, void* thr);
std::string formatSpeed(double bytesPerSecond);
std::string formatProgress(int64_t done, int64_t total);
// Percent-encodes every byte except ASCII letters, digits and "-._~" (upper-case hex).
std::string escapeUrl(const std::string& bytes);
// The speed sample of the compressed downloads (at most once a second).
void sampleSpeed(TDownloaderThread* thr);

// --- decode, digest, write (the sink is in DownloadSession.h) ---
bool FileDigest(std::string path, std::array<uint8_t, 16>& md);

// --- verification ---
void CheckFiles(TDownloaderThread* thr, std::vector<File>& entries, int checkMode,
                double storedTimestamp);

// --- bulk fetch ---
bool MakeFetchDirectories(const std::vector<File>& list);
bool FetchFiles(TDownloaderThread* thr, std::vector<File>& list);
std::string CompressText(const std::string& text, int blockSize100k, int verbosity, int workFactor);

// --- self-update ---
int SelfUpdate(TDownloaderThread* thr, File self);

// --- list safety (outside input) ---
// With an operator key set: true when signatureStream holds a valid Ed25519 signature of the exact
// bytes of listStream. Without a key: true. Shows its own message on refusal.
bool checkListSignature(TDownloaderThread* thr);
// True when every entry path (and the self path) stays inside the game folder; otherwise shows a
// message naming the offending path and returns false. Nothing on disk changes either way.
bool validateListPaths(const FileSet& set, const File& self);
// Whether a downloaded launcher may be started: a key is set, or the base address is HTTPS with
// both certificate checks on.
bool selfUpdateAllowed(const DownloadSettings& settings);

// Moves entries larger than largeFileLimit to the front (run step 14).
void reorderLargeFirst(std::vector<File>& list);
