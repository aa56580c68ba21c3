#pragma once
// What every target shares: its checks, and its entry from libFuzzer (a C callback, which nothing
// may unwind into: an exception the reader does not document stops the run there, as a finding).
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzzentry {

// A property of the reader that failed: a finding, reported with the input by libFuzzer.
inline void check(bool condition) {
  if (!condition) std::abort();
}

template <class Run>
int guarded(Run&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "unexpected exception\n");
    std::abort();
  }
  return 0;
}

}  // namespace fuzzentry
