/*
 * Tests the Unix serial port calls. The open and line setup run against the slave side of a
 * pseudo-terminal, which must come out raw at 9600 baud and non-blocking. The modem-line readers
 * and writers are tested through the replaceable table of line functions. The SerialFakeModem
 * fixture resets the global gModem and installs kFakeOps in SetUp, then restores the previous
 * table in TearDown, so only its tests see gModem. The modem-line tests without the fixture run
 * against the real ioctl calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/files.hpp"
#include "platform/unix/serial.hpp"

namespace {

// A pseudo-terminal pair; the slave side is the "serial port" the tests open by name.
struct TPty {
  // slaveName stays empty if any of the open, grant or unlock steps fails; tests check for that
  // before using it.
  int master = -1;
  std::string slaveName;
  TPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slaveName = ptsname(master);
  }
  ~TPty() {
    if (master >= 0) close(master);
  }
};

// A modem standing in for the ioctl calls: its line bits, the calls seen, and failures to give.
struct TFakeModem {
  // bits is the whole line word; the counters record calls, and a nonzero errno field makes the
  // matching call fail with that code.
  uint32_t bits = 0;
  int getCalls = 0;
  int setCalls = 0;
  int32_t getErrno = 0;
  int32_t setErrno = 0;
};
TFakeModem gModem;

// On failure the caller's bits are left untouched, which lets tests check that readers keep their
// output on error.
int32_t FakeGet(TSerialPort, uint32_t& bits) {
  ++gModem.getCalls;
  if (gModem.getErrno != 0) return gModem.getErrno;
  bits = gModem.bits;
  return 0;
}
// On failure the stored word stays as it was.
int32_t FakeSet(TSerialPort, uint32_t bits) {
  ++gModem.setCalls;
  if (gModem.setErrno != 0) return gModem.setErrno;
  gModem.bits = bits;
  return 0;
}
const TSerialLineOps kFakeOps{&FakeGet, &FakeSet};
const TSerialPort kSomePort = TSerialPort(3);

class SerialFakeModem : public ::testing::Test {
 protected:
  // The state is reset before the table is installed, so counts and bits never carry over between
  // tests.
  void SetUp() override {
    gModem = TFakeModem{};
    old_ = SetSerialLineOps(&kFakeOps);
  }
  void TearDown() override { SetSerialLineOps(old_); }
  const TSerialLineOps* old_ = nullptr;
};

// The descriptors the process holds.
size_t OpenDescriptorCount() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

using TGet = int32_t (*)(TSerialPort, bool&);
using TSet = int32_t (*)(TSerialPort, bool);

}  // namespace

TEST(UnixSerial, ErrorTextHasCodeAndSystemText) {
  EXPECT_EQ(UToUtf8(SerialErrorText(ENOTTY)),
            "Serial port error [" + std::to_string(ENOTTY) + "]: " + std::strerror(ENOTTY));
  EXPECT_EQ(UToUtf8(SerialErrorText(EIO)),
            "Serial port error [" + std::to_string(EIO) + "]: " + std::strerror(EIO));
}

TEST(UnixSerial, OpenOfMissingPathGivesErrnoAndKeepsHandle) {
  int fd = 1234;
  // A failed open returns errno and does not write the handle.
  EXPECT_EQ(SerialOpen(u"/nonexistent-dir-a7/ttyX", fd, SerialOpenFlagsCom()), ENOENT);
  EXPECT_EQ(fd, 1234);
}

TEST(UnixSerial, OpenMakesPtyRawAt9600) {
  TPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  int fd = -1;
  ASSERT_EQ(SerialOpen(Utf8ToU(pty.slaveName), fd, SerialOpenFlagsCom()), 0);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  ASSERT_EQ(SerialSetLineSettings(fd), 0);

  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(tio.c_cflag & CREAD);
  EXPECT_TRUE(tio.c_cflag & HUPCL);
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_FALSE(tio.c_cflag & PARENB);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(tio.c_iflag & (ICRNL | IXON | ISTRIP));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  // VMIN 1 and VTIME 0 make a blocking read wait for at least one byte with no timer; the
  // descriptor here is non-blocking anyway.
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);

  // Raw: a CR written by the other side arrives as it is.
  ASSERT_EQ(write(pty.master, "a\r", 2), 2);
  char buf[8] = {};
  ssize_t n = -1;
  // The descriptor is non-blocking, so read can come back early with less than both bytes. It is
  // retried up to 200 times with 5 ms pauses, about one second in all.
  for (int i = 0; i < 200 && n < 2; ++i) {
    n = read(fd, buf, sizeof buf);
    if (n < 2) usleep(5000);
  }
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::string(buf, 2), "a\r");

  EXPECT_EQ(SerialClose(TSerialPort(fd)), 0);
  // After SerialClose the descriptor number is no longer valid, so fcntl fails with EBADF.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// The COM device's open: the steps above in one call.
TEST(UnixSerial, OpenComMakesPtyRawAndGivesItsPort) {
  TPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  TSerialPort port = kSerialPortClosed;
  ASSERT_EQ(SerialOpenCom(Utf8ToU(pty.slaveName), port), 0);
  ASSERT_NE(port, kSerialPortClosed);
  const int fd = static_cast<int>(port);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_TRUE(tio.c_cflag & HUPCL);
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_FALSE(tio.c_lflag & ICANON);
  EXPECT_EQ(SerialClose(port), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(UnixSerial, OpenComFailureKeepsNothingOpen) {
  const size_t before = OpenDescriptorCount();
  TSerialPort port = TSerialPort(1234);
  EXPECT_EQ(SerialOpenCom(u"/nonexistent-dir-a7/ttyX", port), ENOENT);
  EXPECT_EQ(port, TSerialPort(1234));
  // Opens, but is no terminal: the descriptor is closed again.
  EXPECT_EQ(SerialOpenCom(u"/dev/null", port), ENOTTY);
  EXPECT_EQ(port, TSerialPort(1234));
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(UnixSerial, LineSettingsOnNonTerminalFail) {
  int fd = open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SerialSetLineSettings(fd), ENOTTY);
  close(fd);
}

// A pseudo-terminal has no modem lines: the kernel refuses TIOCMGET/TIOCMSET on it. That failure
// is what the real calls can show here; every reader and writer must hand it back unchanged.
TEST(UnixSerial, ModemLinesOnPtyReportTheSystemError) {
  TPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  int fd = -1;
  ASSERT_EQ(SerialOpen(Utf8ToU(pty.slaveName), fd, SerialOpenFlagsCom()), 0);
  uint32_t bits = 77;
  const int32_t code = SerialGetModemLines(TSerialPort(fd), bits);
  // Whatever the code, the readers must keep their output unchanged and every call must return
  // that same code.
  ASSERT_NE(code, 0);  // ENOTTY on Linux
  EXPECT_EQ(bits, 77);
  EXPECT_EQ(SerialSetModemLines(TSerialPort(fd), 0), code);
  for (TGet get : {SerialGetST, SerialGetSR, SerialGetCTS, SerialGetDCD, SerialGetRING,
                   SerialGetDSR}) {
    for (bool before : {false, true}) {
      bool v = before;
      EXPECT_EQ(get(TSerialPort(fd), v), code);
      EXPECT_EQ(v, before);
    }
  }
  for (TSet set : {SerialSetLE, SerialSetDTR, SerialSetRTS})
    EXPECT_EQ(set(TSerialPort(fd), true), code);
  EXPECT_EQ(SerialClose(TSerialPort(fd)), 0);
}

TEST(UnixSerial, ModemLinesOnClosedHandleGiveEBADF) {
  bool v = true;
  EXPECT_EQ(SerialGetCTS(kSerialPortClosed, v), EBADF);
  EXPECT_TRUE(v);
  EXPECT_EQ(SerialSetDTR(kSerialPortClosed, true), EBADF);
}

TEST(UnixSerial, ModemBitsAreThePlatformValues) {
  // Checks that the line bits have the values the rows and the kSerialLine constants below rely
  // on.
  EXPECT_EQ(TIOCM_LE, 0x001);
  EXPECT_EQ(TIOCM_DTR, 0x002);
  EXPECT_EQ(TIOCM_RTS, 0x004);
  EXPECT_EQ(TIOCM_ST, 0x008);
  EXPECT_EQ(TIOCM_SR, 0x010);
  EXPECT_EQ(TIOCM_CTS, 0x020);
  EXPECT_EQ(TIOCM_CAR, 0x040);
  EXPECT_EQ(TIOCM_RNG, 0x080);
  EXPECT_EQ(TIOCM_DSR, 0x100);
}

TEST_F(SerialFakeModem, EachReaderSeesOnlyItsOwnBit) {
  struct Row {
    const char* name;
    TGet get;
    uint32_t bit;
  };
  // Each row links a reader to the one bit it must test.
  const Row rows[] = {{"ST", SerialGetST, 0x008},   {"SR", SerialGetSR, 0x010},
                      {"CTS", SerialGetCTS, 0x020}, {"DCD", SerialGetDCD, 0x040},
                      {"RING", SerialGetRING, 0x080}, {"DSR", SerialGetDSR, 0x100}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gModem.bits = r.bit;
    bool v = false;
    EXPECT_EQ(r.get(kSomePort, v), 0);
    EXPECT_TRUE(v);
    // 0x1FF sets all nine bits from 0x001 to 0x100 except the row's own, so the reader must not be
    // fooled by a neighbour.
    gModem.bits = 0x1FF & ~r.bit;  // every other line raised
    EXPECT_EQ(r.get(kSomePort, v), 0);
    EXPECT_FALSE(v);
  }
}

TEST_F(SerialFakeModem, CarrierDetectAndDataSetReadyAreTold) {
  bool dcd = false, dsr = true;
  gModem.bits = kSerialLineDCD;
  EXPECT_EQ(SerialGetDCD(kSomePort, dcd), 0);
  EXPECT_EQ(SerialGetDSR(kSomePort, dsr), 0);
  EXPECT_TRUE(dcd);
  EXPECT_FALSE(dsr);
  gModem.bits = kSerialLineDSR;
  EXPECT_EQ(SerialGetDCD(kSomePort, dcd), 0);
  EXPECT_EQ(SerialGetDSR(kSomePort, dsr), 0);
  EXPECT_FALSE(dcd);
  EXPECT_TRUE(dsr);
}

TEST_F(SerialFakeModem, WritersKeepTheOtherLines) {
  // Each writer reads the word, changes one bit and writes it back; the five writer calls give
  // five reads and five writes.
  gModem.bits = kSerialLineRTS | kSerialLineDCD;
  EXPECT_EQ(SerialSetDTR(kSomePort, true), 0);
  EXPECT_EQ(gModem.bits, kSerialLineRTS | kSerialLineDCD | kSerialLineDTR);
  EXPECT_EQ(SerialSetRTS(kSomePort, false), 0);
  EXPECT_EQ(gModem.bits, kSerialLineDCD | kSerialLineDTR);
  EXPECT_EQ(SerialSetLE(kSomePort, true), 0);
  EXPECT_EQ(gModem.bits, kSerialLineDCD | kSerialLineDTR | kSerialLineLE);
  EXPECT_EQ(SerialSetDTR(kSomePort, false), 0);
  EXPECT_EQ(SerialSetLE(kSomePort, false), 0);
  EXPECT_EQ(gModem.bits, kSerialLineDCD);
  EXPECT_EQ(gModem.getCalls, 5);
  EXPECT_EQ(gModem.setCalls, 5);
}

// The word is the system's own: a line this table does not name survives a writer.
TEST_F(SerialFakeModem, WritersKeepLinesOutsideTheTable) {
  const uint32_t other = 0x2000;
  gModem.bits = other | kSerialLineRTS;
  EXPECT_EQ(SerialSetDTR(kSomePort, true), 0);
  EXPECT_EQ(gModem.bits, other | kSerialLineRTS | kSerialLineDTR);
  EXPECT_EQ(SerialSetRTS(kSomePort, false), 0);
  EXPECT_EQ(gModem.bits, other | kSerialLineDTR);
}

TEST_F(SerialFakeModem, FirstFailingCallGivesTheResult) {
  // When reading the word fails, the reader keeps its output and a writer returns the error
  // without writing anything.
  gModem.getErrno = EIO;
  gModem.bits = kSerialLineDTR;
  bool v = true;
  EXPECT_EQ(SerialGetDSR(kSomePort, v), EIO);
  EXPECT_TRUE(v);
  EXPECT_EQ(SerialSetRTS(kSomePort, true), EIO);
  EXPECT_EQ(gModem.setCalls, 0);  // nothing written after a failed read

  gModem.getErrno = 0;
  gModem.setErrno = ENXIO;
  EXPECT_EQ(SerialSetRTS(kSomePort, true), ENXIO);
  // A failing write leaves the stored word as it was.
  EXPECT_EQ(gModem.bits, kSerialLineDTR);
}

TEST_F(SerialFakeModem, OpsTableRestores) {
  // Setting null returns the installed table. Afterwards SerialLineOps() no longer gives kFakeOps
  // until the table is set again; TearDown still restores the table that was there before the
  // test.
  const TSerialLineOps* mine = SetSerialLineOps(nullptr);
  EXPECT_EQ(mine, &kFakeOps);
  EXPECT_NE(&SerialLineOps(), &kFakeOps);
  SetSerialLineOps(&kFakeOps);
  EXPECT_EQ(&SerialLineOps(), &kFakeOps);
}
