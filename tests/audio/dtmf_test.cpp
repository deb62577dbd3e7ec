#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "audio/dtmf.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

namespace {

constexpr int kRate = 8000;
constexpr int kBlock = 320;  // one captured block of 40 ms

using Samples = std::vector<int16_t>;

struct Tone {
  double low = 0;   // Hz, 0 for none
  double high = 0;  // Hz, 0 for none
};

Tone KeyTone(char key) {
  static const std::string rows[4] = {"123A", "456B", "789C", "*0#D"};
  for (int r = 0; r < 4; ++r) {
    const auto c = rows[r].find(key);
    if (c != std::string::npos)
      return {static_cast<double>(kDtmfLowFreqs[r]), static_cast<double>(kDtmfHighFreqs[c])};
  }
  ADD_FAILURE() << "no such key " << key;
  return {};
}

int16_t Clip(double v) {
  return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// Appends ms milliseconds of the two tones (amplitudes aLow and aHigh) to aOut.
void AddTone(Samples& aOut, Tone aTone, double aLow, double aHigh, double aMs, double aPhase = 0) {
  const int n = static_cast<int>(std::lround(aMs * kRate / 1000.0));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    if (aTone.low > 0) v += aLow * std::sin(2 * std::numbers::pi * aTone.low * t + aPhase);
    if (aTone.high > 0) v += aHigh * std::sin(2 * std::numbers::pi * aTone.high * t + 2 * aPhase);
    aOut.push_back(Clip(v));
  }
}

void AddKey(Samples& aOut, char aKey, double aMs, double aAmp = 6000) {
  AddTone(aOut, KeyTone(aKey), aAmp, aAmp, aMs);
}

void AddSilence(Samples& aOut, double aMs) {
  aOut.insert(aOut.end(), static_cast<std::size_t>(std::lround(aMs * kRate / 1000.0)), 0);
}

// Collects the reported keys of one decoder.
struct Keys {
  std::string text;
  std::vector<double> quality;
  void Bind(unaDspDTMFDecoder& d) {
    d.SetOnDTMFCodeDetected([this](char c, double q) {
      text += c;
      quality.push_back(q);
    });
  }
};

// Writes the samples in pieces of aPiece samples (the engine writes 320 at a time).
void Feed(unaDspDTMFDecoder& d, const Samples& s, std::size_t aPiece = kBlock) {
  for (std::size_t pos = 0; pos < s.size(); pos += aPiece) {
    const std::size_t n = std::min(aPiece, s.size() - pos);
    d.WriteI(s.data() + pos, static_cast<int32_t>(n));
  }
}

std::string Decode(const Samples& s, int32_t aFactor = 1, std::size_t aPiece = kBlock) {
  unaDspDTMFDecoder d;
  d.SetFactor(aFactor);
  d.ResetDTMF();
  Keys k;
  k.Bind(d);
  Feed(d, s, aPiece);
  return k.text;
}

const std::string kAllKeys = "123A456B789C*0#D";

// Goertzel coefficients 2 cos(2 pi f / 8000) of the low and the high group.
std::pair<tDtmfd_md4, tDtmfd_md4> Coefficients() {
  tDtmfd_md4 kl, kh;
  for (std::size_t i = 0; i < 4; ++i) {
    kl[i] = 2 * std::cos(2 * std::numbers::pi * kDtmfLowFreqs[i] / 8000.0);
    kh[i] = 2 * std::cos(2 * std::numbers::pi * kDtmfHighFreqs[i] / 8000.0);
  }
  return {kl, kh};
}

}  // namespace

// ---- Keys ---------------------------------------------------------------------------------------

TEST(DtmfDecoder, EveryKeyOnceInASequence) {
  Samples s;
  for (char c : kAllKeys) {
    AddKey(s, c, 100);
    AddSilence(s, 100);
  }
  EXPECT_EQ(Decode(s), kAllKeys);
}

