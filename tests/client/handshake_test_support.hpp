// Test support for the login tests: a Vaq connection on a plain loopback TCP socket, and the fake
// Vaq server (tools/fake_vaq_server.py) as a process that runs the JSON scripts of the tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/program.hpp"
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
    return Wait(aTicks, static_cast<short>(((aFlags & kWaitFlagRead) ? POLLIN : 0) |
                                         ((aFlags & kWaitFlagWrite) ? POLLOUT : 0)));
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
  std::string cmd;    // the server's reading of a line ("P", "TM", "MC", ...) or voice ("TX1")
  double ms = 0;      // when the server had it, ms since the session began
};

// One write of the fake server.
struct ServerWrite {
  std::string bytes;
  double ms = 0;  // ms since the session began
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// The fake server as one process in its sessions mode: it serves script after script on the same
// port, so a table of logins costs one process. Start() hands it the next script and returns the
// port; Finish() waits for that session's record.
class FakeServerProcess {
 public:
  explicit FakeServerProcess(std::string name = "fake") : f_Name(std::move(name)) {}

  int Start(const std::string& scriptJson) {
    if (!f_Process) {
      testsupport::TProcessOptions options;
      options.pipeInput = true;
      options.pipeOutput = true;
      f_Process = std::make_unique<testsupport::TProcess>(
          std::vector<std::string>{"python3", "-B",
                                   std::string(VAQ_SOURCE_DIR) + "/tools/fake_vaq_server.py",
                                   "--sessions"},
          options);
      std::string line;
      if (!f_Process->ReadLine(line, 30000) || std::sscanf(line.c_str(), "PORT %d", &f_Port) != 1)
        throw std::runtime_error(f_Name + ": the fake server gave no PORT line");
    }
    // One script per line: JSON allows no raw line break inside a string anyway.
    std::string oneLine = scriptJson;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    if (!f_Process->WriteInput(oneLine + "\n"))
      throw std::runtime_error(f_Name + ": the fake server takes no more scripts");
    return f_Port;
  }

  // 0 when every step of the session's script passed, 1 when one failed, -1 without a record.
  int Finish() {
    ExitCode = -1;
    Units.clear();
    Sent.clear();
    Failures.clear();
    std::string line;
    // The session ends by its script, its idle_ms or its max_ms; the bound here is only the last
    // resort against a hung server.
    if (!f_Process || !f_Process->ReadLine(line, 150000) || line.rfind("RECORD ", 0) != 0) {
      Failures = f_Name + ": no record from the fake server\n";
      return ExitCode;
    }
    const testsupport::TJson record = testsupport::ParseJson(std::string_view(line).substr(7));
    for (const testsupport::TJson& f : record["failures"].Items)
      Failures += f.TextOf("message") + "\n";
    for (const testsupport::TJson& e : record["events"].Items) {
      const double ms = e["t_ms"].NumberValue;
      if (e.TextOf("dir") == "S") Sent.push_back({FromHex(e.TextOf("hex")), ms});
      if (e.TextOf("dir") != "C") continue;
      Units.push_back({e.TextOf("kind"), FromHex(e.TextOf("hex")), e.TextOf("cmd"), ms});
    }
    ExitCode = record["ok"].BoolValue ? 0 : 1;
    return ExitCode;
  }

  int ExitCode = -1;
  std::vector<ClientUnit> Units;  // client units of the last session in time order
  std::vector<ServerWrite> Sent;  // the server's writes of the last session in time order
  std::string Failures;           // the last session's script failures, one per line

 private:
  std::string f_Name;
  std::unique_ptr<testsupport::TProcess> f_Process;
  int f_Port = 0;
};

}  // namespace vaqtest
