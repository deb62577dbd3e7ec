// Calls that one thread hands to the main thread and waits for.
//
// The client manager raises its events for the owner in the owner's (main) thread: the manager's
// thread hands the call over and blocks until the main thread has run it, so that the values the
// call reads stay put meanwhile. The main thread serves such calls in every wait it makes while
// the manager runs (PumpFor, PumpUntil), so a manager that stops while the main thread waits for
// it can still deliver its last events. A call made from the main thread itself runs at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class IMainThreadSync {
 public:
  virtual ~IMainThreadSync() = default;
  // Runs aCall in the main thread and returns when it has run. What aCall raises is caught
  // there and dropped (a handler must not raise into the thread that raised the event).
  virtual void Invoke(const std::function<void()>& aCall) = 0;
  // Called by the main thread when it waits about aMs for something that another thread does: it
  // serves the waiting calls meanwhile (a plain sleep where nothing is served).
  virtual void ServeFor(int32_t aMs) = 0;
  // Any thread: a main thread that waits for something that just happened looks again at once.
  virtual void Wake() {}
};

// Runs every call in the caller's thread (tests, and work done before any thread runs).
class TInlineSync final : public IMainThreadSync {
 public:
  void Invoke(const std::function<void()>& aCall) override;
  void ServeFor(int32_t aMs) override;
};

class TMainThreadPump final : public IMainThreadSync {
 public:
  // The thread that constructs the pump is its main thread.
  TMainThreadPump();
  ~TMainThreadPump() override;
  TMainThreadPump(const TMainThreadPump&) = delete;
  TMainThreadPump& operator=(const TMainThreadPump&) = delete;

  void Invoke(const std::function<void()>& aCall) override;
  void ServeFor(int32_t aMs) override { PumpFor(aMs); }

  // Main thread: runs the waiting calls, and waits up to aMs for more, running them as they come.
  void PumpFor(int32_t aMs);
  // Main thread: runs calls until aDone() holds (checked after every call, after every Wake and
  // at least every aPollMs) or aMaxMs passed (negative: no limit). Returns whether aDone() held.
  // A long poll suits a condition whose maker calls Wake (an idle client then sleeps).
  bool PumpUntil(const std::function<bool()>& aDone, int64_t aMaxMs = -1, int32_t aPollMs = 10);
  // Main thread: runs the calls that wait now; returns how many ran.
  int32_t PumpPending();
  // Wakes a main thread that waits in PumpFor / PumpUntil (it checks aDone again).
  void Wake() override;

 private:
  struct TCall {
    const std::function<void()>* Fn;
    bool Done = false;
  };
  bool IsMainThread() const { return std::this_thread::get_id() == f_MainId; }
  static void RunGuarded(const std::function<void()>& aCall);

  const std::thread::id f_MainId;
  std::mutex f_Lock;
  std::condition_variable f_Posted;   // a call waits, or Wake
  std::condition_variable f_Served;   // a call ran
  std::deque<TCall*> f_Calls;         // under f_Lock
  bool f_Woken = false;               // under f_Lock
};
