// The SOCKS and HTTP proxies of the system (microsocks, dante-server, tinyproxy) as the tunnel and
// connection tests use them: configured for loopback, started on a free port, waited for, and
// stopped with the test.
#pragma once

#include <memory>
#include <string>

#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace testsupport {

enum class TProxyKind {
  Microsocks,  // SOCKS5, optionally with a user name and password
  Dante,       // SOCKS4 and SOCKS5 without authentication; passes only connects to TargetPort
  Tinyproxy,   // HTTP CONNECT with Basic authentication; allows CONNECT only to TargetPort
};

struct TProxySettings {
  std::string User;      // microsocks: optional; tinyproxy: required
  std::string Password;
  int TargetPort = 0;    // dante and tinyproxy: the one destination port that passes
};

class TRealProxy {
 public:
  explicit TRealProxy(TProxyKind kind, TProxySettings settings = {});
  ~TRealProxy();
  TRealProxy(const TRealProxy&) = delete;
  TRealProxy& operator=(const TRealProxy&) = delete;

  // The program's name, for VAQ_REQUIRE_TOOL.
  static const char* Program(TProxyKind kind);

  // Writes the configuration, starts the proxy on a free loopback port and waits until it
  // accepts connections (a port taken by someone else in between gives a new try).
  [[nodiscard]] bool Start();
  int Port() const { return fPort; }
  // What the proxy wrote (for failure messages).
  std::string Log() const;
  void Stop();

 private:
  std::string Config() const;
  std::vector<std::string> Command() const;

  TProxyKind fKind;
  TProxySettings fSettings;
  TempDir fDir;
  int fPort = 0;
  std::unique_ptr<TProcess> fProcess;
};

}  // namespace testsupport
