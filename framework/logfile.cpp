// The log's writer thread: lines are taken from the queue in batches and appended with one write.
#include "framework/logfile.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "framework/osfile.h"

namespace {

// Days since 1970-01-01 as a civil date (proleptic Gregorian), without the C library's time
// functions, which are neither thread-safe nor alike on both platforms.
void civilFromDays(int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

int64_t unixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string utcStamp(int64_t unixMs) {
  const int64_t days = floorDiv(unixMs, 86400000);
  const int64_t msOfDay = unixMs - days * 86400000;
  int year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", year, month, day,
                static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
  return text;
}

LogFile::LogFile(std::string path, int64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {
  if (!fsx::fileSize(path_, size_)) size_ = 0;
  writer_ = std::thread([this] { writeLoop(); });
}

LogFile::~LogFile() {
  {
    std::lock_guard<std::mutex> lock(m_);
    closing_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void LogFile::write(std::string_view thread, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back({unixMsNow(), std::string(thread), oneLine(text)});
    ++queued_;
  }
  changed_.notify_all();
}

void LogFile::flush() {
  std::unique_lock<std::mutex> lock(m_);
  const uint64_t target = queued_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void LogFile::writeLoop() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and all written
    std::deque<Line> batch;
    batch.swap(queue_);
    lock.unlock();
    std::string bytes;
    for (const Line& line : batch)
      bytes += utcStamp(line.unixMs) + " " + line.thread + " " + line.text + "\r\n";
    append(bytes);
    lock.lock();
    written_ += batch.size();
    changed_.notify_all();
  }
}

void LogFile::append(const std::string& bytes) {
  if (size_ > 0 && size_ + static_cast<int64_t>(bytes.size()) > maxBytes_) moveAside();
  OsFile file;
  // Others may read it meanwhile (a player's editor), and it is moved aside when full.
  if (!file.OpenAppend(path_, ShareRead | ShareWrite | ShareDelete)) return;
  uint32_t written = 0;
  if (file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written)) size_ += written;
}

void LogFile::moveAside() {
  // Not moved (a reader holds it without sharing): it grows past its size until the next try.
  if (fsx::replaceFile(path_, keptPath(path_))) size_ = 0;
}
