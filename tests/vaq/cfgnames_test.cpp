/*
 * Checks the vaq configuration helpers against fixed tables of inputs and expected outputs. The
 * integer and float normalizers either replace an invalid raw value by a default or clamp it into
 * a range. AgcParamsFromCfg fills a working AGC record from a configuration record through those
 * normalizers. Word lookup accepts a whole word or an abbreviation. The remaining tests cover the
 * constant tables and the text helpers that blank marker values, unescape text and quote text.
 * Every check uses EXPECT inside a loop and streams the input into the failure message, so one run
 * reports each failing row by its input.
 */
#include "vaq/cfgnames.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using IntNormalizer = int32_t (*)(int32_t);

// One row: a raw configured value and the value the normalizer must return for it.
struct IntCase {
  int32_t in;
  int32_t out;
};

// Runs every case instead of stopping at the first mismatch; name and the input appear only in the
// failure message, to tell which function and row failed.
void CheckTable(const char* name, IntNormalizer f, std::initializer_list<IntCase> cases) {
  for (const IntCase& c : cases) EXPECT_EQ(f(c.in), c.out) << name << "(" << c.in << ")";
}

// Most normalizers take two paths, and the rows cover both: a negative value is replaced by a
// default, and a non-negative one is clamped to a range. For PlayBufferLimitTime, -1 gives the
// default 1200, 0 and 399 are raised to 400, and 3001 is lowered to 3000.
TEST(VaqCfgNormalize, IntegerRules) {
  CheckTable("PlayBufferLimitTime", NormalizePlayBufferLimitTime,
             {{INT32_MIN, 1200}, {-1, 1200}, {0, 400}, {399, 400}, {400, 400}, {1200, 1200},
              {3000, 3000}, {3001, 3000}, {INT32_MAX, 3000}});
  CheckTable("AgcLevel", NormalizeAgcLevel,
             {{INT32_MIN, 90}, {-1, 90}, {0, 50}, {49, 50}, {50, 50}, {95, 95}, {96, 95},
              {INT32_MAX, 95}});
  // AgcMode clamps only the low byte to 7 and keeps the byte above it: 0x0105 stays, 0x0108
  // becomes 0x0107 and 0xFFFF becomes 0xFF07. 0x10003 gives 3 and INT32_MAX gives 0xFF07, so
  // nothing above the low 16 bits survives.
  CheckTable("AgcMode", NormalizeAgcMode,
             {{INT32_MIN, 2}, {-1, 2}, {0, 0}, {7, 7}, {8, 7}, {255, 7}, {0x0105, 0x0105},
              {0x0108, 0x0107}, {0xFFFF, 0xFF07}, {0x10003, 3}, {INT32_MAX, 0xFF07}});
  CheckTable("AgcTimeConst", NormalizeAgcTimeConst,
             {{INT32_MIN, 50}, {-1, 50}, {0, 5}, {4, 5}, {5, 5}, {500, 500}, {501, 500},
              {INT32_MAX, 500}});
  // The default for negatives (2) differs from the result for 0, which is raised to the lower
  // bound 1.
  CheckTable("AudioFactor", NormalizeAudioFactor,
             {{INT32_MIN, 2}, {-5, 2}, {-1, 2}, {0, 1}, {1, 1}, {5, 5}, {6, 5}, {9, 5},
              {INT32_MAX, 5}});
  CheckTable("HpfOrder", NormalizeHpfOrder,
             {{INT32_MIN, 40}, {-1, 40}, {0, 5}, {4, 5}, {5, 5}, {40, 40}, {41, 40},
              {INT32_MAX, 40}});
  // The default 3 equals the upper bound, so negatives and values above 3 both give 3, while 0 is
  // kept.
  CheckTable("AudioThreadPriority", NormalizeAudioThreadPriority,
             {{INT32_MIN, 3}, {-1, 3}, {0, 0}, {1, 1}, {3, 3}, {4, 3}, {INT32_MAX, 3}});
  CheckTable("DtmfSilenceThreshold", NormalizeDtmfSilenceThreshold,
             {{INT32_MIN, 800}, {-1, 800}, {0, 0}, {32767, 32767}, {32768, 32767},
              {INT32_MAX, 32767}});
  CheckTable("DtmfQualityThreshold", NormalizeDtmfQualityThreshold,
             {{INT32_MIN, 25}, {-1, 25}, {0, 5}, {3, 5}, {4, 5}, {5, 5}, {100, 100}, {101, 100},
              {INT32_MAX, 100}});
  // The default and the lower bound are both 1, so every negative value and 0 give 1.
  CheckTable("DtmfFactor", NormalizeDtmfFactor,
             {{INT32_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {20, 20}, {21, 20}, {INT32_MAX, 20}});
  // INT32_MIN has no positive counterpart in int32, so the expected result saturates at INT32_MAX
  // instead of staying negative.
  CheckTable("AbsInt", AbsInt,
             {{0, 0}, {-1, 1}, {1, 1}, {-44100, 44100}, {INT32_MAX, INT32_MAX},
              {INT32_MIN + 1, INT32_MAX}, {INT32_MIN, INT32_MAX}});
  // Only positive values enable AGC; 0 and every negative value tested give false.
  EXPECT_FALSE(NormalizeAgcEnabled(INT32_MIN));
  EXPECT_FALSE(NormalizeAgcEnabled(-1));
  EXPECT_FALSE(NormalizeAgcEnabled(0));
  EXPECT_TRUE(NormalizeAgcEnabled(1));
  EXPECT_TRUE(NormalizeAgcEnabled(INT32_MAX));
}

// Each input is fed to three float normalizers at once, and each row holds the three results side
// by side.
TEST(VaqCfgNormalize, FloatRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    float maxGain, threshold, hpfGain;
  };
  // NaN gives each function its default (30, 72, 1). A negative value or -inf gives 30, 20 and 1,
  // so the threshold treats NaN and negatives differently. Exactly 0 gives 0 for max gain but 72
  // and 1 for the others. In contrast, 0.001 is raised to the lower bounds 20 and 0.01. The upper
  // bounds are 60, 72 and 100, and +inf is clamped to them.
  const Case cases[] = {
      {nan, 30, 72, 1},       {-inf, 30, 20, 1},     {-3, 30, 20, 1},   {-0.001f, 30, 20, 1},
      {0, 0, 72, 1},          {0.001f, 0.001f, 20, 0.01f},              {0.01f, 0.01f, 20, 0.01f},
      {19.9f, 19.9f, 20, 19.9f}, {20, 20, 20, 20},  {60, 60, 60, 60},   {60.5f, 60, 60.5f, 60.5f},
      {72, 60, 72, 72},       {72.5f, 60, 72, 72.5f}, {100, 60, 72, 100}, {100.5f, 60, 72, 100},
      {inf, 60, 72, 100},
  };
  // Exact float equality works here because every expected value is the input itself, a bound or a
  // default, never a computed one.
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeAgcMaxGain(c.in), c.maxGain) << c.in;
    EXPECT_EQ(NormalizeAgcThreshold(c.in), c.threshold) << c.in;
    EXPECT_EQ(NormalizeHpfGain(c.in), c.hpfGain) << c.in;
  }
}

