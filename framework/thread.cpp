/*
 * Runs Execute on a std::thread and ties its end to the UI queue. Start launches run at most once;
 * run reports an escaping exception, sets finished_ and wakes the pump, so a WaitFor on the UI
 * thread leaves its loop and joins. The destructor first refuses new queued calls, then drops the
 * pending ones and waits.
 */
#include "framework/thread.h"

#include <chrono>
#include <exception>

#include "framework/application.h"
#include "framework/ui_dispatch.h"
#include "framework/ui_dispatch_internal.h"

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    dying_ = true;
  }
  // Synchronize posts under a key of its own, not this, so a worker blocked in it still gets its
  // call run during the wait below.
  ui::removeQueued(this);
  TerminateAndWait();
  ui::removeQueued(this);
}

void TThread::Start() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void TThread::run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    try {
      app::showException(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      app::showException("");
    } catch (...) {
    }
  }
  finished_ = true;
  ui::detail::wake();
}

void TThread::WaitFor() {
  {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!started_ || !thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;  // waiting for itself
  }
  if (ui::isMainThread()) {
    // Keep serving Synchronize / Queue while the worker ends.
    while (!finished_) ui::pumpUntil([this] { return finished_.load(); }, std::chrono::minutes(10));
  }
  // The lock was released while pumping, so another waiter may have joined already; joinable() is
  // asked again.
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void TThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void TThread::Synchronize(const std::function<void()>& call) { ui::runSync(call); }

void TThread::Queue(std::function<void()> call) {
  // Held across both the check and the post, so a call is either queued before the destructor's
  // removal or refused.
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (dying_) return;
  ui::post(this, std::move(call));
}
