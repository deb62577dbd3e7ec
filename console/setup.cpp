/*
 * Loads the configuration ini file into one TVaqSetupData. VaqSetupLoad checks that the file
 * exists and opens it, resets the record and the warnings, reads Auth, Audio, Radio and Internet
 * here, then hands the rest to VaqSetupReadServerToCommand. Each section reader starts from a
 * fresh record and mostly passes the record's current field as each key's default, so a missing
 * key keeps the record's initialiser. The shared value readers turn stored text into bounded
 * unsigned numbers, tri-states, point-separated floats, upper-cased text, addresses and durations,
 * and fall back to the default on bad input. Charset settings are checked against the converter
 * list, and an unknown name is replaced by the first working name of a fallback list, with a
 * warning appended to the shared warnings array.
 */
#include "console/setup.hpp"

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "base/files.hpp"
#include "base/iptext.hpp"
#include "base/text.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/clienttext.hpp"

namespace {

// Float settings are parsed with this format, which fixes the decimal separator to a point on
// every VaqReadIniSingle call.
constexpr TIniFormatSettings kDotFormat{u'.'};
// "BIN" is the last replacement in both charset lists, and CheckedCharset gives it its own warning
// wording.
constexpr UView kCharsetBin = u"BIN";
constexpr UView kCharsetUtf8 = u"UTF-8";

// Only the upper end is capped: AtMost(5000, 3000) gives 3000 and AtMost(-7, 3000) gives -7, so
// callers must handle the low end before calling.
int32_t AtMost(int32_t value, int32_t limit) { return value > limit ? limit : value; }
uint32_t AtMostU(uint32_t value, uint32_t limit) { return value > limit ? limit : value; }

// Whether the converter takes the name; an unknown name gives false, any other error is raised.
bool CharsetWorks(UView aName, const TCharsetsCodeList* aList) {
  try {
    // No label is passed because the unknown-name error is caught just below; any other error of
    // the check escapes to the caller.
    CheckCharsetName(aName, u"", aList);
    return true;
  } catch (const EAnsiUnicodeConverterInvalidCharsetName&) {
    return false;
  }
}

// The first name of aReplacements that works (a replacement equal to the failed name is not
// tried again), with one warning: aWhat + " replaced with " + the quoted name, or
// + " replaced with direct binary conversion" for "BIN". aWhat names the setting.
UStr CheckedCharset(UView aValue, UView aWhat, bool aCharsetWord,
                    std::initializer_list<UView> aReplacements, const TCharsetsCodeList* aList,
                    TSetupWarningsArray& aWarnings) {
  // A name the converter accepts is returned unchanged and adds no warning.
  if (CharsetWorks(aValue, aList)) return UStr(aValue);
  // Built once and shared by both warning forms, e.g. Unknown charset "FOO" for parameter
  // [Auth].CharsetName.
  const UStr head = u"Unknown charset \"" + UStr(aValue) + u"\" for " + UStr(aWhat);
  for (UView name : aReplacements) {
    // An empty name, such as an empty ANSI name, is skipped, and so is the failed name itself;
    // with an unknown value the loop stops at the first name the converter accepts.
    if (name.empty() || name == aValue || !CharsetWorks(name, aList)) continue;
    if (name == kCharsetBin) {
      VaqSetupAddWarning(aWarnings, head + u" replaced with direct binary conversion");
    } else {
      // aCharsetWord picks the wording: Auth gives replaced with charset "KOI8-R", the proxy key
      // gives replaced with "KOI8-R".
      const UView with = aCharsetWord ? u" replaced with charset \"" : u" replaced with \"";
      VaqSetupAddWarning(aWarnings, head + UStr(with) + UStr(name) + u"\"");
    }
    return UStr(name);
  }
  // "BIN" is always known to the converter; should it fail, the setting cannot be used.
  CheckCharsetName(aValue, aWhat, aList);
  return UStr(aValue);
}

// The directory of a full file name without its trailing separator; the root stays the root.
UStr DirOfFile(UView aFullName) {
  const UStr path = ExtractFilePath(aFullName);
  const UStr dir = ExcludeTrailingBackslash(path);
  // For "/etc/vaq/vaq.ini" the path "/etc/vaq/" becomes "/etc/vaq". When removing the separator
  // leaves nothing from a non-empty path, only the path's first character is kept. A bare file
  // name gives an empty directory.
  return dir.empty() && !path.empty() ? UStr(path.substr(0, 1)) : dir;
}

// Reads the six AGC keys of one direction from Audio, each key being the prefix plus a fixed name
// ("In" gives "InAGCLevel"). Every current field serves as the default, so the caller must set the
// defaults first. Enabled goes through the tri-state reader, so a written "-1" keeps the current
// value.
void ReadAgc(const TIniFileUTF8& aIni, UView aPrefix, TVaqAGCParamsCfg& aAgc) {
  const UView s = VaqSectionAudio;
  const UStr p(aPrefix);
  aAgc.agcpcfg_Enabled = VaqReadIniTriState(aIni, s, p + u"AGCEnabled", aAgc.agcpcfg_Enabled);
  aAgc.agcpcfg_Level = aIni.ReadInteger(s, p + u"AGCLevel", aAgc.agcpcfg_Level);
  aAgc.agcpcfg_MaxGain = VaqReadIniSingle(aIni, s, p + u"AGCMaxGain", aAgc.agcpcfg_MaxGain);
  aAgc.agcpcfg_Mode = aIni.ReadInteger(s, p + u"AGCMode", aAgc.agcpcfg_Mode);
  aAgc.agcpcfg_TimeConst = aIni.ReadInteger(s, p + u"AGCTimeConst", aAgc.agcpcfg_TimeConst);
  // The key is spelled AGCThreshold, while the field keeps its own spelling.
  aAgc.agcpcfg_Threshhold =
      VaqReadIniSingle(aIni, s, p + u"AGCThreshold", aAgc.agcpcfg_Threshhold);
}

// A sample rate of 0 or below cannot be opened on any device and gives the default; other rates
// are taken as written and left to the sound card to refuse.
int32_t ReadSampleRate(const TIniFileUTF8& aIni, UView aKey, int32_t aDefault) {
  // -1 or 0 gives aDefault; 96000 is returned as written.
  const int32_t rate = aIni.ReadInteger(VaqSectionAudio, aKey, aDefault);
  return rate > 0 ? rate : aDefault;
}

}  // namespace

