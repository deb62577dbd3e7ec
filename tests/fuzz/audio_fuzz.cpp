// Fuzz target: the audio kernels. The first byte chooses the kernel, the rest drives it:
//  0: the windowed-sinc resampler at a factor of the audio engine's range (card rates 8000 to
//     192000 Hz, both directions) inside a random minimum and maximum, with random chunk sizes,
//     end-of-stream flags, output room, copies and factor changes;
//  1: the GSM pass-through extractor, on raw samples and on streams of planted frames (intact or
//     with one byte spoilt) between runs of noise;
//  2: the DTMF decoder on raw and generated samples (key tones, noise) with random thresholds,
//     factors, resets and formats.
// Every buffer handed to a kernel is an exact-size heap block, so that the address sanitizer sees
// any access past its end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "audio/dtmf.hpp"
#include "audio/gsm.hpp"
#include "base/crc.hpp"
#include "resample/resample.hpp"

namespace {

void Check(bool aCondition) {
  if (!aCondition) std::abort();
}

// A small deterministic generator for long sample runs (the fuzz input would run out at two
// bytes per sample).
struct TRand {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
  int32_t Range(int32_t lo, int32_t hi) {  // lo..hi
    return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
  }
};

// ---- Resampler ---------------------------------------------------------------------------------

// The factors of the audio engine lie between 8000 / 192000 and 192000 / 8000.
constexpr double kLowestFactor = 8000.0 / 192000.0;
constexpr double kHighestFactor = 192000.0 / 8000.0;
constexpr int kCardRates[] = {8000,  11025, 12000, 16000, 22050,  24000,  32000,
                              36000, 44100, 48000, 88200, 96000, 176400, 192000};

// Samples of the engine's kind: 16-bit values as floats.
std::vector<float> MakeInput(FuzzedDataProvider& fdp, int aCount) {
  std::vector<float> v(static_cast<std::size_t>(std::max(aCount, 0)));
  const int kind = fdp.ConsumeIntegralInRange(0, 4);
  TRand rnd{fdp.ConsumeIntegral<uint32_t>()};
  const double freq = fdp.ConsumeFloatingPointInRange(0.0, 0.5);
  for (std::size_t i = 0; i < v.size(); ++i) {
    switch (kind) {
      case 0: v[i] = 0.0f; break;
      case 1: v[i] = static_cast<float>(rnd.Range(-32768, 32767)); break;
      case 2: v[i] = (i / 7) % 2 ? 32767.0f : -32768.0f; break;
      case 3: v[i] = i % 97 == 0 ? 32767.0f : 0.0f; break;
      default:
        v[i] = static_cast<float>(
            std::lround(32767.0 * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i))));
        break;
    }
  }
  return v;
}

// Bound of one output sample: the filter's taps sum to a few units at most, far below this.
constexpr float kGainBound = 16.0f;

