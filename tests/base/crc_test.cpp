/*
 * Checks the CRC-32 and CRC-16 update routines against catalogue check values and zlib results,
 * and checks that calls chain: passing the previous result as the start value over the next piece
 * gives the same result as one call over the whole buffer. Empty, negative-length and null inputs
 * must return the start value unchanged, and the text variants must hash each UTF-16 unit as two
 * bytes, low byte first.
 */
#include "base/crc.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Nine characters, so each call passes 9 explicitly; sizeof would also count the terminating zero.
const char kCheck[] = "123456789";

// Pseudo-random bytes; the expected CRC-32 values below were computed from the same generator
// with python3's zlib.crc32.
std::vector<uint8_t> LcgBytes(uint32_t seed, size_t n) {
  std::vector<uint8_t> out;
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps mod 2^32 and bits 16 to 23 are kept, so a given seed always yields
    // the same byte sequence.
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<uint8_t>((x >> 16) & 0xFF));
  }
  return out;
}

TEST(CrcTest, CatalogueCheckValues) {
  EXPECT_EQ(Crc32Update(0, kCheck, 9), 0xCBF43926u);
  EXPECT_EQ(Crc16Update(0, kCheck, 9), 0xBB3Du);       // CRC-16/ARC
  EXPECT_EQ(Crc16Update(0xFFFF, kCheck, 9), 0x4B37u);  // CRC-16/MODBUS
}

TEST(CrcTest, ChainingPiecesGivesTheSameValue) {
  // Every split point, including the empty first and last pieces.
  for (ptrdiff_t cut = 0; cut <= 9; ++cut) {
    SCOPED_TRACE(cut);
    // With cut 0 the inner call hashes nothing and hands back the start value; with cut 9 the
    // outer call gets length 0 and must pass the value through.
    EXPECT_EQ(Crc32Update(Crc32Update(0, kCheck, cut), kCheck + cut, 9 - cut), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(Crc16Update(0, kCheck, cut), kCheck + cut, 9 - cut), 0xBB3Du);
    EXPECT_EQ(Crc16Update(Crc16Update(0xFFFF, kCheck, cut), kCheck + cut, 9 - cut), 0x4B37u);
  }
}

TEST(CrcTest, EmptyOrNegativeLengthKeepsTheValue) {
  for (ptrdiff_t len : {ptrdiff_t{0}, ptrdiff_t{-1}, ptrdiff_t{-100}}) {
    EXPECT_EQ(Crc32Update(0x12345678u, kCheck, len), 0x12345678u);
    EXPECT_EQ(Crc16Update(0x1234u, kCheck, len), 0x1234u);
  }
  // A null pointer counts as no data even with a positive length.
  EXPECT_EQ(Crc32Update(0xCAFEu, nullptr, 10), 0xCAFEu);
  EXPECT_EQ(Crc16Update(0xCAFEu, nullptr, 10), 0xCAFEu);
  EXPECT_EQ(Crc32UpdateStr(0xABCDu, u""), 0xABCDu);
}

TEST(CrcTest, Crc32MatchesZlibOnPseudoRandomBuffers) {
  struct Case {
    uint32_t seed;
    size_t length;
    uint32_t zlibCrc;
  };
  const Case cases[] = {
      {1, 1, 0xA0058808u},   {2, 3, 0xB6F3C198u},    {3, 7, 0xD48B8C58u},
      {4, 64, 0x880D10FDu},  {5, 73, 0x12E87122u},   {6, 255, 0x36055487u},
      {7, 1000, 0xBEB7EBE8u}, {8, 4096, 0xEF554E48u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto b = LcgBytes(c.seed, c.length);
    EXPECT_EQ(Crc32Update(0, b.data(), static_cast<ptrdiff_t>(b.size())), c.zlibCrc);
    // and in two pieces
    const ptrdiff_t half = static_cast<ptrdiff_t>(b.size() / 2);
    EXPECT_EQ(Crc32Update(Crc32Update(0, b.data(), half), b.data() + half,
                          static_cast<ptrdiff_t>(b.size()) - half),
              c.zlibCrc);
  }
}

TEST(CrcTest, Crc32OverTextHashesLittleEndianUnitPairs) {
  const UStr text = u"Grüße, мир\u3000!";
  std::string le;
  for (UChar u : text) {
    // Low byte first, so ü (0x00FC) becomes FC 00.
    le.push_back(static_cast<char>(u & 0xFF));
    le.push_back(static_cast<char>(u >> 8));
  }
  const uint32_t viaBytes = Crc32Update(0, le.data(), static_cast<ptrdiff_t>(le.size()));
  EXPECT_EQ(viaBytes, 0xA99C1C6Bu);  // zlib.crc32 of the UTF-16LE form
  EXPECT_EQ(Crc32UpdateStr(0, text), viaBytes);
  EXPECT_EQ(Crc32UpdateStr2(0, text), viaBytes);
  EXPECT_EQ(Crc32UpdateStr(0, u"ab"), 0xF515465Fu);  // bytes 61 00 62 00
  // Chaining works across texts and byte data alike.
  EXPECT_EQ(Crc32UpdateStr(Crc32UpdateStr(0, u"Grü"), u"ße, мир\u3000!"), viaBytes);
  // le.data() + 4 skips the four bytes of "Gr", so a byte update continues a text update.
  EXPECT_EQ(Crc32Update(Crc32UpdateStr(0, u"Gr"), le.data() + 4, static_cast<ptrdiff_t>(le.size()) - 4),
            viaBytes);
}

}  // namespace
