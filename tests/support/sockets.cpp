/*
 * Provides loopback socket helpers and three test peers on 127.0.0.1. ListenLoopback binds port 0,
 * so the system picks a free port, which it reports back. The peers run their accept loops on
 * threads that poll in 50 ms steps and watch an atomic stop flag, so each destructor can set the
 * flag and join. TEchoServer starts a thread for each accepted client, TScriptServer accepts a
 * single connection, and TFullBacklogListener never accepts at all.
 */
#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace blocksock_test {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

int ListenLoopback(int& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // SO_REUSEADDR lets a port be bound again while earlier connections to it linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    port = 0;
    return -1;
  }
  socklen_t len = sizeof(a);
  // Reads back the port the system chose for port 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int FreePort() {
  int port = 0;
  const int fd = ListenLoopback(port);
  // Closing releases the port, which then stays free only until someone else binds it.
  if (fd >= 0) close(fd);
  return port;
}

bool WaitForPort(int port, int ms) {
  const int64_t end = NowMs() + ms;
  while (NowMs() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    // A fresh socket for each try, retried every 30 ms until ms have passed.
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    close(fd);
    if (r == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL: a closed peer gives an error return instead of SIGPIPE.
    const ssize_t r = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    // A return of 0 or an error ends with false; bytes sent before that stay sent.
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

std::string RecvExact(int fd, std::size_t n, int ms) {
  std::string s;
  const int64_t end = NowMs() + ms;
  while (s.size() < n) {
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    // Never asks for more than is still missing, so bytes after the n-th stay in the socket for
    // the next read.
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (r <= 0) break;
    s.append(buf, static_cast<std::size_t>(r));
  }
  return s;
}

// ---- TEchoServer --------------------------------------------------------------------------------

TEchoServer::TEchoServer() {
  fListen = ListenLoopback(fPort);
  // The thread starts only after fPort is set, so Port() is valid at once.
  fThread = std::thread([this] { Run(); });
}

TEchoServer::~TEchoServer() {
  fStop = true;
  fThread.join();
  // Client threads end within about 50 ms of fStop. They are joined only after the accept thread,
  // which is the only thread that adds to fClients.
  for (std::thread& t : fClients) t.join();
  close(fListen);
}

void TEchoServer::Run() {
  while (!fStop) {
    pollfd p{fListen, POLLIN, 0};
    // Short polls so that fStop is noticed within 50 ms.
    if (poll(&p, 1, 50) <= 0) continue;
    const int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    fClients.emplace_back([this, c] { Echo(c); });
  }
}

void TEchoServer::Echo(int c) {
  char buf[65536];
  while (!fStop) {
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t r = recv(c, buf, sizeof(buf), 0);
    // The client closed or failed: this connection ends, and other clients go on.
    if (r <= 0) break;
    if (!SendAll(c, std::string(buf, static_cast<std::size_t>(r)))) break;
  }
  close(c);
}

// ---- TScriptServer ------------------------------------------------------------------------------

TScriptServer::TScriptServer(std::function<void(int& fd)> script) : fScript(std::move(script)) {
  fListen = ListenLoopback(fPort);
  fThread = std::thread([this] {
    pollfd p{fListen, POLLIN, 0};
    const int64_t end = NowMs() + 20000;
    // Waits up to 20 s for the one connection.
    while (!fStop && NowMs() < end) {
      if (poll(&p, 1, 50) > 0) break;
    }
    if (fStop || (p.revents & POLLIN) == 0) return;
    int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // The script may close the socket itself and set c to -1, so it is not closed again here.
    fScript(c);
    if (c >= 0) close(c);
  });
}

TScriptServer::~TScriptServer() {
  fStop = true;
  // Join may already have joined the thread.
  if (fThread.joinable()) fThread.join();
  close(fListen);
}

void TScriptServer::Join() {
  if (fThread.joinable()) fThread.join();
}

// ---- TFullBacklogListener -----------------------------------------------------------------------

TFullBacklogListener::TFullBacklogListener() {
  // Backlog 0 and no accept ever: the three connects below fill the queue.
  fListen = ListenLoopback(fPort, 0);
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so that connect returns at once while the connection is still in progress.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(fPort);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fFillers.push_back(fd);
  }
  // Gives the fillers' handshakes time to settle into the queue before a test connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TFullBacklogListener::~TFullBacklogListener() {
  for (int fd : fFillers) close(fd);
  close(fListen);
}

}  // namespace blocksock_test
