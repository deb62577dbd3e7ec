// Address texts, punycode, IDNA and host:port texts. The system's inet_pton/inet_ntop and
// Python's punycode and idna codecs serve as outside oracles.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/iptext.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

namespace {

std::string U8(const UStr& s) { return UToUtf8(s); }

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

bool PtonV6(const std::string& text, std::string& bytes) {
  unsigned char b[16];
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  bytes.assign(reinterpret_cast<char*>(b), 16);
  return true;
}

bool PtonV4(const std::string& text, std::string& bytes) {
  unsigned char b[4];
  if (inet_pton(AF_INET, text.c_str(), b) != 1) return false;
  bytes.assign(reinterpret_cast<char*>(b), 4);
  return true;
}

// ---- IPv4 text ------------------------------------------------------------------------------

TEST(IpTextIPv4, RecognitionAgreesWithTheSystemExceptLeadingZeros) {
  struct Row {
    const char* text;
    bool expected;
    bool systemAgrees;  // inet_pton rejects leading zeros, which this check accepts
  };
  const Row rows[] = {
      {"192.168.1.1", true, true},      {"256.1.1.1", false, true},
      {"1.2.3", false, true},           {"1.2.3.4.5", false, true},
      {"1.2.3.a", false, true},         {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},  {"1..3.4", false, true},
      {"", false, true},                {" 1.2.3.4", false, true},
      {"1.2.3.4.", false, true},        {"1.2.3.-4", false, true},
      {"01.2.3.4", true, false},        {"00000000000000000001.2.3.4", true, false},
      {"99999999999999999999.1.1.1", false, true}, {"1.2.3.4 ", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(IsIPv4Text(std::string_view(r.text)), r.expected);
    EXPECT_EQ(IsIPv4Text(Utf8ToU(r.text)), r.expected);
    std::string sys;
    const bool systemTakes = PtonV4(r.text, sys);
    if (r.systemAgrees) { EXPECT_EQ(systemTakes, r.expected); }
    if (systemTakes) { EXPECT_EQ(Hex(IPv4TextToBytes(std::string_view(r.text))), Hex(sys)); }
  }
}

TEST(IpTextIPv4, BytesTakeTheLowEightBitsAndZeroForNonNumbers) {
  const std::pair<const char*, const char*> rows[] = {
      {"1.2.3.4", "01020304"},       {"300.1.2.3", "2C010203"}, {"a.1.2", "00010200"},
      {"", "00000000"},              {"1.2.3.4.5", "01020304"}, {"256.257.-1.x1", "00010000"},
      {"99999999999999999999.0.0.1", "FF000001"},  // 10^20 - 1 mod 256 = 255
  };
  for (const auto& [text, hex] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Hex(IPv4TextToBytes(std::string_view(text))), hex);
    EXPECT_EQ(Hex(IPv4TextToBytes(Utf8ToU(text))), hex);
  }
}

// ---- IPv6 text ------------------------------------------------------------------------------

TEST(IpTextIPv6, RecognitionTable) {
  struct Row {
    const char* text;
    bool expected;
    bool systemAgrees;
  };
  const Row rows[] = {
      {"::", true, true},
      {"::1", true, true},
      {"1:2:3:4:5:6:7:8", true, true},
      {"1::2::3", false, true},
      {"12345::1", false, true},
      {"abcd", false, true},
      {"fe80::", true, true},
      {"1::", true, true},
      {"1:2:3:4:5:6:7::", true, true},
      {"::2:3:4:5:6:7:8", true, true},
      {"1::3:4:5:6:7:8", true, true},
      {"::1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7:8::", false, true},
      {"1:2:3:4:5:6:7:8:9", false, true},
      {"1:2:3:4::6:7:8:9", false, true},
      {"2001:DB8::1", true, true},
      {"2001:db8:0:0:1:0:0:1", true, true},
      {":::", false, true},
      {"1:::2", false, true},
      {"g::1", false, true},
      {"::ffff", true, true},
      {"", false, true},
      // Zone suffixes: numeric ones are taken (the system parser takes none).
      {"fe80::1%2", true, false},
      {"fe80::1%eth0", false, true},
      // The dotted IPv4 tail is not an address text here.
      {"::ffff:1.2.3.4", false, false},
      // Fewer than eight groups without "::" count as an address text, and so does a lone ":"
      // (only one empty part after the first).
      {"1:2", true, false},
      {":", true, false},
      {"1:", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(IsIPv6Text(std::string_view(r.text)), r.expected);
    EXPECT_EQ(IsIPv6Text(Utf8ToU(r.text)), r.expected);
    std::string sys;
    if (r.systemAgrees) { EXPECT_EQ(PtonV6(r.text, sys), r.expected); }
  }
}

TEST(IpTextIPv6, ExpandTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"1::2", "1:0:0:0:0:0:0:2"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"::1", "0:0:0:0:0:0:0:1"},
      {"fe80::", "fe80:0:0:0:0:0:0:0"},
      {"1:2:3::5:6:7:8", "1:2:3:0:5:6:7:8"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4::6:7:8:9", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"::1:2:3:4:5:6:7:8", ""},
      {":::3:4:5:6:7:8", ""},
      {"::2:3:4:5:6:7::", ""},
  };
  for (const auto& [text, expanded] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ExpandIPv6Text(std::string_view(text)), expanded);
    EXPECT_EQ(U8(ExpandIPv6Text(Utf8ToU(text))), expanded);
  }
}

