#pragma once
// The one way work reaches the user-interface thread.
//
// The UI thread is the thread that called ui::initMainThread() (the program entry, or a test's
// main thread). On Windows, posted work wakes a message-only window, so any ordinary message loop
// runs it; headless (Linux), the UI thread runs it inside ui::pumpUntil / ui::pumpOnce.
#include <chrono>
#include <cstdint>
#include <functional>

namespace ui {

void initMainThread();
bool isMainThread();

// Runs call on the UI thread and waits; runs it directly when already there. Exceptions raised by
// call are rethrown to the caller.
void runSync(const std::function<void()>& call);

// Queues call for the UI thread under an owner key; removeQueued(owner) discards the owner's calls
// that have not started yet. A call already running is not interrupted; when removeQueued is called
// from another thread than the UI thread it waits until that running call of the owner has ended.
void post(const void* owner, std::function<void()> call);
void removeQueued(const void* owner);

// A posted call that raises is reported with app::showException and the pump goes on.
// Runs pending calls on the UI thread until done() is true or the timeout passes. Returns done().
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::minutes(10));
// Runs what is pending now, without waiting.
void pumpOnce();

}  // namespace ui