// ---- Value readers ---------------------------------------------------------------------------

uint32_t VaqReadIniUInt32(const TIniFileUTF8& aIni, UView aSection, UView aKey, uint32_t aDefault) {
  // Reading as 64-bit keeps negative and oversized texts apart from real values: "-1" reads as -1
  // and, like 4294967296, gives aDefault instead of wrapping.
  const int64_t v = aIni.ReadInt64(aSection, aKey, aDefault);
  return v < 0 || v > int64_t(UINT32_MAX) ? aDefault : uint32_t(v);
}

int32_t VaqReadIniTriState(const TIniFileUTF8& aIni, UView aSection, UView aKey, int32_t aDefault) {
  // The stored value, not trimmed, as ReadLogicalInt takes it. A negative number is the unset
  // value that the configuration documents for these keys ("-1"): it gives the default rather
  // than counting as a non-zero, true one.
  const UStr value = aIni.ReadStringOriginal(aSection, aKey, VaqConfigMarkerNotExist);
  if (value == VaqConfigMarkerNotExist) return aDefault;
  int32_t n = 0;
  // Numbers are tried before logical words: "0" gives 0, "7" gives 1 and "-1" gives aDefault.
  if (TryStrToIntW(value, n)) return n < 0 ? aDefault : n > 0 ? 1 : 0;
  bool b = false;
  // Only text that is no number reaches the logical-word parse; true maps to 1 and false to 0.
  if (!TryStrToLogical(value, b)) return aDefault;
  return b ? 1 : 0;
}

