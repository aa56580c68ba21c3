// Headless timer: a helper thread that posts ticks to the UI thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controls/Timer.h"
#include "framework/ui_dispatch.h"

namespace timer_detail {

struct Running {
  TTimer* timer;
  std::chrono::milliseconds interval;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<bool> pending{false};  // a posted tick has not run yet
  std::thread thread;
};

namespace {
void loop(Running* r) {
  std::unique_lock<std::mutex> lock(r->m);
  auto next = std::chrono::steady_clock::now() + r->interval;
  while (!r->cv.wait_until(lock, next, [r] { return r->stop; })) {
    next += r->interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + r->interval;  // slept through ticks: no burst afterwards
    if (!r->pending.exchange(true)) {
      ui::post(r, [r] {
        r->pending = false;  // before the tick: the handler may stop the timer
        r->timer->Tick();
      });
    }
  }
}
}  // namespace

Running* Start(TTimer* timer, uint32_t ms) {
  auto* r = new Running{timer, std::chrono::milliseconds(ms)};
  r->thread = std::thread(loop, r);
  return r;
}

void Stop(Running* r) {
  {
    std::lock_guard<std::mutex> lock(r->m);
    r->stop = true;
  }
  r->cv.notify_all();
  r->thread.join();
  ui::removeQueued(r);
  delete r;
}

}  // namespace timer_detail
