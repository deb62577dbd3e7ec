// The configuration reader: loading, the value readers, and the sections Auth, Audio, Radio and
// Internet, read from real files in a temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "base/files.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "console/setup.hpp"
#include "support/tempdir.hpp"

namespace {

using testsupport::TempDir;

// Formats with "%g", so whole floats print without a fraction and halves keep theirs. For example
// 1.0f gives "1" and 1.25f gives "1.25", which is the form the table's expected strings use. Float
// fields arrive here promoted to double; %g keeps six significant digits, enough for every value
// the tests write.
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// Integers, enums and bools are all cast to int64_t in the table so this one overload renders
// them. A bool therefore prints as "0" or "1" and an enum as its numeric value.
std::string Num(int64_t v) { return std::to_string(v); }
// Text fields go through UTF-8, so every field, text or number, is compared as std::string and a
// mismatch prints readably.
std::string Txt(const UStr& v) { return UToUtf8(v); }

// The outcome of one load: the filled setup and the warnings the loader appended while reading.
struct Loaded {
  TVaqSetupData setup;
  TSetupWarningsArray warnings;
};

// Each call writes the content to "vaq.cfg" in its own fresh temporary directory, so no two loads
// share a file. The directory is also passed as both directory arguments, and the flags go
// straight through to VaqSetupLoad. Loader exceptions are not caught here; they reach the test
// that called it.
Loaded LoadText(const std::string& content, uint32_t flags = 0) {
  TempDir dir;
  const std::string file = dir.Write("vaq.cfg", content);
  Loaded r;
  VaqSetupLoad(Utf8ToU(file), r.setup, dir.u(), r.warnings, flags, nullptr, dir.u());
  return r;
}

// The locale's charset name is the Auth charset default. The table expects it upper-cased when the
// key is empty, while a failed charset check leaves it as returned here.
UStr Ansi() { return Utf8ToU(LocaleCharsetName()); }

// Every key of the four sections: where its value lands, as text, and its value when missing.
struct Field {
  // Section header the key is written under when a row builds its one-key file.
  const char* section;
  // Key exactly as written before "=" in the file; FieldOf looks rows up by this alone.
  const char* key;
  // Reads the one setup member this key fills and renders it with Num or Txt, so all fields
  // compare alike.
  std::function<std::string(const TVaqSetupData&)> get;
  // Expected rendering when the key is absent or its section is missing entirely.
  std::string missing;
};

// Builds the table once, on the first call, as a function-local static, and hands out the same
// vector afterwards. Defaults that are enum values are rendered through Num from the enum itself,
// so they follow the enum's numbering rather than a hard-coded digit. Float members are passed to
// Num as floats and take the double overload.
const std::vector<Field>& Fields() {
  using D = const TVaqSetupData&;
  // Keys must be unique across all four sections: FieldOf matches on the key alone, so a key
  // repeated under a second section would be unreachable by the rows.
  static const std::vector<Field> fields = {
      {"Auth", "Callsign", [](D s) { return Txt(s.Auth.acc_Callsign); }, ""},
      {"Auth", "OperatorName", [](D s) { return Txt(s.Auth.acc_OperatorName); }, ""},
      {"Auth", "EMailAddress", [](D s) { return Txt(s.Auth.acc_EMailAddress); }, ""},
      {"Auth", "City", [](D s) { return Txt(s.Auth.acc_City); }, ""},
      {"Auth", "CityPart", [](D s) { return Txt(s.Auth.acc_CityPart); }, ""},
      {"Auth", "Country", [](D s) { return Txt(s.Auth.acc_Country); }, ""},
      {"Auth", "Password", [](D s) { return Txt(s.Auth.acc_PasswordStatic); }, ""},
      {"Auth", "DynamicPassword", [](D s) { return Txt(s.Auth.acc_PasswordDynamic); }, ""},
      {"Auth", "Description", [](D s) { return Txt(s.Auth.acc_Description); }, ""},
      {"Auth", "BandChannel", [](D s) { return Txt(s.Auth.acc_BandChannel); }, ""},
      {"Auth", "CharsetName", [](D s) { return Txt(s.Auth.acc_CharsetName); },
       Txt(AsciiUpperCaseW(Ansi()))},
      {"Auth", "ClientType", [](D s) { return Num(int64_t(s.Auth.acc_ClientType)); },
       Num(int64_t(clt_GATEWAY))},
      {"Audio", "ThreadPriority", [](D s) { return Num(int64_t(s.Audio.aud_ThreadPriority)); },
       "-1"},
      {"Audio", "InDevice", [](D s) { return Txt(s.Audio.CaptDeviceName); }, ""},
      {"Audio", "InSampleRate", [](D s) { return Num(int64_t(s.Audio.CaptSampleRate)); }, "44100"},
      {"Audio", "InQuality", [](D s) { return Num(int64_t(s.Audio.CaptQuality)); },
       Num(int64_t(acq_SUPER))},
      {"Audio", "InFactor", [](D s) { return Num(int64_t(s.Audio.aud_CaptFactor)); }, "2"},
      {"Audio", "InGainK", [](D s) { return Num(s.Audio.aud_CaptGainK); }, "1"},
      {"Audio", "InMaxTime", [](D s) { return Num(int64_t(s.Audio.CaptMaxTime)); }, "0"},
      {"Audio", "InPreCapturedTime",
       [](D s) { return Num(int64_t(s.Audio.aud_CaptPreCapturedTime)); }, "0"},
      {"Audio", "InCaptureAfterApproval",
       [](D s) { return Num(int64_t(s.Audio.CaptAfterApproval)); }, "0"},
      {"Audio", "InAGCEnabled", [](D s) { return Num(int64_t(s.Audio.CaptAGC.agcpcfg_Enabled)); },
       "-1"},
      {"Audio", "InAGCLevel", [](D s) { return Num(int64_t(s.Audio.CaptAGC.agcpcfg_Level)); },
       "-1"},
      {"Audio", "InAGCMaxGain", [](D s) { return Num(s.Audio.CaptAGC.agcpcfg_MaxGain); }, "-1"},
      {"Audio", "InAGCMode", [](D s) { return Num(int64_t(s.Audio.CaptAGC.agcpcfg_Mode)); }, "-1"},
      {"Audio", "InAGCTimeConst",
       [](D s) { return Num(int64_t(s.Audio.CaptAGC.agcpcfg_TimeConst)); }, "-1"},
      {"Audio", "InAGCThreshold", [](D s) { return Num(s.Audio.CaptAGC.agcpcfg_Threshhold); }, "0"},
      {"Audio", "InHpfEnabled", [](D s) { return Num(int64_t(s.Audio.aud_CaptHpfEnabled)); }, "0"},
      {"Audio", "InHpfEngine", [](D s) { return Num(int64_t(s.Audio.aud_CaptHpfEngine)); }, "0"},
      {"Audio", "InHpfOrder", [](D s) { return Num(int64_t(s.Audio.aud_CaptHpfOrder)); }, "-1"},
      {"Audio", "InHpfGain", [](D s) { return Num(s.Audio.aud_CaptHpfGain); }, "1"},
      {"Audio", "InDtmfEnabled", [](D s) { return Num(int64_t(s.Audio.aud_CaptDTMFEnabled)); },
       "0"},
      {"Audio", "InDtmfSilenceThreshold",
       [](D s) { return Num(int64_t(s.Audio.CaptDTMFSilenceThreshold)); }, "800"},
      {"Audio", "InDtmfQualityThreshold",
       [](D s) { return Num(int64_t(s.Audio.CaptDTMFQualityThreshold)); }, "25"},
      {"Audio", "InDtmfFactor", [](D s) { return Num(int64_t(s.Audio.CaptDTMFFactor)); }, "1"},
      {"Audio", "OutDevice", [](D s) { return Txt(s.Audio.PlayDeviceName); }, ""},
      {"Audio", "OutSampleRate", [](D s) { return Num(int64_t(s.Audio.PlaySampleRate)); }, "44100"},
      {"Audio", "OutQuality", [](D s) { return Num(int64_t(s.Audio.PlayQuality)); },
       Num(int64_t(acq_SUPER))},
      {"Audio", "OutFactor", [](D s) { return Num(int64_t(s.Audio.aud_PlayFactor)); }, "2"},
      {"Audio", "OutGainK", [](D s) { return Num(s.Audio.aud_PlayGainK); }, "1"},
      {"Audio", "OutAGCEnabled",
       [](D s) { return Num(int64_t(s.Audio.PlayAGC_c.agcpcfg_Enabled)); }, "-1"},
      {"Audio", "OutAGCLevel", [](D s) { return Num(int64_t(s.Audio.PlayAGC_c.agcpcfg_Level)); },
       "-1"},
      {"Audio", "OutAGCMaxGain", [](D s) { return Num(s.Audio.PlayAGC_c.agcpcfg_MaxGain); }, "-1"},
      {"Audio", "OutAGCMode", [](D s) { return Num(int64_t(s.Audio.PlayAGC_c.agcpcfg_Mode)); },
       "-1"},
      {"Audio", "OutAGCTimeConst",
       [](D s) { return Num(int64_t(s.Audio.PlayAGC_c.agcpcfg_TimeConst)); }, "-1"},
      {"Audio", "OutAGCThreshold", [](D s) { return Num(s.Audio.PlayAGC_c.agcpcfg_Threshhold); },
       "0"},
      {"Audio", "OutHpfEnabled", [](D s) { return Num(int64_t(s.Audio.aud_PlayHpfEnabled)); }, "0"},
      {"Audio", "OutHpfEngine", [](D s) { return Num(int64_t(s.Audio.aud_PlayHpfEngine)); }, "0"},
      {"Audio", "OutHpfOrder", [](D s) { return Num(int64_t(s.Audio.aud_PlayHpfOrder)); }, "-1"},
      {"Audio", "OutBufferLimitTime",
       [](D s) { return Num(int64_t(s.Audio.aud_PlayBufferLimitTime)); }, "-1"},
      {"Audio", "OutDelayLatency", [](D s) { return Num(int64_t(s.Audio.aud_OutDelayLatency)); },
       "1"},
      {"Audio", "OutDelayConst", [](D s) { return Num(int64_t(s.Audio.aud_OutDelayConst)); }, "1"},
      {"Audio", "AudioDeadScript", [](D s) { return Txt(s.Audio.aud_AudioDeadScript); }, ""},
      {"Audio", "AudioDeadTimeout", [](D s) { return Num(int64_t(s.Audio.aud_AudioDeadTimeout)); },
       "5"},
      {"Audio", "AudioDeadInterval",
       [](D s) { return Num(int64_t(s.Audio.aud_AudioDeadInterval)); }, "25"},
      {"Audio", "AudioNotFoundScript", [](D s) { return Txt(s.Audio.aud_AudioNotFoundScript); },
       ""},
      {"Audio", "AudioNotFoundGuardTime",
       [](D s) { return Num(int64_t(s.Audio.aud_AudioNotFoundGuardTime)); }, "5000"},
      {"Audio", "GsmPassMode", [](D s) { return Num(int64_t(s.Audio.aud_GsmPassMode)); }, "0"},
      {"Audio", "ReinitAudioEngine",
       [](D s) { return Num(int64_t(s.Audio.aud_ReinitAudioEngine)); }, "0"},
      {"Radio", "PTT", [](D s) { return Txt(s.Radio.PTTCfg); }, ""},
      {"Radio", "COS", [](D s) { return Txt(s.Radio.COSCfg); }, ""},
      {"Radio", "LIGHT", [](D s) { return Txt(s.Radio.rad_LightCfg); }, ""},
      {"Radio", "STATIC", [](D s) { return Txt(s.Radio.rad_StaticCfg); }, ""},
      {"Radio", "CONNECT", [](D s) { return Txt(s.Radio.rad_ConnectCfg); }, ""},
      {"Radio", "PttEnabled", [](D s) { return Num(int64_t(s.Radio.rad_PTTEnabled)); }, "1"},
      {"Radio", "CosEnabled", [](D s) { return Num(int64_t(s.Radio.rad_CosEnabled)); }, "1"},
      {"Radio", "ResetCosDetectorOnTxReject",
       [](D s) { return Num(int64_t(s.Radio.rad_ResetCosDetectorOnTxRejectEnabled)); }, "0"},
      {"Radio", "ResetCosDetectorOnTxRejectDelay",
       [](D s) { return Num(int64_t(s.Radio.rad_ResetCosDetectorOnTxRejectDelay)); }, "500"},
      {"Radio", "CTCSSWakeTime", [](D s) { return Num(int64_t(s.Radio.rad_CTCSSWakeTime)); }, "0"},
      {"Radio", "CarrierCatchTime", [](D s) { return Num(int64_t(s.Radio.rad_CarrierCatchTime)); },
       "0"},
      {"Radio", "CarrierLostTime", [](D s) { return Num(int64_t(s.Radio.rad_CarrierLostTime)); },
       "0"},
      {"Radio", "CourtesyDelay", [](D s) { return Num(int64_t(s.Radio.rad_CourtesyDelay)); }, "-1"},
      {"Radio", "SquelchSettlingTime",
       [](D s) { return Num(int64_t(s.Radio.rad_SquelchSettlingTime)); }, "1"},
      {"Radio", "DtmfCommands", [](D s) { return Txt(s.Radio.rad_DtmfCommands); }, ""},
      {"Radio", "DtmfTimeout", [](D s) { return Num(int64_t(s.Radio.rad_DtmfCommandTimeout)); },
       "15"},
      {"Radio", "DtmfCommandReconnectInterval",
       [](D s) { return Num(int64_t(s.Radio.rad_DtmfCommandReconnectInterval)); }, "2000"},
      {"Radio", "SkipShortTime", [](D s) { return Num(int64_t(s.Radio.rad_SkipShortTime)); }, "0"},
      {"Radio", "IdNoSoundListFileName", [](D s) { return Txt(s.Radio.rad_IdNoSoundListFileName); },
       ""},
      {"Internet", "ProxyType", [](D s) { return Num(int64_t(s.Internet.int_ProxyType)); },
       Num(int64_t(VAQ_PROXY_TYPE_NONE))},
      {"Internet", "ProxyAddress", [](D s) { return Txt(s.Internet.int_ProxyAddress); }, ""},
      {"Internet", "ProxyPort", [](D s) { return Num(int64_t(s.Internet.int_ProxyPort)); }, "-1"},
      {"Internet", "ProxyCharsetName", [](D s) { return Txt(s.Internet.int_ProxyCharsetName); },
       "UTF-8"},
      {"Internet", "RxDelay", [](D s) { return Num(int64_t(s.Internet.RxDelay)); }, "40"},
      {"Internet", "TxDelay", [](D s) { return Num(int64_t(s.Internet.TxDelay)); }, "60"},
      {"Internet", "ConnectTimeout",
       [](D s) { return Num(int64_t(s.Internet.int_ServerConnectTimeout)); }, "10"},
      {"Internet", "PreferIPV4", [](D s) { return Num(int64_t(s.Internet.PreferIPv4)); }, "1"},
      {"Internet", "ProxyConnectTimeout",
       [](D s) { return Num(int64_t(s.Internet.int_ProxyConnectTimeout)); }, "5"},
      {"Internet", "ProxyUsername", [](D s) { return Txt(s.Internet.ProxyUsername); }, ""},
      {"Internet", "ProxyPassword", [](D s) { return Txt(s.Internet.ProxyPassword); }, ""},
      {"Internet", "ActivityTimeout",
       [](D s) { return Num(int64_t(s.Internet.int_ServerActivityTimeout)); }, "8"},
  };
  // Every caller gets a reference to this same static vector; nothing modifies it after
  // construction.
  return fields;
}

// A linear search over the table, returning the first entry whose key equals the given one.
// Sections are not considered.
const Field& FieldOf(const std::string& key) {
  for (const Field& f : Fields())
    if (key == f.key) return f;
  // A row naming a key the table lacks throws, and gtest reports the uncaught exception as a
  // failure of the test, so a misspelt row cannot pass silently.
  throw std::runtime_error("no field " + key);
}

}  // namespace

