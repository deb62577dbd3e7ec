// Configuration names and value normalizers: the section names, the enumerations that the value
// words of the configuration stand for with their word tables, the constant tables read by the
// audio and radio parts, and the rules that turn a read number into a usable setting (a default in
// place of a negative value, then a clamp to a range). Nothing here holds state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/types.hpp"
#include "vaq/records.hpp"

// ---------------------------------------------------------------------------------------------
// Section names of the configuration file (section "Command" belongs to the command channel).

inline constexpr UView VaqSectionAuth = u"Auth";
inline constexpr UView VaqSectionAudio = u"Audio";
inline constexpr UView VaqSectionInternet = u"Internet";
inline constexpr UView VaqSectionManager = u"Manager";
inline constexpr UView VaqSectionServer = u"Server";
inline constexpr UView VaqSectionRadio = u"Radio";
inline constexpr UView VaqSectionMessage = u"Message";
inline constexpr UView VaqSectionSystem = u"System";
inline constexpr UView VaqSectionHours = u"Hours";
inline constexpr UView VaqSectionInformer = u"Informer";
inline constexpr UView VaqSectionRecorder = u"Recorder";
inline constexpr UView VaqSectionSounds = u"Sounds";

// Keys of section Recorder, the default recorder directory and script.
inline constexpr UView VaqKeyRecorderEnabled = u"Enabled";
inline constexpr UView VaqKeyRecorderDir = u"Dir";
inline constexpr UView VaqKeyRecorderDirection = u"Direction";
inline constexpr UView VaqKeyRecorderFileNameFormat = u"FileNameFormat";
inline constexpr UView VaqKeyRecorderSubdirMode = u"SubdirMode";
inline constexpr UView VaqKeyRecorderScript = u"Script";
inline constexpr UView VaqKeyRecorderMaxRecordTime = u"MaxRecordTime";
inline constexpr UView VaqRecorderDefaultDir = u"recorder";
inline constexpr UView VaqRecorderDefaultScript = u"";

// Key names that several readers share (their sections and defaults are the configuration
// reader's).
inline constexpr UView VaqKeyProxyType = u"ProxyType";
inline constexpr UView VaqKeyProxyAddress = u"ProxyAddress";
inline constexpr UView VaqKeyProxyPort = u"ProxyPort";
inline constexpr UView VaqKeyConnectTimeout = u"ConnectTimeout";
inline constexpr UView VaqKeyActivityTimeout = u"ActivityTimeout";
inline constexpr UView VaqKeyProxyConnectTimeout = u"ProxyConnectTimeout";
inline constexpr UView VaqKeyManagerAddress = u"ManagerAddress";
inline constexpr UView VaqKeyManagerPort = u"ManagerPort";
inline constexpr UView VaqKeyLogChannelCommands = u"LogChannelCommands";
inline constexpr UView VaqKeyReopenLogSignal = u"ReopenLogSignal";

// Fixed texts: a key of section System, the abort cause of the command channel's stop command,
// and the manager's closing info line.
inline constexpr UView VaqKeyLogReopenLog = u"LogReopenLog";
inline constexpr UView VaqStopCommandText = u"STOP COMMAND";
inline constexpr UView VaqAbortingText = u"Aborting ...";

// ---------------------------------------------------------------------------------------------
// Enumerations with word tables (word i names value i). Values count from 0; one byte each.

