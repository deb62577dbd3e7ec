// GSM 06.10 full-rate coding of voice blocks, and the pass-through codec that carries GSM blocks
// unchanged through an audio link between two client instances.
//
// A voice block on the Vaq wire is one TVaqPCMBlock (320 samples, 40 ms at 8000 Hz) coded as one
// 65-byte TVaqGSMBlock: two GSM frames in libgsm's WAV49 layout (the first frame in 32 bytes and
// a half byte, the second in the remaining half byte and 32 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/types.hpp"
#include "vaq/voiceblocks.hpp"

// The libgsm codec state, as an opaque pointer: libgsm's own handle type ("gsm") is a pointer to
// this incomplete struct, so only the processor's implementation needs the library's header.
struct gsm_state;
using TGsmHandle = gsm_state*;

// Errors of the GSM processor.
class EGSMProcessorError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// A codec option could not be set, or the processor has no codec state (a failed Reopen).
class EGSMProcessorInvalidOperation : public EGSMProcessorError {
 public:
  EGSMProcessorInvalidOperation();
};

// libgsm could not allocate a codec state.
class EGSMProcessorCanNotCreateContext : public EGSMProcessorError {
 public:
  EGSMProcessorCanNotCreateContext();
};

// A GSM block did not decode; the message carries the codec's result.
class EGSMProcessorDecodeError : public EGSMProcessorError {
 public:
  explicit EGSMProcessorDecodeError(int aResult);
};

// One libgsm codec state in the WAV49 two-frame mode.
//
// The state carries the WAV49 frame pairing between calls (libgsm alternates between the first
// and the second frame of a pair on every encode or decode call) and the speech history of the
// stream. So the blocks of one stream go through one processor in order, and each direction of
// voice (encoding the captured audio, decoding the received audio) has a processor of its own:
// one state used for both would colour the first frames after a change of direction with the
// other direction's history.
class TGSM49Processor {
 public:
  // Encode8Bit off, codec state open.
  TGSM49Processor();
  ~TGSM49Processor();
  TGSM49Processor(const TGSM49Processor&) = delete;
  TGSM49Processor& operator=(const TGSM49Processor&) = delete;

  // Kept only; nothing reads it.
  void SetEnabled(bool aValue) { f_Enabled = aValue; }

  // When set, EncodeBlock49 first clears the low 8 bits of every source sample (in place).
  bool Encode8Bit() const { return f_Encode8Bit; }
  void SetEncode8Bit(bool aValue) { f_Encode8Bit = aValue; }

  // The codec state, for callers that run the same encode and decode steps on it themselves.
  // Null only after a Reopen that failed.
  TGsmHandle Handle() const { return f_Handle; }

  // Frees the codec state and opens a fresh one (pairing and speech history start anew).
  // When opening fails the processor is left without a state, and every coding call raises
  // EGSMProcessorInvalidOperation until a later Reopen succeeds.
  void Reopen();

  // Sets the frame-chain half byte of the codec to 1 again; called after a block that failed to
  // decode.
  void Reset49();

  // Samples 0..159 into bytes 0..32 (the last half byte shared) and 160..319 into 32..64.
  void EncodeBlock49(TVaqPCMBlock& aSourcePCMBlock49, TVaqGSMBlock& aTargetGSMBlock49);

  // Decodes the first frame into samples 0..159 and, only when that gave 0, the second frame
  // (from byte 33) into samples 160..319. Returns the first non-zero codec result, else 0.
  [[nodiscard]]
  int DecodeBlock49(const TVaqGSMBlock& aSourceGSMBlock49, TVaqPCMBlock& aTargetPCMBlock49);

  // Decodes the block into a scratch block as DecodeBlock49 does; true when both frames gave 0.
  bool VerifyBlock49(const TVaqGSMBlock& aSourceGSMBlock49);

  // As DecodeBlock49, raising EGSMProcessorDecodeError on a non-zero result.
  void DecodeBlock49Exc(const TVaqGSMBlock& aSourceGSMBlock49, TVaqPCMBlock& aTargetPCMBlock49);

 private:
  void Open();
  void Close();
  TGsmHandle CheckedHandle() const;

  bool f_Enabled = false;
  bool f_Encode8Bit = false;
  TGsmHandle f_Handle = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Pass-through codec.
//
// A pass-through frame is 77 bytes: an 8-byte signature, the 65-byte GSM block and a CRC-32 of
// the first 73 bytes (little-endian). It travels as samples 120..196 of a PCM block, each byte b
// at frame index i as the sample b * 32 - 8192 (even i) or b * 32 + 8192 (odd i); every other
// sample of the block is 0.

inline constexpr std::size_t VaqGsmPassFrameSize = 77;
inline constexpr std::size_t VaqGsmPassFirstSample = 120;
inline constexpr std::array<uint8_t, 8> VaqGsmPassSignature = {0x0A, 0x00, 0xFE, 0x00,
                                                               0x87, 0x00, 0x12, 0x00};

// Start value of the frame CRC, given to Crc32Update as its value argument. Any fixed non-zero
// value would do (0 would give the plain CRC-32); this one is the ASCII text "GSMP". A frame
// written with any other start value is rejected by the extractor.
inline constexpr uint32_t VaqGsmPassCrcStart = 0x47534D50u;

// Packs one GSM block into a PCM block as a pass-through frame.
void VaqGsmPassEncode(const TVaqGSMBlock& aGsmBlock, TVaqPCMBlock& aPcmBlock);

// Recovers pass-through frames from captured PCM blocks: Put once per captured block, then
// GetGsm once. Holds at most one block's worth of unfinished bytes between calls, so a frame
// split across two blocks is found after the second one. Starts with no bytes pending and
// CanPut false; Reset readies it.
class TGsmPassExtractor {
 public:
  // No bytes pending, CanPut true.
  void Reset();

  // Turns the 320 samples into 320 bytes appended to the pending ones. Raises "GSM extractor
  // overflow" when more than 320 bytes are already pending.
  void Put(const TVaqPCMBlock& aPcmBlock);

  // Scans the pending bytes for a frame with the signature and a matching CRC. Returns its GSM
  // block (valid until the next call) or nullptr; garbage before a frame is skipped.
  const TVaqGSMBlock* GetGsm();

  // Another PCM block may be put.
  bool CanPut() const { return f_CanPut; }

 private:
  void KeepFrom(std::size_t aPos);

  TVaqGSMBlock f_Gsm{};
  std::array<uint8_t, 1283> f_Buf{};
  std::size_t f_Busy = 0;
  bool f_CanPut = false;
};
