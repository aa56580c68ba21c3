#pragma once
// Worker threads with calls into the user-interface thread.
//
// Synchronize runs a call on the UI thread and waits for it; an exception it raises is rethrown in
// the calling worker. Queue runs a call on the UI thread later; calls still pending when the thread
// object is destroyed are discarded, so none runs after its thread is gone.
//
// A derived class whose Execute reads its own members must call TerminateAndWait() at the top of
// its destructor: the base destructor runs only after the derived members are gone.
//
// Construct with createSuspended = true and call Start() at the end of the most derived
// constructor: with false the thread starts inside the base constructor, before the derived object
// exists (only safe when Execute touches nothing of the derived class before it is constructed).
//
// An exception escaping Execute is reported with app::showException (its what(), or "" for other
// types) and the thread ends as Finished. WaitFor on the UI thread keeps running posted calls, so
// a worker blocked in Synchronize cannot deadlock it. The destructor terminates, waits and drops
// the thread's queued calls; Queue calls made while it runs are dropped.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TThread {
 public:
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Waits for Execute to end. Safe to call more than once and on a thread never started.
  void WaitFor();
  void TerminateAndWait();

  void Synchronize(const std::function<void()>& call);
  void Queue(std::function<void()> call);

 protected:
  virtual void Execute() = 0;

 private:
  void run();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
  std::mutex joinMutex_;   // WaitFor from several threads
  std::mutex queueMutex_;  // Queue against the destructor
  bool dying_ = false;
};
