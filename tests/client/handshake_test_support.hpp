// Test support for the login tests: a Vaq connection on a plain loopback TCP socket, and the fake
// Vaq server (tools/fake_vaq_server.py) started as a process with a JSON script.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vaq/connection.hpp"

namespace vaqtest {

// A connection on a non-blocking loopback socket; waits are poll() on the socket and on a pipe
// that carries the interrupt.
class TTestSockConn : public TVaqConnection {
 public:
  TTestSockConn() : TVaqConnection(false) {
    if (pipe(f_Pipe) != 0) throw std::runtime_error("pipe");
    for (int fd : f_Pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~TTestSockConn() override {
    CloseLink();
    close(f_Pipe[0]);
    close(f_Pipe[1]);
  }

  // Blocking connect to 127.0.0.1:port, then non-blocking.
  void ConnectTo(int port) {
    ResetState();
    f_Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(f_Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      throw std::runtime_error("connect failed");
    fcntl(f_Fd, F_SETFL, fcntl(f_Fd, F_GETFL) | O_NONBLOCK);
  }

  bool ConnectedPhisical() override { return f_Fd >= 0; }
  TVaqConnectionOperationResult RecvRaw(void* aBuffer, int32_t aCapacity,
                                        int32_t& aCount) override {
    aCount = 0;
    if (f_Fd < 0) return cor_ERROR;
    const ssize_t n = recv(f_Fd, aBuffer, static_cast<size_t>(aCapacity), 0);
    if (n > 0) {
      aCount = static_cast<int32_t>(n);
      return cor_OK;
    }
    if (n == 0) return cor_EOF;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return cor_OK;
    f_Error = errno;
    return errno == ECONNRESET ? cor_EOF : cor_ERROR;
  }
  TVaqConnectionOperationResult SendRaw(const void* aBuffer, int32_t aCount,
                                        int32_t& aSent) override {
    aSent = 0;
    if (f_Fd < 0) return cor_ERROR;
    const ssize_t n = send(f_Fd, aBuffer, static_cast<size_t>(aCount), MSG_NOSIGNAL);
    if (n >= 0) {
      aSent = static_cast<int32_t>(n);
      return cor_OK;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return cor_OK;
    f_Error = errno;
    return errno == EPIPE || errno == ECONNRESET ? cor_EOF : cor_ERROR;
  }
  void CloseLink() override {
    if (f_Fd >= 0) close(f_Fd);
    f_Fd = -1;
  }
  int32_t DoWaitFor(TKwaTick32 aTicks) override { return Wait(aTicks, 0); }
  int32_t DoWaitForRead(TKwaTick32 aTicks) override { return Wait(aTicks, POLLIN); }
  int32_t DoWaitForWrite(TKwaTick32 aTicks) override { return Wait(aTicks, POLLOUT); }
  int32_t DoWaitForFlags(TKwaTick32 aTicks, uint8_t aFlags) override {
    return Wait(aTicks, static_cast<short>(((aFlags & 1) ? POLLIN : 0) | ((aFlags & 2) ? POLLOUT : 0)));
  }
  void DoSetInterrupt() override {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(f_Pipe[1], &b, 1);
  }
  void DoResetInterrupt() override {
    char b[64];
    while (read(f_Pipe[0], b, sizeof b) > 0) {
    }
  }
  int32_t GetLastError() override { return f_Error; }
  int32_t ConnectAsyncStart() override { return 0; }
  int32_t ConnectAsyncStep(TKwaTick32) override { return 0; }
  int32_t ConnectAsyncCheckTimeout(TKwaTick32) override { return 0; }
  void ConnectAsyncEnd() override {}
  void ConnectAsyncError(int32_t) override {}
  bool Connected() override { return f_Fd >= 0; }
  TKwaTick32 ConnectAsyncWaitTicks() override { return 0; }
  uint8_t ConnectAsyncWaitFlags() override { return 0; }

 private:
  int32_t Wait(TKwaTick32 aTicks, short aEvents) {
    pollfd fds[2] = {{f_Pipe[0], POLLIN, 0}, {f_Fd, aEvents, 0}};
    const int n = poll(fds, (f_Fd >= 0 && aEvents) ? 2 : 1, static_cast<int>(aTicks));
    if (n < 0) return errno == EINTR ? kVaqWaitInterrupted : kVaqWaitError;
    if (n == 0) return kVaqWaitTimeout;
    if (fds[0].revents) return kVaqWaitInterrupted;
    return kVaqWaitReady;
  }

  int f_Fd = -1;
  int f_Pipe[2] = {-1, -1};
  int f_Error = 0;
};

// One client unit of the fake server's record.
struct ClientUnit {
  std::string kind;   // login, phase2, line, voice, unexpected, close
  std::string bytes;  // the unit's bytes (lines without their CR LF)
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/vaq_h_" + std::to_string(getpid()) + "_" + name;
}

// The fake server as a process. Start() writes the script, starts the server and reads its port;
// Finish() waits for it and reads the record.
class FakeServerProcess {
 public:
  explicit FakeServerProcess(std::string name)
      : f_Script(TempPath(name + ".json")), f_Record(TempPath(name + ".rec.json")) {}
  ~FakeServerProcess() {
    if (f_Pipe) pclose(f_Pipe);
    std::remove(f_Script.c_str());
    std::remove(f_Record.c_str());
  }

  int Start(const std::string& scriptJson) {
    std::ofstream(f_Script) << scriptJson;
    const std::string cmd = std::string("python3 -B ") + VAQ_SOURCE_DIR +
                            "/tools/fake_vaq_server.py --script " + f_Script + " --record " +
                            f_Record;
    f_Pipe = popen(cmd.c_str(), "r");
    if (!f_Pipe) throw std::runtime_error("popen");
    char line[128] = {};
    if (!fgets(line, sizeof line, f_Pipe)) throw std::runtime_error("no PORT line");
    int port = 0;
    if (std::sscanf(line, "PORT %d", &port) != 1) throw std::runtime_error("bad PORT line");
    return port;
  }

  // The exit code of the server (0: every script step passed).
  int Finish() {
    const int status = pclose(f_Pipe);
    f_Pipe = nullptr;
    ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ReadRecord();
    return ExitCode;
  }

  int ExitCode = -1;
  std::vector<ClientUnit> Units;  // client units in time order
  std::string Failures;           // the script failures, one per line

 private:
  void ReadRecord() {
    const std::string cmd =
        "python3 -c 'import json,sys\n"
        "r=json.load(open(sys.argv[1]))\n"
        "for f in r[\"failures\"]: print(\"F\", json.dumps(f[\"message\"]))\n"
        "for e in r[\"events\"]:\n"
        "  if e[\"dir\"]==\"C\": print(\"U\", e[\"kind\"], e.get(\"hex\",\"\") or \"-\")' " +
        f_Record;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    char buf[16384];
    while (fgets(buf, sizeof buf, p)) {
      std::istringstream in(buf);
      std::string tag;
      in >> tag;
      if (tag == "F") {
        Failures += std::string(buf + 2);
      } else if (tag == "U") {
        ClientUnit u;
        std::string hex;
        in >> u.kind >> hex;
        if (hex != "-") u.bytes = FromHex(hex);
        Units.push_back(u);
      }
    }
    pclose(p);
  }

  std::string f_Script;
  std::string f_Record;
  FILE* f_Pipe = nullptr;
};

}  // namespace vaqtest
