/*
 * Counts finished files and bytes under one mutex and shows them as a terminal line redrawn in
 * place, or as one plain line per finished file. Calls to advance, tick and fileDone take the lock
 * and, on a terminal, end in drawLocked, which takes none itself and so must run with the mutex
 * held. The totals given to begin are what the time left is measured against, and stop blanks the
 * line so that other text can follow. The closing summary is built from a separate tally and
 * shares no state with the live display.
 */
#include "tools/publisher/progress.h"

#include <algorithm>
#include <ostream>

#include "tools/common/Amounts.h"

namespace publisher {
namespace {

// Often enough to look alive, rarely enough not to slow a slow terminal.
constexpr double kRedrawSeconds = 0.25;
// An estimate of the time left from less than this is mostly noise.
constexpr double kEstimateAfterSeconds = 1.0;

const char* outcomeWord(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::New:
      return "new";
    case FileOutcome::Changed:
      return "changed";
    case FileOutcome::Unchanged:
      break;
  }
  return "unchanged";
}

}  // namespace

void PublishTally::count(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::New:
      ++added;
      return;
    case FileOutcome::Changed:
      ++changed;
      return;
    case FileOutcome::Unchanged:
      ++unchanged;
      return;
  }
}

std::string summaryText(const PublishTally& t, double seconds) {
  return "published " + countText(t.added + t.changed + t.unchanged, "file") + " in " +
         formatDuration(seconds) + ": " + std::to_string(t.added) + " new, " +
         std::to_string(t.changed) + " changed, " + std::to_string(t.unchanged) + " unchanged, " +
         std::to_string(t.removed) + " removed; " + formatBytes(t.bytesBefore) +
         " before compression, " + formatBytes(t.bytesAfter) + " after";
}

double Progress::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// start_ calls clock_, so clock_ must stay declared before it in the class: members are
// initialised in declaration order, whatever order this list has.
Progress::Progress(std::ostream& out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)), start_(clock_()) {}

void Progress::begin(size_t files, int64_t bytes) {
  std::lock_guard<std::mutex> lock(m_);
  files_ = files;
  bytes_ = bytes;
  drawLocked(true);
}

void Progress::advance(int64_t bytes) {
  std::lock_guard<std::mutex> lock(m_);
  bytesDone_ += bytes;
  drawLocked(false);
}

void Progress::tick() {
  std::lock_guard<std::mutex> lock(m_);
  drawLocked(false);
}

void Progress::fileDone(const std::string& path, FileOutcome outcome, int64_t uncounted) {
  std::lock_guard<std::mutex> lock(m_);
  ++filesDone_;
  bytesDone_ += uncounted;
  if (terminal_) return drawLocked(false);
  out_ << stateText() << ": " << outcomeWord(outcome) << ' ' << path << '\n';
}

void Progress::stop() {
  std::lock_guard<std::mutex> lock(m_);
  if (!terminal_ || drawnWidth_ == 0) return;
  out_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
  drawnWidth_ = 0;
}

double Progress::elapsed() const { return clock_() - start_; }

std::string Progress::stateText() const {
  return std::to_string(filesDone_) + "/" + std::to_string(files_) + " files, " +
         formatBytes(bytesDone_) + " of " + formatBytes(bytes_);
}

void Progress::drawLocked(bool force) {
  if (!terminal_) return;
  const double now = clock_();
  // The counts were added before this call, so a skipped draw only delays them until the next one
  // that is due.
  if (!force && now - lastDraw_ < kRedrawSeconds) return;
  lastDraw_ = now;
  const double seconds = now - start_;
  std::string line = stateText();
  // The byte check keeps the rate above zero, since the time left divides by it. With 25 of 100 MB
  // done after 10.3 s, the rate is about 2.4 MB/s and the other 75 MB need about 31 s.
  if (seconds >= kEstimateAfterSeconds && bytesDone_ > 0) {
    const double rate = static_cast<double>(bytesDone_) / seconds;
    line += ", " + formatRate(rate) + ", " +
            formatDuration(static_cast<double>(bytes_ - bytesDone_) / rate) + " left";
  }
  // Shorter than the line before: blanks cover its end.
  const size_t width = line.size();
  if (width < drawnWidth_) line += std::string(drawnWidth_ - width, ' ');
  out_ << '\r' << line << std::flush;
  // Keeps the widest line since the last stop, not the latest, so stop blanks every column
  // written.
  drawnWidth_ = std::max(drawnWidth_, width);
}

}  // namespace publisher