float VaqReadIniSingle(const TIniFileUTF8& aIni, UView aSection, UView aKey, float aDefault) {
  return aIni.ReadSingle(aSection, aKey, kDotFormat, aDefault);
}

UStr VaqReadIniUpper(const TIniFileUTF8& aIni, UView aSection, UView aKey, UView aDefault) {
  // Upper-casing is ASCII only, so written charset names can be compared with constants such as
  // "UTF-8" whatever case was used.
  return AsciiUpperCaseW(aIni.ReadString(aSection, aKey, aDefault));
}

UStr VaqReadIniAddress(const TIniFileUTF8& aIni, UView aSection, UView aKey) {
  int version = 0;
  // The IP version found by NormalizeIPText is not needed here and is dropped.
  return NormalizeIPText(aIni.ReadString(aSection, aKey, u""), false, version);
}

bool VaqReadIniDuration(const TIniFileUTF8& aIni, UView aSection, UView aKey, UView aDefault,
                        TKwaDuration& aDuration) {
  return ParseDuration(aIni.ReadString(aSection, aKey, aDefault), aDuration);
}

// ---- Charsets --------------------------------------------------------------------------------

UStr VaqSetupAuthCharsetName(UView aValue, UView aAnsiName, const TCharsetsCodeList* aList,
                             TSetupWarningsArray& aWarnings) {
  return CheckedCharset(aValue, u"parameter [Auth].CharsetName", true, {aAnsiName, kCharsetBin},
                        aList, aWarnings);
}

UStr VaqSetupProxyCharsetName(UView aValue, UView aAnsiName, const TCharsetsCodeList* aList,
                              TSetupWarningsArray& aWarnings) {
  // aCharsetWord is false here, so the proxy warning leaves out the word "charset" before the
  // quoted name.
  return CheckedCharset(aValue, u"[Internet].ProxyCharsetName", false,
                        {kCharsetUtf8, aAnsiName, kCharsetBin}, aList, aWarnings);
}

// ---- Defaults and warnings -------------------------------------------------------------------

void VaqSetupAudioDefaults(TVaqAudioParams& aAudio) { aAudio = TVaqAudioParams{}; }

void VaqSetupAgcDefaults(TVaqAGCParamsCfg& aAgc) {
  aAgc = TVaqAGCParamsCfg{-1, -1, -1.0f, -1, -1, 0.0f};
}

void VaqSetupAddWarning(TSetupWarningsArray& aWarnings, UView aText) {
  // Warnings are only appended, in the order they arise; VaqSetupLoad clears the array before the
  // first section is read.
  aWarnings.emplace_back(aText);
}

UStr VaqConfigFileNotFoundText(UView aFullName) {
  return u"Configuration file \"" + UStr(aFullName) + u"\" not found";
}

// ---- Sections --------------------------------------------------------------------------------

void VaqSetupReadAuth(const TIniFileUTF8& aIni, TVaqAccount& aAuth, UView aAnsiName,
                      bool aKeepCharset, const TCharsetsCodeList* aList,
                      TSetupWarningsArray& aWarnings) {
  const UView s = VaqSectionAuth;
  // The reset means that missing keys come back as empty text and that nothing from an earlier
  // read survives.
  aAuth = TVaqAccount{};
  aAuth.acc_Callsign = aIni.ReadString(s, u"Callsign", u"");
  aAuth.acc_OperatorName = aIni.ReadString(s, u"OperatorName", u"");
  aAuth.acc_EMailAddress = aIni.ReadString(s, u"EMailAddress", u"");
  aAuth.acc_City = aIni.ReadString(s, u"City", u"");
  aAuth.acc_CityPart = aIni.ReadString(s, u"CityPart", u"");
  aAuth.acc_Country = aIni.ReadString(s, u"Country", u"");
  aAuth.acc_PasswordStatic = aIni.ReadString(s, u"Password", u"");
  aAuth.acc_PasswordDynamic = aIni.ReadString(s, u"DynamicPassword", u"");
  aAuth.acc_Description = aIni.ReadString(s, u"Description", u"");
  aAuth.acc_BandChannel = aIni.ReadString(s, u"BandChannel", u"");
  // The default is the upper-cased ANSI name, so a missing key checks and keeps the system
  // charset.
  const UStr charset = VaqReadIniUpper(aIni, s, u"CharsetName", AsciiUpperCaseW(aAnsiName));
  // With aKeepCharset (VaqSetupKeepAuthCharset) the upper-cased text is stored unchecked, and no
  // warning can arise.
  aAuth.acc_CharsetName =
      aKeepCharset ? charset : VaqSetupAuthCharsetName(charset, aAnsiName, aList, aWarnings);
  TVaqClientType type = clt_GATEWAY;
  // Resetting on failure keeps GATEWAY for an unknown ClientType, whatever ClientTypeFromText may
  // have left in type.
  if (!ClientTypeFromText(aIni.ReadString(s, u"ClientType", u"GATEWAY"), type)) type = clt_GATEWAY;
  aAuth.acc_ClientType = type;
}