void FuzzResampler(FuzzedDataProvider& fdp) {
  const int highQuality = fdp.ConsumeBool() ? 1 : 0;
  double factor;
  if (fdp.ConsumeBool()) {
    // A ratio the engine uses: capture (8000 / card rate) or playback (card rate / 8000).
    const double rate = kCardRates[fdp.ConsumeIntegralInRange<std::size_t>(0, 13)];
    factor = fdp.ConsumeBool() ? 8000.0 / rate : rate / 8000.0;
  } else {
    factor = std::exp(fdp.ConsumeFloatingPointInRange(std::log(kLowestFactor),
                                                      std::log(kHighestFactor)));
  }
  // The engine opens with the ratio as minimum and maximum; a range around it is allowed too.
  const double minFactor = fdp.ConsumeBool() ? factor
                                             : factor * fdp.ConsumeFloatingPointInRange(0.5, 1.0);
  const double maxFactor = fdp.ConsumeBool() ? factor
                                             : factor * fdp.ConsumeFloatingPointInRange(1.0, 2.0);
  void* h = nullptr;
  Check(kwa_resample_open(highQuality, minFactor, maxFactor, &h) == KWA_RESAMPLE_OK);
  Check(h != nullptr);
  int width = 0;
  Check(kwa_resample_get_filter_width(h, &width) == KWA_RESAMPLE_OK && width > 0);

  const int maxChunk = static_cast<int>(std::min(9000.0, 20000.0 / maxFactor));
  bool factorVaried = false;
  int64_t totalUsed = 0, totalOut = 0;
  float inputPeak = 0.0f;
  std::vector<float> pending;  // input offered but not yet taken
  for (int op = 0; op < 24 && fdp.remaining_bytes() > 0; ++op) {
    const int kind = fdp.ConsumeIntegralInRange(0, 15);
    if (kind == 0) {
      // A copy carries the whole history: the same call on both gives the same output.
      void* copy = nullptr;
      Check(kwa_resample_dup(h, &copy) == KWA_RESAMPLE_OK && copy != nullptr);
      const std::vector<float> in = MakeInput(fdp, fdp.ConsumeIntegralInRange(0, maxChunk));
      const int room = fdp.ConsumeIntegralInRange(0, 4000);
      std::vector<float> outA(static_cast<std::size_t>(room)), outB(outA.size());
      int usedA = -1, usedB = -1, stA = -1, stB = -1;
      const int nA = kwa_resample_process(h, factor, in.data(), static_cast<int>(in.size()), 0,
                                          &usedA, outA.data(), room, &stA);
      const int nB = kwa_resample_process(copy, factor, in.data(), static_cast<int>(in.size()),
                                          0, &usedB, outB.data(), room, &stB);
      Check(nA == nB && usedA == usedB && stA == KWA_RESAMPLE_OK && stB == KWA_RESAMPLE_OK);
      Check(nA >= 0 && std::equal(outA.begin(), outA.begin() + nA, outB.begin()));
      for (float x : in) inputPeak = std::max(inputPeak, std::fabs(x));
      totalUsed += usedA;
      totalOut += nA;
      Check(kwa_resample_close(&copy) == KWA_RESAMPLE_OK && copy == nullptr);
      Check(kwa_resample_close(&copy) == KWA_RESAMPLE_INVALID_HANDLE);
      // The copy's input not taken is dropped with it; the original goes on where it stands.
      continue;
    }
    // One process call.
    double callFactor = factor;
    bool inRange = true;
    if (kind == 1) {
      callFactor = fdp.ConsumeBool() ? maxFactor * fdp.ConsumeFloatingPointInRange(1.0001, 3.0)
                                     : minFactor * fdp.ConsumeFloatingPointInRange(0.1, 0.9999);
      inRange = false;
    } else if (kind == 2) {
      callFactor = fdp.ConsumeFloatingPointInRange(minFactor, maxFactor);
      factorVaried = factorVaried || callFactor != factor;
    }
    // Input runs beyond the input buffer (4096 samples and more) for the down factors; for the
    // up factors shorter ones keep the output of a run (and the time a run takes) bounded.
    if (pending.empty()) pending = MakeInput(fdp, fdp.ConsumeIntegralInRange(0, maxChunk));
    int count = static_cast<int>(pending.size());
    if (fdp.ConsumeIntegralInRange(0, 31) == 0) count = -fdp.ConsumeIntegralInRange(1, 5);
    const int last = fdp.ConsumeIntegralInRange(0, 7) == 0 ? 1 : 0;
    int room = fdp.ConsumeIntegralInRange(0, 8000);
    if (fdp.ConsumeIntegralInRange(0, 31) == 0) room = -fdp.ConsumeIntegralInRange(1, 5);
    std::vector<float> out(static_cast<std::size_t>(std::max(room, 0)));
    int used = -1, status = -1;
    const int n = kwa_resample_process(h, callFactor, pending.data(), count, last, &used,
                                       out.data(), room, &status);
    if (!inRange) {
      Check(n == -1 && status == KWA_RESAMPLE_INVALID_FACTOR && used == 0);
      continue;
    }
    // An overflow of the library's own output buffer (status 7) would be a fault of its sizes.
    Check(status == KWA_RESAMPLE_OK && n >= 0 && n <= std::max(room, 0));
    Check(used >= 0 && used <= std::max(count, 0));
    for (int i = 0; i < used; ++i) inputPeak = std::max(inputPeak, std::fabs(pending[i]));
    for (int i = 0; i < n; ++i) {
      Check(std::isfinite(out[i]) && std::fabs(out[i]) <= kGainBound * inputPeak + 1.0f);
    }
    pending.erase(pending.begin(), pending.begin() + used);
    totalUsed += used;
    totalOut += n;
  }

  // The end of the stream: what is held back and the filter's tail come out.
  std::vector<float> out(8192);
  for (int idle = 0, guard = 0; idle < 2; ++guard) {
    Check(guard < 10000);
    int used = -1, status = -1;
    const int n = kwa_resample_process(h, factor, nullptr, 0, 1, &used, out.data(),
                                       static_cast<int>(out.size()), &status);
    Check(status == KWA_RESAMPLE_OK && n >= 0 && used == 0);
    for (int i = 0; i < n; ++i) Check(std::isfinite(out[i]));
    totalOut += n;
    idle = n == 0 ? idle + 1 : 0;
  }
  // At one factor throughout, every input sample taken gives its share of output.
  if (!factorVaried) {
    const double expected = static_cast<double>(totalUsed) * factor;
    Check(std::fabs(static_cast<double>(totalOut) - expected) <= factor + 2.0);
  }
  Check(kwa_resample_close(&h) == KWA_RESAMPLE_OK && h == nullptr);
  Check(kwa_resample_close(&h) == KWA_RESAMPLE_INVALID_HANDLE);
  int used = -1, status = -1;
  float dummy = 0;
  Check(kwa_resample_process(h, factor, &dummy, 1, 0, &used, &dummy, 1, &status) == -1 &&
        status == KWA_RESAMPLE_INVALID_HANDLE);
}