enum TVaqAudioConvertQuality : uint8_t { acq_NO, acq_LOW, acq_MEDIUM, acq_HIGH, acq_SUPER };
enum TVaqBackupServerMode : uint8_t { bsm_YES, bsm_NO, bsm_FORCED };
enum TVaqBackupMode : uint8_t { bm_MAIN, bm_BACKUP, bm_FORCED };
enum TVaqRecorderDirection : uint8_t { frd_BOTH, frd_SERVER, frd_RADIO };
enum TVaqWriterSubdirMode : uint8_t {
  fwsm_NONE,
  fwsm_YYYY_MM_DD,
  fwsm_YYYYMM_DD,
  fwsm_YYYYMMDD,
  fwsm_YYYY_MMDD
};
enum TVaqWriterFileNameFormat : uint8_t { fwff_LONG, fwff_SHORT };
enum TVaqSoundMode : uint8_t {
  msm_Normal,
  msm_Service,
  msm_RadioBOT,
  msm_RadioEOT,
  msm_Hour,
  msm_HourExt,
  msm_Annon,
  msm_AnnonExt,
  msm_ExtFile,
  msm_Conn,
  msm_ConnExt,
  msm_Transit
};
// The unix build adds rit_CM108 (value 5).
enum TVaqRadioIfcType : uint8_t {
  rit_UNKNOWN,
  rit_COM,
  rit_VOX,
  rit_FILE,
  rit_CTRL,
#ifndef _WIN32
  rit_CM108,
#endif
};
enum TVaqWireInvertedMode : uint8_t { wim_NORMAL, wim_INVERTED };
enum TVaqServiceSound : uint8_t {
  csnd_Courtesy,
  csnd_CourtesyEmptyNet,
  csnd_RadioEOT,
  csnd_NoConnection,
  csnd_Reject,
  csnd_Connect,
  csnd_Error,
  csnd_RadioBOT,
  csnd_ServerBOT,
  csnd_ServerEOT,
  csnd_Disconnect
};
enum TVaqIfcSignalType : uint8_t { ist_PTT, ist_COS, ist_LIGHT, ist_CONNECT, ist_STATIC };
enum TVaqDynamicPasswordMode : uint8_t { dpm_NO, dpm_SOFT, dpm_YES };
enum TVaqCLIInformerMode : uint8_t { infm_Sequence, infm_Random };
enum TVaqClientListShowMode : uint8_t { clsm_NONE, clsm_NUMBER, clsm_FULL, clsm_ID };

inline constexpr std::array<UView, 5> VaqAudioConvertQualityNames = {u"NONE", u"LOW", u"MEDIUM",
                                                                     u"HIGH", u"SUPER"};
inline constexpr std::array<UView, 3> VaqBackupServerModeNames = {u"YES", u"NO", u"FORCED"};
inline constexpr std::array<UView, 3> VaqBackupModeNames = {u"MAIN SERVER", u"BACKUP SERVER",
                                                            u"FORCED SERVER"};
inline constexpr std::array<UView, 3> VaqRecorderDirectionNames = {u"BOTH", u"SERVER", u"RADIO"};
inline constexpr std::array<UView, 5> VaqWriterSubdirModeNames = {u"NO", u"Y/M/D", u"YM/D", u"YMD",
                                                                  u"Y/MD"};
inline constexpr std::array<UView, 2> VaqWriterFileNameFormatNames = {u"LONG", u"SHORT"};
inline constexpr std::array<UView, 12> VaqSoundModeNames = {
    u"NORMAL",      u"SERVICE",  u"RADIO_BOT", u"RADIO_EOT",   u"HOUR",    u"HOUR_EXT",
    u"ANNONCE",     u"ANNONCE_EXT", u"EXT_FILE", u"CONNECT", u"CONNECT_EXT", u"TRANSIT"};
inline constexpr std::array<UView, 2> VaqWireInvertedModeNames = {u"NORMAL", u"INVERTED"};
inline constexpr std::array<UView, 11> VaqServiceSoundNames = {
    u"COURTESY",   u"COURTESY EMPTY NETWORK", u"ROGER (RADIO EOT)", u"NO CONNECTION",
    u"REJECT",     u"CONNECT",                u"ERROR",             u"RADIO BOT",
    u"SERVER BOT", u"SERVER EOT",             u"DISCONNECT"};
inline constexpr std::array<UView, 5> VaqIfcSignalTypeNames = {u"PTT", u"COS", u"LIGHT",
                                                               u"CONNECT", u"STATIC"};
inline constexpr std::array<UView, 3> VaqDynamicPasswordModeNames = {u"NO", u"SOFT", u"YES"};
inline constexpr std::array<UView, 2> VaqCLIInformerModeNames = {u"SEQUENCE", u"RANDOM"};
inline constexpr std::array<UView, 4> VaqClientListShowModeNames = {u"NO", u"NUMBER", u"FULL",
                                                                    u"ID"};

static_assert(VaqAudioConvertQualityNames.size() == acq_SUPER + 1);
static_assert(VaqBackupServerModeNames.size() == bsm_FORCED + 1);
static_assert(VaqBackupModeNames.size() == bm_FORCED + 1);
static_assert(VaqRecorderDirectionNames.size() == frd_RADIO + 1);
static_assert(VaqWriterSubdirModeNames.size() == fwsm_YYYY_MMDD + 1);
static_assert(VaqWriterFileNameFormatNames.size() == fwff_SHORT + 1);
static_assert(VaqSoundModeNames.size() == msm_Transit + 1);
static_assert(VaqWireInvertedModeNames.size() == wim_INVERTED + 1);
static_assert(VaqServiceSoundNames.size() == csnd_Disconnect + 1);
static_assert(VaqIfcSignalTypeNames.size() == ist_STATIC + 1);
static_assert(VaqDynamicPasswordModeNames.size() == dpm_YES + 1);
static_assert(VaqCLIInformerModeNames.size() == infm_Random + 1);
static_assert(VaqClientListShowModeNames.size() == clsm_ID + 1);

