#include "base/mainsync.hpp"

void TInlineSync::Invoke(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (...) {
    // A handler's failure stays with the handler (see IMainThreadSync::Invoke).
  }
}

void TInlineSync::ServeFor(int32_t aMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

TMainThreadPump::TMainThreadPump() : f_MainId(std::this_thread::get_id()) {}

TMainThreadPump::~TMainThreadPump() {
  // Nothing may wait here any more: a caller still blocked would wait for ever, so run its call.
  (void)PumpPending();  // the count is of no use at the end
}

void TMainThreadPump::RunGuarded(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (...) {
    // Dropped on purpose: the event's raiser must not see the handler's failure.
  }
}

void TMainThreadPump::Invoke(const std::function<void()>& aCall) {
  if (IsMainThread()) {
    RunGuarded(aCall);
    return;
  }
  TCall call{&aCall};
  std::unique_lock lock(f_Lock);
  f_Calls.push_back(&call);
  f_Posted.notify_all();
  f_Served.wait(lock, [&] { return call.Done; });
}

int32_t TMainThreadPump::PumpPending() {
  int32_t count = 0;
  for (;;) {
    TCall* call = nullptr;
    {
      std::lock_guard lock(f_Lock);
      if (f_Calls.empty()) return count;
      call = f_Calls.front();
      f_Calls.pop_front();
    }
    RunGuarded(*call->Fn);
    ++count;
    {
      std::lock_guard lock(f_Lock);
      call->Done = true;
    }
    f_Served.notify_all();
  }
}

void TMainThreadPump::PumpFor(int32_t aMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (;;) {
    (void)PumpPending();  // the count is of no use here
    std::unique_lock lock(f_Lock);
    if (!f_Posted.wait_until(lock, until, [&] { return !f_Calls.empty() || f_Woken; })) return;
    f_Woken = false;
  }
}

bool TMainThreadPump::PumpUntil(const std::function<bool()>& aDone, int64_t aMaxMs,
                                int32_t aPollMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    (void)PumpPending();  // the count is of no use here
    if (aDone()) return true;
    auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(aPollMs);
    if (aMaxMs >= 0) {
      const auto end = start + std::chrono::milliseconds(aMaxMs);
      if (std::chrono::steady_clock::now() >= end) return aDone();
      if (end < step) step = end;
    }
    std::unique_lock lock(f_Lock);
    f_Posted.wait_until(lock, step, [&] { return !f_Calls.empty() || f_Woken; });
    f_Woken = false;
  }
}

void TMainThreadPump::Wake() {
  std::lock_guard lock(f_Lock);
  f_Woken = true;
  f_Posted.notify_all();
}