TEST(DtmfDecoder, SingleKeysOfHundredMilliseconds) {
  struct Case {
    double low, high;
    char key;
  };
  const Case cases[] = {{770, 1336, '5'}, {697, 1633, 'A'}, {941, 1209, '*'},
                        {941, 1633, 'D'}, {697, 1209, '1'}, {941, 1477, '#'}};
  for (const auto& c : cases) {
    Samples s;
    AddTone(s, {c.low, c.high}, 3000, 3000, 100);
    AddSilence(s, 60);
    EXPECT_EQ(Decode(s), std::string(1, c.key)) << c.low << "+" << c.high;
  }
}

TEST(DtmfDecoder, ReportsTheKeyWithItsQuality) {
  Samples s;
  AddKey(s, '7', 100);
  AddSilence(s, 60);
  unaDspDTMFDecoder d;
  Keys k;
  k.Bind(d);
  Feed(d, s);
  ASSERT_EQ(k.text, "7");
  // Two equal pure tones: T/S is about sqrt(200/2) = 10, L/T and H/T about 0.71, the group
  // peaks nearly all of their group: a quality near 5, well above the default 2.5.
  EXPECT_GT(k.quality[0], 3.5);
  EXPECT_LT(k.quality[0], 5.5);
}

TEST(DtmfDecoder, HeldKeyOnceAndAgainOnlyAfterSilence) {
  Samples held;
  AddKey(held, '9', 2000);
  AddSilence(held, 100);
  EXPECT_EQ(Decode(held), "9");

  // A 10 ms break never leaves a whole window below the threshold: still one key.
  Samples shortBreak;
  AddKey(shortBreak, '9', 200);
  AddSilence(shortBreak, 10);
  AddKey(shortBreak, '9', 200);
  AddSilence(shortBreak, 100);
  EXPECT_EQ(Decode(shortBreak), "9");

  // 40 ms of silence hold at least one whole silent window, wherever the windows fall.
  for (int offset = 0; offset < 200; offset += 37) {
    Samples twice;
    AddSilence(twice, offset / 8.0);
    AddKey(twice, '9', 200);
    AddSilence(twice, 40);
    AddKey(twice, '9', 200);
    AddSilence(twice, 100);
    EXPECT_EQ(Decode(twice), "99") << "offset " << offset;
  }
}

TEST(DtmfDecoder, NextKeyWithoutSilenceBetweenIsNotTaken) {
  Samples s;
  AddKey(s, '1', 150);
  AddKey(s, '2', 150);
  AddSilence(s, 100);
  AddKey(s, '3', 150);
  AddSilence(s, 100);
  EXPECT_EQ(Decode(s), "13");
}

TEST(DtmfDecoder, ShortestTonesAtTheWindowLimits) {
  // A key needs a window above the silence threshold, a window of rising energy and a later one
  // of falling energy, plus factor - 1 confirming windows that are not silent; windows start
  // every 100 samples (12.5 ms), so the shortest tone taken depends on where it falls in the
  // window grid. Every start within one grid step is tried.
  struct Case {
    double ms;
    int32_t factor;
    bool taken;
  };
  const Case cases[] = {{20, 1, true},  {6, 1, false},   {120, 3, true},
                        {30, 3, false}, {350, 20, true}, {250, 20, false}};
  for (const auto& c : cases) {
    for (int offset = 0; offset < 100; offset += 7) {
      Samples s;
      AddSilence(s, offset / 8.0);
      AddKey(s, '0', c.ms);
      AddSilence(s, 100);
      EXPECT_EQ(Decode(s, c.factor), c.taken ? "0" : "")
          << c.ms << " ms, factor " << c.factor << ", offset " << offset;
    }
  }
}

TEST(DtmfDecoder, FactorRequiresConfirmingWindowsOfTheSameKey) {
  // The tone turns into another key right after it has reached its full energy: one window is
  // enough with factor 1, with factor 3 the changed key rejects it, and the decoder then waits
  // for silence, so the second key is not taken either.
  Samples s;
  AddKey(s, '5', 37.5);
  AddKey(s, '9', 300);
  AddSilence(s, 100);
  EXPECT_EQ(Decode(s, 1), "5");
  EXPECT_EQ(Decode(s, 3), "");

  Samples held;
  AddKey(held, '5', 300);
  AddSilence(held, 100);
  AddKey(held, '5', 300);
  AddSilence(held, 100);
  EXPECT_EQ(Decode(held, 3), "55");
}

