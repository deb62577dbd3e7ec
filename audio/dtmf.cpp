#include "audio/dtmf.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <typeinfo>
#include <utility>

namespace {

constexpr double kCoefRate = 8000.0;  // coefficients are always those of 8000 Hz

// Runs aBody; the decoder's own errors and plain EKwaBase errors raised inside come out again in
// the same class with aPrefix in front of their message, so the message tells the place (an
// error of the key handler raised while writing reads "unaDspDTMFDecoder.WriteI:
// unaDspDTMFDecoder._processDTMFBuf_I: Decod_DTMF: ..."). Exceptions of any other class (for
// example a class of the key handler's own) pass unchanged: a copy with a new message could only
// be made in a base class, and the caller's handling by class must not break.
template <typename Fn>
void WithPlacePrefix(const char* aPrefix, Fn&& aBody) {
  try {
    aBody();
  } catch (const EKwaBase& e) {
    if (typeid(e) == typeid(EDtmfDecoderError))
      throw EDtmfDecoderError(Utf8ToU(aPrefix) + e.Message());
    if (typeid(e) == typeid(EKwaBase)) throw EKwaBase(Utf8ToU(aPrefix) + e.Message());
    throw;
  }
}

// a / b, with 0 for a zero (or non-finite) denominator. A window of digital silence has S = 0 and
// T = 0; with a silence threshold of 0 it is still judged, and its quality must then be 0 rather
// than NaN (a NaN would pass every "below the threshold" test and report a key out of nothing).
double Ratio(double a, double b) {
  if (!(b > 0.0) || !std::isfinite(b)) return 0.0;
  return a / b;
}

// Index 1..4 of the largest value; the first one on a tie.
int32_t StrongestIndex(const std::array<double, 4>& aMags) {
  int32_t best = 0;
  for (int32_t i = 1; i < 4; ++i)
    if (aMags[i] > aMags[best]) best = i;
  return best + 1;
}

}  // namespace

unaDspDTMFDecoder::unaDspDTMFDecoder() {
  f_dtmfd_LVS = 500;
  f_factor = 1;
  f_factor_cnt = 1;
  setFormat(8000, 16, 1);
  SetQualityThreshold(25);
}

void unaDspDTMFDecoder::setFormat(int32_t aSamplingRate, int32_t aBitsPerSample,
                                  int32_t aNumChannels) {
  WithPlacePrefix("unaDspDTMFDecoder.setFormat: ", [&] {
    if (aSamplingRate < 1 || aBitsPerSample < 8 || aNumChannels < 1)
      throw EDtmfDecoderError("Invalid arguments");
    f_samplingRate = aSamplingRate;
    f_bitNum = aBitsPerSample;
    f_numChannels = aNumChannels;
    for (std::size_t i = 0; i < 4; ++i) {
      f_KGL[i] = 2.0 * std::cos(2.0 * std::numbers::pi * kDtmfLowFreqs[i] / kCoefRate);
      f_KGH[i] = 2.0 * std::cos(2.0 * std::numbers::pi * kDtmfHighFreqs[i] / kCoefRate);
    }
    f_NG = kWindowSamples;
    ResetDTMF();
  });
}

void unaDspDTMFDecoder::ResetDTMF() {
  f_NMX = 0;
  f_BMX = 0;
  ResetState();
}

void unaDspDTMFDecoder::ResetState() {
  f_last_dtmf = -1;
  f_state = st_Idle;
  f_factor_cnt = f_factor;
}

void unaDspDTMFDecoder::Reject() {
  // The whole kept record is cleared, not only its energy: a record left from an earlier key
  // must never be judged (or reported) again for a later tone.
  f_best = TWindowMetrics{};
  f_state = st_WaitSilence;
  f_factor_cnt = f_factor;
  f_last_dtmf = -1;
}