// ---------------------------------------------------------------------------------------------
// Enumerations without a word table.

enum TVaqSoundWriterStatus : uint8_t { fsws_Idle, fsws_Prepared, fsws_Approved };
enum TVaqSoundDirection : uint8_t { fsd_fromServer, fsd_fromRadio };
enum TVaqAudioScaleMode : uint8_t { fasm_Linear, fasm_Human };
enum TVaqLocalMuteMode : uint8_t { flmm_MuteNo, flmm_MuteServer, flmm_MuteAll };
enum TVaqRadioIfcStatus : uint8_t { ris_CLOSED, ris_OPENED, ris_CLOSED_FOR_REOPEN };
enum TVaqCheckedServerType : uint8_t { fcst_MAIN, fcst_BACKUP };
enum TVaqWireAccessMode : uint8_t { wam_READ, wam_WRITE };
enum TVaqResampleAlgorithm : uint8_t { resa_NONE, resa_RESAMPLE, resa_SAMPLERATE };

// ---------------------------------------------------------------------------------------------
// Radio-interface types: name and whether this build offers the type. Lists of interface types
// show only the rows whose predicate answers true.

bool IfcTypeAvailable();    // true
bool IfcTypeUnavailable();  // false

struct TRadioIfcTypeNameEnabledRec {
  UView ritner_Name;
  bool (*ritner_Enabled)();
};

#ifdef _WIN32
inline constexpr size_t kVaqRadioIfcTypeCount = 5;
#else
inline constexpr size_t kVaqRadioIfcTypeCount = 6;
#endif
inline constexpr std::array<TRadioIfcTypeNameEnabledRec, kVaqRadioIfcTypeCount> VaqRadioIfcTypes = {{
    {u"UNKNOWN", &IfcTypeUnavailable},
    {u"COM", &IfcTypeAvailable},
    {u"VOX", &IfcTypeAvailable},
    {u"FILE", &IfcTypeAvailable},
    {u"CTRL", &IfcTypeAvailable},
#ifndef _WIN32
    {u"CM108", &IfcTypeAvailable},
#endif
}};
#ifdef _WIN32
static_assert(VaqRadioIfcTypes.size() == rit_CTRL + 1);
#else
static_assert(VaqRadioIfcTypes.size() == rit_CM108 + 1);
#endif

// Built-in sound used for each service sound when its file is not usable: 1 the "over" sound,
// 2 the "wake" sound, 3 the "error" sound.
inline constexpr std::array<uint8_t, 11> VaqServiceSoundBuiltIn = {1, 1, 1, 3, 3, 2, 3, 2, 2, 1, 3};
// Access mode of each signal line: only COS is read, the others are written.
inline constexpr std::array<TVaqWireAccessMode, 5> VaqIfcSignalAccessMode = {
    wam_WRITE, wam_READ, wam_WRITE, wam_WRITE, wam_WRITE};
static_assert(VaqServiceSoundBuiltIn.size() == csnd_Disconnect + 1);
static_assert(VaqIfcSignalAccessMode.size() == ist_STATIC + 1);

// Sample rates offered to the sound card, in this order.
inline constexpr std::array<int32_t, 14> VaqSampleRates = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 36000, 44100, 48000, 88200, 96000, 176400, 192000};

// ---------------------------------------------------------------------------------------------
// Automatic gain control: the settings as configured, and in working form (already normalised).

struct TVaqAGCParamsCfg {
  int32_t agcpcfg_Enabled = 0;
  int32_t agcpcfg_Level = 0;      // percent
  float agcpcfg_MaxGain = 0;      // dB
  int32_t agcpcfg_Mode = 0;
  int32_t agcpcfg_TimeConst = 0;
  float agcpcfg_Threshhold = 0;
};

struct TVaqAGCParams {
  int32_t agcp_Level = 0;      // percent of full scale
  float agcp_MaxGain = 0;      // dB
  int32_t agcp_Mode = 0;
  int32_t agcp_TimeConst = 0;
  float agcp_Threshhold = 0;   // dB
};

struct TVaqAGCParamsWork {
  bool agcpw_Working = false;
  bool agcpw_Enabled = false;
  TVaqAGCParams agcpw_AGCParams;
};