TEST(DtmfDecoder, FactorIsKeptWithinItsRangeAndTakesEffectAtReset) {
  unaDspDTMFDecoder d;
  EXPECT_EQ(d.Factor(), 1);
  d.SetFactor(0);
  EXPECT_EQ(d.Factor(), 1);
  d.SetFactor(-5);
  EXPECT_EQ(d.Factor(), 1);
  d.SetFactor(21);
  EXPECT_EQ(d.Factor(), 20);
  d.SetFactor(7);
  EXPECT_EQ(d.Factor(), 7);

  // Factor 20 set but no reset yet: the counter still holds 1 from construction, so the first key
  // is taken after one window; the reject after it loads 20.
  unaDspDTMFDecoder e;
  Keys k;
  k.Bind(e);
  e.SetFactor(20);
  Samples s;
  AddKey(s, '4', 100);
  AddSilence(s, 100);
  AddKey(s, '4', 100);
  AddSilence(s, 100);
  Feed(e, s);
  EXPECT_EQ(k.text, "4");
}

// ---- Levels, twist and quality
// --------------------------------------------------------------------

TEST(DtmfDecoder, LevelAgainstTheSilenceThreshold) {
  // Two equal tones of amplitude A give a tone energy of about 0.71 A.
  struct Case {
    double amp;
    int32_t threshold;
    bool taken;
  };
  const Case cases[] = {{500, 500, false}, {1000, 500, true}, {1000, 800, false},
                        {1400, 800, true}, {30, 10, true},    {16000, 32767, false}};
  for (const auto& c : cases) {
    unaDspDTMFDecoder d;
    d.SetSilenceThreshold(c.threshold);
    Keys k;
    k.Bind(d);
    Samples s;
    AddKey(s, '8', 100, c.amp);
    AddSilence(s, 100);
    Feed(d, s);
    EXPECT_EQ(k.text, c.taken ? "8" : "") << c.amp << " against " << c.threshold;
  }
}

TEST(DtmfDecoder, Twist) {
  // L/T * H/T falls with the level difference of the two tones: 6 dB still passes the default
  // quality threshold either way, 16 dB does not.
  struct Case {
    double dB;  // high tone level relative to the low one
    bool taken;
  };
  const Case cases[] = {{0, true}, {6, true}, {-6, true}, {16, false}, {-16, false}, {30, false}};
  for (const auto& c : cases) {
    const double low = 4000, high = 4000 * std::pow(10.0, c.dB / 20);
    Samples s;
    AddTone(s, KeyTone('6'), low, high, 100);
    AddSilence(s, 100);
    EXPECT_EQ(Decode(s), c.taken ? "6" : "") << c.dB << " dB";
  }
}

TEST(DtmfDecoder, SingleFrequencyHasNoQuality) {
  for (double f : {697.0, 941.0, 1209.0, 1633.0}) {
    Samples s;
    const bool low = f < 1000;
    AddTone(s, {low ? f : 0, low ? 0 : f}, 8000, 8000, 200);
    AddSilence(s, 100);
    EXPECT_EQ(Decode(s), "") << f;
  }
}