TEST(VaqCfgNormalize, AgcParamsFromCfg) {
  // Every configured value needs normalizing: level 10 is raised to 50 and max gain 99 is lowered
  // to 60. Mode 0x0109 has its low byte clamped to 0x0107, time constant -1 takes the default 50,
  // and threshold 0 becomes 72, as in the float table.
  TVaqAGCParamsCfg cfg;
  cfg.agcpcfg_Enabled = 1;
  cfg.agcpcfg_Level = 10;
  cfg.agcpcfg_MaxGain = 99;
  cfg.agcpcfg_Mode = 0x0109;
  cfg.agcpcfg_TimeConst = -1;
  cfg.agcpcfg_Threshhold = 0;
  TVaqAGCParamsWork work;
  // Set beforehand so the later check can tell that AgcParamsFromCfg does not write agcpw_Working.
  work.agcpw_Working = true;
  AgcParamsFromCfg(true, work, cfg);
  EXPECT_TRUE(work.agcpw_Working);  // untouched
  EXPECT_TRUE(work.agcpw_Enabled);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_Level, 50);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_MaxGain, 60.0f);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_Mode, 0x0107);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_TimeConst, 50);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_Threshhold, 72.0f);

  AgcParamsFromCfg(false, work, cfg);  // the switch off: disabled whatever is configured
  EXPECT_FALSE(work.agcpw_Enabled);
  EXPECT_EQ(work.agcpw_AGCParams.agcp_Level, 50);
  // With the switch on but the configured flag 0 the result is disabled too, so agcpw_Enabled
  // needs both; agcpw_Working, now false, must again keep its value.
  cfg.agcpcfg_Enabled = 0;
  work.agcpw_Working = false;
  AgcParamsFromCfg(true, work, cfg);
  EXPECT_FALSE(work.agcpw_Enabled);
  EXPECT_FALSE(work.agcpw_Working);
}