// ---- Every key ----------------------------------------------------------------------------------

TEST(SetupLoad, EmptyFileGivesEveryDefault) {
  // A file without sections, and one with the four sections but no keys, read alike.
  for (const char* content : {"", "[Auth]\n[Audio]\n[Radio]\n[Internet]\n"}) {
    // Both forms are loaded separately: a wholly empty file and one with only the four headers.
    // Each must give every default.
    const Loaded r = LoadText(content);
    for (const Field& f : Fields()) {
      // The message names the section, key and file content, so a failing default is located
      // without rerunning.
      EXPECT_EQ(f.get(r.setup), f.missing) << f.section << "." << f.key << " in \"" << content
                                           << "\"";
    }
    // No warnings are expected here, which also requires the default Auth charset from the locale
    // to pass the loader's check.
    EXPECT_TRUE(r.warnings.empty());
  }
}

// Each row is loaded on its own, in a one-key file, so a row's expected value depends only on that
// key's reading rule and not on any other key.
TEST(SetupLoad, EveryKeyTakesItsValueAndFallsBackOrClampsAsGiven) {
  // key, value as written after "=", value read. The default of a key applies to an empty or
  // unreadable value; clamps apply at both ends.
  struct Row {
    // Key name, which must exist in Fields(); the row's section comes from there.
    const char* key;
    // Raw text placed right after "=", leading and trailing blanks included, since several rules
    // depend on them.
    const char* value;
    // Expected rendering of the field after loading, in the same Num/Txt form as Field::get.
    std::string want;
  } rows[] = {
      // Texts: trimmed, the default when empty.
      {"Callsign", "  R1ABC  ", "R1ABC"},
      {"OperatorName", "Ivan Petrov", "Ivan Petrov"},
      {"EMailAddress", "op@example.org", "op@example.org"},
      {"City", "Tver", "Tver"},
      {"CityPart", "North", "North"},
      {"Country", "Russia", "Russia"},
      {"Password", " s3cret ", "s3cret"},
      {"DynamicPassword", "dyn", "dyn"},
      {"Description", "Gateway  145.500", "Gateway  145.500"},
      {"BandChannel", "2m", "2m"},
      {"Callsign", "   ", ""},
      // Charset names are upper-cased; the checked replacements are tested below.
      {"CharsetName", " utf-8 ", "UTF-8"},
      {"CharsetName", "cp1251", "CP1251"},
      {"CharsetName", "", Txt(AsciiUpperCaseW(Ansi()))},
      {"CharsetName", "bin", "BIN"},
      // Client type by prefix; unknown gives GATEWAY.
      {"ClientType", "crosslink", Num(int64_t(clt_CROSSLINK))},
      {"ClientType", "CL", Num(int64_t(clt_CROSSLINK))},
      {"ClientType", "pc", Num(int64_t(clt_PC))},
      {"ClientType", "gw", Num(int64_t(clt_GATEWAY))},
      {"ClientType", "Gateway", Num(int64_t(clt_GATEWAY))},
      {"ClientType", "parrot", Num(int64_t(clt_GATEWAY))},
      {"ClientType", "", Num(int64_t(clt_GATEWAY))},
      // Integers without a rule: any 32-bit value, the default for invalid text.
      {"ThreadPriority", "3", "3"},
      {"ThreadPriority", "-7", "-7"},
      {"ThreadPriority", "12a", "-1"},
      {"ThreadPriority", "2147483648", "-1"},
      {"InFactor", "4", "4"},
      {"InFactor", "x", "2"},
      {"OutFactor", "0", "0"},
      {"InHpfOrder", "20", "20"},
      {"OutHpfOrder", "30", "30"},
      {"OutBufferLimitTime", "800", "800"},
      {"OutBufferLimitTime", "", "-1"},
      {"InAGCLevel", "90", "90"},
      {"InAGCMode", "2", "2"},
      {"InAGCTimeConst", "50", "50"},
      {"OutAGCLevel", "70", "70"},
      {"OutAGCMode", "1", "1"},
      {"OutAGCTimeConst", "100", "100"},
      {"ResetCosDetectorOnTxRejectDelay", "700", "700"},
      {"ResetCosDetectorOnTxRejectDelay", "abc", "500"},
      {"CourtesyDelay", "300", "300"},
      {"CourtesyDelay", "-5", "-5"},
      // Sample rates: taken as written; 0 or below cannot be opened and gives the default.
      {"InSampleRate", "8000", "8000"},
      {"InSampleRate", "22050", "22050"},
      {"InSampleRate", "0", "44100"},
      {"InSampleRate", "-8000", "44100"},
      {"OutSampleRate", "48000", "48000"},
      {"OutSampleRate", "-1", "44100"},
      {"OutSampleRate", "fast", "44100"},
      // Qualities: words by prefix or numbers clamped to 0..4.
      {"InQuality", "low", Num(int64_t(acq_LOW))},
      {"InQuality", "NONE", Num(int64_t(acq_NO))},
      {"InQuality", "9", Num(int64_t(acq_SUPER))},
      {"InQuality", "-3", Num(int64_t(acq_NO))},
      {"InQuality", "bogus", Num(int64_t(acq_SUPER))},
      {"OutQuality", "med", Num(int64_t(acq_MEDIUM))},
      {"OutQuality", "3", Num(int64_t(acq_HIGH))},
      // Floats: "." only.
      {"InGainK", "1.5", "1.5"},
      {"InGainK", "1,5", "1"},
      {"InGainK", "-2", "-2"},
      {"InGainK", "1e99", "1"},
      {"OutGainK", "0.25", "0.25"},
      {"InHpfGain", "2.5", "2.5"},
      {"InHpfGain", "abc", "1"},
      {"InAGCMaxGain", "30.5", "30.5"},
      {"InAGCThreshold", "60", "60"},
      {"OutAGCMaxGain", "12", "12"},
      {"OutAGCThreshold", "40.5", "40.5"},
      {"OutAGCThreshold", "nan", "0"},
      // Tri-states: 1, 0 or -1; a word with a blank before it is invalid (the value is stored
      // after "=" with its blank).
      {"InAGCEnabled", "1", "1"},
      {"InAGCEnabled", "0", "0"},
      {"InAGCEnabled", "yes", "1"},
      {"InAGCEnabled", "off", "0"},
      {"InAGCEnabled", "5", "1"},
      {"InAGCEnabled", " yes", "-1"},
      {"InAGCEnabled", " 1", "1"},
      {"InAGCEnabled", "maybe", "-1"},
      {"InAGCEnabled", "", "-1"},
      {"OutAGCEnabled", "true", "1"},
      // "-1" written out is the unset value, not a non-zero true.
      {"OutAGCEnabled", "-1", "-1"},
      {"OutAGCEnabled", "-5", "-1"},
      // Booleans.
      {"InCaptureAfterApproval", "yes", "1"},
      {"InHpfEnabled", "On", "1"},
      {"InHpfEngine", "T", "1"},
      {"InDtmfEnabled", "-3", "1"},
      {"OutHpfEnabled", "Y", "1"},
      {"OutHpfEngine", "1", "1"},
      {"OutDelayLatency", "no", "0"},
      {"OutDelayLatency", "maybe", "1"},
      {"GsmPassMode", "", "0"},
      {"ReinitAudioEngine", " true ", "1"},
      {"PttEnabled", "false", "0"},
      {"CosEnabled", "N", "0"},
      {"ResetCosDetectorOnTxReject", "yes", "1"},
      {"PreferIPV4", "0", "0"},
      {"PreferIPV4", "x", "1"},
      // Device names: only leading blanks go; the capture name takes the escapes.
      {"InDevice", "My\\sCard", "My Card"},
      {"InDevice", "  hw:1\\\\0\\t ", "hw:1\\0\t "},
      {"OutDevice", "My\\sCard", "My\\sCard"},
      {"OutDevice", "  Out Card  ", "Out Card  "},
      // InMaxTime: at most 3000; a negative value gives 0.
      {"InMaxTime", "2000", "2000"},
      {"InMaxTime", "3000", "3000"},
      {"InMaxTime", "9999", "3000"},
      {"InMaxTime", "-20", "0"},
      // InPreCapturedTime: negative gives 0, at most 1000.
      {"InPreCapturedTime", "-5", "0"},
      {"InPreCapturedTime", "400", "400"},
      {"InPreCapturedTime", "5000", "1000"},
      // DTMF thresholds.
      {"InDtmfSilenceThreshold", "-1", "800"},
      {"InDtmfSilenceThreshold", "0", "0"},
      {"InDtmfSilenceThreshold", "32767", "32767"},
      {"InDtmfSilenceThreshold", "40000", "32767"},
      {"InDtmfQualityThreshold", "-1", "25"},
      {"InDtmfQualityThreshold", "4", "5"},
      {"InDtmfQualityThreshold", "50", "50"},
      {"InDtmfQualityThreshold", "101", "100"},
      {"InDtmfFactor", "-2", "1"},
      {"InDtmfFactor", "0", "1"},
      {"InDtmfFactor", "20", "20"},
      {"InDtmfFactor", "21", "20"},
      // OutDelayConst: negative gives 1, at most 1000.
      {"OutDelayConst", "-1", "1"},
      {"OutDelayConst", "0", "0"},
      {"OutDelayConst", "1000", "1000"},
      {"OutDelayConst", "1001", "1000"},
      // Audio failure times.
      {"AudioDeadTimeout", "0", "5"},
      {"AudioDeadTimeout", "-3", "5"},
      {"AudioDeadTimeout", "1", "2"},
      {"AudioDeadTimeout", "11", "10"},
      {"AudioDeadInterval", "0", "25"},
      {"AudioDeadInterval", "9", "10"},
      {"AudioDeadInterval", "601", "600"},
      {"AudioNotFoundGuardTime", "0", "5000"},
      {"AudioNotFoundGuardTime", "-1", "5000"},
      {"AudioNotFoundGuardTime", "999", "1000"},
      {"AudioNotFoundGuardTime", "60000", "60000"},
      {"AudioNotFoundGuardTime", "60001", "60000"},
      {"AudioDeadScript", " /usr/local/bin/dead.sh ", "/usr/local/bin/dead.sh"},
      {"AudioNotFoundScript", "nf.sh", "nf.sh"},
      // Radio-line texts are only trimmed.
      {"PTT", " COM:/dev/ttyS0:RTS ", "COM:/dev/ttyS0:RTS"},
      {"COS", "COM:/dev/ttyS0:CTS:INVERTED", "COM:/dev/ttyS0:CTS:INVERTED"},
      {"LIGHT", "CTRL:1", "CTRL:1"},
      {"STATIC", "CM108:0:3", "CM108:0:3"},
      {"CONNECT", "FILE:/tmp/c", "FILE:/tmp/c"},
      {"DtmfCommands", "dtmf.cfg", "dtmf.cfg"},
      {"IdNoSoundListFileName", "nosound.txt", "nosound.txt"},
      // Unsigned: 0..4294967295 read, anything else the default.
      {"CTCSSWakeTime", "500", "500"},
      {"CTCSSWakeTime", "1000", "1000"},
      {"CTCSSWakeTime", "1001", "1000"},
      {"CTCSSWakeTime", "-1", "0"},
      {"CarrierCatchTime", "200", "200"},
      {"CarrierCatchTime", "4294967295", "4294967295"},
      {"CarrierCatchTime", "4294967296", "0"},
      {"CarrierLostTime", "-1", "0"},
      {"CarrierLostTime", "300", "300"},
      {"RxDelay", "5000000000", "40"},
      {"RxDelay", "500", "200"},
      {"RxDelay", "0", "0"},
      {"RxDelay", "-1", "40"},
      {"RxDelay", "12a", "40"},
      {"TxDelay", "100", "100"},
      {"TxDelay", "201", "200"},
      {"TxDelay", "-60", "60"},
      // Squelch settling: 0 or less gives 1, at most 10000.
      {"SquelchSettlingTime", "0", "1"},
      {"SquelchSettlingTime", "-4", "1"},
      {"SquelchSettlingTime", "10000", "10000"},
      {"SquelchSettlingTime", "10001", "10000"},
      // DTMF command time-outs.
      {"DtmfTimeout", "-1", "15"},
      {"DtmfTimeout", "0", "1"},
      {"DtmfTimeout", "60", "60"},
      {"DtmfTimeout", "61", "60"},
      {"DtmfCommandReconnectInterval", "-1", "2000"},
      {"DtmfCommandReconnectInterval", "499", "500"},
      {"DtmfCommandReconnectInterval", "300001", "300000"},
      // SkipShortTime: negative 0, the nearest multiple of 40, at most 5000.
      {"SkipShortTime", "-40", "0"},
      {"SkipShortTime", "100", "120"},
      {"SkipShortTime", "99", "80"},
      {"SkipShortTime", "5000", "5000"},
      {"SkipShortTime", "5019", "5000"},
      // Internet.
      {"ProxyAddress", " 10.0.0.1 ", "10.0.0.1"},
      {"ProxyAddress", "::ffff:192.0.2.1", "192.0.2.1"},
      {"ProxyAddress", "2001:DB8:0:0::1", "2001:db8::1"},
      {"ProxyAddress", "proxy.example.org", "proxy.example.org"},
      {"ProxyPort", "3128", "3128"},
      {"ProxyPort", "65535", "65535"},
      {"ProxyPort", "0", "-1"},
      {"ProxyPort", "65536", "-1"},
      {"ProxyPort", "-80", "-1"},
      {"ProxyPort", "http", "-1"},
      {"ProxyCharsetName", "koi8-r", "KOI8-R"},
      {"ProxyCharsetName", "", "UTF-8"},
      {"ConnectTimeout", "0", "10"},
      {"ConnectTimeout", "-1", "10"},
      {"ConnectTimeout", "1", "1"},
      {"ConnectTimeout", "31", "30"},
      {"ProxyConnectTimeout", "0", "5"},
      {"ProxyConnectTimeout", "20", "20"},
      {"ProxyConnectTimeout", "21", "20"},
      {"ActivityTimeout", "0", "8"},
      {"ActivityTimeout", "2", "3"},
      {"ActivityTimeout", "30", "30"},
      {"ActivityTimeout", "31", "30"},
      {"ProxyUsername", " user ", "user"},
      {"ProxyPassword", " p w ", "p w"},
  };
  // One temporary file and one load per row, so a few hundred small loads run in this loop.
  for (const Row& r : rows) {
    // Rows only name the key; the section header is taken from the table entry so the two cannot
    // disagree.
    const Field& f = FieldOf(r.key);
    // For example the row {"Password", " s3cret "} builds "[Auth]\nPassword= s3cret \n". The
    // loader trims that value and is expected to store "s3cret".
    const Loaded l = LoadText(std::string("[") + f.section + "]\n" + r.key + "=" + r.value + "\n");
    // The message repeats section, key and raw value, because many keys have several rows.
    EXPECT_EQ(f.get(l.setup), r.want) << f.section << "." << r.key << "=" << r.value;
    // Every row, including empty, out-of-range and unreadable values, is expected to load
    // silently. Fallbacks and clamps produce no warnings; only the charset replacements tested
    // further down do.
    EXPECT_TRUE(l.warnings.empty()) << r.key << "=" << r.value;
  }
  // Every key of the table is covered by at least one row.
  for (const Field& f : Fields()) {
    // Guards the table against a key added to Fields() without any row exercising it.
    bool found = false;
    // The OR short-circuits once a match is found, so this records whether any row names the key.
    for (const Row& r : rows) found = found || std::string(r.key) == f.key;
    // ProxyType only takes effect together with Quenlar, which a one-key file cannot express, so
    // its rows live in the next test.
    if (std::string(f.key) == "ProxyType") continue;  // with Quenlar, below
    EXPECT_TRUE(found) << f.key;
  }
}