TEST(DtmfDecoder, QualityThresholdIsInTenths) {
  unaDspDTMFDecoder d;
  EXPECT_EQ(d.QualityThreshold(), 25);
  // A window of a key with 9 dB twist: its quality decides against thresholds just around it.
  Samples w;
  AddTone(w, KeyTone('B'), 5000, 5000 * std::pow(10.0, -9.0 / 20), 25);
  const std::vector<float> window(w.begin(), w.begin() + unaDspDTMFDecoder::kWindowSamples);
  const auto [kl, kh] = Coefficients();
  auto m = unaDspDTMFDecoder::MeasureWindow(window.data(), kl, kh);
  unaDspDTMFDecoder::ComputeMetrics(m);
  ASSERT_GT(m.Q, 1.0);
  ASSERT_LT(m.Q, 4.5);
  const int32_t tenths = static_cast<int32_t>(m.Q * 10);

  auto decodeWith = [](int32_t threshold) {
    unaDspDTMFDecoder d;
    d.SetQualityThreshold(threshold);
    Keys k;
    k.Bind(d);
    Samples s;
    AddTone(s, KeyTone('B'), 5000, 5000 * std::pow(10.0, -9.0 / 20), 200);
    AddSilence(s, 100);
    Feed(d, s);
    return k.text;
  };
  EXPECT_EQ(decodeWith(tenths - 3), "B");
  EXPECT_EQ(decodeWith(tenths + 4), "");
  EXPECT_EQ(decodeWith(100), "");  // a quality of 10 is never reached by a real key
}

// ---- Signals that are not keys -----------------------------------------------------------------

TEST(DtmfDecoder, WhiteNoiseGivesNoKey) {
  std::mt19937 rng(12345);
  for (double sigma : {300.0, 3000.0, 10000.0}) {
    std::normal_distribution<double> noise(0, sigma);
    Samples s;
    for (int i = 0; i < 10 * kRate; ++i) s.push_back(Clip(noise(rng)));
    EXPECT_EQ(Decode(s), "") << sigma;
  }
}

TEST(DtmfDecoder, SpeechLikeSignalGivesNoKey) {
  // A voiced-speech stand-in: a gliding fundamental of 90..220 Hz with harmonics up to 3.4 kHz
  // falling 6 dB per octave, shaped by two moving formant peaks, in syllables of 150..300 ms.
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> uni(0, 1);
  Samples s;
  double phase = 0;
  for (int syl = 0; syl < 60; ++syl) {
    const int len = static_cast<int>((0.15 + 0.15 * uni(rng)) * kRate);
    const double f0a = 90 + 130 * uni(rng), f0b = 90 + 130 * uni(rng);
    const double fm1 = 300 + 600 * uni(rng), fm2 = 900 + 1500 * uni(rng);
    const double amp = 2000 + 6000 * uni(rng);
    for (int i = 0; i < len; ++i) {
      const double x = static_cast<double>(i) / len;
      const double f0 = f0a + (f0b - f0a) * x;
      phase += 2 * std::numbers::pi * f0 / kRate;
      double v = 0;
      for (int k = 1; k * f0 < 3400; ++k) {
        const double f = k * f0;
        const double formant =
            1.0 / (1 + std::pow((f - fm1) / 150, 2)) + 0.5 / (1 + std::pow((f - fm2) / 200, 2));
        v += formant / k * std::sin(k * phase);
      }
      const double envelope = std::sin(std::numbers::pi * x);
      s.push_back(Clip(amp * envelope * v));
    }
    AddSilence(s, 20 + 80 * uni(rng));
  }
  EXPECT_EQ(Decode(s), "");
}

TEST(DtmfDecoder, KeysInModerateNoiseAreStillTaken) {
  std::mt19937 rng(99);
  std::normal_distribution<double> noise(0, 300);  // about 20 dB below the tones
  Samples s;
  for (char c : std::string("147*")) {
    AddKey(s, c, 80, 3000);
    AddSilence(s, 80);
  }
  for (auto& v : s) v = Clip(v + noise(rng));
  unaDspDTMFDecoder d;
  d.SetSilenceThreshold(800);
  Keys k;
  k.Bind(d);
  Feed(d, s);
  EXPECT_EQ(k.text, "147*");
}

