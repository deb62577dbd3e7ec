// Loopback peers for the socket tests: an echo server, a scripted server (one connection, a
// procedure of the test runs on it), a listener whose backlog is full, and proxy processes from
// the system started on free loopback ports and killed when the test ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace blocksock_test {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A listening IPv4 loopback socket on a free port.
inline int ListenLoopback(int& port, int backlog = 16) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    port = 0;
    return -1;
  }
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nobody listens on (taken from the system and released again).
inline int FreePort() {
  int port = 0;
  const int fd = ListenLoopback(port);
  if (fd >= 0) close(fd);
  return port;
}

inline bool WaitForPort(int port, int ms) {
  const int64_t end = NowMs() + ms;
  while (NowMs() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    close(fd);
    if (r == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

inline bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t r = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

// Reads exactly n bytes (or less when the peer closes or ms pass).
inline std::string RecvExact(int fd, std::size_t n, int ms = 5000) {
  std::string s;
  const int64_t end = NowMs() + ms;
  while (s.size() < n) {
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (r <= 0) break;
    s.append(buf, static_cast<std::size_t>(r));
  }
  return s;
}

// Accepts connections on a loopback port and echoes every byte back.
class TEchoServer {
 public:
  TEchoServer() {
    fListen = ListenLoopback(fPort);
    fThread = std::thread([this] { Run(); });
  }
  ~TEchoServer() {
    fStop = true;
    fThread.join();
    for (std::thread& t : fClients) t.join();
    close(fListen);
  }
  int Port() const { return fPort; }

 private:
  void Run() {
    while (!fStop) {
      pollfd p{fListen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      fClients.emplace_back([this, c] { Echo(c); });
    }
  }
  void Echo(int c) {
    char buf[65536];
    while (!fStop) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = recv(c, buf, sizeof(buf), 0);
      if (r <= 0) break;
      if (!SendAll(c, std::string(buf, static_cast<std::size_t>(r)))) break;
    }
    close(c);
  }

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
  explicit TScriptServer(std::function<void(int& fd)> script) : fScript(std::move(script)) {
    fListen = ListenLoopback(fPort);
    fThread = std::thread([this] {
      pollfd p{fListen, POLLIN, 0};
      const int64_t end = NowMs() + 20000;
      while (!fStop && NowMs() < end) {
        if (poll(&p, 1, 50) > 0) break;
      }
      if (fStop || (p.revents & POLLIN) == 0) return;
      int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      fScript(c);
      if (c >= 0) close(c);
    });
  }
  ~TScriptServer() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    close(fListen);
  }
  int Port() const { return fPort; }
  void Join() {
    if (fThread.joinable()) fThread.join();
  }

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
  TFullBacklogListener() {
    fListen = ListenLoopback(fPort, 0);
    for (int i = 0; i < 3; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(fPort));
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fFillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~TFullBacklogListener() {
    for (int fd : fFillers) close(fd);
    close(fListen);
  }
  int Port() const { return fPort; }

 private:
  int fListen = -1;
  int fPort = 0;
  std::vector<int> fFillers;
};

// A temporary directory removed with its files.
class TTempDir {
 public:
  TTempDir() {
    char tmpl[] = "/tmp/vaq-blocksock-XXXXXX";
    const char* d = mkdtemp(tmpl);
    fPath = d != nullptr ? d : "";
  }
  ~TTempDir() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  const std::string& Path() const { return fPath; }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string p = fPath + "/" + name;
    std::ofstream f(p);
    f << text;
    return p;
  }

 private:
  std::string fPath;
};

// A program started in a process group of its own (its children stay in that group); ended
// with SIGTERM to the group, then SIGKILL when it does not go within two seconds.
class TProcess {
 public:
  TProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) == 0) fPid = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TProcess() { Stop(); }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  bool Started() const { return fPid > 0; }
  void Stop() {
    if (fPid <= 0) return;
    kill(-fPid, SIGTERM);
    kill(fPid, SIGTERM);
    const int64_t end = NowMs() + 2000;
    int status = 0;
    bool gone = false;
    while (NowMs() < end) {
      const pid_t r = waitpid(fPid, &status, WNOHANG);
      if (r == fPid || r < 0) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(-fPid, SIGKILL);
      kill(fPid, SIGKILL);
      waitpid(fPid, &status, 0);
    }
    // Children left in the group (a daemon's workers) go too.
    kill(-fPid, SIGKILL);
    fPid = -1;
  }

 private:
  pid_t fPid = -1;
};

inline bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace blocksock_test
