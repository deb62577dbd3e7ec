#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vaq/voiceblocks.hpp"

namespace {

TEST(VaqTypesLayout, TransmitFrameMatchesItsWireImage) {
  // "TX1" CR LF followed by five 65-byte blocks, as the client sends one voice frame.
  unsigned char wire[330];
  std::memcpy(wire, "TX1\r\n", 5);
  for (size_t i = 5; i < sizeof wire; ++i) wire[i] = static_cast<unsigned char>(i - 5);
  TVaqProtoClientTxSoundData tx;
  static_assert(sizeof tx == sizeof wire);
  std::memcpy(&tx, wire, sizeof wire);
  EXPECT_EQ(std::string(tx.Cmd.data(), 3), "TX1");
  const uint16_t crlf = tx.TxData.CRLF_OR_SI;
  unsigned char crlfBytes[2];
  std::memcpy(crlfBytes, &crlf, 2);
  EXPECT_EQ(crlfBytes[0], '\r');
  EXPECT_EQ(crlfBytes[1], '\n');
  EXPECT_EQ(tx.TxData.GSMFrame[0][0], 0);
  EXPECT_EQ(tx.TxData.GSMFrame[1][0], 65);
  EXPECT_EQ(tx.TxData.GSMFrame[4][64], static_cast<uint8_t>(324));

  // An incoming voice marker's payload: speaker index (big-endian on the wire) and the blocks.
  unsigned char rx[327] = {0x00, 0x07};
  rx[2] = 0xAA;
  rx[326] = 0x55;
  TVaqProtoRxSoundData r;
  std::memcpy(&r, rx, sizeof rx);
  unsigned char si[2];
  const uint16_t siValue = r.RxData.CRLF_OR_SI;
  std::memcpy(si, &siValue, 2);
  EXPECT_EQ((si[0] << 8) | si[1], 7);
  EXPECT_EQ(r.RxData.GSMFrame[0][0], 0xAA);
  EXPECT_EQ(r.RxData.GSMFrame[4][64], 0x55);
}

}  // namespace
