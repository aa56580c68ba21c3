#pragma once
// A log file written by a thread of its own, so that logging never waits on the disk: any thread
// queues lines, the writer appends them in order, each behind its time (UTC, to the millisecond)
// and the name of the thread that wrote it. Kept under a size: a file past it is moved aside once
// (to keptPath, replacing an older one) and begun afresh. A log that cannot be opened or written
// loses its lines quietly: it never stops what it records.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class LogFile {
 public:
  // Appends to the file at path (made when missing); maxBytes: the size past which it is moved
  // aside.
  LogFile(std::string path, int64_t maxBytes);
  // Writes what was queued, then closes.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Queues one line; its line breaks become spaces, so that a line is always one event.
  void write(std::string_view thread, std::string_view text);
  // Returns once every line queued before the call was handed to the system.
  void flush();

  const std::string& path() const { return path_; }
  // Where the previous file goes once this one passes its size.
  static std::string keptPath(const std::string& path) { return path + ".1"; }

 private:
  struct Line {
    int64_t unixMs;
    std::string thread, text;
  };
  void writeLoop();
  void append(const std::string& bytes);
  void moveAside();

  const std::string path_;
  const int64_t maxBytes_;
  int64_t size_ = 0;  // the file's size as written so far (writer thread only)
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<Line> queue_;
  uint64_t queued_ = 0, written_ = 0;  // lines, since construction
  bool closing_ = false;
  std::thread writer_;
};

// unixMs as "YYYY-MM-DD hh:mm:ss.mmm" in UTC.
std::string utcStamp(int64_t unixMs);
