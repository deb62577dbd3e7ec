/*
 * Runs one of three system proxy programs for a test. Start picks a free loopback port and writes
 * the Config text for that port into the private directory. It then launches the argv from Command
 * with the output going to proxy.log, and polls until the port answers. Config and Command both
 * read fPort, so Start rebuilds both on every try. Stop, which the destructor and Start itself
 * call first, ends and drops the process.
 */
#include "support/proxies.hpp"

#include <chrono>
#include <thread>

#include "support/sockets.hpp"
#include "support/tools.hpp"

namespace testsupport {

TRealProxy::TRealProxy(TProxyKind kind, TProxySettings settings)
    : fKind(kind), fSettings(std::move(settings)) {}

TRealProxy::~TRealProxy() { Stop(); }

const char* TRealProxy::Program(TProxyKind kind) {
  switch (kind) {
    case TProxyKind::Microsocks: return "microsocks";
    case TProxyKind::Dante: return "danted";
    case TProxyKind::Tinyproxy: return "tinyproxy";
  }
  // Reached only for a value outside the three kinds.
  return "";
}

std::string TRealProxy::Config() const {
  const std::string port = std::to_string(fPort);
  const std::string target = std::to_string(fSettings.TargetPort);
  switch (fKind) {
    case TProxyKind::Microsocks:
      // microsocks takes no file: Command gives it the address, port and credentials as arguments.
      return {};
    case TProxyKind::Dante:
      return "logoutput: stderr\n"
             "internal: 127.0.0.1 port = " + port + "\n"
             "external: 127.0.0.1\n"
             "clientmethod: none\n"
             "socksmethod: none\n"
             "user.privileged: root\n"
             "user.unprivileged: nobody\n"
             "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
             // Connections to the target pass; any other destination is refused by the rules.
             "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.1/32 port = " + target +
             "\n  protocol: tcp\n  command: connect\n}\n"
             "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    case TProxyKind::Tinyproxy:
      return "Port " + port + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
             "BasicAuth " + fSettings.User + " " + fSettings.Password + "\nConnectPort " + target +
             "\nLogLevel Info\n";
  }
  return {};
}

std::vector<std::string> TRealProxy::Command() const {
  const std::string program = FindTool(Program(fKind));
  switch (fKind) {
    case TProxyKind::Microsocks: {
      std::vector<std::string> argv = {program, "-i", "127.0.0.1", "-p", std::to_string(fPort)};
      // The credentials are passed only when there is a user name; a password without a user is
      // left out.
      if (!fSettings.User.empty())
        argv.insert(argv.end(), {"-u", fSettings.User, "-P", fSettings.Password});
      return argv;
    }
    case TProxyKind::Dante:
      // The file Start wrote under this name for the current port.
      return {program, "-f", fDir / "danted.conf", "-N", "1"};
    case TProxyKind::Tinyproxy:
      return {program, "-d", "-c", fDir / "tinyproxy.conf"};
  }
  return {};
}

bool TRealProxy::Start() {
  Stop();
  // Three tries, because FreePort releases its port before the proxy binds it, and another process
  // may take it in between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fPort = blocksock_test::FreePort();
    if (fKind == TProxyKind::Dante) fDir.Write("danted.conf", Config());
    if (fKind == TProxyKind::Tinyproxy) fDir.Write("tinyproxy.conf", Config());
    TProcessOptions options;
    options.logFile = fDir / "proxy.log";
    fProcess = std::make_unique<TProcess>(Command(), options);
    // A program that cannot be launched at all is not retried.
    if (!fProcess->Started()) return false;
    // Up until the port answers; a proxy that ends first lost its port (or its configuration).
    const int64_t end = blocksock_test::NowMs() + 10000;
    while (blocksock_test::NowMs() < end && !fProcess->Exited()) {
      if (blocksock_test::WaitForPort(fPort, 100)) {
        // Checked again after the connect: if the proxy is exiting although something answered,
        // the port counts as lost, and the next try takes a new one.
        if (!fProcess->Exited()) return true;
        break;
      }
    }
    if (!fProcess->Exited()) return false;  // running, but never listening
  }
  return false;
}

std::string TRealProxy::Log() const {
  return "\n--- " + std::string(Program(fKind)) + " log ---\n" + ReadFile(fDir / "proxy.log");
}

void TRealProxy::Stop() {
  if (fProcess) fProcess->Stop();
  fProcess.reset();
}

}  // namespace testsupport