TEST(IpTextIPv6, BytesMatchTheSystemParser) {
  const char* texts[] = {"::",
                         "::1",
                         "1::8",
                         "fe80::",
                         "1::",
                         "2001:db8:0:0:1:0:0:1",
                         "2001:DB8::1",
                         "ffff:FFFF::",
                         "0:0:0:0:0:0:0:0",
                         "1:0:0:0:0:0:0:0",
                         "1:2:3:4:5:6::8",
                         "1::3:4:5:6:7:8",
                         "::2:3:4:5:6:7:8",
                         "1:2:3:4:5:6:7::",
                         "abcd:ef01:2345:6789:abcd:ef01:2345:6789"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string sys;
    ASSERT_TRUE(PtonV6(text, sys));
    EXPECT_EQ(Hex(IPv6TextToBytes(std::string_view(text))), Hex(sys));
    EXPECT_EQ(Hex(IPv6TextToBytes(Utf8ToU(text))), Hex(sys));
  }
}

TEST(IpTextIPv6, BytesOfTextsThatAreNoAddressAreZeroAndZonesAreLeftOut) {
  const std::string zero(16, '\0');
  for (const char* text : {"", "abcd", "1:2:3:4:5:6:7:8:9", "1:2:3:4::6:7:8:9", "12345::1", "g::"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IPv6TextToBytes(std::string_view(text)), zero);
  }
  std::string sys;
  ASSERT_TRUE(PtonV6("fe80::1", sys));
  EXPECT_EQ(Hex(IPv6TextToBytes(std::string_view("fe80::1%2"))), Hex(sys));
}

TEST(IpTextIPv6, BytesToTextWritesTheLongestZeroRunEvenASingleGroup) {
  const std::pair<const char*, const char*> rows[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
      {"::", "::0"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"0:1:2:3:4:5:6:7", "::1:2:3:4:5:6:7"},
      {"00ab:0c00:0:0:0:0:0:0", "ab:c00::"},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    std::string bytes;
    ASSERT_TRUE(PtonV6(text, bytes));
    EXPECT_EQ(U8(IPv6BytesToText(bytes)), expected);
  }
}

TEST(IpTextIPv6, RandomAddressesRoundTripThroughTheSystemParser) {
  std::mt19937 rng(12345);
  for (int n = 0; n < 3000; ++n) {
    std::string bytes(16, '\0');
    for (int g = 0; g < 8; ++g) {
      // Mostly zero groups, so that runs of every length and position occur.
      const uint32_t v = rng() % 3 == 0 ? rng() & 0xFFFF : 0;
      bytes[2 * g] = static_cast<char>(v >> 8);
      bytes[2 * g + 1] = static_cast<char>(v);
    }
    const std::string text = U8(IPv6BytesToText(bytes));
    SCOPED_TRACE(text);
    std::string sys;
    ASSERT_TRUE(PtonV6(text, sys));
    ASSERT_EQ(sys, bytes);
    ASSERT_TRUE(IsIPv6Text(std::string_view(text)));
    ASSERT_EQ(IPv6TextToBytes(std::string_view(text)), bytes);
  }
}