// ---- GSM pass-through extractor ----------------------------------------------------------------

// The byte a captured sample stands for (the extractor's reading of a sample).
uint8_t SampleByte(int32_t aSample) {
  int32_t s = std::clamp(aSample, -32751, 32750);
  s += s >= 0 ? 16 : -16;
  return static_cast<uint8_t>(s / 32);
}

// Raw samples and random calls: the extractor never fails other than by its overflow error,
// and that only when it said no further block may be put.
void FuzzGsmRaw(FuzzedDataProvider& fdp) {
  TGsmPassExtractor ex;
  ex.Reset();
  while (fdp.remaining_bytes() > 0) {
    const int kind = fdp.ConsumeIntegralInRange(0, 9);
    if (kind == 0) {
      ex.Reset();
      Check(ex.CanPut());
    } else if (kind <= 3) {
      const TVaqGSMBlock* gsm = ex.GetGsm();
      if (gsm != nullptr) {
        // A frame found survives being sent again.
        const TVaqGSMBlock found = *gsm;
        TVaqPCMBlock pcm{};
        VaqGsmPassEncode(found, pcm);
        TGsmPassExtractor again;
        again.Reset();
        again.Put(pcm);
        const TVaqGSMBlock* back = again.GetGsm();
        Check(back != nullptr && *back == found);
      }
    } else {
      TVaqPCMBlock pcm{};
      const std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(sizeof pcm);
      std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(pcm.data()));
      const bool couldPut = ex.CanPut();
      bool raised = false;
      try {
        ex.Put(pcm);
      } catch (const EKwaBase& e) {
        Check(e.Message() == u"GSM extractor overflow");
        raised = true;
      }
      Check(raised == !couldPut);
    }
  }
}

