#include "platform/unix-console/main.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/main.hpp"
#include "platform/unix-console/signals.hpp"

namespace {

// The unix main body: signals in place of the console events.
class TVaqUnixMainBody final : public TVaqMainBody {
 public:
  using TVaqMainBody::TVaqMainBody;
  ~TVaqUnixMainBody() override { f_Signals.Stop(); }

 protected:
  void InstallSignals() override {
    // SIGINT and SIGTERM end a run; the reopen signal that the configuration chooses reopens the
    // log, for the client run only (for any other command it keeps its default action).
    int reopen = 0;
    if (fCmd == rrc_RUN || fCmd == rrc_DEBUG) {
      reopen = fSetup.System.sys_ReopenLogSignal == rls_SIGUSR2 ? SIGUSR2 : SIGUSR1;
    }
    const bool started = f_Signals.Start(
        reopen, [this](const std::string& aCause) { SignalAbort(Utf8ToU(aCause)); },
        [this] { SignalReopenLog(); });
    if (!started) throw EKwaBase(u"Signal handling could not be started");
  }
  int64_t ProcessId() const override { return int64_t(getpid()); }

 private:
  TVaqUnixSignals f_Signals;
};

}  // namespace

int VaqUnixMain(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(size_t(argc > 0 ? argc : 1));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  TVaqUnixMainBody body(std::move(args));
  return body.Execute();
}