TEST(DtmfDecoder, WindowOfDigitalSilenceNeverConfirmsAKey) {
  // Key '1' for exactly 300 samples, then pure zeros, factor 3: the window after the peak still
  // shows the key, the one after it holds only zeros. With a silence threshold of 0 that window
  // is not silent and is judged as a confirming window; its quality must come out 0 (not 0 / 0),
  // or it would confirm key '1' (the position of a window without any tone). With the usual
  // threshold the zeros end the tone the same way.
  for (int32_t threshold : {0, 500}) {
    unaDspDTMFDecoder d;
    d.SetSilenceThreshold(threshold);
    d.SetFactor(3);
    d.ResetDTMF();
    Keys k;
    k.Bind(d);
    Samples s;
    AddKey(s, '1', 37.5);
    ASSERT_EQ(s.size(), 300u);
    AddSilence(s, 200);
    Feed(d, s);
    EXPECT_EQ(k.text, "") << threshold;
  }
  // The same tone held longer is taken.
  unaDspDTMFDecoder d;
  d.SetSilenceThreshold(0);
  d.SetFactor(3);
  d.ResetDTMF();
  Keys k;
  k.Bind(d);
  Samples s;
  AddKey(s, '1', 200);
  AddSilence(s, 200);
  Feed(d, s);
  EXPECT_EQ(k.text, "1");
}

TEST(DtmfDecoder, BurstEndingInDigitalSilenceDoesNotRepeatAnEarlierKey) {
  // After a reset (a new stream) the first window holds a click shorter than half a window and
  // the next one only zeros: no window ever becomes the click's best, and the record kept for the
  // key taken before the reset must not be judged (and reported) again.
  unaDspDTMFDecoder d;
  Keys k;
  k.Bind(d);
  Samples s;
  AddKey(s, '3', 100);
  AddSilence(s, 100);
  Feed(d, s);
  ASSERT_EQ(k.text, "3");
  d.ResetDTMF();
  Samples click(800, 0);
  for (std::size_t i = 0; i < 90; ++i)
    click[i] = Clip(12000 * std::sin(2 * std::numbers::pi * 852 * static_cast<double>(i) / kRate));
  Feed(d, click);
  EXPECT_EQ(k.text, "3");
  // The decoder is not stuck afterwards.
  Feed(d, s);
  EXPECT_EQ(k.text, "33");
}

// ---- Windows and blocks
// ---------------------------------------------------------------------------

TEST(DtmfDecoder, ThirdWindowNeedsSampleThreeHundredNinetyNine) {
  // A tone over the first 320 samples: windows at 0 and 100 rise; the key is taken when the
  // falling window at 200 is measured, which needs samples 200..399.
  Samples s;
  AddKey(s, 'C', 40);
  ASSERT_EQ(s.size(), 320u);
  unaDspDTMFDecoder d;
  Keys k;
  k.Bind(d);
  d.WriteI(s.data(), 320);
  EXPECT_EQ(k.text, "");
  const Samples zeros(80, 0);
  d.WriteI(zeros.data(), 79);
  EXPECT_EQ(k.text, "");
  d.WriteI(zeros.data(), 1);
  EXPECT_EQ(k.text, "C");
}

TEST(DtmfDecoder, WritePiecesDoNotChangeTheResult) {
  Samples s;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 200);
  for (char c : kAllKeys) {
    AddKey(s, c, 60 + static_cast<double>(rng() % 40), 2500);
    AddSilence(s, 50 + static_cast<double>(rng() % 40));
  }
  for (auto& v : s) v = Clip(v + noise(rng));

  auto run = [&](std::size_t piece) {
    unaDspDTMFDecoder d;
    Keys k;
    k.Bind(d);
    Feed(d, s, piece);
    return k;
  };
  const Keys ref = run(kBlock);
  EXPECT_EQ(ref.text, kAllKeys);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{199}, std::size_t{1000}, std::size_t{4321}, s.size()}) {
    const Keys k = run(piece);
    EXPECT_EQ(k.text, ref.text) << piece;
    EXPECT_EQ(k.quality, ref.quality) << piece;
  }
}

