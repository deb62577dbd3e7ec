/*
 * Wraps libgsm for WAV49 block coding, where one 320-sample PCM block becomes two chained GSM
 * frames and back, and also carries a GSM block through a PCM audio path without lossy coding.
 * VaqGsmPassEncode writes signature, GSM block and CRC-32 as bytes, one per sample.
 * TGsmPassExtractor turns captured samples back into bytes, then scans them for a frame whose CRC
 * checks. Put buffers one PCM block and GetGsm consumes it, so each Put should be followed by
 * GetGsm calls before the next Put overflows the buffer.
 */
#include "audio/gsm.hpp"

#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/crc.hpp"

static_assert(std::is_same_v<TGsmHandle, gsm>, "TGsmHandle must be libgsm's handle type");

namespace {

constexpr int kPcmSamples = 320;
constexpr int kHalfSamples = 160;
// In WAV49 mode the 65-byte pair is split unevenly: the half byte the frames share is written by
// the second encode call but read by the first decode call, so the two offsets differ.
constexpr std::size_t kSecondEncodeOffset = 32;  // the second frame is written from byte 32
constexpr std::size_t kSecondDecodeOffset = 33;  // and read from byte 33
constexpr std::size_t kCrcOffset = 73;           // signature + GSM block
constexpr std::size_t kPutBytes = 320;           // bytes from one PCM block
// 8192 is 256 * 32, so the offset falls away under the & 0xFF of PassSampleToByte while pushing
// samples away from zero.
constexpr int kPassByteOffset = 8192;            // added to odd frame bytes, taken from even ones

// libgsm takes non-const pointers even for its input; it does not write through them.
gsm_byte* GsmBytes(const TVaqGSMBlock& aBlock) { return const_cast<gsm_byte*>(aBlock.data()); }

// A frame byte from a captured sample; any sample within 15 of its exact value gives the byte
// it was made from.
uint8_t PassSampleToByte(int16_t aSample) {
  int v = std::clamp<int>(aSample, -32751, 32750);
  // Rounds half away from zero before the truncating divide; for byte 65 at an even index the
  // sample is 65*32 - 8192 = -6112, and (-6112 - 16) / 32 = -191, and -191 & 0xFF = 65.
  v += v >= 0 ? 16 : -16;
  v /= 32;  // truncates toward zero
  return static_cast<uint8_t>(v & 0xFF);
}

uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

EGSMProcessorInvalidOperation::EGSMProcessorInvalidOperation()
    : EGSMProcessorError("Invalid GSM operation") {}

EGSMProcessorCanNotCreateContext::EGSMProcessorCanNotCreateContext()
    : EGSMProcessorError("Could not create GSM context") {}

EGSMProcessorDecodeError::EGSMProcessorDecodeError(int aResult)
    : EGSMProcessorError("GSM decode error: " + std::to_string(aResult)) {}

// ---------------------------------------------------------------------------------------------
// TGSM49Processor

TGSM49Processor::TGSM49Processor() { Open(); }

TGSM49Processor::~TGSM49Processor() { Close(); }

void TGSM49Processor::Open() {
  // Each failure path destroys the handle before throwing, so f_Handle is set only for a fully
  // configured context.
  gsm handle = gsm_create();
  if (handle == nullptr) throw EGSMProcessorCanNotCreateContext();
  int one = 1;
  if (gsm_option(handle, GSM_OPT_WAV49, &one) < 0) {
    gsm_destroy(handle);
    throw EGSMProcessorInvalidOperation();
  }
  one = 1;
  if (gsm_option(handle, GSM_OPT_FRAME_CHAIN, &one) < 0) {
    gsm_destroy(handle);
    throw EGSMProcessorInvalidOperation();
  }
  f_Handle = handle;
}

void TGSM49Processor::Close() {
  if (f_Handle != nullptr) {
    gsm_destroy(f_Handle);
    f_Handle = nullptr;
  }
}

TGsmHandle TGSM49Processor::CheckedHandle() const {
  if (f_Handle == nullptr) throw EGSMProcessorInvalidOperation();
  return f_Handle;
}

void TGSM49Processor::Reopen() {
  Close();
  Open();
}

void TGSM49Processor::Reset49() {
  int one = 1;
  if (gsm_option(CheckedHandle(), GSM_OPT_FRAME_CHAIN, &one) < 0) throw EGSMProcessorInvalidOperation();
}

void TGSM49Processor::EncodeBlock49(TVaqPCMBlock& aSourcePCMBlock49, TVaqGSMBlock& aTargetGSMBlock49) {
  gsm handle = CheckedHandle();
  if (f_Encode8Bit) {
    // Clears the low byte of every sample in the caller's block itself, not in a copy.
    for (int16_t& s : aSourcePCMBlock49) s = static_cast<int16_t>(static_cast<uint16_t>(s) & 0xFF00u);
  }
  gsm_encode(handle, aSourcePCMBlock49.data(), aTargetGSMBlock49.data());
  gsm_encode(handle, aSourcePCMBlock49.data() + kHalfSamples, aTargetGSMBlock49.data() + kSecondEncodeOffset);
}

int TGSM49Processor::DecodeBlock49(const TVaqGSMBlock& aSourceGSMBlock49, TVaqPCMBlock& aTargetPCMBlock49) {
  gsm handle = CheckedHandle();
  int rc = gsm_decode(handle, GsmBytes(aSourceGSMBlock49), aTargetPCMBlock49.data());
  // The second frame is decoded only when the first returned 0; the first nonzero libgsm result is
  // returned.
  if (rc == 0)
    rc = gsm_decode(handle, GsmBytes(aSourceGSMBlock49) + kSecondDecodeOffset,
                    aTargetPCMBlock49.data() + kHalfSamples);
  return rc;
}

bool TGSM49Processor::VerifyBlock49(const TVaqGSMBlock& aSourceGSMBlock49) {
  TVaqPCMBlock scratch;
  return DecodeBlock49(aSourceGSMBlock49, scratch) == 0;
}

void TGSM49Processor::DecodeBlock49Exc(const TVaqGSMBlock& aSourceGSMBlock49, TVaqPCMBlock& aTargetPCMBlock49) {
  int rc = DecodeBlock49(aSourceGSMBlock49, aTargetPCMBlock49);
  if (rc != 0) throw EGSMProcessorDecodeError(rc);
}

// ---------------------------------------------------------------------------------------------
// Pass-through codec

void VaqGsmPassEncode(const TVaqGSMBlock& aGsmBlock, TVaqPCMBlock& aPcmBlock) {
  std::array<uint8_t, VaqGsmPassFrameSize> frame;
  std::memcpy(frame.data(), VaqGsmPassSignature.data(), VaqGsmPassSignature.size());
  std::memcpy(frame.data() + VaqGsmPassSignature.size(), aGsmBlock.data(), aGsmBlock.size());
  // The CRC covers signature and GSM block and is stored little-endian right after them, as
  // ReadLE32 reads it back.
  const uint32_t crc = Crc32Update(VaqGsmPassCrcStart, frame.data(), kCrcOffset);
  for (int k = 0; k < 4; ++k) frame[kCrcOffset + k] = static_cast<uint8_t>(crc >> (8 * k));

  // Samples outside the frame stay zero; frame bytes start at VaqGsmPassFirstSample.
  aPcmBlock.fill(0);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const int offset = (i % 2 == 0) ? -kPassByteOffset : kPassByteOffset;
    aPcmBlock[VaqGsmPassFirstSample + i] = static_cast<int16_t>(frame[i] * 32 + offset);
  }
}

