// Serial ports for the COM radio device: opening and closing a port, the wire procedures that read
// or set one modem-control line each, and the error text. Implemented by the platform layer (unix:
// a terminal device and its TIOCMGET/TIOCMSET lines; Windows: a communications handle).
//
// Every operation returns 0 or the platform's error code (unix: errno). Inverting a wire is the
// COM device's business, not done here.
#pragma once

#include <cstdint>

#include "base/types.hpp"

// An open port: the platform's descriptor or handle, held in an integer wide enough for both.
// -1 is no port on either platform (unix: no descriptor; Windows: INVALID_HANDLE_VALUE).
enum class TSerialPort : intptr_t {};
inline constexpr TSerialPort kSerialPortClosed = TSerialPort(-1);

// "Serial port error [%d]: %s" with the code and the system's text for it.
UStr SerialErrorText(int32_t aCode);

// Opens the named port as the COM device uses it; aPort is set on success only. Unix: read-write,
// non-blocking, without becoming the controlling terminal, then raw (8 data bits, receiver on, no
// echo or line processing, reads return after one byte without a read timer) at 9600 with HUPCL
// and CLOCAL, applied at once; a failing step closes the port again and gives its errno.
[[nodiscard]] int32_t SerialOpenCom(UView aName, TSerialPort& aPort);
// Closes the port; unix: close(), whose result is not examined, so always 0.
[[nodiscard]] int32_t SerialClose(TSerialPort aPort);

// Wire procedures. Readers: on success aValue is true exactly when the wire's line is raised; on
// failure aValue is left unchanged. Writers: raise or lower the wire's line and leave the others
// as they are.
[[nodiscard]] int32_t SerialGetCTS(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialGetDSR(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialGetRING(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialGetDCD(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialSetDTR(TSerialPort aPort, bool aValue);
[[nodiscard]] int32_t SerialSetRTS(TSerialPort aPort, bool aValue);
#ifndef _WIN32
// The lines that only a unix terminal shows.
[[nodiscard]] int32_t SerialGetST(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialGetSR(TSerialPort aPort, bool& aValue);
[[nodiscard]] int32_t SerialSetLE(TSerialPort aPort, bool aValue);
#endif

// ---- Modem-line bits and their call layer -------------------------------------------------------

// The bit of each line in a modem-line word (the values of the unix TIOCM_ bits).
inline constexpr uint32_t kSerialLineLE = 0x001;    // line enable
inline constexpr uint32_t kSerialLineDTR = 0x002;
inline constexpr uint32_t kSerialLineRTS = 0x004;
inline constexpr uint32_t kSerialLineST = 0x008;    // secondary transmit
inline constexpr uint32_t kSerialLineSR = 0x010;    // secondary receive
inline constexpr uint32_t kSerialLineCTS = 0x020;
inline constexpr uint32_t kSerialLineDCD = 0x040;   // carrier detect
inline constexpr uint32_t kSerialLineRING = 0x080;  // ring indicator
inline constexpr uint32_t kSerialLineDSR = 0x100;

// The wire procedures read and write a port's modem-line word through this table so that tests
// can stand in for a modem (a pseudo-terminal has no modem lines). Each call returns 0 or the
// platform's error code; GetLines sets aBits on success only.
struct TSerialLineOps {
  int32_t (*GetLines)(TSerialPort aPort, uint32_t& aBits);
  int32_t (*SetLines)(TSerialPort aPort, uint32_t aBits);
};
const TSerialLineOps& SerialLineOps();
// Installs a table (nullptr: the system calls) and returns the one it replaces. Not thread-safe:
// meant for tests.
const TSerialLineOps* SetSerialLineOps(const TSerialLineOps* aOps);
