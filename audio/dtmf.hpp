// DTMF decoder: finds DTMF key tones in captured 8000 Hz mono audio.
//
// The eight DTMF frequencies are measured with the Goertzel algorithm over windows of 200 samples
// (25 ms) that overlap by half. Each window gives its tone energy and a quality figure; a key is
// taken at the energy peak of a tone when the quality there passes the threshold, optionally
// confirmed by further windows showing the same key, and after a key the decoder waits until the
// tone energy falls below the silence threshold before it looks for the next one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/types.hpp"

// Errors of the decoder: wrong arguments or a declared format it cannot decode. The message
// carries the place where it was raised in front ("unaDspDTMFDecoder.WriteI: ...").
class EDtmfDecoderError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// Goertzel coefficients of one frequency group.
using tDtmfd_md4 = std::array<double, 4>;

// A detected key: its character (one of "147*2580369#ABCD") and the quality of the window that
// confirmed it.
using tDTMFCodeDetectedEvent = std::function<void(char aCode, double aQuality)>;
// A debug text; the decoder keeps the handler but never calls it.
using tDTMFDebug = std::function<void(UView aText)>;

class unaDspDTMFDecoder {
 public:
  static constexpr int32_t kBufferSamples = 1000;  // capacity of the sample buffer
  static constexpr int32_t kWindowSamples = 200;   // one window, 25 ms at 8000 Hz
  static constexpr int32_t kWindowStep = 100;      // windows overlap by half
  static constexpr int32_t kMaxFactor = 20;

  // Silence threshold 500, factor 1, format 8000 Hz / 16 bits / mono, quality threshold 25.
  unaDspDTMFDecoder();

  // Declares the format of the samples to come: raises "Invalid arguments" for a rate below 1,
  // fewer than 8 bits or no channel. Only 8000 Hz, 16-bit mono can be written; other formats are
  // accepted here and refused by the writes. Resets the decoder.
  void setFormat(int32_t aSamplingRate, int32_t aBitsPerSample, int32_t aNumChannels);

  // Empties the buffer and starts looking for a key afresh.
  void ResetDTMF();

  // Appends 16-bit samples and processes every complete window. Nothing happens for 0 samples;
  // a negative count or null data raises "Invalid arguments"; a declared format other than mono
  // 8000 Hz 16-bit raises. Exceptions of the key handler come out of these calls (see the .cpp).
  void WriteI(const int16_t* aData, int32_t aSamples);
  // As WriteI for single floats on the same scale as 16-bit samples (full scale 32767, not 1.0).
  void WriteS(const float* aData, int32_t aSamples);

  // Windows needed to accept a key (the peak window and aValue - 1 confirming ones). Kept within
  // 1..20; a new value takes effect at the next reset or key.
  int32_t Factor() const { return f_factor; }
  void SetFactor(int32_t aValue);

  // A window whose tone energy is below this value counts as silence.
  int32_t SilenceThreshold() const { return f_dtmfd_LVS; }
  void SetSilenceThreshold(int32_t aValue) { f_dtmfd_LVS = aValue; }

  // Quality threshold in tenths: a window passes when its quality is at least the value / 10.
  int32_t QualityThreshold() const { return f_quality_i; }
  void SetQualityThreshold(int32_t aValue);

  const tDTMFCodeDetectedEvent& onDTMFCodeDetected() const { return f_onCode; }
  void SetOnDTMFCodeDetected(tDTMFCodeDetectedEvent aValue) { f_onCode = std::move(aValue); }
  const tDTMFDebug& onDebug() const { return f_onDebug; }
  void SetOnDebug(tDTMFDebug aValue) { f_onDebug = std::move(aValue); }

  // The declared format.
  int32_t SamplingRate() const { return f_samplingRate; }
  int32_t BitNum() const { return f_bitNum; }

  // Metrics of one window.
  struct TWindowMetrics {
    double S = 0;                  // signal level: sqrt(sum of x^2) / window length
    double T = 0;                  // tone energy: sqrt(L^2 + H^2)
    double L = 0;                  // sqrt of the summed squared magnitudes of the low group
    double H = 0;                  // the same for the high group
    std::array<double, 4> MagL{};  // magnitudes of the four low frequencies
    std::array<double, 4> MagH{};  // and of the four high ones
    int32_t l = 0;  // 1..4: strongest low tone (first on a tie); 0 before the metrics are computed
    int32_t h = 0;  // 1..4: strongest high tone
    double Q = 0;   // quality: T/S * L/T * H/T * m_l/L * m_h/H
    // Key position (h - 1) * 4 + l, 1..16; 0 before the metrics are computed.
    int32_t Position() const { return (l > 0 && h > 0) ? (h - 1) * 4 + l : 0; }
  };

  // Measures one window of kWindowSamples samples (energies and group magnitudes only).
  static TWindowMetrics MeasureWindow(const float* aWindow, const tDtmfd_md4& aKGL,
                                      const tDtmfd_md4& aKGH);
  // Fills in the strongest tones, the ratios and the quality of measured metrics.
  static void ComputeMetrics(TWindowMetrics& aMetrics);

 private:
  enum : int32_t { st_Idle = 0, st_Rising = 1, st_Confirming = 2, st_WaitSilence = 3 };

  void CheckWrite(const void* aData, int32_t aSamples) const;
  template <typename TSample>
  void Write(const TSample* aData, int32_t aSamples, bool aInt);
  void _processDTMFBuf_I();
  void _processDTMFBuf_S();
  void ProcessBuffer();
  void Run_G(const float* aWindow);
  void Decod_DTMF();
  void ResetState();
  void Reject();

  int32_t f_samplingRate = 8000;
  int32_t f_bitNum = 16;
  int32_t f_numChannels = 1;
  int32_t f_NMX = 0;  // samples in the buffer
  int32_t f_BMX = 0;  // start of the next window
  // One sample buffer serves both writes: 16-bit samples are exact as floats, so a stream may
  // mix WriteI and WriteS and every window still sees the samples in the order written.
  std::array<float, kBufferSamples> f_MX_S{};
  int32_t f_NG = kWindowSamples;
  tDtmfd_md4 f_KGL{};
  tDtmfd_md4 f_KGH{};
  int32_t f_factor = 1;
  int32_t f_factor_cnt = 1;
  int32_t f_dtmfd_LVS = 500;
  int32_t f_quality_i = 25;
  float f_quality_f = 2.5f;
  int32_t f_state = st_Idle;
  int32_t f_last_dtmf = -1;
  tDTMFCodeDetectedEvent f_onCode;
  tDTMFDebug f_onDebug;

  TWindowMetrics f_cur;   // the window just measured
  TWindowMetrics f_best;  // the record kept from an earlier window
};

// The key table: position p (1..16) names the character at index p; index 0 is never a key.
inline constexpr char kDtmfKeyTable[] = "@147*2580369#ABCD";

// DTMF frequencies (Hz) of the low and the high group.
inline constexpr std::array<int32_t, 4> kDtmfLowFreqs = {697, 770, 852, 941};
inline constexpr std::array<int32_t, 4> kDtmfHighFreqs = {1209, 1336, 1477, 1633};
