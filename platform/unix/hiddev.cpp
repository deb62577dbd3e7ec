/*
 * Opens, reads, writes and closes a HID device node through a plain file descriptor that travels
 * inside the THidDevice handle. Every call returns 0 or the system's error number, and open, read
 * and write are repeated while a signal interrupts them.
 */
#include "base/hiddev.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.hpp"

namespace {

// The handle holds the descriptor itself, so converting back is a plain cast.
int Fd(THidDevice aDevice) { return static_cast<int>(aDevice); }

}  // namespace

int32_t HidOpen(UView aName, THidDevice& aDevice) {
  const std::string path = FileNameToSys(aName);
  int fd;
  // Non-blocking, so a read with no report waiting fails at once instead of stalling; HidNoData
  // recognises that code.
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  // aDevice is set only on success; on failure it keeps whatever the caller had.
  if (fd < 0) return errno;
  aDevice = THidDevice(fd);
  return 0;
}

int32_t HidClose(THidDevice aDevice) {
  ::close(Fd(aDevice));
  return 0;
}

// A signal that arrives during the call is no failure of the device: the call is made again.
int32_t HidRead(THidDevice aDevice, void* aBuffer, size_t aSize, size_t& aCount) {
  ssize_t got;
  do {
    got = ::read(Fd(aDevice), aBuffer, aSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  aCount = static_cast<size_t>(got);
  return 0;
}

int32_t HidWrite(THidDevice aDevice, const void* aBuffer, size_t aSize, size_t& aCount) {
  ssize_t put;
  do {
    put = ::write(Fd(aDevice), aBuffer, aSize);
  } while (put < 0 && errno == EINTR);
  if (put < 0) return errno;
  aCount = static_cast<size_t>(put);
  return 0;
}

// True for the codes of a non-blocking call that merely found nothing to do, so a caller can treat
// them as "no data yet" rather than as a device failure.
bool HidNoData(int32_t aCode) {
  return aCode == EAGAIN || aCode == EWOULDBLOCK || aCode == EINPROGRESS;
}
