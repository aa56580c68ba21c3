#pragma once
// Wall-clock helpers shared by the benchmarks.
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