// ---------------------------------------------------------------------------------------------
// Client cache of the protocol thread: one slot per cached client, empty until a client is
// stored in it.

struct TVaqCLIClientCacheRec {
  bool ccr_IsSet = false;
  TVaqClientRec ccr_Rec;
};
using TVaqCLIClientsCache = std::vector<TVaqCLIClientCacheRec>;

// ---------------------------------------------------------------------------------------------
// Normalizers: a default in place of a negative value, then a clamp to the setting's range.

int32_t NormalizePlayBufferLimitTime(int32_t ms);   // <0 -> 1200; 400..3000
bool NormalizeAgcEnabled(int32_t value);            // >0 -> true
int32_t NormalizeAgcLevel(int32_t percent);         // <0 -> 90; 50..95
// <0 -> 2; otherwise the low 8 bits capped at 7 with bits 8-15 kept; higher bits are dropped.
int32_t NormalizeAgcMode(int32_t mode);
int32_t NormalizeAgcTimeConst(int32_t value);       // <0 -> 50; 5..500
int32_t NormalizeAudioFactor(int32_t blocks);       // <0 -> 2; 0 -> 1; at most 5
int32_t NormalizeHpfOrder(int32_t order);           // <0 -> 40; 5..40
int32_t NormalizeAudioThreadPriority(int32_t value);  // 0..3 kept, else 3
int32_t NormalizeDtmfSilenceThreshold(int32_t value);  // <0 -> 800; at most 32767
int32_t NormalizeDtmfQualityThreshold(int32_t value);  // <0 -> 25; 0..4 -> 5; at most 100
int32_t NormalizeDtmfFactor(int32_t value);            // <=0 -> 1; at most 20
// Absolute value; the lowest 32-bit value, which has no positive counterpart, gives the highest.
int32_t AbsInt(int32_t value);

// Clamps of the connection settings.
int32_t NormalizeServerReconnectCount(int32_t count);    // 2..10
int32_t NormalizeDynPassLatency(int32_t ms);             // 0..60000
int32_t NormalizeCourtesyDelay(int32_t ms);              // 0..2000
int32_t NormalizeServerConnectTimeout(int32_t seconds);  // <= 0 -> 10; above 30 -> 30
int32_t NormalizeProxyConnectTimeout(int32_t seconds);   // <= 0 -> 5; above 20 -> 20

// Not-a-number counts as the "unset" value of each setting and gives its default.
float NormalizeAgcMaxGain(float db);      // <0 -> 30; at most 60
float NormalizeAgcThreshold(float value);  // 0 -> 72; 20..72
float NormalizeHpfGain(float gain);        // <=0 -> 1; 0.01..100

// Fills the working AGC parameters from the configured ones; agcpw_Enabled is false unless
// `enabled` is set; agcpw_Working is left as it is.
void AgcParamsFromCfg(bool enabled, TVaqAGCParamsWork& target, const TVaqAGCParamsCfg& source);

bool IsValidSampleRate(int32_t rate);  // every rate is accepted

// ---------------------------------------------------------------------------------------------
// Word lookup: the text is trimmed (U+0000..U+0020, U+0085, U+00A0, U+3000) and ASCII
// upper-cased; a decimal integer (optional sign, digits) is clamped to 0..words-1 and taken;
// otherwise a word equal to the whole text is taken, else the first word that agrees with the
// text on the shorter of their lengths (at least one character). An empty text matches nothing.
[[nodiscard]] bool VaqLookupWord(UView text, const UView* words, size_t wordCount, size_t& index);

[[nodiscard]] bool AudioQualityFromText(UView text, TVaqAudioConvertQuality& quality);
TVaqAudioConvertQuality AudioQualityFromTextDef(UView text, TVaqAudioConvertQuality def);

// ---------------------------------------------------------------------------------------------
// Text rules.

inline constexpr UView VaqConfigMarkerNotExist = u"[<{$NOT@EXIST$}>]";
inline constexpr UView VaqConfigMarkerIsEmpty = u"[<{$IS@EMPTY$}>]";
// The empty text for either configuration marker, else the text unchanged.
UStr ConfigMarkerToEmpty(UView text);
// Escapes of the capture device name: "\\" a backslash, "\g" BEL, "\s" a blank, "\t" a TAB (lower
// case only); a backslash before any other character drops both; a final lone backslash is
// dropped.
UStr UnescapeConfigText(UView text);
// For reports: an empty text gives two double quotes; a text holding any character of the Unicode
// space set is put between double quotes (quotes inside are not escaped); others are unchanged.
UStr QuoteConfigValue(UView text);
