// Client text utilities: what the configuration reader, the run driver, the protocol and the
// manager share in the way of texts - the info lines written when a connection is made, a client
// record formatted by a pattern of field letters, the parsers of the configuration's value words,
// the normalizers of the client's numeric settings, work-directory paths, edits of a client list
// and the loader of the list of client ids whose voice is not played.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "base/types.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/enums.hpp"
#include "vaq/records.hpp"

class TAnsiUnicodeConverter;
class TVaqSortedAnsiStringList;

// Raised by the client-list edits ("Invalid index", "Invalid delete count") and by
// ExpandWorkFileName ("no file name").
class EVaqCliUtilsError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// ---- Records ---------------------------------------------------------------------------------

// A daily time window; the bounds are hhmm values (730 is 07:30).
struct TVaqTimeRange {
  bool rng_Enabled = false;
  int32_t rng_Min = 0;
  int32_t rng_Max = 0;
};

// One word of the recorder's subdirectory setting.
struct TVaqWriterSubdirMode_ConvertRec {
  UView S;
  TVaqWriterSubdirMode M;
};

// The subdirectory words in lookup order.
inline constexpr std::array<TVaqWriterSubdirMode_ConvertRec, 23> VaqWriterSubdirModeConvert = {{
    {u"NONE", fwsm_NONE},
    {u"NO", fwsm_NONE},
    {u"N", fwsm_NONE},
    {u"YYYY_MM_DD", fwsm_YYYY_MM_DD},
    {u"YYYY-MM-DD", fwsm_YYYY_MM_DD},
    {u"YYYY/MM/DD", fwsm_YYYY_MM_DD},
    {u"Y_M_D", fwsm_YYYY_MM_DD},
    {u"Y-M-D", fwsm_YYYY_MM_DD},
    {u"Y/M/D", fwsm_YYYY_MM_DD},
    {u"YYYYMM_DD", fwsm_YYYYMM_DD},
    {u"YYYYMM-DD", fwsm_YYYYMM_DD},
    {u"YYYYMM/DD", fwsm_YYYYMM_DD},
    {u"YM_D", fwsm_YYYYMM_DD},
    {u"YM-D", fwsm_YYYYMM_DD},
    {u"YM/D", fwsm_YYYYMM_DD},
    {u"YYYYMMDD", fwsm_YYYYMMDD},
    {u"YMD", fwsm_YYYYMMDD},
    {u"YYYY_MMDD", fwsm_YYYY_MMDD},
    {u"YYYY-MMDD", fwsm_YYYY_MMDD},
    {u"YYYY/MMDD", fwsm_YYYY_MMDD},
    {u"Y_MD", fwsm_YYYY_MMDD},
    {u"Y-MD", fwsm_YYYY_MMDD},
    {u"Y/MD", fwsm_YYYY_MMDD},
}};

// ---- Info lines ------------------------------------------------------------------------------

// "Vaq protocol is initiated: <kind>: <server>:<network>", where kind is "MAIN SERVER",
// "BACKUP SERVER" or "FORCED SERVER" and server is address "[" resolved address "]:" port when
// the resolved address is not empty and differs from the address (ASCII letters compared without
// case), else the host and port text (an IPv6 host in brackets). An unknown kind value shows as
// its number.
UStr TextVaqProtocolInitiatedInfo(TVaqBackupMode kind, UView address, UView resolvedAddress,
                                  UView network, int32_t port);
// "Vaq protocol extensions: " + the extension text of the flags, then "ManagerMode=<word>"
// (mode not negative), "SpeechLimitTime=<n>" (above 0) and "Uptime=<duration>" (not negative),
// each preceded by ", " when something precedes it. A manager mode beyond the known words shows
// as its number.
UStr TextVaqProtocolExtensionsInfo(uint32_t extFlags, int32_t managerMode, int64_t uptimeSeconds,
                                   int32_t speechLimitTime);