// A stream of planted frames between runs of noise that holds no 0x0A byte, at most one frame
// ending per block (as the sending side writes them): every intact frame is returned once, in
// order, by the GetGsm that follows the block with its last sample; a frame with a spoilt byte
// never is.
void FuzzGsmPlanted(FuzzedDataProvider& fdp) {
  TRand rnd{fdp.ConsumeIntegral<uint64_t>()};
  std::vector<int16_t> stream;
  struct TPlanted {
    TVaqGSMBlock gsm;
    std::size_t end;  // index after its last sample
    bool intact;
  };
  std::vector<TPlanted> planted;
  auto noise = [&](int aCount) {
    const int amplitude = fdp.ConsumeIntegralInRange(0, 32767);
    for (int i = 0; i < aCount; ++i) {
      int16_t s = static_cast<int16_t>(rnd.Range(-amplitude, amplitude));
      if (SampleByte(s) == 0x0A) s = 0;
      stream.push_back(s);
    }
  };
  noise(fdp.ConsumeIntegralInRange(0, 300));
  while (fdp.remaining_bytes() > 0 && planted.size() < 40) {
    TPlanted p{};
    const std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(p.gsm.size());
    std::copy(bytes.begin(), bytes.end(), p.gsm.begin());
    TVaqPCMBlock pcm{};
    VaqGsmPassEncode(p.gsm, pcm);
    const int spread = fdp.ConsumeIntegralInRange(0, 15);
    const std::size_t start = stream.size();
    for (std::size_t i = 0; i < VaqGsmPassFrameSize; ++i) {
      stream.push_back(static_cast<int16_t>(pcm[VaqGsmPassFirstSample + i] +
                                            rnd.Range(-spread, spread)));
    }
    p.intact = true;
    if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
      const std::size_t at = start + fdp.ConsumeIntegralInRange<std::size_t>(0, 76);
      const int16_t before = stream[at];
      stream[at] = static_cast<int16_t>(before + fdp.ConsumeIntegralInRange(-4000, 4000));
      p.intact = SampleByte(stream[at]) == SampleByte(pcm[VaqGsmPassFirstSample + at - start]);
    }
    p.end = stream.size();
    planted.push_back(p);
    noise(fdp.ConsumeIntegralInRange(320 - static_cast<int>(VaqGsmPassFrameSize), 700));
  }
  stream.resize((stream.size() + 319) / 320 * 320, 0);

  TGsmPassExtractor ex;
  ex.Reset();
  std::size_t next = 0;  // the next planted frame due
  for (std::size_t block = 0; block * 320 < stream.size(); ++block) {
    Check(ex.CanPut());
    TVaqPCMBlock pcm{};
    std::memcpy(pcm.data(), stream.data() + block * 320, sizeof pcm);
    ex.Put(pcm);
    const TVaqGSMBlock* got = ex.GetGsm();
    const std::size_t blockEnd = (block + 1) * 320;
    const TPlanted* due = nullptr;
    while (next < planted.size() && planted[next].end <= blockEnd) {
      if (planted[next].intact) {
        Check(due == nullptr);
        due = &planted[next];
      }
      ++next;
    }
    if (due == nullptr) {
      Check(got == nullptr);
    } else {
      Check(got != nullptr && *got == due->gsm);
    }
  }
}

// ---- DTMF decoder ------------------------------------------------------------------------------