// ---- Socket address bytes and normalisation -------------------------------------------------

TEST(IpTextSinAddr, BytesPerFamily) {
  // Numeric texts resolve without asking anyone.
  auto sin = [](const char* text, TSockAddrFamily family) {
    TVarSin a{};
    EXPECT_EQ(FillSockAddr(a, text, "10022", family, true, sst_Stream, spr_TCP), 0) << text;
    return a;
  };
  const TVarSin v4 = sin("192.0.2.1", saf_IPv4);
  EXPECT_EQ(Hex(SinAddrBytes(v4, false)), "C0000201");
  EXPECT_EQ(Hex(SinAddrBytes(v4, true)), "C0000201");

  const TVarSin v6 = sin("2001:db8::1", saf_IPv6);
  EXPECT_EQ(Hex(SinAddrBytes(v6, false)), "20010DB8000000000000000000000001");

  const TVarSin mapped = sin("::ffff:192.0.2.1", saf_IPv6);
  EXPECT_EQ(Hex(SinAddrBytes(mapped, false)), "C0000201");
  EXPECT_EQ(Hex(SinAddrBytes(mapped, true)), "00000000000000000000FFFFC0000201");

  // Only the full prefix makes a mapped address.
  const TVarSin almost = sin("::fffe:192.0.2.1", saf_IPv6);
  EXPECT_EQ(Hex(SinAddrBytes(almost, false)), "00000000000000000000FFFEC0000201");

  const TVarSin none{};
  EXPECT_EQ(SinAddrBytes(none, false), "");
  EXPECT_EQ(SinAddrBytes(none, true), "");
}