// A proxy type is only applied when Quenlar reads as a true boolean. Absent, "0" or an unreadable
// "maybe" leave VAQ_PROXY_TYPE_NONE even for a valid type. With Quenlar true, short prefixes
// select a type ("s4" SOCKS4, "sy" SYSTEM), while an unknown word, an empty value or a missing
// ProxyType give NONE.
TEST(SetupLoad, ProxyTypeNeedsQuenlar) {
  struct Row {
    const char* lines;
    TVaqProxyType want;
  } rows[] = {
      {"ProxyType=HTTP\n", VAQ_PROXY_TYPE_NONE},
      {"ProxyType=HTTP\nQuenlar=0\n", VAQ_PROXY_TYPE_NONE},
      {"ProxyType=HTTP\nQuenlar=1\n", VAQ_PROXY_TYPE_HTTP},
      {"ProxyType=s4\nQuenlar=yes\n", VAQ_PROXY_TYPE_SOCKS4},
      {"ProxyType=socks5\nQuenlar=yes\n", VAQ_PROXY_TYPE_SOCKS5},
      {"ProxyType=sy\nQuenlar=yes\n", VAQ_PROXY_TYPE_SYSTEM},
      {"ProxyType=ftp\nQuenlar=yes\n", VAQ_PROXY_TYPE_NONE},
      {"ProxyType=\nQuenlar=yes\n", VAQ_PROXY_TYPE_NONE},
      {"Quenlar=yes\n", VAQ_PROXY_TYPE_NONE},
      {"ProxyType=HTTP\nQuenlar=maybe\n", VAQ_PROXY_TYPE_NONE},
  };
  // Each row's lines go under a single [Internet] header, so Quenlar is read from the same section
  // as ProxyType.
  for (const Row& r : rows) {
    const Loaded l = LoadText(std::string("[Internet]\n") + r.lines);
    // The raw text is printed on failure because the expected enum alone does not say which row it
    // was.
    EXPECT_EQ(l.setup.Internet.int_ProxyType, r.want) << r.lines;
  }
}

