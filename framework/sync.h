#pragma once
// A plain mutex with the names the engine uses, and the short poll before a thread blocks.
#include <chrono>
#include <mutex>

class TMutex {
 public:
  void Acquire() { m_.lock(); }
  void Release() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Polls ready() for up to budget; true once it holds. A thread that blocks at once lets its
// processor idle, and on virtual machines an idle processor is often handed elsewhere: the thread
// then resumes on cold caches, which measured up to twice the decode time of an install. Waits that
// usually end within microseconds poll first and block only after this.
template <class Ready>
bool pollBriefly(Ready ready, std::chrono::microseconds budget) {
  if (ready()) return true;  // the usual case, without a clock read
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return true;
}