void FuzzDtmf(FuzzedDataProvider& fdp) {
  unaDspDTMFDecoder dec;
  int64_t reports = 0;
  dec.SetOnDTMFCodeDetected([&](char aCode, double) {
    Check(aCode != '\0' && std::strchr("147*2580369#ABCD", aCode) != nullptr);
    ++reports;
  });
  dec.SetSilenceThreshold(fdp.ConsumeIntegral<int32_t>());
  dec.SetQualityThreshold(fdp.ConsumeIntegralInRange(-10, 100));
  dec.SetFactor(fdp.ConsumeIntegralInRange(-3, 25));
  Check(dec.Factor() >= 1 && dec.Factor() <= unaDspDTMFDecoder::kMaxFactor);
  bool goodFormat = true;
  int64_t samples = 0;     // written since the last reset
  int64_t windows = 0;     // windows judged in all
  int64_t resets = 0;
  TRand rnd{fdp.ConsumeIntegral<uint64_t>()};

  auto write = [&](const std::vector<int16_t>& aData) {
    try {
      dec.WriteI(aData.data(), static_cast<int32_t>(aData.size()));
      Check(goodFormat || aData.empty());
    } catch (const EDtmfDecoderError& e) {
      Check(!goodFormat && !aData.empty());
      Check(e.Message().starts_with(u"unaDspDTMFDecoder.WriteI: "));
      return;
    }
    const int64_t before = samples < 200 ? 0 : (samples - 200) / 100 + 1;
    samples += static_cast<int64_t>(aData.size());
    windows += (samples < 200 ? 0 : (samples - 200) / 100 + 1) - before;
  };

  while (fdp.remaining_bytes() > 0) {
    const int kind = fdp.ConsumeIntegralInRange(0, 15);
    if (kind == 0) {
      dec.ResetDTMF();
      samples = 0;
      ++resets;
    } else if (kind == 1) {
      dec.SetSilenceThreshold(fdp.ConsumeIntegral<int32_t>());
      dec.SetQualityThreshold(fdp.ConsumeIntegralInRange(-10, 100));
      dec.SetFactor(fdp.ConsumeIntegral<int32_t>());
    } else if (kind == 2) {
      const int32_t rate = fdp.ConsumeBool() ? 8000 : fdp.ConsumeIntegralInRange(-1, 48000);
      const int32_t bits = fdp.ConsumeBool() ? 16 : fdp.ConsumeIntegralInRange(0, 32);
      const int32_t channels = fdp.ConsumeBool() ? 1 : fdp.ConsumeIntegralInRange(-1, 3);
      const bool valid = rate >= 1 && bits >= 8 && channels >= 1;
      try {
        dec.setFormat(rate, bits, channels);
        Check(valid);
        goodFormat = rate == 8000 && bits == 16 && channels == 1;
        samples = 0;
        ++resets;
      } catch (const EDtmfDecoderError& e) {
        Check(!valid);
        Check(e.Message() == u"unaDspDTMFDecoder.setFormat: Invalid arguments");
      }
    } else if (kind == 3) {
      // Floats of any bit pattern, not-a-number and infinities included.
      const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, 600);
      std::vector<float> v(count);
      for (float& x : v) {
        const uint32_t bits = fdp.ConsumeIntegral<uint32_t>();
        std::memcpy(&x, &bits, sizeof x);
      }
      try {
        dec.WriteS(v.data(), static_cast<int32_t>(v.size()));
        Check(goodFormat || v.empty());
        const int64_t before = samples < 200 ? 0 : (samples - 200) / 100 + 1;
        samples += static_cast<int64_t>(v.size());
        windows += (samples < 200 ? 0 : (samples - 200) / 100 + 1) - before;
      } catch (const EDtmfDecoderError&) {
        Check(!goodFormat && !v.empty());
      }
    } else if (kind <= 6) {
      // Raw 16-bit samples of the input.
      const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, 1500);
      const std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(count * 2);
      std::vector<int16_t> v(bytes.size() / 2);
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      write(v);
    } else {
      // A key tone (or a single tone, or noise) of a length and level, in written pieces.
      const int low = kDtmfLowFreqs[fdp.ConsumeIntegralInRange(0, 3)];
      const int high = kDtmfHighFreqs[fdp.ConsumeIntegralInRange(0, 3)];
      const double aLow = fdp.ConsumeIntegralInRange(0, 16000);
      const double aHigh = fdp.ConsumeIntegralInRange(0, 16000);
      const int noiseAmp = fdp.ConsumeIntegralInRange(0, 8000);
      const int length = fdp.ConsumeIntegralInRange(0, 4000);
      const int piece = fdp.ConsumeIntegralInRange(1, 1200);
      std::vector<int16_t> v(static_cast<std::size_t>(length));
      for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double x = aLow * std::sin(2 * std::numbers::pi * low * t) +
                         aHigh * std::sin(2 * std::numbers::pi * high * t) +
                         rnd.Range(-noiseAmp, noiseAmp);
        v[static_cast<std::size_t>(i)] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
      }
      for (int pos = 0; pos < length; pos += piece) {
        const auto from = v.begin() + pos;
        write(std::vector<int16_t>(from, from + std::min(piece, length - pos)));
      }
    }
  }
  // A key takes at least three windows (leave silence, rise, peak) after the decoder was idle;
  // after a key it waits for silence. So keys stay well below the number of windows.
  Check(reports <= windows / 2 + resets + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  FuzzedDataProvider fdp(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: FuzzResampler(fdp); break;
    case 1: FuzzGsmRaw(fdp); break;
    case 2: FuzzGsmPlanted(fdp); break;
    default: FuzzDtmf(fdp); break;
  }
  return 0;
}