// With GsmPassMode on, both sample rates become 8000 whatever is written. Both AGCs become 0 (off,
// not the -1 default), every high-pass and DTMF switch is cleared, and the playback gain returns
// to 1. Every other value is set here too, so each forced result visibly differs from what the
// file asked for.
TEST(SetupLoad, GsmPassModeForcesPlainSoundPath) {
  const Loaded l = LoadText(
      "[Audio]\nGsmPassMode=yes\nInSampleRate=48000\nOutSampleRate=22050\nInAGCEnabled=1\n"
      "OutAGCEnabled=1\nInHpfEnabled=1\nInHpfEngine=1\nInDtmfEnabled=1\nOutHpfEnabled=1\n"
      "OutHpfEngine=1\nOutGainK=3.5\nInGainK=2.5\nInHpfOrder=10\n");
  // A reference into the loaded result, valid while l lives until the end of the test.
  const TVaqAudioParams& a = l.setup.Audio;
  EXPECT_TRUE(a.aud_GsmPassMode);
  // The file asked for 48000 and 22050; both are overridden.
  EXPECT_EQ(a.CaptSampleRate, 8000);
  EXPECT_EQ(a.PlaySampleRate, 8000);
  // 0 rather than -1: the mode sets AGC explicitly off instead of leaving it unset.
  EXPECT_EQ(a.CaptAGC.agcpcfg_Enabled, 0);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_Enabled, 0);
  EXPECT_FALSE(a.aud_CaptHpfEnabled);
  EXPECT_FALSE(a.aud_CaptHpfEngine);
  EXPECT_FALSE(a.aud_CaptDTMFEnabled);
  EXPECT_FALSE(a.aud_PlayHpfEnabled);
  EXPECT_FALSE(a.aud_PlayHpfEngine);
  // Exact float compares are sound here since 1.0, 2.5 and the other values used are exactly
  // representable.
  EXPECT_EQ(a.aud_PlayGainK, 1.0f);
  // What the mode does not name stays as configured.
  EXPECT_EQ(a.aud_CaptGainK, 2.5f);
  // InHpfOrder stays 10 although the high-pass filter itself is switched off.
  EXPECT_EQ(a.aud_CaptHpfOrder, 10);
}