void TGsmPassExtractor::Reset() {
  f_Busy = 0;
  f_CanPut = true;
}

void TGsmPassExtractor::Put(const TVaqPCMBlock& aPcmBlock) {
  // A put is accepted only while at most 320 bytes are held, so at most 640 are ever buffered;
  // f_CanPut reports the same test.
  if (f_Busy > kPutBytes) throw EKwaBase("GSM extractor overflow");
  for (int i = 0; i < kPcmSamples; ++i) f_Buf[f_Busy + i] = PassSampleToByte(aPcmBlock[i]);
  f_Busy += kPutBytes;
  f_CanPut = f_Busy <= kPutBytes;
}

void TGsmPassExtractor::KeepFrom(std::size_t aPos) {
  const std::size_t rest = f_Busy - aPos;
  // Drops the bytes before aPos and shifts the rest to the front.
  if (aPos != 0 && rest != 0) std::memmove(f_Buf.data(), f_Buf.data() + aPos, rest);
  f_Busy = rest;
  f_CanPut = f_Busy <= kPutBytes;
}

const TVaqGSMBlock* TGsmPassExtractor::GetGsm() {
  std::size_t pos = 0;
  for (;;) {
    // Candidate frame starts are the 0x0A bytes; with none left, every buffered byte is discarded.
    const void* hit = pos < f_Busy ? std::memchr(f_Buf.data() + pos, 0x0A, f_Busy - pos) : nullptr;
    if (hit == nullptr) {
      f_Busy = 0;
      f_CanPut = true;
      return nullptr;
    }
    pos = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - f_Buf.data());
    const std::size_t rest = f_Busy - pos;
    if (rest < VaqGsmPassSignature.size()) {
      // A tail shorter than the signature is kept, since it may be the start of a frame that
      // continues in the next block.
      KeepFrom(pos);
      return nullptr;
    }
    const uint8_t* p = f_Buf.data() + pos;
    if (std::memcmp(p, VaqGsmPassSignature.data(), VaqGsmPassSignature.size()) != 0) {
      // A signature mismatch or a bad CRC moves the scan on by one byte, so a frame that starts
      // inside rejected bytes is still found.
      ++pos;
      continue;
    }
    if (rest < VaqGsmPassFrameSize) {
      KeepFrom(pos);  // the rest of the frame comes with the next block
      return nullptr;
    }
    if (Crc32Update(VaqGsmPassCrcStart, p, kCrcOffset) != ReadLE32(p + kCrcOffset)) {
      ++pos;
      continue;
    }
    // The returned pointer refers to f_Gsm, which the next successful GetGsm overwrites.
    std::memcpy(f_Gsm.data(), p + VaqGsmPassSignature.size(), f_Gsm.size());
    KeepFrom(pos + VaqGsmPassFrameSize);
    return &f_Gsm;
  }
}