// "Vaq protocol extensions: " + the extension text, "ID=<id>" (not empty) and
// "SpeechLimitTime=<n>" (above 0), each preceded by ", " when something precedes it.
UStr TextVaqProtocolExtensionsId(uint32_t extFlags, UView clientId, int32_t speechLimitTime);
// "Vaq server info: " + "Kelvo=<version>" (not empty), "ManagerMode=<word>" (not negative) and
// "Uptime=<duration>" (not negative) joined by ", "; empty when none of them is there.
UStr TextVaqServerInfo(UView serverVersion, int32_t managerMode, int64_t uptimeSeconds);
// "Access information: " + the text.
UStr TextAccessInformation(UView text);
// "Checking Vaq server: " + "MAIN" (type 0), "BACKUP" (1) or "?" + ": " + host:port + " is " +
// "ONLINE", or "OFFLINE" followed by ": " and the error text.
UStr TextCheckingVaqServer(int32_t serverType, UView address, int32_t port, UView errorText,
                           bool online);

// ---- Client record by pattern ----------------------------------------------------------------

// Appends the fields named by the pattern's letters (ASCII, either case): B band and channel,
// C city, D description, I client id, N country, O callsign and operator name, T short client
// type (CL, GW, PC), V short visible status (AV, NA, AB), L "LO" when listen-only, M "M" when
// muted. Each field letter is followed by the delimiter unless it is the pattern's last
// character; a blank appends a blank; every other character is skipped. The console prints
// client lists with the pattern "VMLOCBDNI".
void FormatClientRecord(TStringBldU& builder, const TVaqClientRec& rec, UChar delimiter,
                        UView pattern);

// ---- Word parsers ----------------------------------------------------------------------------
// The text is ASCII upper-cased (and trimmed where said) and matched with the words in the
// order given, each by abbreviation with the minimum length in brackets (a text longer than a
// word that starts with it matches as well). Each returns whether it found a value and leaves
// the output unchanged when not; a ...Def variant answers its default instead.

// Trimmed: "YES" (1), "NONE" (1) -> bsm_NO, "FORCED" (1).
[[nodiscard]] bool BackupServerModeFromText(UView text, TVaqBackupServerMode& mode);
TVaqBackupServerMode BackupServerModeFromTextDef(UView text, TVaqBackupServerMode def);
// Not trimmed: exactly one of the words of VaqWriterSubdirModeConvert.
[[nodiscard]] bool WriterSubdirModeFromText(UView text, TVaqWriterSubdirMode& mode);
TVaqWriterSubdirMode WriterSubdirModeFromTextDef(UView text);  // fwsm_YYYY_MM_DD
// Trimmed: a number 0..3 is the value itself (other numbers fail); "NONE" (1) -> fplf_NOLIST,
// "COUNTER" (1) or "CNTR" (2) -> fplf_COUNT, "DIFFERENCIAL" (1) -> fplf_DIFF, "VAQ" (1) or
// "ORIGINAL" (1) -> fplf_VAQ.
[[nodiscard]] bool ProtoListFormatFromText(UView text, TVaqProtoListFormat& format);
// Trimmed: "LONG" (1), "SHORT" (1).
[[nodiscard]] bool WriterFileNameFormatFromText(UView text, TVaqWriterFileNameFormat& format);
TVaqWriterFileNameFormat WriterFileNameFormatFromTextDef(UView text);  // fwff_LONG
// Trimmed: exactly one of the type names from "COM" on ("COM", "VOX", "FILE", "CTRL" and in
// the unix build "CM108"); "UNKNOWN" is refused.
[[nodiscard]] bool RadioIfcTypeFromText(UView text, TVaqRadioIfcType& type);
// Trimmed: a 64-bit number (not 0 -> wim_INVERTED, 0 -> wim_NORMAL); "INVERTED" (1),
// "NORMAL" (1).
[[nodiscard]] bool WireInvertedModeFromText(UView text, TVaqWireInvertedMode& mode);
// Not trimmed: "YES" (1), "NO" (1), "SOFT" (1).
[[nodiscard]] bool DynamicPasswordModeFromText(UView text, TVaqDynamicPasswordMode& mode);
// Trimmed: "SEQUENCE" (1), "RANDOM" (1).
[[nodiscard]] bool InformerModeFromText(UView text, TVaqCLIInformerMode& mode);
// Trimmed: "NONE" (2) or "OFF" (2) -> clsm_NONE; "ON" (2), "YES" (1) or "NUMBER" (2) ->
// clsm_NUMBER; "FULL" (1); "ID" (1).
[[nodiscard]] bool ClientListShowModeFromText(UView text, TVaqClientListShowMode& mode);

