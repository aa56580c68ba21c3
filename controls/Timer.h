#pragma once
// A timer whose events arrive on the user-interface thread.
//
// It runs while it is enabled, has a non-zero interval and a handler. Windows: a thread timer
// (SetTimer) of the thread that started it, delivered by that thread's message loop. Headless: a
// helper thread posts each tick with ui::post, so ticks run inside ui::pumpUntil / pumpOnce; like
// timer messages, ticks do not pile up (at most one waits at a time). Create, change and destroy
// a timer on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>

class TTimer;
using TTimerEvent = std::function<void(TTimer* sender)>;

namespace timer_detail {
struct Running;
// Starts delivering Tick() to timer every ms milliseconds; Stop ends it and drops a waiting tick.
Running* Start(TTimer* timer, uint32_t ms);
void Stop(Running* running);
}  // namespace timer_detail

class TTimer {
 public:
  TTimer() = default;
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  void SetOnTimer(TTimerEvent handler);
  bool Running() const { return running_ != nullptr; }

  // Runs the handler now, as a timer event does.
  void Tick();

 private:
  void Update();

  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TTimerEvent onTimer_;
  timer_detail::Running* running_ = nullptr;
};