// AudioQualityFromText ignores case and trims ASCII blanks and the no-break and ideographic
// spaces. It also accepts a shortened name. A signed integer is clamped to the enum range even
// beyond every integer type. The rows refuse empty or blank text, an unknown word, letters
// matching no name (LX), a lone sign and a fraction.
TEST(VaqCfgWords, AudioQualityLookup) {
  struct Case {
    const char16_t* text;
    bool found;
    TVaqAudioConvertQuality q;
  };
  const Case cases[] = {
      {u"L", true, acq_LOW},          {u"n", true, acq_NO},  // NONE comes first
      {u"superb", true, acq_SUPER},   {u"  high ", true, acq_HIGH},
      {u"\u3000med\u00A0", true, acq_MEDIUM},
      {u"7", true, acq_SUPER},        {u"-1", true, acq_NO},
      {u"2", true, acq_MEDIUM},       {u"+3", true, acq_HIGH},
      {u"99999999999999999999", true, acq_SUPER},  // beyond every integer type: still clamped
      {u"-99999999999999999999", true, acq_NO},
      {u"", false, acq_NO},           {u"   ", false, acq_NO},
      {u"X", false, acq_NO},          {u"LX", false, acq_NO},
      {u"-", false, acq_NO},          {u"1.5", false, acq_NO},
  };
  for (const Case& c : cases) {
    TVaqAudioConvertQuality q = acq_LOW;
    EXPECT_EQ(AudioQualityFromText(c.text, q), c.found) << UToUtf8(c.text);
    if (c.found) {
      EXPECT_EQ(q, c.q) << UToUtf8(c.text);
    }
    // The Def variant is checked on every row with acq_SUPER as default, so a failed lookup must
    // return exactly that default.
    EXPECT_EQ(AudioQualityFromTextDef(c.text, acq_SUPER), c.found ? c.q : acq_SUPER)
        << UToUtf8(c.text);
  }
  // Each name in VaqAudioConvertQualityNames must look up to its own index, which ties the table
  // order to the enum values.
  for (size_t i = 0; i < VaqAudioConvertQualityNames.size(); ++i) {
    TVaqAudioConvertQuality q = acq_NO;
    ASSERT_TRUE(AudioQualityFromText(VaqAudioConvertQualityNames[i], q));
    EXPECT_EQ(q, i);
  }
}

TEST(VaqCfgWords, LookupPrefersAWholeWordThenTheFirstAbbreviation) {
  size_t i = 99;
  // A whole word is found as itself even when an earlier word of its table is a prefix of it.
  ASSERT_TRUE(VaqLookupWord(u"courtesy empty network", VaqServiceSoundNames.data(),
                            VaqServiceSoundNames.size(), i));
  EXPECT_EQ(i, csnd_CourtesyEmptyNet);
  ASSERT_TRUE(VaqLookupWord(u" Courtesy ", VaqServiceSoundNames.data(),
                            VaqServiceSoundNames.size(), i));
  EXPECT_EQ(i, csnd_Courtesy);
  // Abbreviations and longer texts take the first match in table order.
  ASSERT_TRUE(VaqLookupWord(u"courtesy e", VaqServiceSoundNames.data(),
                            VaqServiceSoundNames.size(), i));
  EXPECT_EQ(i, csnd_Courtesy);
  ASSERT_TRUE(VaqLookupWord(u"radio", VaqRecorderDirectionNames.data(),
                            VaqRecorderDirectionNames.size(), i));
  EXPECT_EQ(i, frd_RADIO);
  ASSERT_TRUE(VaqLookupWord(u"ym/d", VaqWriterSubdirModeNames.data(),
                            VaqWriterSubdirModeNames.size(), i));
  EXPECT_EQ(i, fwsm_YYYYMM_DD);
  // A null table with zero entries must simply give false.
  EXPECT_FALSE(VaqLookupWord(u"x", nullptr, 0, i));
}