// ---- Charsets ---------------------------------------------------------------------------------

TEST(SetupLoad, UnknownCharsetsAreReplacedWithOneWarningEach) {
  // The replacement for an unknown Auth charset is this name as returned, not upper-cased, unlike
  // the empty-key default in the big table.
  const UStr ansi = Ansi();
  {
    // Both charset keys hold unknown names, so one load yields one warning per key.
    const Loaded l = LoadText("[Auth]\nCharsetName=nosuch\n[Internet]\nProxyCharsetName=nix\n");
    // Auth falls back to the locale's charset name; the proxy charset falls back to UTF-8 instead.
    EXPECT_EQ(l.setup.Auth.acc_CharsetName, ansi);
    EXPECT_EQ(l.setup.Internet.int_ProxyCharsetName, u"UTF-8");
    // ASSERT stops the block before indexing if the count differs, so warnings[0] and [1] are
    // never read out of range.
    ASSERT_EQ(l.warnings.size(), 2u);
    // The Auth warning comes first and quotes the rejected name upper-cased. Its wording ("for
    // parameter", "with charset") differs from the proxy's, and both texts are pinned exactly.
    EXPECT_EQ(l.warnings[0], u"Unknown charset \"NOSUCH\" for parameter [Auth].CharsetName "
                             u"replaced with charset \"" + ansi + u"\"");
    EXPECT_EQ(l.warnings[1],
              u"Unknown charset \"NIX\" for [Internet].ProxyCharsetName replaced with \"UTF-8\"");
  }
  // The check of the Auth charset is skipped on request; the proxy charset is still checked.
  {
    // VaqSetupKeepAuthCharset turns off only the Auth check; that value is still trimmed and
    // upper-cased.
    const Loaded l = LoadText("[Auth]\nCharsetName=nosuch\n[Internet]\nProxyCharsetName=nix\n",
                              VaqSetupKeepAuthCharset);
    EXPECT_EQ(l.setup.Auth.acc_CharsetName, u"NOSUCH");
    // The single remaining warning is the proxy charset one.
    ASSERT_EQ(l.warnings.size(), 1u);
    EXPECT_EQ(l.setup.Internet.int_ProxyCharsetName, u"UTF-8");
  }
}

// The charset checks are called directly, with a locale name known to be unknown, to reach the
// fallbacks an ordinary load cannot. The Auth chain is the given name, then the ANSI name, then
// "BIN"; the proxy chain goes straight to "UTF-8".
TEST(SetupLoad, CharsetReplacementsGoDownTheirList) {
  // An ANSI name that the converter does not know either leaves "BIN".
  {
    // A fresh warnings array per block, so each count covers only that block's calls.
    TSetupWarningsArray w;
    // The name and the ANSI fallback both fail, yet only one warning results. It names the
    // original value and says the result is direct binary conversion.
    EXPECT_EQ(VaqSetupAuthCharsetName(u"NOSUCH", u"NO-ANSI-HERE", nullptr, w), u"BIN");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], u"Unknown charset \"NOSUCH\" for parameter [Auth].CharsetName replaced with "
                    u"direct binary conversion");
  }
  // The default itself (the ANSI name) unknown: it is not tried twice.
  {
    TSetupWarningsArray w;
    // When the name equals the fallback, the fallback is not checked a second time and one warning
    // still results.
    EXPECT_EQ(VaqSetupAuthCharsetName(u"NO-ANSI-HERE", u"NO-ANSI-HERE", nullptr, w), u"BIN");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], u"Unknown charset \"NO-ANSI-HERE\" for parameter [Auth].CharsetName replaced "
                    u"with direct binary conversion");
  }
  // Known names pass without a warning.
  {
    TSetupWarningsArray w;
    // A name the converter knows is returned as given.
    EXPECT_EQ(VaqSetupAuthCharsetName(u"CP1251", u"NO-ANSI-HERE", nullptr, w), u"CP1251");
    // "BIN" is accepted as a proxy charset too, with no warning.
    EXPECT_EQ(VaqSetupProxyCharsetName(u"BIN", u"NO-ANSI-HERE", nullptr, w), u"BIN");
    EXPECT_TRUE(w.empty());
  }
  {
    TSetupWarningsArray w;
    // An unknown proxy name goes to UTF-8, never to the ANSI name or "BIN".
    EXPECT_EQ(VaqSetupProxyCharsetName(u"UTF-9", u"NO-ANSI-HERE", nullptr, w), u"UTF-8");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0],
              u"Unknown charset \"UTF-9\" for [Internet].ProxyCharsetName replaced with \"UTF-8\"");
  }
}

// ---- Whole sections ---------------------------------------------------------------------------