void VaqSetupReadAudio(const TIniFileUTF8& aIni, TVaqAudioParams& aAudio) {
  const UView s = VaqSectionAudio;
  TVaqAudioParams& a = aAudio;
  // Defaults must come first, because most reads below pass the current field as their default.
  VaqSetupAudioDefaults(a);
  a.aud_ThreadPriority = aIni.ReadInteger(s, u"ThreadPriority", a.aud_ThreadPriority);

  // Capture.
  a.CaptDeviceName = UnescapeConfigText(aIni.ReadStringTrimLeft(s, u"InDevice", u""));
  a.CaptSampleRate = ReadSampleRate(aIni, u"InSampleRate", a.CaptSampleRate);
  // An unknown quality text falls back to acq_SUPER, the same as a missing key.
  a.CaptQuality = AudioQualityFromTextDef(aIni.ReadString(s, u"InQuality", u"SUPER"), acq_SUPER);
  a.aud_CaptFactor = aIni.ReadInteger(s, u"InFactor", a.aud_CaptFactor);
  a.aud_CaptGainK = VaqReadIniSingle(aIni, s, u"InGainK", a.aud_CaptGainK);
  // A negative maximum time means no more than 0, the setting for no limit.
  const int32_t maxTime = aIni.ReadInteger(s, u"InMaxTime", a.CaptMaxTime);
  // -5 gives 0, 5000 gives 3000 and 1200 stays 1200.
  a.CaptMaxTime = maxTime < 0 ? 0 : AtMost(maxTime, 3000);
  a.aud_CaptPreCapturedTime = NormalizePreCapturedTime(
      aIni.ReadInteger(s, u"InPreCapturedTime", a.aud_CaptPreCapturedTime));
  a.CaptAfterApproval = aIni.ReadLogical(s, u"InCaptureAfterApproval", a.CaptAfterApproval);
  // The capture AGC uses prefix "In"; playback later reads the same six keys with "Out" into
  // PlayAGC_c.
  ReadAgc(aIni, u"In", a.CaptAGC);
  a.aud_CaptHpfEnabled = aIni.ReadLogical(s, u"InHpfEnabled", a.aud_CaptHpfEnabled);
  a.aud_CaptHpfEngine = aIni.ReadLogical(s, u"InHpfEngine", a.aud_CaptHpfEngine);
  a.aud_CaptHpfOrder = aIni.ReadInteger(s, u"InHpfOrder", a.aud_CaptHpfOrder);
  a.aud_CaptHpfGain = VaqReadIniSingle(aIni, s, u"InHpfGain", a.aud_CaptHpfGain);
  a.aud_CaptDTMFEnabled = aIni.ReadLogical(s, u"InDtmfEnabled", a.aud_CaptDTMFEnabled);
  // The DTMF defaults 800, 25 and 1 are written here rather than taken from the record, and each
  // value passes through its normaliser.
  a.CaptDTMFSilenceThreshold =
      NormalizeDtmfSilenceThreshold(aIni.ReadInteger(s, u"InDtmfSilenceThreshold", 800));
  a.CaptDTMFQualityThreshold =
      NormalizeDtmfQualityThreshold(aIni.ReadInteger(s, u"InDtmfQualityThreshold", 25));
  a.CaptDTMFFactor = NormalizeDtmfFactor(aIni.ReadInteger(s, u"InDtmfFactor", 1));

  // Playback: the device name is taken as written (no escapes).
  a.PlayDeviceName = aIni.ReadStringTrimLeft(s, u"OutDevice", u"");
  a.PlaySampleRate = ReadSampleRate(aIni, u"OutSampleRate", a.PlaySampleRate);
  a.PlayQuality = AudioQualityFromTextDef(aIni.ReadString(s, u"OutQuality", u"SUPER"), acq_SUPER);
  a.aud_PlayFactor = aIni.ReadInteger(s, u"OutFactor", a.aud_PlayFactor);
  a.aud_PlayGainK = VaqReadIniSingle(aIni, s, u"OutGainK", a.aud_PlayGainK);
  ReadAgc(aIni, u"Out", a.PlayAGC_c);
  a.aud_PlayHpfEnabled = aIni.ReadLogical(s, u"OutHpfEnabled", a.aud_PlayHpfEnabled);
  a.aud_PlayHpfEngine = aIni.ReadLogical(s, u"OutHpfEngine", a.aud_PlayHpfEngine);
  a.aud_PlayHpfOrder = aIni.ReadInteger(s, u"OutHpfOrder", a.aud_PlayHpfOrder);
  a.aud_PlayBufferLimitTime = aIni.ReadInteger(s, u"OutBufferLimitTime", a.aud_PlayBufferLimitTime);
  a.aud_OutDelayLatency = aIni.ReadLogical(s, u"OutDelayLatency", a.aud_OutDelayLatency);
  const int32_t delayConst = aIni.ReadInteger(s, u"OutDelayConst", 1);
  // A negative value gives 1, 0 stays 0 and 2500 is capped at 1000.
  a.aud_OutDelayConst = delayConst < 0 ? 1 : AtMost(delayConst, 1000);

  // Audio failures.
  a.aud_AudioDeadScript = aIni.ReadString(s, u"AudioDeadScript", u"");
  a.aud_AudioDeadTimeout = NormalizeAudioDeadTimeout(aIni.ReadInteger(s, u"AudioDeadTimeout", 5));
  a.aud_AudioDeadInterval =
      NormalizeAudioDeadInterval(aIni.ReadInteger(s, u"AudioDeadInterval", 25));
  a.aud_AudioNotFoundScript = aIni.ReadString(s, u"AudioNotFoundScript", u"");
  const int32_t guard = aIni.ReadInteger(s, u"AudioNotFoundGuardTime", 5000);
  // 0 or below gives 5000, 400 is raised to 1000, 90000 is capped at 60000 and 3000 is kept.
  a.aud_AudioNotFoundGuardTime = guard <= 0 ? 5000 : guard < 1000 ? 1000 : AtMost(guard, 60000);
  a.aud_GsmPassMode = aIni.ReadLogical(s, u"GsmPassMode", a.aud_GsmPassMode);
  a.aud_ReinitAudioEngine = aIni.ReadLogical(s, u"ReinitAudioEngine", a.aud_ReinitAudioEngine);

  // GSM pass-through hands the frames on unchanged: nothing may alter the sound on either side.
  if (a.aud_GsmPassMode) {
    // This block runs after every key is read, so it overrides what the file says for these
    // fields: both AGCs and all filters and DTMF go off, the playback gain becomes 1.0 and both
    // sample rates become 8000.
    a.CaptAGC.agcpcfg_Enabled = 0;
    a.PlayAGC_c.agcpcfg_Enabled = 0;
    a.aud_CaptHpfEnabled = false;
    a.aud_CaptHpfEngine = false;
    a.aud_CaptDTMFEnabled = false;
    a.aud_PlayHpfEnabled = false;
    a.aud_PlayHpfEngine = false;
    a.aud_PlayGainK = 1.0f;
    a.CaptSampleRate = 8000;
    a.PlaySampleRate = 8000;
  }
}

