/*
 * Binds the audio code to libsamplerate and to the resampler's error texts, and converts samples
 * between 16-bit PCM and float. The library's SRC_DATA record lives inside an opaque TSrcDataRoom;
 * the accessors here fill and read it through a cast. SrcNew, SrcProcess and SrcFree wrap a
 * converter state as a void pointer. The conversions work on two float scales. PcmToFloat and
 * FloatToPcmRound keep the integer scale, while SrcShortToFloat and FloatToPcmScaled use the
 * library's -1..1 scale.
 */
#include "audio/srcbind.hpp"

#include <samplerate.h>

#include <cmath>
#include <limits>

#include "resample/resample.hpp"

// The room declared in the header must be large enough, and aligned enough, for the record that
// Record places in it.
static_assert(sizeof(SRC_DATA) <= sizeof(TSrcDataRoom), "room for the library's data record");
static_assert(alignof(SRC_DATA) <= alignof(TSrcDataRoom), "alignment of the data record");

namespace {

// The record is reached only through this cast of the room's bytes.
SRC_DATA* Record(TSrcDataRoom* aRoom) { return reinterpret_cast<SRC_DATA*>(aRoom->sdr_Bytes); }
const SRC_DATA* Record(const TSrcDataRoom* aRoom) {
  return reinterpret_cast<const SRC_DATA*>(aRoom->sdr_Bytes);
}

// On a platform where long is as wide as int, the clamps never trigger.
int ClampToInt(long aValue) {
  if (aValue > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (aValue < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(aValue);
}

// The converters' texts are ASCII: the system's 8-bit charset and UTF-8 agree on them.
UStr FromLibraryText(const char* aText) { return aText == nullptr ? UStr() : Utf8ToU(aText); }

}  // namespace

// A value outside the four modes gives "?".
UView AudioModeText(TVaqAudioMode aMode) {
  switch (aMode) {
    case AMODE_STOP: return u"STOP";
    case AMODE_CAPT_BACK: return u"CAPT_BACK";
    case AMODE_CAPT: return u"CAPT";
    case AMODE_PLAY: return u"PLAY";
  }
  return u"?";
}

UStr ResampleErrorText(int32_t aStatus) { return FromLibraryText(kwa_resample_error_str(aStatus)); }

int src_set_data(TSrcDataRoom* aData, double aRatio, const float* aIn, float* aOut,
                 long aInputFrames, long aOutputFrames, int aEndOfInput) {
  // A null room is reported with the same code the converter functions use for bad data.
  if (aData == nullptr) return kSrcErrBadData;
  SRC_DATA* d = Record(aData);
  *d = SRC_DATA{};
  d->src_ratio = aRatio;
  d->data_in = aIn;
  d->data_out = aOut;
  d->input_frames = aInputFrames;
  d->output_frames = aOutputFrames;
  d->end_of_input = aEndOfInput;
  return 0;
}

int src_get_data(const TSrcDataRoom* aData, int* rInputFramesUsed, int* rOutputFramesGen) {
  if (aData == nullptr) return kSrcErrBadData;
  const SRC_DATA* d = Record(aData);
  // The library counts frames as long. The counts are clamped to the int range, and each output
  // pointer may be null to skip that count.
  if (rInputFramesUsed != nullptr) *rInputFramesUsed = ClampToInt(d->input_frames_used);
  if (rOutputFramesGen != nullptr) *rOutputFramesGen = ClampToInt(d->output_frames_gen);
  return 0;
}

void* SrcNew(int32_t aType, int32_t aChannels, int32_t& rError) {
  int error = 0;
  SRC_STATE* state = src_new(aType, aChannels, &error);
  // When the library returns no state but reports no error, kSrcErrBadData is used instead, so a
  // null result never comes with rError 0.
  rError = state == nullptr ? (error != 0 ? error : kSrcErrBadData) : 0;
  return state;
}

int32_t SrcProcess(void* aState, TSrcDataRoom& aData) {
  return src_process(static_cast<SRC_STATE*>(aState), Record(&aData));
}

void SrcFree(void*& rState) {
  if (rState != nullptr) (void)src_delete(static_cast<SRC_STATE*>(rState));  // always nullptr
  rState = nullptr;
}

UStr SrcErrorText(int32_t aCode) { return FromLibraryText(src_strerror(aCode)); }

void SrcShortToFloat(const int16_t* aIn, float* aOut, int32_t aCount) {
  // The library scales the samples into the -1..1 range. A count of 0 or less writes nothing.
  if (aCount > 0) src_short_to_float_array(aIn, aOut, aCount);
}

void PcmToFloat(const int16_t* aSamples, float* aFloats, int32_t aCount) {
  // Keeps the integer scale: -32768..32767 map to the same float values.
  for (int32_t i = 0; i < aCount; ++i) aFloats[i] = static_cast<float>(aSamples[i]);
}

void FloatToPcmRound(const float* aFloats, int16_t* aSamples, int32_t aCount) {
  for (int32_t i = 0; i < aCount; ++i) {
    const float f = aFloats[i];
    // Values at the integer scale are rounded by lrintf in the current rounding mode. In the
    // default mode 2.5 gives 2. The range is clamped to ±32767, so -32768 is never produced.
    if (std::isnan(f))
      aSamples[i] = 0;  // a converter fault must not become a full-scale click
    else if (f > 32767.0f)
      aSamples[i] = 32767;
    else if (f < -32767.0f)
      aSamples[i] = -32767;
    else
      aSamples[i] = static_cast<int16_t>(std::lrintf(f));
  }
}

void ScaleFloats(float* aFloats, int32_t aCount, float aGain) {
  for (int32_t i = 0; i < aCount; ++i) aFloats[i] *= aGain;
}

void FloatToPcmScaled(const float* aFloats, int16_t* aSamples, int32_t aCount) {
  for (int32_t i = 0; i < aCount; ++i) {
    // Moves from the -1..1 scale to the 32-bit scale and keeps the high 16 bits. For example, 0.5
    // gives 1073741824, and shifting right by 16 gives 16384. A value of 1.0 or more clamps to
    // 32767, and -1.0 or less to -32768.
    const double v = static_cast<double>(aFloats[i]) * 2147483648.0;
    if (std::isnan(v))
      aSamples[i] = 0;
    else if (v >= 2147483647.0)
      aSamples[i] = 32767;
    else if (v <= -2147483648.0)
      aSamples[i] = -32768;
    else
      aSamples[i] = static_cast<int16_t>(std::lrint(v) >> 16);
  }
}