TEST(SetupLoad, FullAuthSection) {
  // The leading ";" line is a comment and does not disturb the section. "PCONLY" selects the PC
  // client type by its prefix. InvalidStaticPasswordScript is present in the file but must not be
  // read into the account.
  const Loaded l = LoadText(
      "; station\n[Auth]\nCallsign=R1ABC\nOperatorName=Ivan\nEMailAddress=ivan@example.org\n"
      "City=Tver\nCityPart=Center\nCountry=Russia\nPassword=stat1c\nDynamicPassword=dyn4m1c\n"
      "Description=Gateway 145.500\nBandChannel=2m\nCharsetName=cp1251\nClientType=PCONLY\n"
      "InvalidStaticPasswordScript=never-read-here.sh\n");
  const TVaqAccount& a = l.setup.Auth;
  EXPECT_EQ(a.acc_Callsign, u"R1ABC");
  EXPECT_EQ(a.acc_OperatorName, u"Ivan");
  EXPECT_EQ(a.acc_EMailAddress, u"ivan@example.org");
  EXPECT_EQ(a.acc_City, u"Tver");
  EXPECT_EQ(a.acc_CityPart, u"Center");
  EXPECT_EQ(a.acc_Country, u"Russia");
  EXPECT_EQ(a.acc_PasswordStatic, u"stat1c");
  EXPECT_EQ(a.acc_PasswordDynamic, u"dyn4m1c");
  EXPECT_EQ(a.acc_Description, u"Gateway 145.500");
  EXPECT_EQ(a.acc_BandChannel, u"2m");
  EXPECT_EQ(a.acc_CharsetName, u"CP1251");
  // Only the "PC" prefix of "PCONLY" decides the type.
  EXPECT_EQ(a.acc_ClientType, clt_PC);
  // The script member stays empty because loading this section does not take that key.
  EXPECT_TRUE(a.acc_InvalidStaticPasswordScript.empty());
  EXPECT_TRUE(l.warnings.empty());
}

// One file sets every Audio key to a value differing from its default, so a key read into the
// wrong member shows up. The capture device name's "\s" escape becomes a space.
TEST(SetupLoad, FullAudioSection) {
  const Loaded l = LoadText(
      "[Audio]\nThreadPriority=2\nInDevice=USB\\sAudio\nInSampleRate=16000\nInQuality=HIGH\n"
      "InFactor=3\nInGainK=1.25\nInMaxTime=1500\nInPreCapturedTime=200\n"
      "InCaptureAfterApproval=yes\nInAGCEnabled=1\nInAGCLevel=80\nInAGCMaxGain=20.5\nInAGCMode=3\n"
      "InAGCTimeConst=40\nInAGCThreshold=50.5\nInHpfEnabled=yes\nInHpfEngine=yes\nInHpfOrder=12\n"
      "InHpfGain=0.5\nInDtmfEnabled=yes\nInDtmfSilenceThreshold=900\nInDtmfQualityThreshold=30\n"
      "InDtmfFactor=2\nOutDevice=Speakers\nOutSampleRate=48000\nOutQuality=LOW\nOutFactor=4\n"
      "OutGainK=0.75\nOutAGCEnabled=0\nOutAGCLevel=60\nOutAGCMaxGain=10\nOutAGCMode=1\n"
      "OutAGCTimeConst=100\nOutAGCThreshold=30\nOutHpfEnabled=yes\nOutHpfEngine=no\n"
      "OutHpfOrder=8\nOutBufferLimitTime=1500\nOutDelayLatency=no\nOutDelayConst=20\n"
      "AudioDeadScript=dead.sh\nAudioDeadTimeout=7\nAudioDeadInterval=60\n"
      "AudioNotFoundScript=nf.sh\nAudioNotFoundGuardTime=3000\nGsmPassMode=no\n"
      "ReinitAudioEngine=yes\n");
  const TVaqAudioParams& a = l.setup.Audio;
  EXPECT_EQ(a.aud_ThreadPriority, 2);
  // "USB\sAudio" in the file becomes a real blank.
  EXPECT_EQ(a.CaptDeviceName, u"USB Audio");
  EXPECT_EQ(a.CaptSampleRate, 16000);
  EXPECT_EQ(a.CaptQuality, acq_HIGH);
  EXPECT_EQ(a.aud_CaptFactor, 3);
  EXPECT_EQ(a.aud_CaptGainK, 1.25f);
  EXPECT_EQ(a.CaptMaxTime, 1500);
  EXPECT_EQ(a.aud_CaptPreCapturedTime, 200);
  EXPECT_TRUE(a.CaptAfterApproval);
  EXPECT_EQ(a.CaptAGC.agcpcfg_Enabled, 1);
  EXPECT_EQ(a.CaptAGC.agcpcfg_Level, 80);
  EXPECT_EQ(a.CaptAGC.agcpcfg_MaxGain, 20.5f);
  EXPECT_EQ(a.CaptAGC.agcpcfg_Mode, 3);
  EXPECT_EQ(a.CaptAGC.agcpcfg_TimeConst, 40);
  // The member is spelt Threshhold; the file key is InAGCThreshold.
  EXPECT_EQ(a.CaptAGC.agcpcfg_Threshhold, 50.5f);
  EXPECT_TRUE(a.aud_CaptHpfEnabled);
  EXPECT_TRUE(a.aud_CaptHpfEngine);
  EXPECT_EQ(a.aud_CaptHpfOrder, 12);
  EXPECT_EQ(a.aud_CaptHpfGain, 0.5f);
  EXPECT_TRUE(a.aud_CaptDTMFEnabled);
  EXPECT_EQ(a.CaptDTMFSilenceThreshold, 900);
  EXPECT_EQ(a.CaptDTMFQualityThreshold, 30);
  EXPECT_EQ(a.CaptDTMFFactor, 2);
  EXPECT_EQ(a.PlayDeviceName, u"Speakers");
  EXPECT_EQ(a.PlaySampleRate, 48000);
  EXPECT_EQ(a.PlayQuality, acq_LOW);
  EXPECT_EQ(a.aud_PlayFactor, 4);
  EXPECT_EQ(a.aud_PlayGainK, 0.75f);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_Enabled, 0);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_Level, 60);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_MaxGain, 10.0f);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_Mode, 1);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_TimeConst, 100);
  EXPECT_EQ(a.PlayAGC_c.agcpcfg_Threshhold, 30.0f);
  EXPECT_TRUE(a.aud_PlayHpfEnabled);
  EXPECT_FALSE(a.aud_PlayHpfEngine);
  EXPECT_EQ(a.aud_PlayHpfOrder, 8);
  EXPECT_EQ(a.aud_PlayBufferLimitTime, 1500);
  EXPECT_FALSE(a.aud_OutDelayLatency);
  EXPECT_EQ(a.aud_OutDelayConst, 20);
  EXPECT_EQ(a.aud_AudioDeadScript, u"dead.sh");
  EXPECT_EQ(a.aud_AudioDeadTimeout, 7);
  EXPECT_EQ(a.aud_AudioDeadInterval, 60);
  EXPECT_EQ(a.aud_AudioNotFoundScript, u"nf.sh");
  EXPECT_EQ(a.aud_AudioNotFoundGuardTime, 3000);
  EXPECT_FALSE(a.aud_GsmPassMode);
  EXPECT_TRUE(a.aud_ReinitAudioEngine);
}

// Every Radio key set away from its default, read in one section.
TEST(SetupLoad, FullRadioSection) {
  const Loaded l = LoadText(
      "[Radio]\nPTT=COM:/dev/ttyUSB0:RTS\nCOS=COM:/dev/ttyUSB0:CTS\nLIGHT=CTRL:2\n"
      "STATIC=CM108:0:4\nCONNECT=FILE:/run/vaq.connect\nPttEnabled=no\nCosEnabled=no\n"
      "ResetCosDetectorOnTxReject=yes\nResetCosDetectorOnTxRejectDelay=250\nCTCSSWakeTime=120\n"
      "CarrierCatchTime=80\nCarrierLostTime=400\nCourtesyDelay=600\nSquelchSettlingTime=30\n"
      "DtmfCommands=dtmf.cfg\nDtmfTimeout=20\nDtmfCommandReconnectInterval=10000\n"
      "SkipShortTime=200\nIdNoSoundListFileName=quiet.lst\n");
  const TVaqCfgSection_Radio& r = l.setup.Radio;
  EXPECT_EQ(r.PTTCfg, u"COM:/dev/ttyUSB0:RTS");
  EXPECT_EQ(r.COSCfg, u"COM:/dev/ttyUSB0:CTS");
  EXPECT_EQ(r.rad_LightCfg, u"CTRL:2");
  EXPECT_EQ(r.rad_StaticCfg, u"CM108:0:4");
  EXPECT_EQ(r.rad_ConnectCfg, u"FILE:/run/vaq.connect");
  EXPECT_FALSE(r.rad_PTTEnabled);
  EXPECT_FALSE(r.rad_CosEnabled);
  EXPECT_TRUE(r.rad_ResetCosDetectorOnTxRejectEnabled);
  EXPECT_EQ(r.rad_ResetCosDetectorOnTxRejectDelay, 250);
  // The wake, catch and lost times are unsigned members, hence the u literals in these compares.
  EXPECT_EQ(r.rad_CTCSSWakeTime, 120u);
  EXPECT_EQ(r.rad_CarrierCatchTime, 80u);
  EXPECT_EQ(r.rad_CarrierLostTime, 400u);
  EXPECT_EQ(r.rad_CourtesyDelay, 600);
  EXPECT_EQ(r.rad_SquelchSettlingTime, 30);
  EXPECT_EQ(r.rad_DtmfCommands, u"dtmf.cfg");
  EXPECT_EQ(r.rad_DtmfCommandTimeout, 20);
  EXPECT_EQ(r.rad_DtmfCommandReconnectInterval, 10000);
  // 200 is already a multiple of 40, so the rounding shown in the table leaves it as written.
  EXPECT_EQ(r.rad_SkipShortTime, 200);
  EXPECT_EQ(r.rad_IdNoSoundListFileName, u"quiet.lst");
}

