// CRC-16 and CRC-32, both updated incrementally: pass the value so far (or the start value) and
// get the new value, so data in several pieces gives the same result as the data in one piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.hpp"

// CRC-16 with the reflected polynomial 0xA001, bit by bit, least significant bit first, no final
// inversion. Start value 0 gives CRC-16/ARC, 0xFFFF gives CRC-16/MODBUS. A length <= 0 or no data
// returns the value unchanged.
uint16_t Crc16Update(uint16_t value, const void* start, ptrdiff_t length);

// The standard CRC-32 (reflected 0xEDB88320, as used by zip and PNG): starting from 0 gives the
// CRC-32 of the data; feeding the result of one piece as the value for the next continues it.
// A length <= 0 or no data returns the value unchanged.
uint32_t Crc32Update(uint32_t value, const void* start, ptrdiff_t length);

// Crc32Update over the bytes of a 16-bit text, each unit low byte first (two bytes per unit),
// whatever the byte order of the machine. An empty text returns the value unchanged.
uint32_t Crc32UpdateStr(uint32_t value, UView text);
uint32_t Crc32UpdateStr2(uint32_t value, UView text);
