#include "platform/unix-console/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <utility>

namespace {

struct TSignalNameRec {
  const char* Name;
  int Number;
};

// Searched in order. Signals this system does not have are left out.
constexpr std::array kSignalNames = {
#ifdef SIGEMT
    TSignalNameRec{"SIGEMT", SIGEMT},
#endif
    TSignalNameRec{"SIGSYS", SIGSYS},
#ifdef SIGINFO
    TSignalNameRec{"SIGINFO", SIGINFO},
#endif
    TSignalNameRec{"SIGABRT", SIGABRT},   TSignalNameRec{"SIGALRM", SIGALRM},
    TSignalNameRec{"SIGBUS", SIGBUS},     TSignalNameRec{"SIGCHLD", SIGCHLD},
    TSignalNameRec{"SIGCONT", SIGCONT},   TSignalNameRec{"SIGFPE", SIGFPE},
    TSignalNameRec{"SIGHUP", SIGHUP},     TSignalNameRec{"SIGILL", SIGILL},
    TSignalNameRec{"SIGINT", SIGINT},     TSignalNameRec{"SIGIO", SIGIO},
    TSignalNameRec{"SIGKILL", SIGKILL},   TSignalNameRec{"SIGPIPE", SIGPIPE},
    TSignalNameRec{"SIGPROF", SIGPROF},   TSignalNameRec{"SIGQUIT", SIGQUIT},
    TSignalNameRec{"SIGSEGV", SIGSEGV},   TSignalNameRec{"SIGSTOP", SIGSTOP},
    TSignalNameRec{"SIGTERM", SIGTERM},   TSignalNameRec{"SIGTRAP", SIGTRAP},
    TSignalNameRec{"SIGTTIN", SIGTTIN},   TSignalNameRec{"SIGTTOU", SIGTTOU},
    TSignalNameRec{"SIGTSTP", SIGTSTP},   TSignalNameRec{"SIGURG", SIGURG},
    TSignalNameRec{"SIGUSR1", SIGUSR1},   TSignalNameRec{"SIGUSR2", SIGUSR2},
    TSignalNameRec{"SIGVTALRM", SIGVTALRM}, TSignalNameRec{"SIGWINCH", SIGWINCH},
    TSignalNameRec{"SIGXCPU", SIGXCPU},   TSignalNameRec{"SIGXFSZ", SIGXFSZ},
};

// How often the serving thread looks at its stop flag: only the end of the program waits for it,
// and an idle client should not wake for it often.
constexpr long kPollNs = 250L * 1000 * 1000;

sigset_t ServedSet(int aReopenSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (aReopenSignal > 0) sigaddset(&set, aReopenSignal);
  return set;
}

}  // namespace

std::string VaqSignalName(int aSignal) {
  for (const TSignalNameRec& rec : kSignalNames) {
    if (rec.Number == aSignal) return rec.Name;
  }
  return "Signal #" + std::to_string(aSignal);
}

TVaqUnixSignals::~TVaqUnixSignals() { Stop(); }

bool TVaqUnixSignals::Start(int aReopenSignal, TAbort aAbort, TReopen aReopen) {
  Stop();
  f_ReopenSignal = aReopenSignal;
  f_Abort = std::move(aAbort);
  f_Reopen = std::move(aReopen);
  // A write to a closed pipe or socket is an error of that write, not the end of the process.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGPIPE, &ignore, nullptr);
  const sigset_t set = ServedSet(aReopenSignal);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  f_Stop = false;
  try {
    f_Thread = std::thread([this] { Serve(); });
  } catch (...) {
    return false;
  }
  return true;
}

void TVaqUnixSignals::Stop() {
  f_Stop = true;
  if (f_Thread.joinable()) f_Thread.join();
}

void TVaqUnixSignals::Serve() {
  const sigset_t set = ServedSet(f_ReopenSignal);
  const timespec poll = {0, kPollNs};
  while (!f_Stop.load()) {
    const int sig = sigtimedwait(&set, nullptr, &poll);
    if (sig < 0) continue;  // time-out or interrupted: look at the stop flag
    if (sig == SIGINT || sig == SIGTERM) {
      if (f_Abort) f_Abort(VaqSignalName(sig));
    } else if (sig == f_ReopenSignal) {
      if (f_Reopen) f_Reopen();
    }
  }
}
