#include "platform/unix/serial.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files.hpp"

namespace {

int SysTiocmget(int fd, int* bits) { return ::ioctl(fd, TIOCMGET, bits); }
int SysTiocmset(int fd, const int* bits) { return ::ioctl(fd, TIOCMSET, bits); }

const TSerialLineOps kSystemLineOps{&SysTiocmget, &SysTiocmset};
const TSerialLineOps* gLineOps = &kSystemLineOps;

int32_t GetBit(int aFD, int aBit, bool& aValue) {
  int bits = 0;
  const int32_t rc = SerialGetModemLines(aFD, bits);
  if (rc != 0) return rc;
  aValue = (bits & aBit) != 0;
  return 0;
}

int32_t SetBit(int aFD, int aBit, bool aValue) {
  int bits = 0;
  int32_t rc = SerialGetModemLines(aFD, bits);
  if (rc != 0) return rc;
  if (aValue)
    bits |= aBit;
  else
    bits &= ~aBit;
  return SerialSetModemLines(aFD, bits);
}

}  // namespace

const TSerialLineOps& SerialLineOps() { return *gLineOps; }

const TSerialLineOps* SetSerialLineOps(const TSerialLineOps* aOps) {
  const TSerialLineOps* old = gLineOps;
  gLineOps = aOps ? aOps : &kSystemLineOps;
  return old;
}

UStr SerialErrorText(int32_t aCode) {
  char head[48];
  std::snprintf(head, sizeof head, "Serial port error [%d]: ", static_cast<int>(aCode));
  return Utf8ToU(head) + SysErrorText(aCode);
}

int32_t SerialOpen(UView aPath, int& aFD, int aFlags) {
  const std::string path = FileNameToSys(aPath);
  int fd;
  do {
    fd = ::open(path.c_str(), aFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  aFD = fd;
  return 0;
}

int SerialOpenFlagsCom() { return O_RDWR | O_NONBLOCK | O_NOCTTY; }

int32_t SerialSetLineSettings(int aFD) {
  termios tio{};
  if (::tcgetattr(aFD, &tio) != 0) return errno;
  ::cfmakeraw(&tio);  // 8 data bits, no echo or line processing, VMIN 1, VTIME 0
  tio.c_cflag |= CREAD | HUPCL | CLOCAL;
  if (::cfsetispeed(&tio, B9600) != 0) return errno;
  if (::cfsetospeed(&tio, B9600) != 0) return errno;
  if (::tcsetattr(aFD, TCSANOW, &tio) != 0) return errno;
  return 0;
}

int32_t SerialGetModemLines(int aFD, int& aBits) {
  int bits = 0;
  if (SerialLineOps().tiocmget(aFD, &bits) != 0) return errno;
  aBits = bits;
  return 0;
}

int32_t SerialSetModemLines(int aFD, int aBits) {
  if (SerialLineOps().tiocmset(aFD, &aBits) != 0) return errno;
  return 0;
}

int32_t SerialClose(int aFD) {
  ::close(aFD);
  return 0;
}

int32_t SerialGetST(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_ST, aValue); }
int32_t SerialGetSR(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_SR, aValue); }
int32_t SerialGetCTS(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_CTS, aValue); }
int32_t SerialGetDCD(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_CAR, aValue); }
int32_t SerialGetRING(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_RNG, aValue); }
int32_t SerialGetDSR(int aFD, bool& aValue) { return GetBit(aFD, TIOCM_DSR, aValue); }
int32_t SerialSetLE(int aFD, bool aValue) { return SetBit(aFD, TIOCM_LE, aValue); }
int32_t SerialSetDTR(int aFD, bool aValue) { return SetBit(aFD, TIOCM_DTR, aValue); }
int32_t SerialSetRTS(int aFD, bool aValue) { return SetBit(aFD, TIOCM_RTS, aValue); }