void unaDspDTMFDecoder::SetFactor(int32_t aValue) {
  // The count of windows runs down to 0 from this value; 0 or a negative value would never reach
  // it (no key would ever be reported and the count would run down without end), so the value is
  // kept within 1..20.
  f_factor = std::clamp<int32_t>(aValue, 1, kMaxFactor);
}

void unaDspDTMFDecoder::SetQualityThreshold(int32_t aValue) {
  f_quality_i = aValue;
  f_quality_f = static_cast<float>(aValue) / 10.0f;
}

void unaDspDTMFDecoder::CheckWrite(const void* aData, int32_t aSamples) const {
  // A negative count or missing data (with a non-zero count) is refused either way: neither can
  // be read.
  if (aSamples < 0 || aData == nullptr) throw EDtmfDecoderError("Invalid arguments");
  if (f_numChannels != 1) throw EDtmfDecoderError("Wrong channels number (<>1)");
  if (f_samplingRate != 8000) throw EDtmfDecoderError("Wrong sample rate (<>8000)");
  if (f_bitNum != 16) throw EDtmfDecoderError("Wrong sample formant (not signed int16)");
}

template <typename TSample>
void unaDspDTMFDecoder::Write(const TSample* aData, int32_t aSamples, bool aInt) {
  if (aSamples == 0) return;
  CheckWrite(aData, aSamples);
  int32_t remaining = aSamples;
  while (remaining > 0) {
    const int32_t piece = std::min(remaining, kBufferSamples - f_NMX);
    for (int32_t i = 0; i < piece; ++i) f_MX_S[f_NMX + i] = static_cast<float>(aData[i]);
    f_NMX += piece;
    aData += piece;
    remaining -= piece;
    if (aInt)
      _processDTMFBuf_I();
    else
      _processDTMFBuf_S();
  }
}

void unaDspDTMFDecoder::WriteI(const int16_t* aData, int32_t aSamples) {
  WithPlacePrefix("unaDspDTMFDecoder.WriteI: ", [&] { Write(aData, aSamples, true); });
}

void unaDspDTMFDecoder::WriteS(const float* aData, int32_t aSamples) {
  WithPlacePrefix("unaDspDTMFDecoder.WriteS: ", [&] { Write(aData, aSamples, false); });
}

void unaDspDTMFDecoder::_processDTMFBuf_I() {
  WithPlacePrefix("unaDspDTMFDecoder._processDTMFBuf_I: ", [&] { ProcessBuffer(); });
}

void unaDspDTMFDecoder::_processDTMFBuf_S() {
  WithPlacePrefix("unaDspDTMFDecoder._processDTMFBuf_S: ", [&] { ProcessBuffer(); });
}

void unaDspDTMFDecoder::ProcessBuffer() {
  // Moves the unprocessed samples to the front; runs also when the key handler raises, so the
  // buffer always has room for the next write and no window is judged twice.
  struct Compact {
    unaDspDTMFDecoder& d;
    ~Compact() {
      const int32_t left = d.f_NMX - d.f_BMX;
      if (d.f_BMX > 0 && left > 0)
        std::memmove(d.f_MX_S.data(), d.f_MX_S.data() + d.f_BMX, sizeof(float) * left);
      d.f_NMX = left;
      d.f_BMX = 0;
    }
  } compact{*this};

  while (f_NMX - f_BMX >= f_NG) {
    const float* window = f_MX_S.data() + f_BMX;
    WithPlacePrefix("Run_G: ", [&] { Run_G(window); });
    f_BMX += kWindowStep;
    WithPlacePrefix("Decod_DTMF: ", [&] { Decod_DTMF(); });
  }
}