TEST(DtmfDecoder, FloatWritesMatchIntegerWrites) {
  Samples s;
  for (char c : std::string("0#D")) {
    AddKey(s, c, 100);
    AddSilence(s, 100);
  }
  const std::vector<float> f(s.begin(), s.end());
  unaDspDTMFDecoder di, df, dm;
  Keys ki, kf, km;
  ki.Bind(di);
  kf.Bind(df);
  km.Bind(dm);
  Feed(di, s);
  for (std::size_t pos = 0; pos < f.size(); pos += kBlock)
    df.WriteS(f.data() + pos, static_cast<int32_t>(std::min<std::size_t>(kBlock, f.size() - pos)));
  // Alternating the two kinds of write keeps one stream of samples.
  for (std::size_t pos = 0, i = 0; pos < s.size(); pos += 160, ++i) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(160, s.size() - pos));
    if (i % 2 != 0)
      dm.WriteS(f.data() + pos, n);
    else
      dm.WriteI(s.data() + pos, n);
  }
  EXPECT_EQ(ki.text, "0#D");
  EXPECT_EQ(kf.text, ki.text);
  EXPECT_EQ(kf.quality, ki.quality);
  EXPECT_EQ(km.text, ki.text);
  EXPECT_EQ(km.quality, ki.quality);
}

TEST(DtmfDecoder, ResetForgetsBufferedSamplesAndState) {
  Samples s;
  AddKey(s, '5', 100);
  unaDspDTMFDecoder d;
  Keys k;
  k.Bind(d);
  d.WriteI(s.data(), 300);  // windows 0 and 100 seen, the tone is rising
  d.ResetDTMF();
  const Samples zeros(800, 0);
  d.WriteI(zeros.data(), 800);
  EXPECT_EQ(k.text, "");
  Feed(d, s);
  d.WriteI(zeros.data(), 800);
  EXPECT_EQ(k.text, "5");
}

TEST(DtmfDecoder, MagnitudesEqualADirectFourierSum) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(-20000, 20000);
  std::vector<float> w(unaDspDTMFDecoder::kWindowSamples);
  for (auto& v : w) v = uni(rng);
  for (int i = 0; i < 200; ++i)
    w[i] += static_cast<float>(5000 * std::sin(2 * std::numbers::pi * 852 * i / 8000.0));
  const auto [kl, kh] = Coefficients();
  auto m = unaDspDTMFDecoder::MeasureWindow(w.data(), kl, kh);
  auto dft = [&](double f) {
    std::complex<double> acc = 0;
    for (int n = 0; n < 200; ++n)
      acc += static_cast<double>(w[n]) * std::polar(1.0, -2 * std::numbers::pi * f * n / 8000.0);
    return std::abs(acc) / 200;
  };
  double sumSq = 0, sumL = 0, sumH = 0;
  for (float v : w) sumSq += static_cast<double>(v) * v;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(m.MagL[i], dft(kDtmfLowFreqs[i]), 1e-6 * (1 + m.MagL[i]));
    EXPECT_NEAR(m.MagH[i], dft(kDtmfHighFreqs[i]), 1e-6 * (1 + m.MagH[i]));
    sumL += m.MagL[i] * m.MagL[i];
    sumH += m.MagH[i] * m.MagH[i];
  }
  EXPECT_NEAR(m.S, std::sqrt(sumSq) / 200, 1e-9 * m.S);
  EXPECT_NEAR(m.T, std::sqrt(sumL + sumH), 1e-9 * m.T);
  unaDspDTMFDecoder::ComputeMetrics(m);
  EXPECT_EQ(m.l, 3);  // 852 Hz
  const double q = (m.T / m.S) * (m.L / m.T) * (m.H / m.T) * (m.MagL[m.l - 1] / m.L) *
                   (*std::max_element(m.MagH.begin(), m.MagH.end()) / m.H);
  EXPECT_NEAR(m.Q, q, 1e-9 * q);
}

