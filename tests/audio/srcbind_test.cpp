/*
 * Checks the float and 16-bit PCM sample conversions and the libsamplerate bindings against the
 * library itself. FloatToPcmScaled reads floats on the -1..1 scale. FloatToPcmRound reads them on
 * the integer scale, clamping and rounding. PcmToFloat keeps the integer scale. The converter
 * tests create a state with SrcNew, fill a TSrcDataRoom record through src_set_data, run
 * SrcProcess and read the counts back with src_get_data, then compare each result with a direct
 * src_process call on the library's own SRC_DATA.
 */
#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/srcbind.hpp"
#include "resample/resample.hpp"

namespace {

// One expected conversion: a float input and the 16-bit value it must produce.
struct TFloatCase {
  float in;
  int16_t out;
};

TEST(SrcBindSamples, FloatToPcmScaled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // v = f * 2^31, then rounded and shifted right by 16 toward minus infinity.
  const std::vector<TFloatCase> cases = {
      {1.0f, 32767},   {-1.0f, -32768}, {0.5f, 16384},  {-1e-5f, -1},   {1e-5f, 0},
      {0.0f, 0},       {2.0f, 32767},   {-2.0f, -32768}, {nan, 0},
      {32767.0f / 32768.0f, 32767},     {-0.5f, -16384},
  };
  // For -1e-5 the product with 2^31 is about -21475, and flooring -21475/65536 gives -1; for +1e-5
  // the same shift gives 0, which is why the two signs differ. The 2.0 and -2.0 rows show
  // out-of-range input saturating at 32767 and -32768.
  for (const TFloatCase& c : cases) {
    // Preset to a value no case expects, so a call that wrote nothing fails the check.
    int16_t out = 1234;
    FloatToPcmScaled(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(SrcBindSamples, FloatToPcmRoundClampsToSymmetricRangeAndRoundsTiesToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Here the lower bound is -32767, not -32768: both -32768.0 and -40000 land on -32767, so the
  // clamped range is symmetric. Infinity clamps to 32767 and NaN gives 0.
  const std::vector<TFloatCase> cases = {
      {-40000.0f, -32767}, {-32768.0f, -32767}, {40000.0f, 32767}, {32767.4f, 32767},
      {-32767.4f, -32767}, {0.49f, 0},          {0.51f, 1},        {-0.51f, -1},
      // Ties go to the even neighbour (the processor's default rounding), not away from zero.
      {2.5f, 2},           {3.5f, 4},           {-2.5f, -2},       {0.5f, 0},
      {nan, 0},            {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const TFloatCase& c : cases) {
    int16_t out = 1234;
    FloatToPcmRound(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(SrcBindSamples, PcmToFloatScaleAndLibraryConversionRoundTrip) {
  const std::vector<int16_t> pcm = {-32768, -1, 0, 1, 16384, 32767};
  std::vector<float> f(pcm.size());
  PcmToFloat(pcm.data(), f.data(), static_cast<int32_t>(pcm.size()));
  // PcmToFloat keeps the integer scale: each sample becomes the same number as a float, with no
  // division.
  for (size_t i = 0; i < pcm.size(); ++i) EXPECT_EQ(f[i], static_cast<float>(pcm[i]));

  std::vector<int16_t> back(pcm.size());
  FloatToPcmRound(f.data(), back.data(), static_cast<int32_t>(f.size()));
  // Rounding back returns every input except -32768, which the symmetric clamp of FloatToPcmRound
  // turns into -32767.
  EXPECT_EQ(back, (std::vector<int16_t>{-32767, -1, 0, 1, 16384, 32767}));

  // The library's own conversion gives the -1..1 scale that FloatToPcmScaled takes back.
  SrcShortToFloat(pcm.data(), f.data(), static_cast<int32_t>(pcm.size()));
  // 16384 becoming exactly 0.5 means the library scales by 1/32768.
  EXPECT_EQ(f[4], 0.5f);
  FloatToPcmScaled(f.data(), back.data(), static_cast<int32_t>(f.size()));
  // This round trip returns -32768 unchanged, because the scaled conversion keeps the full
  // asymmetric 16-bit range.
  EXPECT_EQ(back, pcm);

  // Only the first two samples are scaled; f[0] was -1.0 (from -32768), so it becomes -0.5.
  ScaleFloats(f.data(), 2, 0.5f);
  EXPECT_EQ(f[0], -0.5f);
}

TEST(SrcBindConverter, NilRecordGivesBadDataAndWritesNothing) {
  // A null record is refused with the same code the library gives for a missing data record.
  EXPECT_EQ(src_set_data(nullptr, 5.5125, nullptr, nullptr, 640, 3528, 0), kSrcErrBadData);
  // Sentinel values show that a failed get leaves the caller's counts as they were.
  int used = 77, gen = 78;
  EXPECT_EQ(src_get_data(nullptr, &used, &gen), kSrcErrBadData);
  EXPECT_EQ(used, 77);
  EXPECT_EQ(gen, 78);
}

TEST(SrcBindConverter, BadDataIsTheLibrarysCode) {
  int32_t error = -1;
  void* state = SrcNew(kSrcLinear, 1, error);
  ASSERT_NE(state, nullptr);
  // The library's own answer to a call without a data record.
  EXPECT_EQ(src_process(static_cast<SRC_STATE*>(state), nullptr), kSrcErrBadData);
  SrcFree(state);
}

TEST(SrcBindConverter, SrcFreeOfNilDoesNothingAndOfAStateClearsIt) {
  // SrcFree takes the pointer by reference: on null it leaves it null, and after freeing a real
  // state it sets the caller's variable to null.
  void* state = nullptr;
  SrcFree(state);
  EXPECT_EQ(state, nullptr);
  int32_t error = -1;
  state = SrcNew(kSrcLinear, 1, error);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(error, 0);
  SrcFree(state);
  EXPECT_EQ(state, nullptr);
}

TEST(SrcBindConverter, RefusedConverterGivesTheLibrarysError) {
  int32_t error = 0;
  void* state = SrcNew(99, 1, error);  // no such converter type
  EXPECT_EQ(state, nullptr);
  EXPECT_NE(error, 0);
  // The refusal text comes from src_strerror for the same code, converted from UTF-8.
  EXPECT_EQ(SrcErrorText(error), Utf8ToU(src_strerror(error)));
}

// One 8000 -> 44100 call through the bindings against the same call made on the library's own
// record: the bindings hand over exactly what the library reports.
TEST(SrcBindConverter, OneConversionReportsTheLibrarysCounts) {
  // 640 input frames at the ratio 44100/8000 = 5.5125 give at most 640 * 5.5125 = 3528 output
  // frames.
  constexpr long kIn = 640, kOut = 3528;
  constexpr double kRatio = 44100.0 / 8000.0;
  std::vector<int16_t> pcm(kIn);
  for (long i = 0; i < kIn; ++i)
    pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440.0 * i / 8000.0));
  // Both outputs start filled with 9.0, so the final comparison also covers frames neither call
  // wrote.
  std::vector<float> in(kIn), outOurs(kOut, 9.0f), outLib(kOut, 9.0f);
  SrcShortToFloat(pcm.data(), in.data(), kIn);

  int32_t error = -1;
  void* ours = SrcNew(kSrcSincFastest, 1, error);
  ASSERT_NE(ours, nullptr);
  TSrcDataRoom room;
  // The record gets the same ratio, buffers and sizes that go into the library's SRC_DATA below.
  ASSERT_EQ(src_set_data(&room, kRatio, in.data(), outOurs.data(), kIn, kOut, 0), 0);
  int used = -1, gen = -1;
  ASSERT_EQ(src_get_data(&room, &used, &gen), 0);
  EXPECT_EQ(used, 0);  // the record starts with both counts at 0
  EXPECT_EQ(gen, 0);
  ASSERT_EQ(SrcProcess(ours, room), 0);
  ASSERT_EQ(src_get_data(&room, &used, &gen), 0);
  SrcFree(ours);

  int libError = 0;
  SRC_STATE* lib = src_new(SRC_SINC_FASTEST, 1, &libError);
  ASSERT_NE(lib, nullptr);
  SRC_DATA data{};
  data.data_in = in.data();
  data.data_out = outLib.data();
  data.input_frames = kIn;
  data.output_frames = kOut;
  data.src_ratio = kRatio;
  ASSERT_EQ(src_process(lib, &data), 0);
  src_delete(lib);

  EXPECT_EQ(used, data.input_frames_used);
  EXPECT_EQ(gen, data.output_frames_gen);
  EXPECT_GT(gen, 0);
  EXPECT_LE(used, kIn);
  // Same converter type and same input, so both buffers must match sample for sample, the
  // untouched 9.0 tail included.
  EXPECT_EQ(outOurs, outLib);
}

TEST(SrcBindTexts, ErrorTextsAreTheLibrarys) {
  EXPECT_EQ(SrcErrorText(kSrcErrBadData), Utf8ToU(src_strerror(kSrcErrBadData)));
  EXPECT_FALSE(SrcErrorText(kSrcErrBadData).empty());
  // ResampleErrorText passes a known code through kwa_resample_error_str; an unknown code such as
  // 12345 gets the fixed text.
  EXPECT_EQ(ResampleErrorText(1), Utf8ToU(kwa_resample_error_str(1)));
  EXPECT_EQ(ResampleErrorText(12345), u"Unknown error");
}

TEST(SrcBindTexts, AudioModeText) {
  const std::vector<std::pair<TVaqAudioMode, UView>> cases = {
      {AMODE_STOP, u"STOP"},
      {AMODE_CAPT_BACK, u"CAPT_BACK"},
      {AMODE_CAPT, u"CAPT"},
      {AMODE_PLAY, u"PLAY"},
      {static_cast<TVaqAudioMode>(4), u"?"},
  };
  // Any value past the named modes, here 4, prints as "?".
  for (const auto& [mode, text] : cases) EXPECT_EQ(AudioModeText(mode), text) << int(mode);
}

}  // namespace
