#pragma once
// What orv-publish shows while it works and when it is done. A large game takes minutes to
// compress, so a terminal gets one line redrawn a few times a second (files and bytes done of the
// total, rate, time left); files and pipes get one plain line per finished file instead, which
// reads well in logs. The compressing workers report from their own threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

namespace publisher {

// What publishing did to one file, compared with the earlier publication in the output folder.
enum class FileOutcome { New, Changed, Unchanged };

// The closing line's figures.
struct PublishTally {
  size_t added = 0, changed = 0, unchanged = 0, removed = 0;  // removed: copies deleted
  int64_t bytesBefore = 0;                                    // the listed files
  int64_t bytesAfter = 0;                                     // their bzip2 copies
  void count(FileOutcome outcome);
};

// "published 9 files in 3.1 s: 2 new, 1 changed, 6 unchanged, 1 removed; 15.3 MB before
// compression, 14.9 MB after"
std::string summaryText(const PublishTally& tally, double seconds);

class Progress {
 public:
  using Clock = std::function<double()>;  // seconds from any fixed point
  static double steadySeconds();

  Progress(std::ostream& out, bool terminal, Clock clock = steadySeconds);

  // The clock starts at construction; begin gives the totals once they are known.
  void begin(size_t files, int64_t bytes);
  // Bytes of a file read and compressed.
  void advance(int64_t bytes);
  // Redraws when due; for long reads that count nothing yet.
  void tick();
  // A finished file; `uncounted` are its bytes not yet passed to advance.
  void fileDone(const std::string& path, FileOutcome outcome, int64_t uncounted);
  // Clears the redrawn line, before an error or the summary.
  void stop();
  double elapsed() const;  // since construction

 private:
  std::string stateText() const;  // called with m_ held
  void drawLocked(bool force);

  std::ostream& out_;
  const bool terminal_;
  const Clock clock_;
  std::mutex m_;
  double start_ = 0, lastDraw_ = -1;
  size_t files_ = 0, filesDone_ = 0;
  int64_t bytes_ = 0, bytesDone_ = 0;
  size_t drawnWidth_ = 0;  // of the line on the terminal now
};

}  // namespace publisher