unaDspDTMFDecoder::TWindowMetrics unaDspDTMFDecoder::MeasureWindow(const float* aWindow,
                                                                   const tDtmfd_md4& aKGL,
                                                                   const tDtmfd_md4& aKGH) {
  std::array<double, 4> q1L{}, q2L{}, q1H{}, q2H{};
  double sumSq = 0.0;
  for (int32_t n = 0; n < kWindowSamples; ++n) {
    const double x = aWindow[n];
    sumSq += x * x;
    for (std::size_t i = 0; i < 4; ++i) {
      const double sL = aKGL[i] * q1L[i] - q2L[i] + x;
      q2L[i] = q1L[i];
      q1L[i] = sL;
      const double sH = aKGH[i] * q1H[i] - q2H[i] + x;
      q2H[i] = q1H[i];
      q1H[i] = sH;
    }
  }
  // q1^2 + q2^2 - c q1 q2 is never negative for |c| < 2; rounding may bring it a hair below 0,
  // which must not turn into a NaN.
  auto magnitude = [](double q1, double q2, double c) {
    return std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - c * q1 * q2)) / kWindowSamples;
  };
  TWindowMetrics m;
  double sumL = 0.0, sumH = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    m.MagL[i] = magnitude(q1L[i], q2L[i], aKGL[i]);
    m.MagH[i] = magnitude(q1H[i], q2H[i], aKGH[i]);
    sumL += m.MagL[i] * m.MagL[i];
    sumH += m.MagH[i] * m.MagH[i];
  }
  m.S = std::sqrt(sumSq) / kWindowSamples;
  m.L = std::sqrt(sumL);
  m.H = std::sqrt(sumH);
  m.T = std::sqrt(sumL + sumH);
  return m;
}

void unaDspDTMFDecoder::ComputeMetrics(TWindowMetrics& m) {
  m.l = StrongestIndex(m.MagL);
  m.h = StrongestIndex(m.MagH);
  const double ml = m.MagL[m.l - 1];
  const double mh = m.MagH[m.h - 1];
  m.Q = Ratio(m.T, m.S) * Ratio(m.L, m.T) * Ratio(m.H, m.T) * Ratio(ml, m.L) * Ratio(mh, m.H);
}

void unaDspDTMFDecoder::Run_G(const float* aWindow) {
  f_cur = MeasureWindow(aWindow, f_KGL, f_KGH);
  // The remaining metrics are cheap; computing them for every window changes nothing, since the
  // state machine only reads them from windows it would have asked for them.
  ComputeMetrics(f_cur);
}

void unaDspDTMFDecoder::Decod_DTMF() {
  const double T = f_cur.T;
  const bool silent = static_cast<double>(f_dtmfd_LVS) > T;
  const double qThreshold = static_cast<double>(f_quality_f);

  // Counts one accepting window; on the last one the key is reported (after the decoder has moved
  // on to wait for silence, so a handler that raises leaves it in a sound state). Returns true
  // when the key was taken.
  auto countWindow = [&](int32_t aPosition) {
    --f_factor_cnt;
    if (f_factor_cnt > 0) return false;
    const double quality = f_best.Q;
    Reject();
    if (f_onCode && aPosition >= 1 && aPosition <= 16) f_onCode(kDtmfKeyTable[aPosition], quality);
    return true;
  };

  switch (f_state) {
    case st_Idle:
      if (silent) return;
      f_best = TWindowMetrics{};  // T_best = 0, and nothing else of an earlier record survives
      f_state = st_Rising;
      return;

    case st_Rising: {
      if (T > f_best.T) {
        f_best = f_cur;
        return;
      }
      if (f_best.Q < qThreshold) {
        if (silent)
          ResetState();
        else
          Reject();
        return;
      }
      const int32_t p = f_best.Position();
      if (countWindow(p)) return;
      if (silent) {
        ResetState();
      } else {
        f_best = f_cur;
        f_last_dtmf = p;
        f_state = st_Confirming;
      }
      return;
    }

    case st_Confirming:
      if (f_best.Q < qThreshold || f_best.Position() != f_last_dtmf) {
        Reject();
        return;
      }
      if (countWindow(f_last_dtmf)) return;
      if (silent)
        ResetState();
      else
        f_best = f_cur;
      return;

    case st_WaitSilence:
    default:
      if (silent) ResetState();
      return;
  }
}