void VaqSetupReadRadio(const TIniFileUTF8& aIni, TVaqCfgSection_Radio& aRadio) {
  const UView s = VaqSectionRadio;
  TVaqCfgSection_Radio& r = aRadio;
  // The reset leaves empty text for every missing line key.
  r = TVaqCfgSection_Radio{};
  r.PTTCfg = aIni.ReadString(s, u"PTT", u"");
  r.COSCfg = aIni.ReadString(s, u"COS", u"");
  r.rad_LightCfg = aIni.ReadString(s, u"LIGHT", u"");
  r.rad_StaticCfg = aIni.ReadString(s, u"STATIC", u"");
  r.rad_ConnectCfg = aIni.ReadString(s, u"CONNECT", u"");
  r.rad_PTTEnabled = aIni.ReadLogical(s, u"PttEnabled", r.rad_PTTEnabled);
  r.rad_CosEnabled = aIni.ReadLogical(s, u"CosEnabled", r.rad_CosEnabled);
  r.rad_ResetCosDetectorOnTxRejectEnabled =
      aIni.ReadLogical(s, u"ResetCosDetectorOnTxReject", r.rad_ResetCosDetectorOnTxRejectEnabled);
  r.rad_ResetCosDetectorOnTxRejectDelay = aIni.ReadInteger(
      s, u"ResetCosDetectorOnTxRejectDelay", r.rad_ResetCosDetectorOnTxRejectDelay);
  // A missing, negative or over-32-bit value gives 0, and anything above 1000 is capped at 1000;
  // the two carrier times below have no upper cap.
  r.rad_CTCSSWakeTime = AtMostU(VaqReadIniUInt32(aIni, s, u"CTCSSWakeTime", 0), 1000);
  r.rad_CarrierCatchTime = VaqReadIniUInt32(aIni, s, u"CarrierCatchTime", 0);
  r.rad_CarrierLostTime = VaqReadIniUInt32(aIni, s, u"CarrierLostTime", 0);
  r.rad_CourtesyDelay = aIni.ReadInteger(s, u"CourtesyDelay", r.rad_CourtesyDelay);
  r.rad_SquelchSettlingTime =
      NormalizeSquelchSettlingTime(aIni.ReadInteger(s, u"SquelchSettlingTime", 1));
  r.rad_DtmfCommands = aIni.ReadString(s, u"DtmfCommands", u"");
  r.rad_DtmfCommandTimeout = NormalizeDtmfCommandTimeout(aIni.ReadInteger(s, u"DtmfTimeout", 15));
  r.rad_DtmfCommandReconnectInterval = NormalizeDtmfCommandReconnectInterval(
      aIni.ReadInteger(s, u"DtmfCommandReconnectInterval", 2000));
  r.rad_SkipShortTime = NormalizeSkipShortTime(aIni.ReadInteger(s, u"SkipShortTime", 0));
  r.rad_IdNoSoundListFileName = aIni.ReadString(s, u"IdNoSoundListFileName", u"");
}

