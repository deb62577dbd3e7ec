/*
 * Drives a serial terminal device: SerialOpenCom opens it non-blocking and makes it a raw
 * 9600-baud line, and the getters and setters read or change one modem line at a time. Every line
 * access goes through the TSerialLineOps table held in gLineOps, which defaults to
 * TIOCMGET/TIOCMSET ioctls and can be swapped by SetSerialLineOps. A setter reads the whole
 * modem-line word, changes its one bit and writes the word back, so all other lines keep their
 * state. Each call returns 0 or the system's error number.
 */
#include "platform/unix/serial.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files.hpp"

// The named lines of the modem-line word are the system's own bits, so a word read from the
// system is written back unchanged but for the one line a writer changes.
static_assert(kSerialLineLE == TIOCM_LE && kSerialLineDTR == TIOCM_DTR &&
              kSerialLineRTS == TIOCM_RTS && kSerialLineST == TIOCM_ST &&
              kSerialLineSR == TIOCM_SR && kSerialLineCTS == TIOCM_CTS &&
              kSerialLineDCD == TIOCM_CAR && kSerialLineRING == TIOCM_RNG &&
              kSerialLineDSR == TIOCM_DSR);

namespace {

// The port handle holds the descriptor itself.
int Fd(TSerialPort aPort) { return static_cast<int>(aPort); }

// The default GetLines of the call table: the system's modem-line word, unchanged, so its bits
// match the kSerialLine values checked above.
int32_t SysGetLines(TSerialPort aPort, uint32_t& aBits) {
  int bits = 0;
  if (::ioctl(Fd(aPort), TIOCMGET, &bits) != 0) return errno;
  aBits = static_cast<uint32_t>(bits);
  return 0;
}

// The default SetLines: writes the whole word, so a caller must pass every line it wants kept.
int32_t SysSetLines(TSerialPort aPort, uint32_t aBits) {
  const int bits = static_cast<int>(aBits);
  if (::ioctl(Fd(aPort), TIOCMSET, &bits) != 0) return errno;
  return 0;
}

// The table of the real system calls, used whenever no other table has been set.
const TSerialLineOps kSystemLineOps{&SysGetLines, &SysSetLines};
// Process-wide and never null: SetSerialLineOps replaces a null argument with the system table.
const TSerialLineOps* gLineOps = &kSystemLineOps;

// Tests one line of the word; on a failed read aValue is left unchanged and the error is returned.
int32_t GetBit(TSerialPort aPort, uint32_t aBit, bool& aValue) {
  uint32_t bits = 0;
  const int32_t rc = SerialGetModemLines(aPort, bits);
  if (rc != 0) return rc;
  aValue = (bits & aBit) != 0;
  return 0;
}

// Read-modify-write: with a word of RTS|DTR, clearing DTR writes back just RTS. A failed read
// stops before anything is written.
int32_t SetBit(TSerialPort aPort, uint32_t aBit, bool aValue) {
  uint32_t bits = 0;
  int32_t rc = SerialGetModemLines(aPort, bits);
  if (rc != 0) return rc;
  if (aValue)
    bits |= aBit;
  else
    bits &= ~aBit;
  return SerialSetModemLines(aPort, bits);
}

}  // namespace

// The table in use; every SerialGet/SetModemLines call goes through it.
const TSerialLineOps& SerialLineOps() { return *gLineOps; }

// Returns the previous table so a caller can put it back later; passing null restores the system
// calls.
const TSerialLineOps* SetSerialLineOps(const TSerialLineOps* aOps) {
  const TSerialLineOps* old = gLineOps;
  gLineOps = aOps ? aOps : &kSystemLineOps;
  return old;
}

// The head holds the prefix and a decimal int, which stays well within 48 bytes.
UStr SerialErrorText(int32_t aCode) {
  char head[48];
  std::snprintf(head, sizeof head, "Serial port error [%d]: ", static_cast<int>(aCode));
  return Utf8ToU(head) + SysErrorText(aCode);
}

// The path is converted to the system's file-name form first; open is repeated while a signal
// interrupts it.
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

// Read-write, non-blocking so open does not wait for carrier, and no controlling terminal so the
// device cannot take over the process's terminal.
int SerialOpenFlagsCom() { return O_RDWR | O_NONBLOCK | O_NOCTTY; }

int32_t SerialSetLineSettings(int aFD) {
  termios tio{};
  if (::tcgetattr(aFD, &tio) != 0) return errno;
  ::cfmakeraw(&tio);  // 8 data bits, no echo or line processing, VMIN 1, VTIME 0
  // CREAD turns the receiver on, HUPCL lowers the modem lines on the last close, CLOCAL ignores
  // the modem status lines for opening and reading.
  tio.c_cflag |= CREAD | HUPCL | CLOCAL;
  if (::cfsetispeed(&tio, B9600) != 0) return errno;
  if (::cfsetospeed(&tio, B9600) != 0) return errno;
  // TCSANOW applies the attributes at once, without waiting for pending output to drain.
  if (::tcsetattr(aFD, TCSANOW, &tio) != 0) return errno;
  return 0;
}

int32_t SerialOpenCom(UView aName, TSerialPort& aPort) {
  int fd = -1;
  int32_t rc = SerialOpen(aName, fd, SerialOpenFlagsCom());
  if (rc != 0) return rc;
  rc = SerialSetLineSettings(fd);
  // A descriptor whose settings could not be applied is closed, so no descriptor is left open and
  // aPort stays untouched.
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  aPort = TSerialPort(fd);
  return 0;
}

int32_t SerialGetModemLines(TSerialPort aPort, uint32_t& aBits) {
  return SerialLineOps().GetLines(aPort, aBits);
}

int32_t SerialSetModemLines(TSerialPort aPort, uint32_t aBits) {
  return SerialLineOps().SetLines(aPort, aBits);
}

// The result of close is not passed on: this always returns 0.
int32_t SerialClose(TSerialPort aPort) {
  ::close(Fd(aPort));
  return 0;
}

// Each getter reads the whole word and tests its own line, so one read per call.
int32_t SerialGetST(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineST, aValue);
}
int32_t SerialGetSR(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineSR, aValue);
}
int32_t SerialGetCTS(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineCTS, aValue);
}
int32_t SerialGetDCD(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineDCD, aValue);
}
int32_t SerialGetRING(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineRING, aValue);
}
int32_t SerialGetDSR(TSerialPort aPort, bool& aValue) {
  return GetBit(aPort, kSerialLineDSR, aValue);
}
// Each setter changes only its own line through SetBit and leaves every other line as read.
int32_t SerialSetLE(TSerialPort aPort, bool aValue) { return SetBit(aPort, kSerialLineLE, aValue); }
int32_t SerialSetDTR(TSerialPort aPort, bool aValue) {
  return SetBit(aPort, kSerialLineDTR, aValue);
}
int32_t SerialSetRTS(TSerialPort aPort, bool aValue) {
  return SetBit(aPort, kSerialLineRTS, aValue);
}
