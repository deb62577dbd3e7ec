#include "audio/gsm.hpp"

#include "base/crc.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

#include <dlfcn.h>
#include <gsm.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Fault injection into libgsm. The test program interposes the three calls that can fail or
// free a state; with no fault armed each one passes straight to the real library.

namespace {

std::atomic<bool> gFailCreate{false};
std::atomic<int> gFailOption{0};  // option number whose setting fails, 0 for none
std::atomic<int> gCreated{0};
std::atomic<int> gDestroyed{0};

template <typename Fn>
Fn RealGsm(const char* name) {
  void* sym = dlsym(RTLD_NEXT, name);
  if (sym == nullptr) std::abort();
  return reinterpret_cast<Fn>(sym);
}

}  // namespace

extern "C" {

gsm gsm_create(void) {
  static auto real = RealGsm<gsm (*)(void)>("gsm_create");
  if (gFailCreate) return nullptr;
  gsm g = real();
  if (g != nullptr) ++gCreated;
  return g;
}

int gsm_option(gsm g, int option, int* value) {
  static auto real = RealGsm<int (*)(gsm, int, int*)>("gsm_option");
  if (value != nullptr && option == gFailOption) return -1;
  return real(g, option, value);
}

void gsm_destroy(gsm g) {
  static auto real = RealGsm<void (*)(gsm)>("gsm_destroy");
  if (g != nullptr) ++gDestroyed;
  real(g);
}

}  // extern "C"

namespace {

// Arms faults for one test and disarms them again, whatever happens.
struct FaultScope {
  FaultScope() {
    gFailCreate = false;
    gFailOption = 0;
    gCreated = 0;
    gDestroyed = 0;
  }
  ~FaultScope() {
    gFailCreate = false;
    gFailOption = 0;
  }
};

// The 65-byte block that 320 zero samples give on a fresh encoder.
const char* const kSilenceHex =
    "20 48 17 d6 84 02 80 24 49 92 24 89 02 80 24 49 92 24 89 02 80 24 49 92 24 89 02 80 24 49 "
    "92 24 09 82 74 61 4d 28 00 48 92 24 49 92 28 00 48 92 24 49 92 28 00 48 92 24 49 92 28 00 "
    "48 92 24 49 92";

TVaqGSMBlock BlockFromHex(const char* hex) {
  TVaqGSMBlock b{};
  std::size_t n = 0;
  unsigned v = 0;
  int chars = 0;
  int read = 0;
  while (n < b.size() && std::sscanf(hex, " %2x%n", &v, &chars) == 1) {
    b[n++] = static_cast<uint8_t>(v);
    hex += chars;
    ++read;
  }
  EXPECT_EQ(read, 65);
  return b;
}

// A test signal: a tone of the given frequency and peak, starting at sample `first`.
TVaqPCMBlock ToneBlock(double freq, double peak, std::size_t first) {
  TVaqPCMBlock b;
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * std::numbers::pi * freq * double(first + i) / 8000.0)));
  return b;
}

