// Loopback peers for the socket tests: an echo server, a scripted server (one connection, a
// procedure of the test runs on it) and a listener whose backlog is full. Proxy processes of the
// system are started by support/proxies.hpp.
#pragma once

// The socket calls that the tests make on these peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace blocksock_test {

int64_t NowMs();

// A listening IPv4 loopback socket on a free port (-1 and port 0 when none can be had).
int ListenLoopback(int& port, int backlog = 16);

// A port on 127.0.0.1 that nobody listens on (taken from the system and released again).
int FreePort();

// True once a connect to 127.0.0.1:port succeeds within ms.
bool WaitForPort(int port, int ms);

bool SendAll(int fd, const std::string& data);

// Reads exactly n bytes (or less when the peer closes or ms pass).
std::string RecvExact(int fd, std::size_t n, int ms = 5000);

// Accepts connections on a loopback port and echoes every byte back.
class TEchoServer {
 public:
  TEchoServer();
  ~TEchoServer();
  int Port() const { return fPort; }

 private:
  void Run();
  void Echo(int c);

  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
  std::vector<std::thread> fClients;
};

// Accepts one connection and runs the test's procedure on it in a thread; the connection is
// closed after the procedure (unless it closed it itself and returned -1 in fd).
class TScriptServer {
 public:
  explicit TScriptServer(std::function<void(int& fd)> script);
  ~TScriptServer();
  int Port() const { return fPort; }
  void Join();

 private:
  std::function<void(int& fd)> fScript;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// A loopback listener with backlog 0 that never accepts, its queue filled: further connects to
// it stay in progress, which gives connect time-outs without any outside address.
class TFullBacklogListener {
 public:
  TFullBacklogListener();
  ~TFullBacklogListener();
  int Port() const { return fPort; }

 private:
  int fListen = -1;
  int fPort = 0;
  std::vector<int> fFillers;
};

}  // namespace blocksock_test