void VaqSetupReadInternet(const TIniFileUTF8& aIni, TVaqInternetParameters& aInternet,
                          UView aAnsiName, const TCharsetsCodeList* aList,
                          TSetupWarningsArray& aWarnings) {
  const UView s = VaqSectionInternet;
  TVaqInternetParameters& n = aInternet;
  n = TVaqInternetParameters{};
  TVaqProxyType proxy = VAQ_PROXY_TYPE_NONE;
  // An unknown ProxyType text gives no proxy, the same as the default "NONE".
  if (!ProxyTypeFromText(aIni.ReadString(s, VaqKeyProxyType, u"NONE"), proxy)) {
    proxy = VAQ_PROXY_TYPE_NONE;
  }
  // The proxy is used only when Quenlar is on as well.
  n.int_ProxyType = aIni.ReadLogical(s, u"Quenlar", false) ? proxy : VAQ_PROXY_TYPE_NONE;
  n.int_ProxyAddress = VaqReadIniAddress(aIni, s, VaqKeyProxyAddress);
  n.int_ProxyPort = ReadIniPort(aIni, s, VaqKeyProxyPort, -1);
  n.int_ProxyCharsetName = VaqSetupProxyCharsetName(
      VaqReadIniUpper(aIni, s, u"ProxyCharsetName", kCharsetUtf8), aAnsiName, aList, aWarnings);
  // The defaults are 40 and 60; a missing, negative or over-32-bit value gives them, and anything
  // above 200 gives 200.
  n.RxDelay = AtMostU(VaqReadIniUInt32(aIni, s, u"RxDelay", 40), 200);
  n.TxDelay = AtMostU(VaqReadIniUInt32(aIni, s, u"TxDelay", 60), 200);
  n.int_ServerConnectTimeout =
      NormalizeServerConnectTimeout(aIni.ReadInteger(s, VaqKeyConnectTimeout, -1));
  n.PreferIPv4 = aIni.ReadLogical(s, u"PreferIPV4", true);
  n.int_ProxyConnectTimeout =
      NormalizeProxyConnectTimeout(aIni.ReadInteger(s, VaqKeyProxyConnectTimeout, -1));
  n.ProxyUsername = aIni.ReadString(s, u"ProxyUsername", u"");
  n.ProxyPassword = aIni.ReadString(s, u"ProxyPassword", u"");
  n.int_ServerActivityTimeout =
      NormalizeServerActivityTimeout(aIni.ReadInteger(s, VaqKeyActivityTimeout, -1));
}

