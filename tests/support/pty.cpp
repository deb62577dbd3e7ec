/*
 * Opens a pseudo-terminal pair, puts the slave side into raw mode and gives the test the master to
 * write input and read output. Both descriptors are non-blocking. Write loops until the master
 * took every byte, then polls FIONREAD on the kept-open slave until they have arrived. Read drains
 * the master and polls it until it has enough bytes or the time runs out. Failures while building
 * the pair close what was opened and throw.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const char* aWhat) {
  throw std::runtime_error(std::string("pseudo-terminal: ") + aWhat + ": " +
                           std::strerror(errno));
}

}  // namespace

TRawPty::TRawPty() {
  // Non-blocking, so that Read can drain the master with read until nothing is left instead of
  // blocking.
  fMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fMaster < 0) Fail("posix_openpt");
  if (::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0) {
    ::close(fMaster);
    Fail("grantpt/unlockpt");
  }
  fSlaveName = ::ptsname(fMaster);
  fSlave = ::open(fSlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  if (fSlave < 0 || ::tcgetattr(fSlave, &tio) != 0) {
    ::close(fMaster);
    Fail("open slave");
  }
  ::cfmakeraw(&tio);
  if (::tcsetattr(fSlave, TCSANOW, &tio) != 0) {
    ::close(fSlave);
    ::close(fMaster);
    Fail("tcsetattr");
  }
}

TRawPty::~TRawPty() {
  if (fSlave >= 0) ::close(fSlave);
  if (fMaster >= 0) ::close(fMaster);
}

int TRawPty::SlaveQueued() const {
  int queued = 0;
  if (::ioctl(fSlave, FIONREAD, &queued) != 0) return -1;
  return queued;
}

void TRawPty::Write(const std::string& aBytes) {
  // Bytes already waiting count too, so the wait below asks for before plus size; for example, 3
  // queued and 5 written wait for 8.
  const int before = SlaveQueued();
  size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::write(fMaster, aBytes.data() + done, aBytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The bytes reach the slave's input through the line discipline, which runs on its own time:
  // wait (bounded) until the slave can read them all, so that one read of the code under test
  // finds them together.
  const int want = before + static_cast<int>(aBytes.size());
  // At most 5000 pauses of 1 ms, about five seconds; after that Write returns without failing.
  for (int i = 0; i < 5000 && SlaveQueued() < want; ++i) ::usleep(1000);
}

std::string TRawPty::Read(size_t aAtLeast, int aTimeoutMs) {
  std::string out;
  if (fMaster < 0) return out;
  char buf[256];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    // Everything available is read before the count is looked at, so the result can hold more than
    // aAtLeast.
    const ssize_t n = ::read(fMaster, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Reached on no data, end of file or an error: with enough bytes it returns at once, otherwise
    // it waits for more until the deadline.
    if (out.size() >= aAtLeast) return out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fMaster, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
}

void TRawPty::CloseMaster() {
  if (fMaster >= 0) ::close(fMaster);
  // -1 makes Read return empty and keeps the destructor from closing the descriptor again.
  fMaster = -1;
}

}  // namespace testsupport