// ---- Normalizers of client settings ----------------------------------------------------------

int32_t NormalizeCarrierTime(int32_t ms);          // <= 0 -> 0; at most 5000
// Negative -> 0; up to 5000 the nearest multiple of 40 (halves up); above 5000 -> 5000.
int32_t NormalizeSkipShortTime(int32_t ms);
int32_t NormalizeSquelchSettlingTime(int32_t ms);  // <= 0 -> 1; at most 10000
// Above 1000 -> 1000; a negative value counts as a very large one (-> 1000).
int32_t NormalizeCtcssWakeTime(int32_t ms);
int32_t NormalizeHourInterval(int32_t minutes);    // <= 0 -> 60; 1 -> 2; at most 1440
// A decimal number through NormalizeHourInterval; anything else -> 60.
int32_t HourIntervalFromText(UView text);
int32_t NormalizePreCapturedTime(int32_t ms);      // negative -> 0; at most 1000
int32_t NormalizeDtmfCommandTimeout(int32_t seconds);  // negative -> 15; 0 -> 1; at most 60
// Negative -> 2000; below 500 -> 500; at most 300000.
int32_t NormalizeDtmfCommandReconnectInterval(int32_t ms);
int32_t NormalizeServerActivityTimeout(int32_t seconds);  // <= 0 -> 8; 3..30
int32_t NormalizeAudioDeadTimeout(int32_t seconds);       // <= 0 -> 5; 2..10
int32_t NormalizeAudioDeadInterval(int32_t seconds);      // <= 0 -> 25; 10..600
// Compared as unsigned: below 3000 -> 3000; above 300000 (a negative value too) -> 300000.
int32_t NormalizeServerReconnectInterval(int32_t ms);
int32_t NormalizeMaxRecordTime(int32_t seconds);          // <= 0 -> 3600; 60..86400
int64_t NormalizeLoopProtectionTime(int64_t seconds);     // 10..86400
int64_t NormalizeLoopDetectionTime(int64_t seconds);      // <= 0 -> 1; at most 120
int32_t NormalizeLoopDetectionCount(int32_t count);       // negative -> 3; 0, 1 -> 2; at most 120

// ---- Time and level --------------------------------------------------------------------------

void CopyTimeRange(TVaqTimeRange& target, const TVaqTimeRange& source);
// True when the range is disabled; otherwise with v = hour * 100 + minute: rng_Min <= v <=
// rng_Max, or, for a window across midnight (rng_Max below rng_Min), rng_Min <= v < 2360 or
// 0 <= v <= rng_Max.
bool InTimeRange(int32_t hour, int32_t minute, const TVaqTimeRange& range);
// The bar length of a level meter on a human (logarithmic) scale: 0 for an amplitude of 0 or
// less, else width / 2^(2.5 * log10(32768 / amplitude)) rounded to the nearest integer (halves
// to even). Full scale (32768) gives the whole width; larger amplitudes give more than the
// width (callers clamp), and a result beyond the 32-bit range is held at its limit.
int32_t HumanScaleBarLength(int32_t width, int32_t amplitude);

// ---- Paths -----------------------------------------------------------------------------------