TEST(DtmfDecoder, StrongestToneIsTheFirstOnATie) {
  unaDspDTMFDecoder::TWindowMetrics m;
  m.MagL = {1, 3, 3, 2};
  m.MagH = {5, 5, 5, 5};
  m.L = 1;
  m.H = 1;
  m.T = 1;
  m.S = 1;
  unaDspDTMFDecoder::ComputeMetrics(m);
  EXPECT_EQ(m.l, 2);
  EXPECT_EQ(m.h, 1);
  EXPECT_EQ(m.Position(), 2);  // 770 Hz with 1209 Hz
  EXPECT_EQ(kDtmfKeyTable[m.Position()], '4');
}

// ---- Errors
// ---------------------------------------------------------------------------------------

TEST(DtmfDecoder, SetFormatRefusesInvalidArguments) {
  struct Case {
    int32_t rate, bits, channels;
  };
  const Case bad[] = {{0, 16, 1}, {-8000, 16, 1}, {8000, 7, 1}, {8000, 16, 0}, {8000, 16, -1}};
  for (const auto& c : bad) {
    unaDspDTMFDecoder d;
    try {
      d.setFormat(c.rate, c.bits, c.channels);
      ADD_FAILURE() << "no error for " << c.rate << "/" << c.bits << "/" << c.channels;
    } catch (const EDtmfDecoderError& e) {
      EXPECT_STREQ(e.what(), "unaDspDTMFDecoder.setFormat: Invalid arguments");
    }
    EXPECT_EQ(d.SamplingRate(), 8000);  // nothing stored
  }
  unaDspDTMFDecoder d;
  EXPECT_NO_THROW(d.setFormat(1, 8, 1));
  EXPECT_EQ(d.SamplingRate(), 1);
  EXPECT_EQ(d.BitNum(), 8);
}

TEST(DtmfDecoder, WritesRefuseFormatsOtherThanMono8000Int16) {
  struct Case {
    int32_t rate, bits, channels;
    const char* text;
  };
  const Case cases[] = {{8000, 16, 2, "Wrong channels number (<>1)"},
                        {16000, 16, 1, "Wrong sample rate (<>8000)"},
                        {8000, 8, 1, "Wrong sample formant (not signed int16)"},
                        {8000, 32, 1, "Wrong sample formant (not signed int16)"},
                        {44100, 8, 2, "Wrong channels number (<>1)"}};
  const int16_t si[4] = {};
  const float sf[4] = {};
  for (const auto& c : cases) {
    unaDspDTMFDecoder d;
    d.setFormat(c.rate, c.bits, c.channels);
    try {
      d.WriteI(si, 4);
      ADD_FAILURE() << c.text;
    } catch (const EDtmfDecoderError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unaDspDTMFDecoder.WriteI: ") + c.text);
    }
    try {
      d.WriteS(sf, 4);
      ADD_FAILURE() << c.text;
    } catch (const EDtmfDecoderError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unaDspDTMFDecoder.WriteS: ") + c.text);
    }
    EXPECT_NO_THROW(d.WriteI(si, 0));  // nothing to write, nothing checked
  }
}

TEST(DtmfDecoder, WritesRefuseNegativeCountsAndMissingData) {
  unaDspDTMFDecoder d;
  const int16_t si[4] = {};
  const float sf[4] = {};
  EXPECT_NO_THROW(d.WriteI(nullptr, 0));
  EXPECT_NO_THROW(d.WriteS(nullptr, 0));
  auto message = [](auto&& fn) {
    try {
      fn();
    } catch (const EDtmfDecoderError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { d.WriteI(nullptr, -1); }), "unaDspDTMFDecoder.WriteI: Invalid arguments");
  EXPECT_EQ(message([&] { d.WriteI(si, -1); }), "unaDspDTMFDecoder.WriteI: Invalid arguments");
  EXPECT_EQ(message([&] { d.WriteI(nullptr, 5); }), "unaDspDTMFDecoder.WriteI: Invalid arguments");
  EXPECT_EQ(message([&] { d.WriteS(nullptr, -3); }), "unaDspDTMFDecoder.WriteS: Invalid arguments");
  EXPECT_EQ(message([&] { d.WriteS(sf, -3); }), "unaDspDTMFDecoder.WriteS: Invalid arguments");
}

