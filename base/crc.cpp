/*
 * Computes CRC-16 bit by bit and CRC-32 a byte at a time through a 256-entry table built at
 * compile time. The CRC-32 forms invert the running value on entry and on exit, so a returned
 * value can be passed in again as the start of the next piece.
 */
#include "base/crc.hpp"

#include <array>

namespace {

// Entry i is i shifted right eight times, each time XOR-ed with 0xEDB88320 when the bit shifted
// out was 1. Built once, at compile time.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// One table step: the data byte XOR-ed with the low byte of the running value picks the entry,
// which is XOR-ed with the upper 24 bits shifted down.
inline uint32_t Crc32Byte(uint32_t c, uint8_t b) { return kCrc32Table[(c ^ b) & 0xFFu] ^ (c >> 8); }

}  // namespace

uint16_t Crc16Update(uint16_t value, const void* start, ptrdiff_t length) {
  if (start == nullptr || length <= 0) return value;
  const auto* p = static_cast<const uint8_t*>(start);
  uint32_t c = value;
  for (ptrdiff_t i = 0; i < length; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xA001u : (c >> 1);
  }
  return static_cast<uint16_t>(c);
}

uint32_t Crc32Update(uint32_t value, const void* start, ptrdiff_t length) {
  if (start == nullptr || length <= 0) return value;
  const auto* p = static_cast<const uint8_t*>(start);
  // Inverting on entry undoes the final inversion of an earlier call, which is what lets pieces be
  // chained.
  uint32_t c = ~value;
  for (ptrdiff_t i = 0; i < length; ++i) c = Crc32Byte(c, p[i]);
  return ~c;
}

uint32_t Crc32UpdateStr(uint32_t value, UView text) {
  if (text.empty()) return value;
  uint32_t c = ~value;
  for (UChar u : text) {
    c = Crc32Byte(c, static_cast<uint8_t>(u & 0xFFu));
    // Low byte first, so the result does not depend on the byte order of the machine.
    c = Crc32Byte(c, static_cast<uint8_t>(u >> 8));
  }
  return ~c;
}

uint32_t Crc32UpdateStr2(uint32_t value, UView text) { return Crc32UpdateStr(value, text); }