TEST(VaqCfgTables, RadioInterfaceTypes) {
  // Only enabled entries are collected, in table order, so the expected lists pin the order of
  // VaqRadioIfcTypes as well as which entries are offered; rit_UNKNOWN is in the table but never
  // offered.
  std::vector<std::string> offered;
  for (const TRadioIfcTypeNameEnabledRec& r : VaqRadioIfcTypes)
    if (r.ritner_Enabled()) offered.push_back(UToUtf8(r.ritner_Name));
  EXPECT_EQ(VaqRadioIfcTypes[rit_UNKNOWN].ritner_Name, u"UNKNOWN");
  EXPECT_FALSE(VaqRadioIfcTypes[rit_UNKNOWN].ritner_Enabled());
#ifdef _WIN32
  EXPECT_EQ(offered, (std::vector<std::string>{"COM", "VOX", "FILE", "CTRL"}));
#else
  EXPECT_EQ(rit_CM108, 5);
  EXPECT_EQ(offered, (std::vector<std::string>{"COM", "VOX", "FILE", "CTRL", "CM108"}));
#endif
  EXPECT_TRUE(IfcTypeAvailable());
  EXPECT_FALSE(IfcTypeUnavailable());
}

TEST(VaqCfgTables, ConstantTables) {
  EXPECT_EQ(VaqServiceSoundBuiltIn[csnd_RadioEOT], 1);
  EXPECT_EQ(VaqServiceSoundBuiltIn[csnd_Connect], 2);
  EXPECT_EQ(VaqServiceSoundBuiltIn[csnd_Disconnect], 3);
  EXPECT_EQ(VaqIfcSignalAccessMode[ist_COS], wam_READ);
  EXPECT_EQ(VaqIfcSignalAccessMode[ist_PTT], wam_WRITE);
  EXPECT_EQ(VaqSampleRates.front(), 8000);
  EXPECT_EQ(VaqSampleRates.back(), 192000);
  // Strictly increasing, so the list is sorted and free of duplicates.
  for (size_t i = 1; i < VaqSampleRates.size(); ++i) EXPECT_LT(VaqSampleRates[i - 1], VaqSampleRates[i]);
  // IsValidSampleRate must accept every value here, including negatives, 0 and 7, which lies below
  // the first listed rate 8000, so it does not check against VaqSampleRates.
  for (int32_t rate : {INT32_MIN, -1, 0, 7, 8000, INT32_MAX}) EXPECT_TRUE(IsValidSampleRate(rate));
}

TEST(VaqCfgTables, ClientCacheSlotsStartEmpty) {
  // Every one of the 32 slots must start unset and with an empty client id.
  TVaqCLIClientsCache cache(32);
  for (const TVaqCLIClientCacheRec& slot : cache) {
    EXPECT_FALSE(slot.ccr_IsSet);
    EXPECT_TRUE(slot.ccr_Rec.cr_ClientIdU.empty());
  }
}

TEST(VaqCfgText, ConfigMarkerToEmpty) {
  // Only an exact marker string is blanked; with a leading space it is an ordinary value and comes
  // back unchanged, like hw:0.
  EXPECT_EQ(ConfigMarkerToEmpty(u"[<{$NOT@EXIST$}>]"), u"");
  EXPECT_EQ(ConfigMarkerToEmpty(u"[<{$IS@EMPTY$}>]"), u"");
  EXPECT_EQ(ConfigMarkerToEmpty(u" [<{$IS@EMPTY$}>]"), u" [<{$IS@EMPTY$}>]");
  EXPECT_EQ(ConfigMarkerToEmpty(u"hw:0"), u"hw:0");
}