TEST(DtmfDecoder, HandlerErrorsCarryThePlaceAndLeaveTheDecoderWorking) {
  unaDspDTMFDecoder d;
  std::string keys;
  int calls = 0;
  d.SetOnDTMFCodeDetected([&](char c, double) {
    keys += c;
    if (++calls == 1) throw EKwaBase("handler failed");
  });
  Samples s;
  AddKey(s, '1', 100);
  AddSilence(s, 100);
  AddKey(s, '2', 100);
  AddSilence(s, 100);
  std::string error;
  for (std::size_t pos = 0; pos < s.size(); pos += kBlock) {
    try {
      d.WriteI(s.data() + pos, static_cast<int32_t>(std::min<std::size_t>(kBlock, s.size() - pos)));
    } catch (const EKwaBase& e) {
      EXPECT_TRUE(typeid(e) == typeid(EKwaBase));
      error = e.what();
    }
  }
  EXPECT_EQ(
      error,
      "unaDspDTMFDecoder.WriteI: unaDspDTMFDecoder._processDTMFBuf_I: Decod_DTMF: handler failed");
  // The failing report was the first key; it is not repeated, and the next key comes normally.
  EXPECT_EQ(keys, "12");

  // A handler's error of a class of its own passes unchanged.
  unaDspDTMFDecoder e;
  e.SetOnDTMFCodeDetected([](char, double) { throw ERangeError("own class"); });
  std::vector<float> f(s.begin(), s.end());
  try {
    e.WriteS(f.data(), static_cast<int32_t>(f.size()));
    ADD_FAILURE() << "no error";
  } catch (const ERangeError& x) {
    EXPECT_STREQ(x.what(), "own class");
  }
}

TEST(DtmfDecoder, HandlerlessDecoderAndDebugHandlerNeverCalled) {
  unaDspDTMFDecoder d;
  int debugCalls = 0;
  d.SetOnDebug([&](UView) { ++debugCalls; });
  EXPECT_TRUE(static_cast<bool>(d.onDebug()));
  EXPECT_FALSE(static_cast<bool>(d.onDTMFCodeDetected()));
  Samples s;
  AddKey(s, '1', 100);
  AddSilence(s, 100);
  EXPECT_NO_THROW(Feed(d, s));
  EXPECT_EQ(debugCalls, 0);
}

// ---- A tone file made by sox
// ---------------------------------------------------------------------

TEST(DtmfDecoder, ToneFileMadeBySox) {
  VAQ_REQUIRE_TOOL("sox");
  const testsupport::TempDir dir;
  const std::string keys = "159#0D*A";
  std::vector<std::string> concat = {"sox"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Tone t = KeyTone(keys[i]);
    const std::string part = dir / ("k" + std::to_string(i) + ".wav");
    // 90 ms of the two tones mixed, at -8 dB, then 70 ms of silence.
    const ProgramRun r = testsupport::RunProgram(
        {"sox", "-n", "-r", "8000", "-b", "16", "-e", "signed", "-c", "1", part, "synth", "0.09",
         "sine", std::to_string(static_cast<int>(t.low)), "synth", "0.09", "sine", "mix",
         std::to_string(static_cast<int>(t.high)), "gain", "-8", "pad", "0", "0.07"});
    ASSERT_EQ(r.code, 0) << r.err;
    concat.push_back(part);
  }
  const std::string raw = dir / "all.raw";
  concat.insert(concat.end(), {"-t", "raw", "-e", "signed", "-b", "16", "-L", "-c", "1", raw});
  const ProgramRun cat = testsupport::RunProgram(concat);
  ASSERT_EQ(cat.code, 0) << cat.err;

  std::ifstream in(raw, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % 2, 0u);
  ASSERT_GT(bytes.size(), keys.size() * 2 * 1000);
  Samples s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  EXPECT_EQ(Decode(s), keys);
}