// The work directory: WriteDir, or ExeDir when WriteDir is empty, without trailing path
// delimiters, made absolute against ExeDir. A WriteDir made of delimiters alone is the root
// directory and stays the root.
UStr GetWorkDir(UView writeDir, UView exeDir);
// The file name made absolute against the work directory; an empty name raises
// EVaqCliUtilsError "no file name".
UStr ExpandWorkFileName(UView fileName, UView writeDir, UView exeDir);

// The same for the system settings record (its WriteDir and ExeDir fields).
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
UStr GetWorkDir(const TSystemSettings& settings) {
  return GetWorkDir(settings.WriteDir, settings.ExeDir);
}
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
UStr ExpandWorkFileName(UView fileName, const TSystemSettings& settings) {
  return ExpandWorkFileName(fileName, settings.WriteDir, settings.ExeDir);
}

// ---- Messages and account texts --------------------------------------------------------------

// The text without the characters whose form in the converter's charset is a single byte below
// 32 other than TAB. Tested character by character (a surrogate pair is one character). Applied
// to outgoing message texts and to the account's login texts.
UStr FilterControlChars(UView text, TAnsiUnicodeConverter& converter);

// Stripping removes a closing tag until none is left (also one formed by removing another).

UStr StripMsTag(UView text);        // "</MS>"
UStr StripMessageTags(UView text);  // "</SMS>", "</MTU>", "</MT>"

// Indexes of the ten texts of VaqAccountFieldsClean.
enum TVaqAccountField : uint8_t {
  vaf_Callsign,
  vaf_OperatorName,
  vaf_EMailAddress,
  vaf_City,
  vaf_CityPart,
  vaf_Country,
  vaf_PasswordStatic,
  vaf_PasswordDynamic,
  vaf_Description,
  vaf_BandChannel
};
using TVaqAccountFieldTexts = std::array<UStr, 10>;

// The ten account texts in the order of TVaqAccountField, each without the characters whose form
// in the converter's charset is a control character other than TAB, then without the closing
// tags of its kind ("</ON>"; "</EAU>" and "</EA>"; "</CT>"; "</NN>"; "</PW>"; "</DS>"; "</BC>")
// and "</U8TF>"; neither cut nor trimmed.
void VaqAccountFieldsClean(TVaqAccountFieldTexts& out, const TVaqAccount& account,
                           TAnsiUnicodeConverter& converter);

// ---- Client list edits -----------------------------------------------------------------------
// An edit builds the list anew: every entry keeps its fields except cr_CacheCounter, which is 0
// in the edited list.

// "Invalid index" when the index is negative or not below the length; "Invalid delete count"
// when the count is negative or index + count exceeds the length; else the entries
// index .. index + count - 1 are removed.
void ClientsArrayDelete(TVaqClientsArray& clients, int32_t index, int32_t count);
// "Invalid index" when the index is negative or above the length; else the record is inserted
// at the index.
void ClientsArrayInsert(TVaqClientsArray& clients, const TVaqClientRec& rec, int32_t index);
// The index of the first network whose name equals the name (ASCII letters without case), or -1.
int32_t FindNetworkIndex(const TVaqNetworksArray& networks, UView name);

// ---- Id list ---------------------------------------------------------------------------------

// Reads a list of client ids (raw bytes, one a line) into the sorted list (padded keys):
// the list is cleared; a file that cannot be opened leaves it empty without an error. A line
// holding a byte below 9 or in 10..31 ends the reading; a UTF-8 byte-order mark at the start of
// the first line is skipped; lines are trimmed (bytes up to the blank); empty lines and lines
// beginning with ";" or "#" are skipped; an id already present is not added again. lineBuffer is
// the caller's reusable line buffer. On an error (a read error raises EFileException) the list
// is cleared and the error raised again.
void LoadSortedIdList(UView fileName, std::string& lineBuffer, TVaqSortedAnsiStringList& list);