TEST(VaqCfgText, UnescapeConfigText) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // In C++ source each doubled backslash is one character, so the third row is two escaped
  // backslashes followed by s. The pairs are consumed left to right and give two backslashes and a
  // plain s, not an escaped space. \g yields the bell character, and a trailing lone backslash is
  // dropped.
  const Case cases[] = {
      {u"a\\sb\\x", u"a b"},
      {u"\\\\", u"\\"},
      {u"\\\\\\\\s", u"\\\\s"},
      {u"x\\gy", u"x\ay"},
      {u"x\\ty", u"x\ty"},
      {u"x\\Sy\\T", u"xy"},  // escapes are lower case only
      {u"abc\\", u"abc"},
      {u"\\", u""},
      {u"plain", u"plain"},
      {u"a\\\U0001F600b", u"ab"},  // the unknown escaped character is dropped whole
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeConfigText(c.in), c.out) << UToUtf8(c.in);
}

TEST(VaqCfgText, QuoteConfigValue) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // A value is wrapped in double quotes when it is empty or holds any whitespace, including
  // no-break space, ideographic space, U+0085 and tab; a value already starting and ending with a
  // quote comes back as it is.
  const Case cases[] = {
      {u"", u"\"\""},
      {u"hw:0", u"hw:0"},
      {u"USB Audio", u"\"USB Audio\""},
      {u"a\u00A0b", u"\"a\u00A0b\""},
      {u"a\u3000b", u"\"a\u3000b\""},
      {u"a\u0085", u"\"a\u0085\""},
      {u"\tx", u"\"\tx\""},
      {u"say \"hi\"", u"\"say \"hi\"\""},  // inner quotes are not escaped
      {u"\"quoted\"", u"\"quoted\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteConfigValue(c.in), c.out) << UToUtf8(c.in);
}

}  // namespace

// Each row carries its own normalizer pointer so several functions share one table.
// ServerReconnectCount clamps to 2..10, and DynPassLatency and CourtesyDelay clamp negatives to 0
// and cap at 60000 and 2000. The two connect time-outs replace 0 and negatives by 10 and 5, keep
// 1, and cap at 30 and 20.
TEST(ConnectionClamps, Table) {
  struct Row {
    int32_t (*fn)(int32_t);
    int32_t in, out;
  } rows[] = {
      {NormalizeServerReconnectCount, INT32_MIN, 2}, {NormalizeServerReconnectCount, 1, 2},
      {NormalizeServerReconnectCount, 2, 2},         {NormalizeServerReconnectCount, 7, 7},
      {NormalizeServerReconnectCount, 10, 10},       {NormalizeServerReconnectCount, 11, 10},
      {NormalizeDynPassLatency, -1, 0},              {NormalizeDynPassLatency, 0, 0},
      {NormalizeDynPassLatency, 60000, 60000},       {NormalizeDynPassLatency, 60001, 60000},
      {NormalizeDynPassLatency, INT32_MAX, 60000},   {NormalizeCourtesyDelay, INT32_MIN, 0},
      {NormalizeCourtesyDelay, -1, 0},               {NormalizeCourtesyDelay, 1, 1},
      {NormalizeCourtesyDelay, 2000, 2000},          {NormalizeCourtesyDelay, 2001, 2000},
      {NormalizeServerConnectTimeout, -1, 10},       {NormalizeServerConnectTimeout, 0, 10},
      {NormalizeServerConnectTimeout, 1, 1},         {NormalizeServerConnectTimeout, 30, 30},
      {NormalizeServerConnectTimeout, 31, 30},       {NormalizeProxyConnectTimeout, INT32_MIN, 5},
      {NormalizeProxyConnectTimeout, 0, 5},          {NormalizeProxyConnectTimeout, 1, 1},
      {NormalizeProxyConnectTimeout, 20, 20},        {NormalizeProxyConnectTimeout, 21, 20},
  };
  for (const Row& r : rows) EXPECT_EQ(r.fn(r.in), r.out) << r.in;
}
