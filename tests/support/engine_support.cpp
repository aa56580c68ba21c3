/*
 * Gives update-engine tests the window side of a run, helpers for test bytes and digests, and
 * folders that clean up after themselves. Constructing a RunWindow makes the calling thread the UI
 * thread, and settings() then builds a DownloadSettings whose view and texts point back into that
 * object, so the window has to outlive the run. The run reports through the RunView overrides,
 * which update the controls and histories that a test reads afterwards. runToEnd starts the thread
 * and pumps the UI thread until Execute has ended.
 */
#include "tests/support/engine_support.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "Units/StatusTexts.h"
#include "framework/application.h"
#include "framework/msgbox.h"
#include "framework/process.h"
#include "framework/ui_dispatch.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Going through u8string makes the path UTF-8 on each platform; on Windows a plain char string
// would be read in the system code page.
fs::path fromUtf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string toUtf8Path(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
}  // namespace

std::vector<std::string> englishTexts() { return englishStatusTexts(); }

std::string md5Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0x0a becomes "0a" and leading zeros are kept.
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

void applyDecoderChoice(TransferLimits& limits) {
  if (const char* single = std::getenv("ORV_SINGLE_DECODER"); single && *single == '1')
    limits.parallelDecode = false;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Keeps the low eight bits of each draw. The standard fixes mt19937's sequence, so a seed gives
  // the same bytes with any standard library.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string bz2(const std::string& bytes) {
  // Room for bzip2's worst case, input that grows: 1000 bytes get 1000 + 10 + 600 = 1610.
  unsigned destLen = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
  std::string out(destLen, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &destLen, const_cast<char*>(bytes.data()),
                               static_cast<unsigned>(bytes.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compression failed");
  // The call has set destLen to the compressed size, so the unused rest is cut off.
  out.resize(destLen);
  return out;
}

void RecordingTaskbar::SetProgressValue(uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> lock(m_);
  // The first member tells the two kinds of call apart; the state here is only a filler.
  calls_.push_back({false, done, total, TaskbarState::NoProgress});
}

void RecordingTaskbar::SetProgressState(TaskbarState state) {
  std::lock_guard<std::mutex> lock(m_);
  calls_.push_back({true, 0, 0, state});
}

std::vector<RecordingTaskbar::Call> RecordingTaskbar::calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

void RecordingTaskbar::clear() {
  std::lock_guard<std::mutex> lock(m_);
  calls_.clear();
}

RunWindow::RunWindow() {
  ui::initMainThread();
  msgbox::clearRecorded();
  for (const std::string& t : englishTexts()) texts.Add(t);
  statusLabel.SetTag(1);
  // Compares with the last entry only: captions A, A, B, A are kept as A, B, A.
  statusLabel.onInvalidate = [this](TControl&) {
    if (statusHistory.empty() || statusHistory.back() != statusLabel.Caption()) {
      statusHistory.push_back(statusLabel.Caption());
    }
  };
  // Set after the texts are loaded and the hook is in place, so the history begins with this
  // caption.
  statusLabel.SetCaption(texts[1]);
}

void RunWindow::showFields(const Fields& f) {
  if (f.filePositionPending) fileBar.SetPosition(f.filePosition);
  if (f.fileMaxPending) fileBar.SetMax(f.fileMax);
  if (f.totalPositionPending) totalBar.SetPosition(f.totalPosition);
  if (f.totalMaxPending) totalBar.SetMax(f.totalMax);
  if (f.statusTextPending) statusLabel.SetCaption(f.statusText);
  if (f.downloadTextPending) downloadLabel.SetCaption(f.downloadText);
  if (f.speedTextPending) {
    speedLabel.SetCaption(f.speedText);
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - constructed_;
    speedHistory.emplace_back(since.count(), f.speedText);
  }
  // Comes last, so the callback finds the controls already updated.
  if (onFields) onFields(f);
}

void RunWindow::showStatusTag(int tag) { statusLabel.SetTag(tag); }

void RunWindow::showButtons(bool enabled) {
  startButton.SetEnabled(enabled);
  checkButton.SetEnabled(enabled);
}

void RunWindow::showLabels(bool visible) {
  downloadLabel.SetVisible(visible);
  speedLabel.SetVisible(visible);
  if (onLabels) onLabels(visible);
}

void RunWindow::runEnded(const RunEnd& result) {
  // Stored before any box is shown or termination is asked for, so the result is there whatever
  // follows.
  ended = result;
  for (const MessageRecord& box : result.report) showMessage(box.text, box.caption, box.icon);
  if (result.outcome == RunOutcome::Failed) app::showException(result.error);
  if (result.outcome == RunOutcome::SelfUpdateStarted) app::terminate();
}

void RunWindow::showBox(const MessageRecord& box) {
  if (!ui::isMainThread()) boxOffTheUiThread = true;
  viewBoxes.push_back(box);
  showMessage(box.text, box.caption, box.icon);
}

int64_t RunWindow::totalBarMax() const { return totalBar.Max(); }

long timeScale() {
  const char* text = std::getenv("ORV_TEST_TIME_SCALE");
  // atol gives 0 for text that is no number, so "abc", "0" and "-2" all mean 1, while "4" means 4.
  return text && std::atol(text) > 0 ? std::atol(text) : 1;
}

DownloadSettings RunWindow::settings(const std::string& baseUrl) const {
  DownloadSettings s;
  s.baseUrl = baseUrl;
  s.gameExe = "game.exe";
  // The run only reads the controls through the pointers, on the UI thread.
  auto* self = const_cast<RunWindow*>(this);
  s.view = self;
  s.texts = &self->texts;
  // Short limits: a failing case ends in well under a second, a slow machine still passes. An
  // emulated run stretches them (ORV_TEST_TIME_SCALE), or a slow TLS handshake looks stalled.
  const long scale = timeScale();
  // With a scale of 4 this is 20000 ms and the stall limit 6000 ms; the retry delay and the in-use
  // wait below are not stretched.
  s.limits.connectTimeoutMs = 5000 * scale;
  s.limits.stallTimeoutMs = 1500 * scale;
  s.limits.attempts = 3;
  s.limits.firstRetryDelayMs = 20;
  s.limits.inUseWaitMs = 300;
  s.limits.largeFile = largeFile;
  s.limits.fallbackInTransfer = fallbackInTransfer;
  // Left alone when no disk is set, so the default in DownloadSettings stays.
  if (disk) s.disk = disk;
  s.control = control;
  s.log = log;
  return s;
}

bool runToEnd(TThread& thread, std::chrono::milliseconds timeout) {
  thread.Start();
  // On a timeout this returns false without stopping the thread.
  return ui::pumpUntil([&] { return thread.Finished(); }, timeout);
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = base / ("orv-test-" + std::to_string(proc::currentProcessId()) + "-" +
                               std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
    std::error_code ec;
    // True only when the folder was newly made, so a name that already exists leads to another
    // attempt and never to a shared folder.
    if (fs::create_directory(p, ec)) {
      // Joining an empty name appends the separator that path() promises.
      path_ = toUtf8Path(p / "");
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + toUtf8Path(base));
}

TempFolder::~TempFolder() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(fromUtf8Path(path_), ec);
}

CurrentFolder::CurrentFolder(const std::string& folder) {
  // The current folder belongs to the whole process, so nested objects must go in reverse order.
  // One that points into a TempFolder should go first, as Windows does not remove a folder that is
  // current.
  previous_ = toUtf8Path(fs::current_path());
  fs::current_path(fromUtf8Path(folder));
}

CurrentFolder::~CurrentFolder() {
  std::error_code ec;
  fs::current_path(fromUtf8Path(previous_), ec);
}

}  // namespace testsupport
