// Raw HID device nodes for the CM108 radio device: opening and closing a node and moving whole
// reports through it without blocking. Implemented by the unix platform layer (a hidraw node such
// as "/dev/hidraw0"); the Windows build has no such device.
//
// Every operation returns 0 or the platform's error code (unix: errno).
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <cstdint>

#include "base/types.hpp"

// An open node: the platform's descriptor, held in an integer wide enough for any platform.
enum class THidDevice : intptr_t {};
inline constexpr THidDevice kHidDeviceClosed = THidDevice(-1);

// Opens the named node (in the locale charset) read-write and non-blocking, without becoming the
// controlling terminal should the name be a terminal; aDevice is set on success only.
[[nodiscard]] int32_t HidOpen(UView aName, THidDevice& aDevice);
// Closes the node; its result is not examined, so always 0.
[[nodiscard]] int32_t HidClose(THidDevice aDevice);
// One read of at most aSize bytes; aCount is the number read (0 at end of file). A read that
// finds no data fails with a code for which HidNoData answers true.
[[nodiscard]] int32_t HidRead(THidDevice aDevice, void* aBuffer, size_t aSize, size_t& aCount);
// One write of aSize bytes; aCount is the number written.
[[nodiscard]] int32_t HidWrite(THidDevice aDevice, const void* aBuffer, size_t aSize,
                               size_t& aCount);
// The code says that a non-blocking node has no data now (unix: EAGAIN, EWOULDBLOCK, EINPROGRESS).
bool HidNoData(int32_t aCode);

#endif
