// Audio blocks and voice frames: the PCM block of 40 ms, its GSM form, and the layouts in which
// voice travels on the wire.
#pragma once

#include <array>
#include <cstdint>

using TVaqPCMBlock = std::array<int16_t, 320>;    // 40 ms at 8000 Hz, 640 bytes
using TVaqGSMBlock = std::array<uint8_t, 65>;     // two GSM 06.10 frames, WAV49 layout
using TVaqGSMFrame = std::array<TVaqGSMBlock, 5>; // five blocks, as one voice marker carries them

#pragma pack(push, 1)
// Voice as it travels: the CR LF pair of an outgoing line, or the speaker index of an incoming
// voice marker, followed by five GSM blocks.
struct TVaqProtoSoundData {
  uint16_t CRLF_OR_SI;
  TVaqGSMFrame GSMFrame;
};

struct TVaqProtoRxSoundData {
  TVaqProtoSoundData RxData;
};

// The transmit command word followed by the voice.
struct TVaqProtoClientTxSoundData {
  std::array<char, 3> Cmd;
  TVaqProtoSoundData TxData;
};
#pragma pack(pop)

static_assert(sizeof(TVaqPCMBlock) == 640);
static_assert(sizeof(TVaqGSMBlock) == 65);
static_assert(sizeof(TVaqGSMFrame) == 325);
static_assert(sizeof(TVaqProtoSoundData) == 327);
static_assert(sizeof(TVaqProtoRxSoundData) == 327);
static_assert(sizeof(TVaqProtoClientTxSoundData) == 330);