TEST(IpTextNormalize, SystemFormAndVersion) {
  struct Row {
    const char16_t* text;
    bool keep;
    const char* expected;
    int version;
  };
  const Row rows[] = {
      {u"::ffff:192.0.2.1", false, "192.0.2.1", 4},
      {u"::ffff:192.0.2.1", true, "::ffff:192.0.2.1", 6},
      {u"2001:DB8::1", false, "2001:db8::1", 6},
      {u"2001:db8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1", 6},
      {u"1:0:2:3:4:5:6:7", false, "1:0:2:3:4:5:6:7", 6},
      {u"10.0.0.1", false, "10.0.0.1", 4},
      {u"01.2.3.4", false, "01.2.3.4", 0},
      {u"fe80::1%2", false, "fe80::1%2", 0},
      {u"bücher.example", false, "bücher.example", 0},
      {u"example.com", false, "example.com", 0},
      {u"", false, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    int version = -1;
    EXPECT_EQ(U8(NormalizeIPText(r.text, r.keep, version)), r.expected);
    EXPECT_EQ(version, r.version);
  }
}

// ---- Punycode -------------------------------------------------------------------------------

struct PunySample {
  const char* name;
  std::vector<UChar> units;
  const char* punycode;
};

// The samples of RFC 3492, section 7.1.
const std::vector<PunySample>& RfcSamples() {
  static const std::vector<PunySample> samples = {
      {"A", {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648,
             0x0634, 0x0639, 0x0631, 0x0628, 0x064A, 0x061F},
       "egbpdaj6bu4bxfgehfvwxn"},
      {"B", {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587},
       "ihqwcrb4cv8a8dqg056pqjye"},
      {"C", {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587},
       "ihqwctvzc91f659drss3x8bo0yb"},
      {"D", {0x0050, 0x0072, 0x006F, 0x010D, 0x0070, 0x0072, 0x006F, 0x0073, 0x0074, 0x011B, 0x006E,
             0x0065, 0x006D, 0x006C, 0x0075, 0x0076, 0x00ED, 0x010D, 0x0065, 0x0073, 0x006B, 0x0079},
       "Proprostnemluvesky-uyb24dma41a"},
      {"E", {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0,
             0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA},
       "4dbcagdahymbxekheh6e0a7fei0b"},
      {"F", {0x092F, 0x0939, 0x0932, 0x094B, 0x0917, 0x0939, 0x093F, 0x0928, 0x094D, 0x0926,
             0x0940, 0x0915, 0x094D, 0x092F, 0x094B, 0x0902, 0x0928, 0x0939, 0x0940, 0x0902,
             0x092C, 0x094B, 0x0932, 0x0938, 0x0915, 0x0924, 0x0947, 0x0939, 0x0948, 0x0902},
       "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
      {"G", {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092, 0x8A71,
             0x3057, 0x3066, 0x304F, 0x308C, 0x306A, 0x3044, 0x306E, 0x304B},
       "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
      {"H", {0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4, 0xC774, 0xD55C,
             0xAD6D, 0xC5B4, 0xB97C, 0xC774, 0xD574, 0xD55C, 0xB2E4, 0xBA74, 0xC5BC, 0xB9C8,
             0xB098, 0xC88B, 0xC744, 0xAE4C},
       "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
      {"I", {0x043F, 0x043E, 0x0447, 0x0435, 0x043C, 0x0443, 0x0436, 0x0435, 0x043E, 0x043D,
             0x0438, 0x043D, 0x0435, 0x0433, 0x043E, 0x0432, 0x043E, 0x0440, 0x044F, 0x0442,
             0x043F, 0x043E, 0x0440, 0x0443, 0x0441, 0x0441, 0x043A, 0x0438},
       "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {"J", {0x0050, 0x006F, 0x0072, 0x0071, 0x0075, 0x00E9, 0x006E, 0x006F, 0x0070, 0x0075,
             0x0065, 0x0064, 0x0065, 0x006E, 0x0073, 0x0069, 0x006D, 0x0070, 0x006C, 0x0065,
             0x006D, 0x0065, 0x006E, 0x0074, 0x0065, 0x0068, 0x0061, 0x0062, 0x006C, 0x0061,
             0x0072, 0x0065, 0x006E, 0x0045, 0x0073, 0x0070, 0x0061, 0x00F1, 0x006F, 0x006C},
       "PorqunopuedensimplementehablarenEspaol-fmd56a"},
      {"K", {0x0054, 0x1EA1, 0x0069, 0x0073, 0x0061, 0x006F, 0x0068, 0x1ECD, 0x006B, 0x0068,
             0x00F4, 0x006E, 0x0067, 0x0074, 0x0068, 0x1EC3, 0x0063, 0x0068, 0x1EC9, 0x006E,
             0x00F3, 0x0069, 0x0074, 0x0069, 0x1EBF, 0x006E, 0x0067, 0x0056, 0x0069, 0x1EC7,
             0x0074},
       "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
      {"L", {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F},
       "3B-ww4c5e180e575a65lsy2b"},
      {"M", {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x002D, 0x0077, 0x0069, 0x0074, 0x0068,
             0x002D, 0x0053, 0x0055, 0x0050, 0x0045, 0x0052, 0x002D, 0x004D, 0x004F, 0x004E,
             0x004B, 0x0045, 0x0059, 0x0053},
       "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"N", {0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x002D, 0x0041, 0x006E, 0x006F, 0x0074,
             0x0068, 0x0065, 0x0072, 0x002D, 0x0057, 0x0061, 0x0079, 0x002D, 0x305D, 0x308C,
             0x305E, 0x308C, 0x306E, 0x5834, 0x6240},
       "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
      {"O", {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x0032}, "2-u9tlzr9756bt3uc0v"},
      {"P", {0x004D, 0x0061, 0x006A, 0x0069, 0x3067, 0x004B, 0x006F, 0x0069, 0x3059, 0x308B,
             0x0035, 0x79D2, 0x524D},
       "MajiKoi5-783gue6qz075azm5e"},
      {"Q", {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x0064, 0x0065, 0x30EB, 0x30F3, 0x30D0},
       "de-jg4avhby1noc0d"},
      {"R", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}, "d9juau41awczczp"},
      {"S", {0x002D, 0x003E, 0x0020, 0x0024, 0x0031, 0x002E, 0x0030, 0x0030, 0x0020, 0x003C,
             0x002D},
       "-> $1.00 <--"},
  };
  return samples;
}

// With every intermediate value limited to 65535, these samples need larger values.
bool OverflowsSixteenBits(const std::string& name) {
  return name == "B" || name == "G" || name == "H" || name == "K" || name == "M" ||
         name == "N" || name == "P";
}

TEST(Punycode, RfcSamplesWithinSixteenBitsMatchBothWays) {
  int checked = 0;
  for (const PunySample& s : RfcSamples()) {
    if (OverflowsSixteenBits(s.name)) continue;
    SCOPED_TRACE(s.name);
    const UStr units(s.units.begin(), s.units.end());
    std::string encoded;
    EXPECT_EQ(PunycodeEncode(units, encoded, 256), kPunycodeSuccess);
    EXPECT_EQ(encoded, s.punycode);
    UStr decoded;
    EXPECT_EQ(PunycodeDecode(s.punycode, decoded, 256), kPunycodeSuccess);
    EXPECT_EQ(decoded, units);
    ++checked;
  }
  EXPECT_EQ(checked, 12);
}

TEST(Punycode, RfcSamplesBeyondSixteenBitsOverflowBothWays) {
  int checked = 0;
  for (const PunySample& s : RfcSamples()) {
    if (!OverflowsSixteenBits(s.name)) continue;
    SCOPED_TRACE(s.name);
    const UStr units(s.units.begin(), s.units.end());
    std::string encoded;
    EXPECT_EQ(PunycodeEncode(units, encoded, 256), kPunycodeOverflow);
    UStr decoded;
    EXPECT_EQ(PunycodeDecode(s.punycode, decoded, 256), kPunycodeOverflow);
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

TEST(Punycode, DecodingTakesUpperCaseDigits) {
  UStr decoded;
  ASSERT_EQ(PunycodeDecode("b1abfaaepdrnnbgefbaDotcwatmq2g4l", decoded, 256), kPunycodeSuccess);
  const std::vector<UChar>& units = RfcSamples()[8].units;
  EXPECT_EQ(decoded, UStr(units.begin(), units.end()));
}

TEST(Punycode, ResultCodes) {
  struct Row {
    const char* input;
    std::size_t size;
    int result;
  };
  const Row decodeRows[] = {
      {"bcher-kva", 256, kPunycodeSuccess},
      {"bcher-kva", 6, kPunycodeSuccess},  // exactly the six units of the result
      {"bcher-kva", 5, kPunycodeBigOutput},
      {"bcher-kva", 3, kPunycodeBigOutput},
      {"bcher-kv$", 256, kPunycodeBadInput},     // not a digit
      {"bcher-k", 256, kPunycodeBadInput},       // ends inside an integer
      {"b\xFC" "cher-kva", 256, kPunycodeBadInput},  // a non-ASCII byte in the basic part
      {"", 256, kPunycodeSuccess},
      {"abc-", 256, kPunycodeSuccess},
      {"99999999", 256, kPunycodeOverflow},
  };
  for (const Row& r : decodeRows) {
    SCOPED_TRACE(r.input);
    UStr out;
    EXPECT_EQ(PunycodeDecode(r.input, out, r.size), r.result);
  }
  std::string out;
  EXPECT_EQ(PunycodeEncode(u"bücher", out, 9), kPunycodeSuccess);
  EXPECT_EQ(out, "bcher-kva");
  EXPECT_EQ(PunycodeEncode(u"bücher", out, 8), kPunycodeBigOutput);
  EXPECT_EQ(PunycodeEncode(u"bücher", out, 5), kPunycodeBigOutput);
  EXPECT_EQ(PunycodeEncode(u"", out, 0), kPunycodeSuccess);
  EXPECT_EQ(out, "");
  EXPECT_EQ(PunycodeEncode(UStr(1, UChar(0xFFFF)), out, 256), kPunycodeSuccess);
  UStr back;
  EXPECT_EQ(PunycodeDecode(out, back, 256), kPunycodeSuccess);
  EXPECT_EQ(back, UStr(1, UChar(0xFFFF)));
}

TEST(Punycode, RandomTextsAgreeWithPythonsCodec) {
  std::mt19937 rng(4711);
  const uint32_t ranges[][2] = {{0x21, 0x7E},     {0xA0, 0xFF},     {0x0400, 0x04FF},
                                {0x3040, 0x30FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
                                {0xE000, 0xFFFD}};
  std::vector<UStr> texts;
  std::string input;
  for (int n = 0; n < 400; ++n) {
    UStr t;
    const int len = 1 + static_cast<int>(rng() % 12);
    // Few ranges per text, so that short and long deltas both occur.
    const auto& r1 = ranges[rng() % 7];
    const auto& r2 = ranges[rng() % 7];
    for (int i = 0; i < len; ++i) {
      const auto& r = rng() % 2 ? r1 : r2;
      t += static_cast<UChar>(r[0] + rng() % (r[1] - r[0] + 1));
    }
    texts.push_back(t);
    for (UChar c : t) input += std::to_string(c) + " ";
    input += "\n";
  }
  std::string output;
  const char* script =
      "import sys\n"
      "for line in sys.stdin:\n"
      "    s = ''.join(chr(int(x)) for x in line.split())\n"
      "    print(s.encode('punycode').decode('ascii'))\n";
  VAQ_REQUIRE_TOOL("python3");
  testsupport::TRunOptions options;
  options.input = input;
  const ProgramRun python = testsupport::RunProgram({"python3", "-c", script}, options);
  ASSERT_EQ(python.code, 0) << python.err;
  output = python.out;
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (std::size_t p; (p = output.find('\n', start)) != std::string::npos; start = p + 1) {
    expected.push_back(output.substr(start, p - start));
  }
  ASSERT_EQ(expected.size(), texts.size());
  int ok = 0, overflow = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    std::string encoded;
    const int r = PunycodeEncode(texts[i], encoded, 1000);
    ASSERT_TRUE(r == kPunycodeSuccess || r == kPunycodeOverflow);
    UStr decoded;
    const int d = PunycodeDecode(expected[i], decoded, 1000);
    ASSERT_TRUE(d == kPunycodeSuccess || d == kPunycodeOverflow);
    if (d == kPunycodeSuccess) { EXPECT_EQ(decoded, texts[i]); }
    if (r == kPunycodeSuccess) {
      ++ok;
      EXPECT_EQ(encoded, expected[i]);
      UStr back;
      EXPECT_EQ(PunycodeDecode(encoded, back, 1000), kPunycodeSuccess);
      EXPECT_EQ(back, texts[i]);
    } else {
      ++overflow;
    }
  }
  // Both outcomes must have been exercised for the comparison to mean something.
  EXPECT_GT(ok, 100);
  EXPECT_GT(overflow, 20);
}

TEST(Punycode, DecodingArbitraryBytesNeverFailsOtherwise) {
  std::mt19937 rng(99);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-ABZ$\xC3\x80";
  for (int n = 0; n < 20000; ++n) {
    std::string in;
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) in += alphabet[rng() % alphabet.size()];
    UStr out;
    const int r = PunycodeDecode(in, out, 64);
    ASSERT_TRUE(r >= kPunycodeSuccess && r <= kPunycodeOverflow) << in;
    if (r == kPunycodeSuccess) {
      ASSERT_LE(out.size(), 64u);
      // Whatever decodes encodes back to a text that decodes to the same units.
      std::string again;
      if (PunycodeEncode(out, again, 1000) == kPunycodeSuccess) {
        UStr back;
        ASSERT_EQ(PunycodeDecode(again, back, 1000), kPunycodeSuccess) << in;
        ASSERT_EQ(back, out) << in;
      }
    }
  }
}

// ---- IDNA -----------------------------------------------------------------------------------

TEST(Idna, LowerCaseHostsMatchPythonsIdnaCodec) {
  // Expected values: Python 3's "idna" codec (nameprep leaves these lower-case NFC names as they
  // are, so its result is the plain per-label punycode).
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"bücher.example", "xn--bcher-kva.example"},
      {u"münchen.de", "xn--mnchen-3ya.de"},
      {u"пример.испытание", "xn--e1afmkfd.xn--80akhbyknj4f"},
      {u"παράδειγμα.δοκιμή", "xn--hxajbheg2az3al.xn--jxalpdlp"},
      {u"ñandú.es", "xn--and-6ma2c.es"},
      {u"日本語.jp", "xn--wgv71a119e.jp"},
      {u"例え.テスト", "xn--r8jz45g.xn--zckzah"},
      {u"café.", "xn--caf-dma."},
      {u"a.b.ü", "a.b.xn--tda"},
  };
  for (const auto& [host, ascii] : rows) {
    SCOPED_TRACE(ascii);
    std::string out = "junk";
    ASSERT_TRUE(IdnToAscii(host, out));
    EXPECT_EQ(out, ascii);
    EXPECT_EQ(IdnToUnicode(ascii), host);
  }
}

TEST(Idna, AsciiHostsStayAsTheyAre) {
  for (const char16_t* host : {u"www.example.com", u"Example.COM.", u"localhost", u"",
                               u"127.0.0.1", u"xn--bcher-kva.example", u"a..b"}) {
    std::string out;
    ASSERT_TRUE(IdnToAscii(host, out));
    EXPECT_EQ(Utf8ToU(out), host);
  }
  // No case mapping: a capital stays in the basic part.
  std::string out;
  ASSERT_TRUE(IdnToAscii(u"Bücher.example", out));
  EXPECT_EQ(out, "xn--Bcher-kva.example");
}

TEST(Idna, AHostThatCannotBeEncodedFailsInsteadOfNamingAnotherHost) {
  // RFC 3492 sample B overflows the 16-bit limit; its units narrowed to bytes would be a
  // different (ASCII) name.
  const UStr overflow = UStr(u"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587") + u".cn";
  std::string out = "junk";
  EXPECT_FALSE(IdnToAscii(overflow, out));
  EXPECT_EQ(out, "");
  // A label whose punycode would not fit a DNS label (63 bytes with "xn--").
  const UStr longLabel = UStr(60, u'é') + u".example";
  EXPECT_FALSE(IdnToAscii(longLabel, out));
  EXPECT_EQ(out, "");
  // The longest label that still fits: "xn--" and 59 bytes of punycode.
  UStr fits = u"é";
  std::string enc;
  while (true) {
    UStr next = fits + u"a";
    if (PunycodeEncode(next, enc, 1000) != kPunycodeSuccess || enc.size() > kIdnMaxLabelPunycode)
      break;
    fits = next;
  }
  ASSERT_TRUE(IdnToAscii(fits, out));
  EXPECT_EQ(out.size(), 63u);
}

TEST(Idna, ToUnicodeDecodesOnlyLowerCaseAceLabelsThatDecode) {
  const std::pair<const char*, const char16_t*> rows[] = {
      {"xn--bcher-kva.example", u"bücher.example"},
      {"XN--bcher-kva.example", u"XN--bcher-kva.example"},
      {"Xn--bcher-kva", u"Xn--bcher-kva"},
      {"xn--", u"xn--"},
      {"xn--bcher-kv$.de", u"xn--bcher-kv$.de"},
      {"xn--ihqwcrb4cv8a8dqg056pqjye", u"xn--ihqwcrb4cv8a8dqg056pqjye"},  // overflows
      {"plain.host.", u"plain.host."},
      {"\xFC.de", u"\u00FC.de"},  // other bytes are widened
      {"", u""},
  };
  for (const auto& [host, expected] : rows) {
    SCOPED_TRACE(host);
    EXPECT_EQ(IdnToUnicode(host), expected);
  }
}

// ---- Host and port text ---------------------------------------------------------------------

TEST(IpTextHostPort, FormatTable) {
  const struct {
    const char16_t* host;
    int32_t port;
    const char16_t* expected;
  } rows[] = {
      {u"::0", 10022, u"[::]:10022"},       {u"::1", 80, u"[::1]:80"},
      {u"[::1]", 80, u"[::1]:80"},          {u"127.0.0.1", 10022, u"127.0.0.1:10022"},
      {u"[::0]", 80, u"[::]:80"},           {u"host.example", 0, u"host.example:0"},
      {u"2001:db8::1", 65535, u"[2001:db8::1]:65535"}, {u"", 1, u":1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.expected));
    EXPECT_EQ(FormatHostPort(r.host, r.port), r.expected);
    TStringBldU b;
    StrBldAppend(b, u"at ");
    StrBldAppendHostPort(b, r.host, r.port);
    EXPECT_EQ(StrBldToString(b), u"at " + UStr(r.expected));
  }
  EXPECT_EQ(DisplayHost(u"::0"), u"::");
  EXPECT_EQ(DisplayHost(u"[::0]"), u"[::]");
  EXPECT_EQ(DisplayHost(u"::"), u"::");
  EXPECT_EQ(DisplayHost(u"0::0"), u"0::0");
}

}  // namespace
