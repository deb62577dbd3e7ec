// Signals of a running unix client, served in a thread of their own.
//
// The signals are blocked in the process before any other thread starts (every thread inherits
// the mask) and one thread takes them with sigtimedwait, so the requests they carry (abort, reopen
// the log) run in ordinary thread context: no lock or allocation ever happens inside an
// asynchronous signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// The name of a signal: "SIGTERM" for 15; "Signal #" and the number for one the table lacks.
std::string VaqSignalName(int aSignal);

class TVaqUnixSignals {
 public:
  using TAbort = std::function<void(const std::string& aCause)>;
  using TReopen = std::function<void()>;

  TVaqUnixSignals() = default;
  ~TVaqUnixSignals();  // Stop
  TVaqUnixSignals(const TVaqUnixSignals&) = delete;
  TVaqUnixSignals& operator=(const TVaqUnixSignals&) = delete;

  // Ignores SIGPIPE, blocks SIGINT, SIGTERM and (aReopenSignal > 0) the reopen signal in the
  // calling thread, and starts the thread that serves them: SIGINT and SIGTERM call aAbort with
  // the signal's name, the reopen signal calls aReopen. Call it before any other thread starts.
  // Returns false (and serves nothing) when the thread cannot be started.
  [[nodiscard]] bool Start(int aReopenSignal, TAbort aAbort, TReopen aReopen);
  // Ends the serving thread (within about 100 ms). The signals stay blocked.
  void Stop();

 private:
  void Serve();

  std::thread f_Thread;
  std::atomic<bool> f_Stop{false};
  int f_ReopenSignal = 0;
  TAbort f_Abort;
  TReopen f_Reopen;
};
