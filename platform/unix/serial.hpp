// Serial modem lines (unix): base/serial.hpp is implemented here with a terminal device, its
// attributes and TIOCMGET/TIOCMSET; these are the steps behind SerialOpenCom and the modem-line
// word.
//
// Every operation returns 0 or the system's error number (errno).
#pragma once

#include <cstdint>

#include "base/serial.hpp"
#include "base/types.hpp"

// open() of the path (in the locale charset) with the given flags; aFD is set on success only.
[[nodiscard]] int32_t SerialOpen(UView aPath, int& aFD, int aFlags);
// The open flags of the COM device: read-write, non-blocking, no controlling terminal.
int SerialOpenFlagsCom();
// Makes the terminal raw (8 data bits, receiver on, no echo or line processing, reads return
// after one byte without a read timer), sets input and output speed to 9600, adds HUPCL and
// CLOCAL and applies the attributes at once (TCSANOW).
[[nodiscard]] int32_t SerialSetLineSettings(int aFD);
// The port's modem-line word (TIOCMGET / TIOCMSET, through the call layer of base/serial.hpp).
// The bits are the system's own; the kSerialLine values are the system's values of the named
// lines, so any other bit a system has is kept by a read-modify-write.
[[nodiscard]] int32_t SerialGetModemLines(TSerialPort aPort, uint32_t& aBits);
[[nodiscard]] int32_t SerialSetModemLines(TSerialPort aPort, uint32_t aBits);
