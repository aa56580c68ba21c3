#pragma once
// Wall-clock, processor-time and memory helpers shared by the benchmarks.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Processor time (user + system) of every thread of this process so far. On a shared machine it
// moves far less with the other load than wall time does.
inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a shell command and returns its wall time; a failing command is reported, not fatal.
inline double timeShell(const std::string& cmd) {
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = Clock::now();
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
  return seconds(t0, t1);
}

// Resident memory of this process from /proc (Linux), in bytes: "VmRSS" now or "VmHWM", the peak
// since the last resetPeakMemory(). 0 when it cannot be read.
inline int64_t residentMemory(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == std::string(field) + ":") {
      int64_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