// ---- Loading ---------------------------------------------------------------------------------

void VaqSetupLoad(UView aFileName, TVaqSetupData& aSetup, UView aCurDir,
                  TSetupWarningsArray& aWarnings, uint32_t aReadFlags,
                  const TCharsetsCodeList* aCharsetList, UView aExeDir) {
  // The name is expanded first, so the not-found text, the open error and the configuration
  // directory all use the absolute name.
  const UStr fullName = ExpandFileName(aFileName);
  // A file that is not there (or a directory in its place) is the not-found error; a file that
  // is there but cannot be read gets the open error of the ini file with the system's reason.
  int32_t attributes = 0;
  const int rc = FileGetAttrNotify(fullName, attributes);
  // rc 0 means the query succeeded and attributes describe the entry; ENOENT and ENOTDIR mean that
  // some part of the path is absent.
  if ((rc == 0 && IsDirectoryAttr(attributes)) || rc == ENOENT || rc == ENOTDIR) {
    throw EVaqConfigFileNotFound(VaqConfigFileNotFoundText(fullName));
  }
  TIniFileUTF8 ini(fullName, true);

  // aSetup and aWarnings are only reset once the file is open, so when the file is missing or
  // cannot be opened both keep what the caller had.
  aSetup = TVaqSetupData{};
  aWarnings.clear();
  // The locale's charset name is read once and shared by Auth and Internet, as a default and as a
  // replacement.
  const UStr ansiName = Utf8ToU(LocaleCharsetName());
  VaqSetupReadAuth(ini, aSetup.Auth, ansiName, (aReadFlags & VaqSetupKeepAuthCharset) != 0,
                   aCharsetList, aWarnings);
  VaqSetupReadAudio(ini, aSetup.Audio);
  VaqSetupReadRadio(ini, aSetup.Radio);
  VaqSetupReadInternet(ini, aSetup.Internet, ansiName, aCharsetList, aWarnings);
  // Runs last and gets the file's directory, so System.ConfigDir names where this file lies; an
  // error raised there leaves the sections read so far filled in.
  VaqSetupReadServerToCommand(ini, aSetup, aWarnings, aReadFlags, aCharsetList, aCurDir,
                              DirOfFile(fullName), aExeDir);
}
