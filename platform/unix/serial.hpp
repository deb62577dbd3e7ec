// Serial modem lines (unix): opening and closing a terminal device, reading and setting its
// modem-control lines, the error text of the serial operations, and the wire procedures that the
// COM radio device uses for each of its nine wires.
//
// Every operation returns 0 or the system's error number (errno). Inverting a wire is the COM
// device's business, not done here.
#pragma once

#include <cstdint>

#include "base/types.hpp"

// "Serial port error [%d]: %s" with the code and the system's text for it.
UStr SerialErrorText(int32_t aCode);

// open() of the path (in the locale charset) with the given flags; aFD is set on success only.
int32_t SerialOpen(UView aPath, int& aFD, int aFlags);
// The open flags of the COM device: read-write, non-blocking, no controlling terminal.
int SerialOpenFlagsCom();
// Makes the terminal raw (8 data bits, receiver on, no echo or line processing, reads return
// after one byte without a read timer), sets input and output speed to 9600, adds HUPCL and
// CLOCAL and applies the attributes at once (TCSANOW).
int32_t SerialSetLineSettings(int aFD);
// TIOCMGET / TIOCMSET.
int32_t SerialGetModemLines(int aFD, int& aBits);
int32_t SerialSetModemLines(int aFD, int aBits);
// close(); its result is not examined, so always 0.
int32_t SerialClose(int aFD);

// Readers: on success aValue is true exactly when the wire's bit is set; on failure aValue is
// left unchanged.
int32_t SerialGetST(int aFD, bool& aValue);
int32_t SerialGetSR(int aFD, bool& aValue);
int32_t SerialGetCTS(int aFD, bool& aValue);
int32_t SerialGetDCD(int aFD, bool& aValue);
int32_t SerialGetRING(int aFD, bool& aValue);
int32_t SerialGetDSR(int aFD, bool& aValue);
// Writers: read-modify-write of the line bits, so the other lines keep their state; the first
// failing call's errno is the result.
int32_t SerialSetLE(int aFD, bool aValue);
int32_t SerialSetDTR(int aFD, bool aValue);
int32_t SerialSetRTS(int aFD, bool aValue);

// ---- Modem-line call layer ----------------------------------------------------------------------
// The two ioctl calls go through this table so that tests can stand in for a modem: a
// pseudo-terminal has no modem lines. Each call has the result and errno behaviour of ioctl.
struct TSerialLineOps {
  int (*tiocmget)(int fd, int* bits);
  int (*tiocmset)(int fd, const int* bits);
};
const TSerialLineOps& SerialLineOps();
// Installs a table (nullptr: the system calls) and returns the one it replaces. Not thread-safe:
// meant for tests.
const TSerialLineOps* SetSerialLineOps(const TSerialLineOps* aOps);
