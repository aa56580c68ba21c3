/*
 * Turns a changed switch, interval or handler into a stop and, when all three allow it, a new
 * start, so the next tick comes a whole interval later.
 */
#include "controls/Timer.h"

TTimer::~TTimer() {
  if (running_) timer_detail::Stop(running_);
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  Update();
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Update();
}

void TTimer::SetOnTimer(TTimerEvent handler) {
  onTimer_ = std::move(handler);
  Update();
}

void TTimer::Tick() {
  // A copy: the handler may replace itself or destroy the timer.
  TTimerEvent handler = onTimer_;
  if (handler) handler(this);
}

void TTimer::Update() {
  if (running_) {
    timer_detail::Running* r = running_;
    // Cleared first, so Running() is already false while Stop works.
    running_ = nullptr;
    timer_detail::Stop(r);
  }
  if (enabled_ && interval_ != 0 && onTimer_) running_ = timer_detail::Start(this, interval_);
}