// Quenlar=yes lets SOCKS5 take effect. The address with a leading-zero octet is not parsed as an
// IP address and is kept verbatim as a host name.
TEST(SetupLoad, FullInternetSection) {
  const Loaded l = LoadText(
      "[Internet]\nProxyType=SOCKS5\nQuenlar=yes\nProxyAddress=192.168.001.1\nProxyPort=1080\n"
      "ProxyCharsetName=cp1251\nRxDelay=80\nTxDelay=120\nConnectTimeout=15\nPreferIPV4=no\n"
      "ProxyConnectTimeout=7\nProxyUsername=gw\nProxyPassword=pr0xy\nActivityTimeout=12\n");
  const TVaqInternetParameters& n = l.setup.Internet;
  // SOCKS5 applies only because Quenlar=yes is in the same section.
  EXPECT_EQ(n.int_ProxyType, VAQ_PROXY_TYPE_SOCKS5);
  // Not an address the system parses (leading zeros): taken as a host name, unchanged.
  EXPECT_EQ(n.int_ProxyAddress, u"192.168.001.1");
  EXPECT_EQ(n.int_ProxyPort, 1080);
  EXPECT_EQ(n.int_ProxyCharsetName, u"CP1251");
  // RxDelay and TxDelay are unsigned; 80 and 120 lie within the 200 cap the table shows.
  EXPECT_EQ(n.RxDelay, 80u);
  EXPECT_EQ(n.TxDelay, 120u);
  EXPECT_EQ(n.int_ServerConnectTimeout, 15);
  EXPECT_FALSE(n.PreferIPv4);
  EXPECT_EQ(n.int_ProxyConnectTimeout, 7);
  EXPECT_EQ(n.ProxyUsername, u"gw");
  EXPECT_EQ(n.ProxyPassword, u"pr0xy");
  EXPECT_EQ(n.int_ServerActivityTimeout, 12);
}

// ---- File forms -------------------------------------------------------------------------------

TEST(SetupLoad, ByteOrderMarkCrLfAndNonUtf8Bytes) {
  // The same keys in UTF-8 with LF endings, including a two-byte UTF-8 sequence in City.
  const std::string lf =
      "[Auth]\nCallsign=R1ABC\nCity=Caf\xC3\xA9\n[Audio]\nInSampleRate=16000\n[Radio]\n"
      "PTT=COM:/dev/ttyS0:RTS\n";
  std::string crlf;
  // Each "\n" is replaced by "\r\n", keeping every other byte.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The four forms are LF, BOM plus CRLF, BOM plus LF, and CRLF. Each must load to identical
  // values, so neither the mark nor the "\r" may leak into a key or value.
  for (const std::string& content : {lf, "\xEF\xBB\xBF" + crlf, "\xEF\xBB\xBF" + lf, crlf}) {
    const Loaded l = LoadText(content);
    EXPECT_EQ(l.setup.Auth.acc_Callsign, u"R1ABC");
    // Decoded as UTF-8, the two bytes give the single character U+00E9.
    EXPECT_EQ(l.setup.Auth.acc_City, u"Caf\u00E9");
    EXPECT_EQ(l.setup.Audio.CaptSampleRate, 16000);
    EXPECT_EQ(l.setup.Radio.PTTCfg, u"COM:/dev/ttyS0:RTS");
  }
  // Bytes that are not UTF-8 (a Latin-1 or CP1251 file) are taken byte by byte; the keys around
  // them read as usual.
  const Loaded l = LoadText("[Auth]\nCity=Caf\xE9\nCallsign=\xD0\xFF\xFE\n[Audio]\nInFactor=3\n");
  EXPECT_EQ(l.setup.Auth.acc_City, u"Caf\u00E9");
  EXPECT_EQ(l.setup.Auth.acc_Callsign, u"\u00D0\u00FF\u00FE");
  // A key in a later section still loads after the lines holding non-UTF-8 bytes.
  EXPECT_EQ(l.setup.Audio.aud_CaptFactor, 3);
}

// Three names that cannot be loaded: a missing file in an existing directory, one in a missing
// subdirectory, and the directory itself. Each must throw EVaqConfigFileNotFound quoting the name
// as passed.
TEST(SetupLoad, MissingFileNamesTheFullPath) {
  TempDir dir;
  for (const std::string& name : {dir / "none.cfg", dir / "sub/none.cfg", dir.str()}) {
    TVaqSetupData setup;
    TSetupWarningsArray w;
    try {
      // If the load throws anything else, gtest fails the test on the uncaught exception.
      VaqSetupLoad(Utf8ToU(name), setup, dir.u(), w, 0, nullptr, dir.u());
      // Reached only when no exception was thrown.
      ADD_FAILURE() << name;
    } catch (const EVaqConfigFileNotFound& e) {
      EXPECT_EQ(e.Message(), u"Configuration file \"" + Utf8ToU(name) + u"\" not found");
    }
  }
  // A relative name is shown made absolute.
  TVaqSetupData setup;
  TSetupWarningsArray w;
  try {
    // A relative name is expected to be quoted as ExpandFileName makes it, so the message shows an
    // absolute path.
    VaqSetupLoad(u"surely-missing-vaq.cfg", setup, dir.u(), w, 0, nullptr, dir.u());
    ADD_FAILURE();
  } catch (const EVaqConfigFileNotFound& e) {
    EXPECT_EQ(e.Message(),
              u"Configuration file \"" + ExpandFileName(u"surely-missing-vaq.cfg") +
                  u"\" not found");
  }
}

// A symlink pointing at itself exists as a directory entry, but opening it fails with a loop
// error. The loader must raise an EKwaBase error naming the path, not the not-found error.
TEST(SetupLoad, AFileThatIsThereButCannotBeOpenedGivesTheSystemsReason) {
  TempDir dir;
  const std::string loop = dir / "loop.cfg";
  // Both arguments are the same path, creating the self-referencing link.
  std::filesystem::create_symlink(loop, loop);
  TVaqSetupData setup;
  // Pre-filled with one entry so the successful load below can show that it starts the warning
  // list afresh.
  TSetupWarningsArray w{u"from an earlier run"};
  try {
    // setup is reused after this failed load, and the later successful load must fill it normally.
    VaqSetupLoad(Utf8ToU(loop), setup, dir.u(), w, 0, nullptr, dir.u());
    ADD_FAILURE();
  } catch (const EVaqConfigFileNotFound& e) {
    ADD_FAILURE() << UToUtf8(e.Message());
  } catch (const EKwaBase& e) {
    EXPECT_NE(e.Message().find(Utf8ToU(loop)), UStr::npos) << UToUtf8(e.Message());
  }
  // A file that loads starts with no warnings.
  const std::string file = dir.Write("ok.cfg", "[Auth]\nCallsign=R1ABC\n");
  // The same setup and warnings array that went through the failed load are reused here.
  VaqSetupLoad(Utf8ToU(file), setup, dir.u(), w, 0, nullptr, dir.u());
  // The stale entry from before is gone, and the file added none of its own.
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(setup.Auth.acc_Callsign, u"R1ABC");
}

TEST(SetupLoad, FormatErrorsOfTheFileGoToTheCaller) {
  try {
    // "[ ]" is the third line of the text.
    LoadText("[Auth]\nCallsign=R1ABC\n[ ]\n");
    ADD_FAILURE();
  } catch (const EIniFileUTF8ExceptionWrongFormat& e) {
    EXPECT_EQ(e.Message(), u"Wrong format on text line 3");
  }
  try {
    // The literal is split after \x1B because a hex escape runs through every following hex digit,
    // so "\x1BABC" would be one escape.
    LoadText("[Auth]\nCallsign=R1\x1B" "ABC\n");
    ADD_FAILURE();
  } catch (const EIniFileUTF8ExceptionInvalidCharacters& e) {
    EXPECT_EQ(e.Message(), u"Invalid characters on text line 2");
  }
}

