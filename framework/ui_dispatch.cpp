// The portable queue of calls for the UI thread. The platform file supplies the wake-up and
// pumpUntil.
#include "framework/ui_dispatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "framework/application.h"
#include "framework/sync.h"
#include "framework/ui_dispatch_internal.h"

namespace ui {
namespace {

struct Item {
  const void* owner;
  std::function<void()> call;
};

struct Queue {
  std::mutex m;
  std::condition_variable cv;  // queue changed / a call finished / wake asked for
  std::deque<Item> items;
  uint64_t generation = 0;        // bumped on post and wake, so waiters see a change
  const void* running = nullptr;  // owner of the call the UI thread runs now
  bool isRunning = false;
};

Queue& q() {
  static Queue* instance = new Queue;  // never destroyed: threads may post during exit
  return *instance;
}

std::atomic<std::thread::id> g_main{};

// A synchronous call usually comes back within tens of microseconds.
constexpr auto kPollBeforeSleep = std::chrono::microseconds(250);

}  // namespace

void initMainThread() {
  g_main = std::this_thread::get_id();
  detail::platformInit();
}

bool isMainThread() { return g_main.load() == std::this_thread::get_id(); }

void post(const void* owner, std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(q().m);
    q().items.push_back({owner, std::move(call)});
    ++q().generation;
  }
  q().cv.notify_all();
  detail::platformWake();
}

void removeQueued(const void* owner) {
  std::unique_lock<std::mutex> lock(q().m);
  for (auto it = q().items.begin(); it != q().items.end();) {
    it = it->owner == owner ? q().items.erase(it) : it + 1;
  }
  // A call of this owner running on the UI thread right now is not interrupted; another thread
  // waits for it to end, so the owner can be destroyed safely afterwards.
  if (!isMainThread() && owner != nullptr) {
    q().cv.wait(lock, [&] { return !(q().isRunning && q().running == owner); });
  }
}

void runSync(const std::function<void()>& call) {
  if (isMainThread()) {
    call();
    return;
  }
  struct State {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  } state;
  post(&state, [&state, &call] {
    std::exception_ptr error;
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(q().m);
    state.error = error;
    state.done = true;
    // notified by pumpOnce after the call (it holds the lock then too)
  });
  pollBriefly([&] { return state.done.load(std::memory_order_acquire); }, kPollBeforeSleep);
  {
    std::unique_lock<std::mutex> lock(q().m);
    q().cv.wait(lock, [&] { return state.done.load(); });
  }
  if (state.error) std::rethrow_exception(state.error);
}

void pumpOnce() {
  size_t n;
  {
    std::lock_guard<std::mutex> lock(q().m);
    n = q().items.size();
  }
  // Runs at most what was pending on entry; calls posted meanwhile wait for the next pump.
  for (; n > 0; --n) {
    Item item;
    {
      std::lock_guard<std::mutex> lock(q().m);
      if (q().items.empty()) break;
      item = std::move(q().items.front());
      q().items.pop_front();
      q().running = item.owner;
      q().isRunning = true;
    }
    struct Done {
      const void* prevOwner;
      bool prevRunning;
      ~Done() {
        {
          std::lock_guard<std::mutex> lock(q().m);
          q().running = prevOwner;  // nested pumps (a call that pumps) restore the outer state
          q().isRunning = prevRunning;
        }
        q().cv.notify_all();
      }
    } done{nullptr, false};
    try {
      item.call();
    } catch (const std::exception& e) {  // like the platform: the standard report, then go on
      app::showException(e.what());
    } catch (...) {
      app::showException("");
    }
  }
}

namespace detail {

void waitForWork(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(q().m);
  const uint64_t gen = q().generation;
  if (!q().items.empty()) return;
  q().cv.wait_for(lock, wait, [&] { return q().generation != gen || !q().items.empty(); });
}

void wake() {
  {
    std::lock_guard<std::mutex> lock(q().m);
    ++q().generation;
  }
  q().cv.notify_all();
  platformWake();
}

}  // namespace detail
}  // namespace ui