using testsupport::TempDir;

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The contents of the "data" chunk of a RIFF WAVE file (chunks walked, not a fixed header size).
std::vector<uint8_t> WavData(const std::vector<uint8_t>& file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return {};
  std::size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const uint32_t size = LE32(file.data() + pos + 4);
    if (std::memcmp(file.data() + pos, "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(file.size(), pos + 8 + size);
      return std::vector<uint8_t>(file.begin() + pos + 8, file.begin() + end);
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

double Rms(const std::vector<int16_t>& s, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(s.size() - from));
}

// Frequency from the count of upward zero crossings.
double ZeroCrossingFrequency(const std::vector<int16_t>& s, std::size_t from) {
  int ups = 0;
  for (std::size_t i = from + 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++ups;
  return ups * 8000.0 / double(s.size() - from);
}

// ---------------------------------------------------------------------------------------------
// GSM processor

TEST(GsmProcessorTest, ZeroSamplesGiveTheSilenceBlock) {
  TGSM49Processor p;
  EXPECT_FALSE(p.Encode8Bit());
  TVaqPCMBlock pcm{};
  TVaqGSMBlock gsm{};
  p.EncodeBlock49(pcm, gsm);
  EXPECT_EQ(gsm, BlockFromHex(kSilenceHex));
  // The second silent block of the same stream continues the history and the pairing.
  TVaqGSMBlock again{};
  p.EncodeBlock49(pcm, again);
  EXPECT_EQ(again, BlockFromHex(kSilenceHex));
}

TEST(GsmProcessorTest, ReopenStartsAFreshStream) {
  TGSM49Processor p;
  TVaqGSMBlock gsm{};
  for (std::size_t k = 0; k < 4; ++k) {
    TVaqPCMBlock tone = ToneBlock(700, 12000, k * 320);
    p.EncodeBlock49(tone, gsm);
  }
  TVaqPCMBlock zero{};
  p.EncodeBlock49(zero, gsm);
  EXPECT_NE(gsm, BlockFromHex(kSilenceHex)) << "the tone's history colours the next block";
  p.Reopen();
  p.EncodeBlock49(zero, gsm);
  EXPECT_EQ(gsm, BlockFromHex(kSilenceHex));
}

TEST(GsmProcessorTest, Encode8BitClearsTheLowByteInPlace) {
  TVaqPCMBlock src = ToneBlock(440, 9000, 0);
  src[0] = -1;
  src[1] = std::numeric_limits<int16_t>::min();
  src[2] = std::numeric_limits<int16_t>::max();
  TVaqPCMBlock masked = src;
  for (auto& s : masked) s = static_cast<int16_t>(s & ~0xFF);
  ASSERT_EQ(masked[0], -256);
  ASSERT_EQ(masked[2], 0x7F00);

  TGSM49Processor p8;
  p8.SetEncode8Bit(true);
  EXPECT_TRUE(p8.Encode8Bit());
  TVaqGSMBlock got{};
  p8.EncodeBlock49(src, got);
  EXPECT_EQ(src, masked);

  TGSM49Processor plain;
  TVaqGSMBlock want{};
  plain.EncodeBlock49(masked, want);
  EXPECT_EQ(got, want);
}

struct ToneCase {
  double freq;
  double peak;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.freq << " Hz, peak " << c.peak; }

class GsmToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(GsmToneTest, ToneKeepsItsFrequencyAndLevel) {
  const ToneCase c = GetParam();
  const std::size_t blocks = 25;  // one second
  TGSM49Processor encoder;
  TGSM49Processor decoder;  // one state per direction
  std::vector<int16_t> in, out;
  std::vector<TVaqGSMBlock> coded;
  for (std::size_t k = 0; k < blocks; ++k) {
    TVaqPCMBlock pcm = ToneBlock(c.freq, c.peak, k * 320);
    in.insert(in.end(), pcm.begin(), pcm.end());
    TVaqGSMBlock gsm{};
    encoder.EncodeBlock49(pcm, gsm);
    coded.push_back(gsm);
    TVaqPCMBlock dec{};
    ASSERT_EQ(decoder.DecodeBlock49(gsm, dec), 0);
    out.insert(out.end(), dec.begin(), dec.end());
  }
  const std::size_t settle = 2 * 320;  // let the codec's history build up
  EXPECT_NEAR(ZeroCrossingFrequency(out, settle), c.freq, c.freq * 0.03);
  const double ratio = Rms(out, settle) / Rms(in, settle);
  EXPECT_GT(ratio, 0.7);
  EXPECT_LT(ratio, 1.3);

  // A single block decoded by a fresh processor still decodes (no pairing crosses a block).
  TGSM49Processor fresh;
  TVaqPCMBlock one{};
  EXPECT_EQ(fresh.DecodeBlock49(coded[10], one), 0);
  EXPECT_TRUE(fresh.VerifyBlock49(coded[11]));
}

INSTANTIATE_TEST_SUITE_P(Tones, GsmToneTest,
                         testing::Values(ToneCase{300, 4000}, ToneCase{1000, 10000}, ToneCase{2500, 6000}));

// Resetting the frame chain after a block (as the receive path does after a failed block)
// changes nothing for the well-paired blocks that follow.
TEST(GsmProcessorTest, Reset49BetweenBlocksKeepsTheStream) {
  TGSM49Processor encoder;
  std::vector<TVaqGSMBlock> coded;
  for (std::size_t k = 0; k < 10; ++k) {
    TVaqPCMBlock pcm = ToneBlock(523, 8000, k * 320);
    coded.emplace_back();
    encoder.EncodeBlock49(pcm, coded.back());
  }
  TGSM49Processor a, b;
  for (const auto& g : coded) {
    TVaqPCMBlock x{}, y{};
    ASSERT_EQ(a.DecodeBlock49(g, x), 0);
    ASSERT_EQ(b.DecodeBlock49(g, y), 0);
    b.Reset49();
    EXPECT_EQ(x, y);
  }
}

// With the two-frame layout switched off the codec checks each frame's leading signature nibble,
// so a real decode failure can be produced for either half.
TEST(GsmProcessorTest, FailedFirstHalfStopsTheDecode) {
  TGSM49Processor p;
  int off = 0;
  ASSERT_GE(gsm_option(p.Handle(), GSM_OPT_WAV49, &off), 0);
  TVaqGSMBlock bad{};
  bad[33] = 0xD0;  // the first frame is not one (nibble 0); the second would decode
  TVaqPCMBlock pcm;
  pcm.fill(0x1234);
  EXPECT_EQ(p.DecodeBlock49(bad, pcm), -1);
  for (int16_t s : pcm) ASSERT_EQ(s, 0x1234) << "nothing is decoded after the first half fails";
  EXPECT_FALSE(p.VerifyBlock49(bad));
  try {
    p.DecodeBlock49Exc(bad, pcm);
    FAIL() << "no exception";
  } catch (const EGSMProcessorDecodeError& e) {
    EXPECT_STREQ(e.what(), "GSM decode error: -1");
  }
}

TEST(GsmProcessorTest, FailedSecondHalfIsTheResult) {
  TGSM49Processor p;
  int off = 0;
  ASSERT_GE(gsm_option(p.Handle(), GSM_OPT_WAV49, &off), 0);
  TVaqGSMBlock half{};
  half[0] = 0xD0;  // a valid first frame of zero parameters; byte 33 starts an invalid one
  TVaqPCMBlock pcm;
  pcm.fill(0x1234);
  EXPECT_EQ(p.DecodeBlock49(half, pcm), -1);
  for (std::size_t i = 160; i < 320; ++i) ASSERT_EQ(pcm[i], 0x1234);
  EXPECT_FALSE(p.VerifyBlock49(half));
  EXPECT_THROW(p.DecodeBlock49Exc(half, pcm), EGSMProcessorDecodeError);
}

TEST(GsmProcessorTest, CreationFailureRaises) {
  FaultScope f;
  gFailCreate = true;
  try {
    TGSM49Processor p;
    FAIL() << "no exception";
  } catch (const EGSMProcessorCanNotCreateContext& e) {
    EXPECT_STREQ(e.what(), "Could not create GSM context");
  }
}

class GsmOptionFailureTest : public testing::TestWithParam<int> {};

TEST_P(GsmOptionFailureTest, OptionFailureFreesTheStateAndRaises) {
  FaultScope f;
  gFailOption = GetParam();
  try {
    TGSM49Processor p;
    FAIL() << "no exception";
  } catch (const EGSMProcessorInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Invalid GSM operation");
    EXPECT_TRUE(dynamic_cast<const EGSMProcessorError*>(&e) != nullptr);
  }
  EXPECT_EQ(gCreated.load(), 1);
  EXPECT_EQ(gDestroyed.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Options, GsmOptionFailureTest, testing::Values(GSM_OPT_WAV49, GSM_OPT_FRAME_CHAIN));

TEST(GsmProcessorTest, Reset49OptionFailureRaises) {
  FaultScope f;
  TGSM49Processor p;
  gFailOption = GSM_OPT_FRAME_CHAIN;
  EXPECT_THROW(p.Reset49(), EGSMProcessorInvalidOperation);
}

// A Reopen that cannot open leaves no state behind: every coding call raises instead of handing
// a null state to the codec, and a later Reopen recovers.
TEST(GsmProcessorTest, FailedReopenLeavesAProcessorThatRaises) {
  FaultScope f;
  {
    TGSM49Processor p;
    gFailCreate = true;
    EXPECT_THROW(p.Reopen(), EGSMProcessorCanNotCreateContext);
    EXPECT_EQ(p.Handle(), nullptr);
    TVaqPCMBlock pcm{};
    TVaqGSMBlock gsm{};
    EXPECT_THROW(p.EncodeBlock49(pcm, gsm), EGSMProcessorInvalidOperation);
    EXPECT_THROW((void)p.DecodeBlock49(gsm, pcm), EGSMProcessorInvalidOperation);
    EXPECT_THROW(p.VerifyBlock49(gsm), EGSMProcessorInvalidOperation);
    EXPECT_THROW(p.DecodeBlock49Exc(gsm, pcm), EGSMProcessorInvalidOperation);
    EXPECT_THROW(p.Reset49(), EGSMProcessorInvalidOperation);
    gFailCreate = false;
    p.Reopen();
    p.EncodeBlock49(pcm, gsm);
    EXPECT_EQ(gsm, BlockFromHex(kSilenceHex));
  }
  EXPECT_EQ(gCreated.load(), gDestroyed.load());
}

// The blocks equal those sox writes into a GSM WAV file for the same input, and decode to the
// samples sox decodes from that file.
TEST(GsmProcessorTest, MatchesSoxBitForBit) {
  VAQ_REQUIRE_TOOL("sox");
  TempDir dir;

  const std::size_t blocks = 50;
  std::vector<int16_t> in(blocks * 320, 0);  // block 0 stays silent
  uint32_t seed = 12345;
  for (std::size_t i = 320; i < in.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const double noise = double(int((seed >> 16) & 0x7FF) - 1024);
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * double(i) / 6000.0);
    double v = env * (9000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 8000.0) +
                      5000 * std::sin(2 * std::numbers::pi * 1330 * double(i) / 8000.0)) + noise;
    in[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  for (std::size_t i = 40 * 320; i < 42 * 320; ++i)  // full-scale square wave
    in[i] = (i / 20) % 2 ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int16_t>::max();

  std::vector<uint8_t> raw;
  for (int16_t s : in) {
    raw.push_back(static_cast<uint8_t>(s & 0xFF));
    raw.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  WriteFileBytes(dir / "in.raw", raw);
  const ProgramRun encode = testsupport::RunProgram(
      {"sox", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
       dir / "in.raw", "-e", "gsm-full-rate", dir / "out.wav"});
  ASSERT_EQ(encode.code, 0) << encode.err;
  const std::vector<uint8_t> soxGsm = WavData(ReadFileBytes(dir / "out.wav"));
  ASSERT_EQ(soxGsm.size(), blocks * 65);

  TGSM49Processor encoder;
  for (std::size_t k = 0; k < blocks; ++k) {
    TVaqPCMBlock pcm;
    std::copy_n(in.begin() + k * 320, 320, pcm.begin());
    TVaqGSMBlock gsm{};
    encoder.EncodeBlock49(pcm, gsm);
    ASSERT_TRUE(std::equal(gsm.begin(), gsm.end(), soxGsm.begin() + k * 65)) << "block " << k;
  }

  const ProgramRun decode = testsupport::RunProgram(
      {"sox", dir / "out.wav", "-t", "raw", "-e", "signed-integer", "-b", "16", dir / "dec.raw"});
  ASSERT_EQ(decode.code, 0) << decode.err;
  const std::vector<uint8_t> soxPcm = ReadFileBytes(dir / "dec.raw");
  ASSERT_EQ(soxPcm.size(), blocks * 640);
  TGSM49Processor decoder;
  for (std::size_t k = 0; k < blocks; ++k) {
    TVaqGSMBlock gsm;
    std::copy_n(soxGsm.begin() + k * 65, 65, gsm.begin());
    TVaqPCMBlock pcm{};
    ASSERT_EQ(decoder.DecodeBlock49(gsm, pcm), 0);
    for (std::size_t i = 0; i < 320; ++i) {
      const std::size_t at = (k * 320 + i) * 2;
      const int16_t want = static_cast<int16_t>(soxPcm[at] | (soxPcm[at + 1] << 8));
      ASSERT_EQ(pcm[i], want) << "block " << k << " sample " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pass-through codec

TVaqGSMBlock RandomBlock(std::mt19937& rng) {
  TVaqGSMBlock b;
  for (auto& x : b) x = static_cast<uint8_t>(rng() & 0xFF);
  return b;
}

// Bytes as an audio link carries them, each at its stream position's parity (the extractor does
// not depend on the parity).
std::vector<int16_t> BytesToSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s;
  for (std::size_t j = 0; j < bytes.size(); ++j)
    s.push_back(static_cast<int16_t>(bytes[j] * 32 + (j % 2 == 0 ? -8192 : 8192)));
  return s;
}

// The 77 frame bytes of a pass-through frame, the CRC made with the given start value.
std::vector<uint8_t> FrameBytes(const TVaqGSMBlock& gsm, uint32_t crcStart) {
  std::vector<uint8_t> f(VaqGsmPassSignature.begin(), VaqGsmPassSignature.end());
  f.insert(f.end(), gsm.begin(), gsm.end());
  const uint32_t crc = Crc32Update(crcStart, f.data(), 73);
  for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return f;
}

// Cuts a sample stream (padded with zeros) into PCM blocks.
std::vector<TVaqPCMBlock> ToBlocks(std::vector<int16_t> s) {
  s.resize((s.size() + 319) / 320 * 320, 0);
  std::vector<TVaqPCMBlock> blocks(s.size() / 320);
  for (std::size_t k = 0; k < blocks.size(); ++k) std::copy_n(s.begin() + k * 320, 320, blocks[k].begin());
  return blocks;
}

// Puts the blocks one by one, with GetGsm after each, and returns the blocks found.
std::vector<TVaqGSMBlock> Extract(TGsmPassExtractor& x, const std::vector<TVaqPCMBlock>& blocks) {
  std::vector<TVaqGSMBlock> found;
  for (const auto& b : blocks) {
    x.Put(b);
    if (const TVaqGSMBlock* g = x.GetGsm()) found.push_back(*g);
  }
  return found;
}

TEST(GsmPassTest, EncodeLayout) {
  TVaqGSMBlock gsm;
  for (std::size_t i = 0; i < gsm.size(); ++i) gsm[i] = static_cast<uint8_t>(i * 7 + 3);
  TVaqPCMBlock pcm;
  pcm.fill(999);
  VaqGsmPassEncode(gsm, pcm);
  for (std::size_t i = 0; i < 120; ++i) ASSERT_EQ(pcm[i], 0) << i;
  for (std::size_t i = 197; i < 320; ++i) ASSERT_EQ(pcm[i], 0) << i;
  const int16_t sig[8] = {-7872, 8192, -64, 8192, -3872, 8192, -7616, 8192};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(pcm[120 + i], sig[i]) << i;
  std::vector<uint8_t> frame;
  for (std::size_t i = 0; i < 77; ++i) {
    const int s = pcm[120 + i];
    if (i % 2 == 0) {
      ASSERT_TRUE(s >= -8192 && s <= -32 && s % 32 == 0) << i;
      frame.push_back(static_cast<uint8_t>((s + 8192) / 32));
    } else {
      ASSERT_TRUE(s >= 8192 && s <= 16352 && s % 32 == 0) << i;
      frame.push_back(static_cast<uint8_t>((s - 8192) / 32));
    }
  }
  EXPECT_TRUE(std::equal(gsm.begin(), gsm.end(), frame.begin() + 8));

  // The stored CRC is zlib's CRC-32 of bytes 0..72 continued from the start value.
  VAQ_REQUIRE_TOOL("python3");
  testsupport::TRunOptions input;
  input.input.assign(frame.begin(), frame.begin() + 73);
  const ProgramRun crc = testsupport::RunProgram(
      {"python3", "-c",
       "import zlib,sys; print(zlib.crc32(sys.stdin.buffer.read(), " +
           std::to_string(VaqGsmPassCrcStart) + "))"},
      input);
  ASSERT_EQ(crc.code, 0) << crc.err;
  unsigned long long want = 0;
  ASSERT_EQ(std::sscanf(crc.out.c_str(), "%llu", &want), 1) << crc.out;
  EXPECT_EQ(LE32(frame.data() + 73), static_cast<uint32_t>(want));
}

TEST(GsmPassTest, CrcStartValueIsOursAndNonZero) {
  static_assert(VaqGsmPassCrcStart != 0);
  TVaqGSMBlock gsm{};
  TGsmPassExtractor x;
  x.Reset();
  // The same frame with the plain CRC-32 (start value 0) is not one of ours.
  EXPECT_TRUE(Extract(x, ToBlocks(BytesToSamples(FrameBytes(gsm, 0)))).empty());
  x.Reset();
  const auto found = Extract(x, ToBlocks(BytesToSamples(FrameBytes(gsm, VaqGsmPassCrcStart))));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], gsm);
}

TEST(GsmPassTest, RoundTripOfEveryByteValueAndRandomBlocks) {
  std::vector<TVaqGSMBlock> sent;
  for (int v = 0; v < 256; ++v) {  // every value at even and at odd frame positions
    TVaqGSMBlock b;
    b.fill(static_cast<uint8_t>(v));
    sent.push_back(b);
  }
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) sent.push_back(RandomBlock(rng));

  TGsmPassExtractor x;
  x.Reset();
  for (const auto& g : sent) {
    TVaqPCMBlock pcm;
    VaqGsmPassEncode(g, pcm);
    x.Put(pcm);
    const TVaqGSMBlock* got = x.GetGsm();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(*got, g);
    ASSERT_TRUE(x.CanPut());
  }
}

// How a captured frame is disturbed: which samples move, and by how much.
struct NoiseCase {
  const char* name;
  int where;  // -1: every sample; otherwise the frame index of the one sample moved
  int delta;  // 0: random noise in -15..15
  bool found;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class GsmPassNoiseTest : public testing::TestWithParam<NoiseCase> {};

// A sample within 15 of its value always gives its byte back. The exact limits depend on the
// byte's position: an even-position byte (offset -8192, negative sample) survives -15..+16, an
// odd-position byte (positive sample) -16..+15. A byte that changes inside the GSM block fails
// the CRC.
TEST_P(GsmPassNoiseTest, NoiseTolerance) {
  const NoiseCase c = GetParam();
  std::mt19937 rng(99);
  const TVaqGSMBlock gsm = RandomBlock(rng);
  TVaqPCMBlock pcm;
  VaqGsmPassEncode(gsm, pcm);
  std::uniform_int_distribution<int> noise(-15, 15);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    if (c.where >= 0 && i != VaqGsmPassFirstSample + std::size_t(c.where)) continue;
    pcm[i] = static_cast<int16_t>(pcm[i] + (c.delta == 0 ? noise(rng) : c.delta));
  }
  TGsmPassExtractor x;
  x.Reset();
  x.Put(pcm);
  const TVaqGSMBlock* got = x.GetGsm();
  if (c.found) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, gsm);
  } else {
    EXPECT_EQ(got, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GsmPassNoiseTest,
    testing::Values(NoiseCase{"RandomNoise15", -1, 0, true}, NoiseCase{"AllPlus15", -1, 15, true},
                    NoiseCase{"AllMinus15", -1, -15, true}, NoiseCase{"EvenPlus16", 40, 16, true},
                    NoiseCase{"OddMinus16", 41, -16, true}, NoiseCase{"EvenMinus16", 40, -16, false},
                    NoiseCase{"OddPlus16", 41, 16, false}, NoiseCase{"EvenPlus17", 40, 17, false},
                    NoiseCase{"EvenMinus17", 40, -17, false}, NoiseCase{"OddPlus17", 41, 17, false},
                    NoiseCase{"OddMinus17", 41, -17, false}, NoiseCase{"CrcBytePlus17", 74, 17, false}),
    [](const testing::TestParamInfo<NoiseCase>& i) { return std::string(i.param.name); });

TEST(GsmPassTest, SaturatedSamplesAroundAFrame) {
  std::mt19937 rng(5);
  const TVaqGSMBlock gsm = RandomBlock(rng);
  TVaqPCMBlock pcm;
  VaqGsmPassEncode(gsm, pcm);
  for (std::size_t i = 0; i < 120; ++i)
    pcm[i] = i % 2 ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int16_t>::max();
  pcm[319] = std::numeric_limits<int16_t>::min();
  TGsmPassExtractor x;
  x.Reset();
  x.Put(pcm);
  const TVaqGSMBlock* got = x.GetGsm();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, gsm);
}

// The frame's first k samples end one block and the rest begin the next: the first GetGsm finds
// nothing, the second finds the frame.
TEST(GsmPassTest, FrameSplitAtEveryOffset) {
  std::mt19937 rng(11);
  const TVaqGSMBlock gsm = RandomBlock(rng);
  TVaqPCMBlock whole;
  VaqGsmPassEncode(gsm, whole);
  for (std::size_t k = 1; k < VaqGsmPassFrameSize; ++k) {
    TVaqPCMBlock first{}, second{};
    for (std::size_t i = 0; i < VaqGsmPassFrameSize; ++i) {
      const int16_t s = whole[VaqGsmPassFirstSample + i];
      if (i < k)
        first[320 - k + i] = s;
      else
        second[i - k] = s;
    }
    TGsmPassExtractor x;
    x.Reset();
    x.Put(first);
    EXPECT_EQ(x.GetGsm(), nullptr) << "k=" << k;
    EXPECT_TRUE(x.CanPut());
    x.Put(second);
    const TVaqGSMBlock* got = x.GetGsm();
    ASSERT_NE(got, nullptr) << "k=" << k;
    EXPECT_EQ(*got, gsm);
  }
}

TEST(GsmPassTest, BlockWithoutLineFeedByteIsDropped) {
  std::mt19937 rng(3);
  std::vector<uint8_t> garbage;
  while (garbage.size() < 320) {
    const auto b = static_cast<uint8_t>(rng() & 0xFF);
    if (b != 0x0A) garbage.push_back(b);
  }
  TGsmPassExtractor x;
  x.Reset();
  x.Put(ToBlocks(BytesToSamples(garbage))[0]);
  EXPECT_EQ(x.GetGsm(), nullptr);
  EXPECT_TRUE(x.CanPut());
  // Nothing was kept: two more blocks fit before the overflow.
  TVaqPCMBlock zero{};
  x.Put(zero);
  EXPECT_NO_THROW(x.Put(zero));
  EXPECT_FALSE(x.CanPut());
}

TEST(GsmPassTest, ThirdPutWithoutGetGsmOverflows) {
  TGsmPassExtractor x;
  EXPECT_FALSE(x.CanPut()) << "an extractor starts unready";
  x.Reset();
  EXPECT_TRUE(x.CanPut());
  TVaqPCMBlock zero{};
  x.Put(zero);
  EXPECT_TRUE(x.CanPut());
  x.Put(zero);
  EXPECT_FALSE(x.CanPut());
  try {
    x.Put(zero);
    FAIL() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_STREQ(e.what(), "GSM extractor overflow");
  }
  x.Reset();
  EXPECT_NO_THROW(x.Put(zero));
}

// Two frames put in one go (Put twice, then GetGsm): the first call returns the first frame and
// keeps the rest, the next returns the second.
TEST(GsmPassTest, BytesAfterAFrameAreKept) {
  std::mt19937 rng(21);
  const TVaqGSMBlock a = RandomBlock(rng), b = RandomBlock(rng);
  TVaqPCMBlock pa, pb;
  VaqGsmPassEncode(a, pa);
  VaqGsmPassEncode(b, pb);
  TGsmPassExtractor x;
  x.Reset();
  x.Put(pa);
  x.Put(pb);
  const TVaqGSMBlock* got = x.GetGsm();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, a);
  EXPECT_FALSE(x.CanPut()) << "443 bytes are still pending";
  EXPECT_THROW(x.Put(pa), EKwaBase);
  got = x.GetGsm();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, b);
  EXPECT_TRUE(x.CanPut());
}

// Garbage before a real frame: stray 0x0A bytes, a partial signature, and a signature whose
// CRC does not match because the real frame starts inside it. Scanning goes on from the byte
// after each 0x0A, so the real frame is found.
TEST(GsmPassTest, GarbageAndFalseStartsBeforeAFrameAreSkipped) {
  std::mt19937 rng(8);
  const TVaqGSMBlock gsm = RandomBlock(rng);
  const std::vector<uint8_t> good = FrameBytes(gsm, VaqGsmPassCrcStart);

  std::vector<uint8_t> s = {0x0A, 0x0A, 0x00, 0xFE, 0x00, 0x87, 0x01, 0x12, 0x00, 0x0A, 0x00, 0x33};
  // A full signature, then the real frame 12 bytes later: the 77 bytes from this signature end
  // inside the real frame, so their CRC fails.
  s.insert(s.end(), VaqGsmPassSignature.begin(), VaqGsmPassSignature.end());
  for (int i = 0; i < 12; ++i) s.push_back(0x55);
  s.insert(s.end(), good.begin(), good.end());
  std::vector<uint8_t> falseStart(s.begin() + 12, s.begin() + 12 + 77);
  ASSERT_NE(Crc32Update(VaqGsmPassCrcStart, falseStart.data(), 73), LE32(falseStart.data() + 73));

  TGsmPassExtractor x;
  x.Reset();
  const auto found = Extract(x, ToBlocks(BytesToSamples(s)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], gsm);
}

TEST(GsmPassTest, CorruptedCrcByteRejectsTheFrameButNotTheNextOne) {
  std::mt19937 rng(13);
  const TVaqGSMBlock bad = RandomBlock(rng), good = RandomBlock(rng);
  std::vector<uint8_t> s = FrameBytes(bad, VaqGsmPassCrcStart);
  s[75] ^= 0x01;
  s.push_back(0x0A);
  const std::vector<uint8_t> g = FrameBytes(good, VaqGsmPassCrcStart);
  s.insert(s.end(), g.begin(), g.end());
  TGsmPassExtractor x;
  x.Reset();
  const auto found = Extract(x, ToBlocks(BytesToSamples(s)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], good);
}

}  // namespace