// Two warnings arise, from the unknown CharsetName and ProxyCharsetName. Neither may contain the
// dynamic password or the proxy password text, though both passwords sit in the same file.
TEST(SetupLoad, SecretsNeverReachAWarning) {
  const Loaded l = LoadText(
      "[Auth]\nPassword=Sekr1tStatic\nDynamicPassword=Sekr1tDynamic\nCharsetName=Sekr1tStatic\n"
      "[Internet]\nProxyPassword=Sekr1tProxy\nProxyCharsetName=bogus\n");
  // ASSERT pins the count before the loop, so the loop checks exactly the two charset warnings.
  ASSERT_EQ(l.warnings.size(), 2u);
  for (const UStr& w : l.warnings) {
    EXPECT_EQ(w.find(u"Sekr1tDynamic"), UStr::npos);
    EXPECT_EQ(w.find(u"Sekr1tProxy"), UStr::npos);
  }
}

// ---- Value readers ----------------------------------------------------------------------------

TEST(SetupValueReaders, TypedReadsOfOneKey) {
  // One file feeds all the value readers, one key per case, all in section "S".
  TempDir dir;
  const std::string file = dir.Write(
      "t.cfg",
      "[S]\nu1=5000000000\nu2=500\nu3=-1\nu4=4294967295\nu5= 7 \nu6=1e3\nu7=\n"
      "t1=1\nt2=0\nt3=yes\nt4= yes\nt5= 1\nt6=no \nt7=2\nt8=\nt9=-1\n"
      "f1=1.5\nf2=1,5\nf3= -0.25 \nf4=.5\nf5=1.\nf6=1e2\nf7=inf\nf8=1.5x\n"
      "c1= koi8-r \nc2=\n"
      "a1=::FFFF:10.1.2.3\na2=host.example\na3=\n"
      "d1=1h30m\nd2=90\nd3=abc\nd4=\n");
  // Opened once and shared by every reader call below.
  const TIniFileUTF8 ini(Utf8ToU(file), true);
  struct U {
    const char16_t* key;
    uint32_t want;
  } us[] = {{u"u1", 40}, {u"u2", 500}, {u"u3", 40}, {u"u4", 4294967295u}, {u"u5", 7},
            {u"u6", 40}, {u"u7", 40}, {u"missing", 40}};
  // The key is printed on failure since all cases share one loop.
  for (const U& u : us) EXPECT_EQ(VaqReadIniUInt32(ini, u"S", u.key, 40), u.want) << UToUtf8(u.key);

  struct T {
    const char16_t* key;
    int32_t want;
  } ts[] = {{u"t1", 1}, {u"t2", 0}, {u"t3", 1}, {u"t4", -1}, {u"t5", 1},
            {u"t6", -1}, {u"t7", 1}, {u"t8", -1}, {u"t9", -1}, {u"missing", -1}};
  for (const T& t : ts) EXPECT_EQ(VaqReadIniTriState(ini, u"S", t.key), t.want) << UToUtf8(t.key);
  // The last argument replaces -1 as the result for a missing key.
  EXPECT_EQ(VaqReadIniTriState(ini, u"S", u"missing", 7), 7);

  struct F {
    const char16_t* key;
    float want;
  } fs[] = {{u"f1", 1.5f}, {u"f2", 9.0f}, {u"f3", -0.25f}, {u"f4", 0.5f}, {u"f5", 1.0f},
            {u"f6", 100.0f}, {u"f7", 9.0f}, {u"f8", 9.0f}, {u"missing", 9.0f}};
  // Each case compares exactly; every expected value is exactly representable as a float.
  for (const F& f : fs) {
    EXPECT_EQ(VaqReadIniSingle(ini, u"S", f.key, 9.0f), f.want) << UToUtf8(f.key);
  }

  // The value is trimmed and upper-cased.
  EXPECT_EQ(VaqReadIniUpper(ini, u"S", u"c1", u"x"), u"KOI8-R");
  // An empty value takes the default, which is upper-cased as well.
  EXPECT_EQ(VaqReadIniUpper(ini, u"S", u"c2", u"utf-8"), u"UTF-8");
  // An IPv4-mapped IPv6 address, in any letter case, is reduced to its dotted IPv4 form.
  EXPECT_EQ(VaqReadIniAddress(ini, u"S", u"a1"), u"10.1.2.3");
  // A host name passes through unchanged.
  EXPECT_EQ(VaqReadIniAddress(ini, u"S", u"a2"), u"host.example");
  // An empty value gives an empty string, without a default argument.
  EXPECT_EQ(VaqReadIniAddress(ini, u"S", u"a3"), u"");

  // The same TKwaDuration is refilled by each successful call; its state after a false return is
  // not checked.
  TKwaDuration d;
  // "1h30m" is 3600 + 1800 = 5400 seconds.
  ASSERT_TRUE(VaqReadIniDuration(ini, u"S", u"d1", u"60", d));
  EXPECT_EQ(DurationToSeconds(d), 5400);
  // A bare number is taken as seconds.
  ASSERT_TRUE(VaqReadIniDuration(ini, u"S", u"d2", u"60", d));
  EXPECT_EQ(DurationToSeconds(d), 90);
  // Unreadable text makes the reader return false.
  EXPECT_FALSE(VaqReadIniDuration(ini, u"S", u"d3", u"60", d));
  // An empty value falls back to the default text "60".
  ASSERT_TRUE(VaqReadIniDuration(ini, u"S", u"d4", u"60", d));
  EXPECT_EQ(DurationToSeconds(d), 60);
  // A missing key also uses the default text, here "6".
  ASSERT_TRUE(VaqReadIniDuration(ini, u"S", u"missing", u"6", d));
  EXPECT_EQ(DurationToSeconds(d), 6);
}

// Checks the defaults applied without any file, plus the plain append of warnings. Members are
// preset to non-default values first, to show that VaqSetupAudioDefaults overwrites them rather
// than only filling gaps.
TEST(SetupValueReaders, DefaultsWithoutAConfiguration) {
  TVaqAudioParams a;
  a.CaptSampleRate = 1;
  a.CaptDeviceName = u"x";
  a.CaptAGC.agcpcfg_Level = 5;
  // Overwrites the three preset members along with the rest.
  VaqSetupAudioDefaults(a);
  EXPECT_EQ(a.CaptSampleRate, 44100);
  EXPECT_EQ(a.PlaySampleRate, 44100);
  EXPECT_TRUE(a.CaptDeviceName.empty());
  EXPECT_EQ(a.CaptQuality, acq_SUPER);
  // -1 here, whereas a loaded empty file gives 0; the load turns a negative pre-captured time into
  // 0, as the table's "-5" row shows.
  EXPECT_EQ(a.aud_CaptPreCapturedTime, -1);
  EXPECT_EQ(a.CaptDTMFSilenceThreshold, 800);
  EXPECT_EQ(a.CaptDTMFQualityThreshold, 25);
  EXPECT_EQ(a.CaptDTMFFactor, 1);
  EXPECT_EQ(a.aud_AudioNotFoundGuardTime, 5000);
  TVaqAGCParamsCfg agc;
  VaqSetupAgcDefaults(agc);
  // A standalone AGC block and both AGC blocks inside the audio defaults must all hold the same
  // unset values.
  for (const TVaqAGCParamsCfg* g : {&agc, &a.CaptAGC, &a.PlayAGC_c}) {
    EXPECT_EQ(g->agcpcfg_Enabled, -1);
    EXPECT_EQ(g->agcpcfg_Level, -1);
    EXPECT_EQ(g->agcpcfg_MaxGain, -1.0f);
    EXPECT_EQ(g->agcpcfg_Mode, -1);
    EXPECT_EQ(g->agcpcfg_TimeConst, -1);
    EXPECT_EQ(g->agcpcfg_Threshhold, 0.0f);
  }
  TSetupWarningsArray w;
  // Warnings are appended in call order, each kept as given.
  VaqSetupAddWarning(w, u"one");
  VaqSetupAddWarning(w, u"two");
  EXPECT_EQ(w, (TSetupWarningsArray{u"one", u"two"}));
}
