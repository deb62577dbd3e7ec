// Client text utilities: info lines, client records by pattern, value words, setting
// normalizers, work paths, client-list edits and the id-list loader.
#include "vaq/clienttext.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/files.hpp"
#include "base/iptext.hpp"
#include "base/sortedlist.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"
#include "vaq/extflags.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/paths.hpp"
#include "vaq/scan.hpp"
#include "vaq/texts.hpp"

namespace {

// Negative values keep their leading "-"; the digits come from std::to_string and are widened from
// UTF-8, so -5 gives "-5".
UStr Dec(int64_t value) { return Utf8ToU(std::to_string(value)); }

// Only a..z move, by 32; every other character, non-ASCII letters included, is returned unchanged,
// so all comparisons built on this ignore case for ASCII letters only.
UChar AsciiUpper(UChar c) { return (c >= u'a' && c <= u'z') ? UChar(c - 32) : c; }

// The length check comes first, so texts of different length never match; "Net" and "NET" match,
// while "é" and "É" do not.
bool SameTextAscii(UView a, UView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The word of a manager mode; a mode beyond the known words shows as its number.
UStr ManagerModeWord(int32_t mode) {
  // The sign is tested before the cast to size_t, so a negative mode never turns into a huge
  // index; -1 and any mode past the table fall through to its number.
  if (mode >= 0 && static_cast<size_t>(mode) < VaqManagerModeNames.size())
    return UStr(VaqManagerModeNames[static_cast<size_t>(mode)]);
  return Dec(mode);
}

// Appends ", " when the text is not empty, then the part.
void AppendPart(UStr& text, UView part) {
  // The first part gets no separator: "" + "A" gives "A", then adding "B" gives "A, B".
  if (!text.empty()) text += u", ";
  text += part;
}

// The prepared form of a value word: ASCII upper-cased, trimmed when asked.
UStr PrepareWord(UView text, bool trim) {
  // Upper-casing happens before trimming; the callers that pass trim = false match the text as it
  // stands, so " YES" fails for them.
  UStr t = AsciiUpperCaseW(text);
  return trim ? TrimUnicodeSpaces(std::move(t)) : t;
}

}  // namespace

// ---- Info lines ------------------------------------------------------------------------------

UStr TextVaqProtocolInitiatedInfo(TVaqBackupMode kind, UView address, UView resolvedAddress,
                                  UView network, int32_t port) {
  UStr s = TextVaqProtocolIsInitiated();
  s += u": ";
  // A kind past the name table is shown as its number instead of indexing out of range.
  if (static_cast<size_t>(kind) < VaqBackupModeNames.size())
    s += VaqBackupModeNames[kind];
  else
    s += Dec(static_cast<int32_t>(kind));
  s += u": ";
  // The bracket form is used only when a resolved address exists and differs from the given one
  // ignoring ASCII case: address A, resolved B and port 5000 give "A[B]:5000".
  if (!resolvedAddress.empty() && !SameTextAscii(resolvedAddress, address)) {
    s += address;
    s += u"[";
    s += resolvedAddress;
    s += u"]:";
    s += Dec(port);
  } else {
    s += FormatHostPort(address, port);
  }
  // The network follows a colon whichever server form was written before it.
  s += u":";
  s += network;
  return s;
}

UStr TextVaqProtocolExtensionsInfo(uint32_t extFlags, int32_t managerMode, int64_t uptimeSeconds,
                                   int32_t speechLimitTime) {
  // The flag text opens the list, so AppendPart puts ", " before the first extra only when the
  // flags produced some text.
  UStr t = ExtProtoFlagsToText(extFlags);
  if (managerMode >= 0) AppendPart(t, u"ManagerMode=" + ManagerModeWord(managerMode));
  if (speechLimitTime > 0) AppendPart(t, u"SpeechLimitTime=" + Dec(speechLimitTime));
  // An uptime of 0 is still shown; only a negative uptime is left out.
  if (uptimeSeconds >= 0) AppendPart(t, u"Uptime=" + FormatDuration(uptimeSeconds));
  return TextVaqProtocolExtensions() + u": " + t;
}

UStr TextVaqProtocolExtensionsId(uint32_t extFlags, UView clientId, int32_t speechLimitTime) {
  UStr t = ExtProtoFlagsToText(extFlags);
  // An empty id adds nothing, not even "ID=".
  if (!clientId.empty()) AppendPart(t, u"ID=" + UStr(clientId));
  if (speechLimitTime > 0) AppendPart(t, u"SpeechLimitTime=" + Dec(speechLimitTime));
  return TextVaqProtocolExtensions() + u": " + t;
}

UStr TextVaqServerInfo(UView serverVersion, int32_t managerMode, int64_t uptimeSeconds) {
  UStr t;
  if (!serverVersion.empty()) AppendPart(t, u"Kelvo=" + UStr(serverVersion));
  if (managerMode >= 0) AppendPart(t, u"ManagerMode=" + ManagerModeWord(managerMode));
  if (uptimeSeconds >= 0) AppendPart(t, u"Uptime=" + FormatDuration(uptimeSeconds));
  // An empty result carries no prefix, so a caller can test for emptiness to skip the line.
  if (t.empty()) return t;
  return u"Vaq server info: " + t;
}

UStr TextAccessInformation(UView text) { return u"Access information: " + UStr(text); }

UStr TextCheckingVaqServer(int32_t serverType, UView address, int32_t port, UView errorText,
                           bool online) {
  UStr s = u"Checking Vaq server: ";
  // Any type other than 0 or 1 shows as "?".
  s += serverType == 0 ? u"MAIN" : serverType == 1 ? u"BACKUP" : u"?";
  s += u": ";
  s += FormatHostPort(address, port);
  s += u" is ";
  if (online) {
    s += u"ONLINE";
  } else {
    s += u"OFFLINE: ";
    s += errorText;
  }
  return s;
}

// ---- Client record by pattern ----------------------------------------------------------------

void FormatClientRecord(TStringBldU& builder, const TVaqClientRec& rec, UChar delimiter,
                        UView pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Pattern letters are upper-cased first, so "vmlo" gives the same fields as "VMLO".
    const UChar c = AsciiUpper(pattern[i]);
    switch (c) {
      case u'B':
        StrBldAppend(builder, rec.cr_BandChannel);
        break;
      case u'C':
        StrBldAppend(builder, rec.cr_CityCityPart);
        break;
      case u'D':
        StrBldAppend(builder, rec.cr_Description);
        break;
      case u'I':
        StrBldAppend(builder, rec.cr_ClientIdU);
        break;
      case u'N':
        StrBldAppend(builder, rec.cr_Country);
        break;
      case u'O':
        StrBldAppend(builder, rec.cr_CallsignOpname);
        break;
      case u'T':
        // A value outside the enumeration (never made by the list parsers) shows as nothing.
        if (static_cast<size_t>(rec.cr_ClientType) < VaqClientTypeShortNames.size())
          StrBldAppend(builder, VaqClientTypeShortNames[rec.cr_ClientType]);
        break;
      case u'V':
        if (static_cast<size_t>(rec.cr_Status) < VaqVisibleStatusShortNames.size())
          StrBldAppend(builder, VaqVisibleStatusShortNames[rec.cr_Status]);
        break;
      case u'L':
        if (rec.cr_ListenOnly) StrBldAppend(builder, u"LO");
        break;
      case u'M':
        if (rec.cr_Muted) StrBldAppend(builder, u"M");
        break;
      // A blank is copied and the loop continues, so no delimiter follows it.
      case u' ':
        StrBldAppendChar(builder, u' ');
        continue;
      // Unknown characters append nothing and also skip the delimiter step.
      default:
        continue;
    }
    // A field letter adds the delimiter even when its field is empty: "VML" with "|" for an
    // available client that is neither muted nor listen-only gives "AV||".
    if (i + 1 < pattern.size()) StrBldAppendChar(builder, delimiter);
  }
}

// ---- Word parsers ----------------------------------------------------------------------------

bool BackupServerModeFromText(UView text, TVaqBackupServerMode& mode) {
  // Each word has minimum length 1, so "Y", "N" and "F" are enough.
  return MatchAbbrevWords<TVaqBackupServerMode>(
      PrepareWord(text, true), {{u"YES", 1, bsm_YES}, {u"NONE", 1, bsm_NO}, {u"FORCED", 1, bsm_FORCED}},
      mode);
}

TVaqBackupServerMode BackupServerModeFromTextDef(UView text, TVaqBackupServerMode def) {
  // The output is seeded with the default, so a failed match and a match both leave a defined
  // value to return.
  TVaqBackupServerMode mode = def;
  return BackupServerModeFromText(text, mode) ? mode : def;
}

bool WriterSubdirModeFromText(UView text, TVaqWriterSubdirMode& mode) {
  // Matching is exact equality in table order; a text with surrounding blanks never matches.
  const UStr t = PrepareWord(text, false);
  for (const TVaqWriterSubdirMode_ConvertRec& row : VaqWriterSubdirModeConvert) {
    if (t == row.S) {
      mode = row.M;
      return true;
    }
  }
  return false;
}

TVaqWriterSubdirMode WriterSubdirModeFromTextDef(UView text) {
  TVaqWriterSubdirMode mode = fwsm_YYYY_MM_DD;
  return WriterSubdirModeFromText(text, mode) ? mode : fwsm_YYYY_MM_DD;
}

bool ProtoListFormatFromText(UView text, TVaqProtoListFormat& format) {
  // A number is tried before the words; a number outside the range fails at once and the words are
  // not tried.
  const UStr t = PrepareWord(text, true);
  int32_t n = 0;
  if (TryStrToIntW(t, n)) {
    if (n < fplf_VAQ || n > fplf_DIFF) return false;
    format = static_cast<TVaqProtoListFormat>(n);
    return true;
  }
  // Order decides ties: "C" matches COUNTER first, while "CN" is no prefix of COUNTER and so
  // reaches CNTR with its minimum of 2.
  return MatchAbbrevWords<TVaqProtoListFormat>(t,
                                               {{u"NONE", 1, fplf_NOLIST},
                                                {u"COUNTER", 1, fplf_COUNT},
                                                {u"CNTR", 2, fplf_COUNT},
                                                {u"DIFFERENCIAL", 1, fplf_DIFF},
                                                {u"VAQ", 1, fplf_VAQ},
                                                {u"ORIGINAL", 1, fplf_VAQ}},
                                               format);
}

bool WriterFileNameFormatFromText(UView text, TVaqWriterFileNameFormat& format) {
  return MatchAbbrevWords<TVaqWriterFileNameFormat>(
      PrepareWord(text, true), {{u"LONG", 1, fwff_LONG}, {u"SHORT", 1, fwff_SHORT}}, format);
}

TVaqWriterFileNameFormat WriterFileNameFormatFromTextDef(UView text) {
  TVaqWriterFileNameFormat format = fwff_LONG;
  return WriterFileNameFormatFromText(text, format) ? format : fwff_LONG;
}

bool RadioIfcTypeFromText(UView text, TVaqRadioIfcType& type) {
  const UStr t = PrepareWord(text, true);
  // The loop starts at rit_COM, so the entries before it can never be chosen; matching is exact,
  // not by abbreviation.
  for (size_t i = rit_COM; i < VaqRadioIfcTypes.size(); ++i) {
    if (t == VaqRadioIfcTypes[i].ritner_Name) {
      type = static_cast<TVaqRadioIfcType>(i);
      return true;
    }
  }
  return false;
}

bool WireInvertedModeFromText(UView text, TVaqWireInvertedMode& mode) {
  const UStr t = PrepareWord(text, true);
  int64_t n = 0;
  // Any number counts: "0" is normal, while "-1" and "7" are inverted.
  if (TryStrToInt64W(t, n)) {
    mode = n != 0 ? wim_INVERTED : wim_NORMAL;
    return true;
  }
  return MatchAbbrevWords<TVaqWireInvertedMode>(
      t, {{u"INVERTED", 1, wim_INVERTED}, {u"NORMAL", 1, wim_NORMAL}}, mode);
}

bool DynamicPasswordModeFromText(UView text, TVaqDynamicPasswordMode& mode) {
  // This parser does not trim, so " YES" fails here although it passes the trimmed parsers.
  return MatchAbbrevWords<TVaqDynamicPasswordMode>(
      PrepareWord(text, false), {{u"YES", 1, dpm_YES}, {u"NO", 1, dpm_NO}, {u"SOFT", 1, dpm_SOFT}},
      mode);
}

bool InformerModeFromText(UView text, TVaqCLIInformerMode& mode) {
  return MatchAbbrevWords<TVaqCLIInformerMode>(
      PrepareWord(text, true), {{u"SEQUENCE", 1, infm_Sequence}, {u"RANDOM", 1, infm_Random}},
      mode);
}

bool ClientListShowModeFromText(UView text, TVaqClientListShowMode& mode) {
  // Minimum lengths keep the words apart: "O" and "N" match nothing, "OF" gives clsm_NONE, "ON"
  // gives clsm_NUMBER and "NU" gives clsm_NUMBER.
  return MatchAbbrevWords<TVaqClientListShowMode>(PrepareWord(text, true),
                                                  {{u"NONE", 2, clsm_NONE},
                                                   {u"OFF", 2, clsm_NONE},
                                                   {u"ON", 2, clsm_NUMBER},
                                                   {u"YES", 1, clsm_NUMBER},
                                                   {u"NUMBER", 2, clsm_NUMBER},
                                                   {u"FULL", 1, clsm_FULL},
                                                   {u"ID", 1, clsm_ID}},
                                                  mode);
}

// ---- Normalizers of client settings ----------------------------------------------------------

int32_t NormalizeCarrierTime(int32_t ms) { return ms <= 0 ? 0 : ms > 5000 ? 5000 : ms; }

int32_t NormalizeSkipShortTime(int32_t ms) {
  if (ms < 0) return 0;
  if (ms > 5000) return 5000;
  // Adding 20 before the integer division rounds to the nearest 40: 59 gives 79/40*40 = 40, 60
  // gives 80, and 5000 gives 5020/40*40 = 5000.
  return (ms + 20) / 40 * 40;
}

int32_t NormalizeSquelchSettlingTime(int32_t ms) {
  return ms <= 0 ? 1 : ms > 10000 ? 10000 : ms;
}

int32_t NormalizeCtcssWakeTime(int32_t ms) {
  // The unsigned cast makes every negative value huge: -1 becomes 4294967295, which is above 1000
  // and gives 1000.
  return static_cast<uint32_t>(ms) > 1000u ? 1000 : ms;
}

int32_t NormalizeHourInterval(int32_t minutes) {
  if (minutes <= 0) return 60;
  // An interval of 1 minute is raised to 2, while 0 and below fall back to 60.
  if (minutes == 1) return 2;
  return minutes > 1440 ? 1440 : minutes;
}

int32_t HourIntervalFromText(UView text) {
  int32_t n = 0;
  // Text that is not a number gives 60, the same as 0 does.
  return TryStrToIntW(text, n) ? NormalizeHourInterval(n) : 60;
}

int32_t NormalizePreCapturedTime(int32_t ms) { return ms < 0 ? 0 : ms > 1000 ? 1000 : ms; }

int32_t NormalizeDtmfCommandTimeout(int32_t seconds) {
  if (seconds < 0) return 15;
  if (seconds == 0) return 1;
  return seconds > 60 ? 60 : seconds;
}

int32_t NormalizeDtmfCommandReconnectInterval(int32_t ms) {
  // The negative check comes first, so -1 gives the default 2000 and not the floor of 500.
  if (ms < 0) return 2000;
  if (ms < 500) return 500;
  return ms > 300000 ? 300000 : ms;
}

int32_t NormalizeServerActivityTimeout(int32_t seconds) {
  if (seconds <= 0) return 8;
  if (seconds < 3) return 3;
  return seconds > 30 ? 30 : seconds;
}

int32_t NormalizeAudioDeadTimeout(int32_t seconds) {
  if (seconds <= 0) return 5;
  if (seconds < 2) return 2;
  return seconds > 10 ? 10 : seconds;
}

int32_t NormalizeAudioDeadInterval(int32_t seconds) {
  if (seconds <= 0) return 25;
  if (seconds < 10) return 10;
  return seconds > 600 ? 600 : seconds;
}

int32_t NormalizeServerReconnectInterval(int32_t ms) {
  // Comparing as unsigned folds negatives into the upper bound: -1 becomes 0xFFFFFFFF and gives
  // 300000.
  const uint32_t u = static_cast<uint32_t>(ms);
  if (u < 3000u) return 3000;
  if (u > 300000u) return 300000;
  return ms;
}

int32_t NormalizeMaxRecordTime(int32_t seconds) {
  if (seconds <= 0) return 3600;
  if (seconds < 60) return 60;
  return seconds > 86400 ? 86400 : seconds;
}

int64_t NormalizeLoopProtectionTime(int64_t seconds) {
  // No default case: 0 and negatives both give the floor of 10.
  return seconds < 10 ? 10 : seconds > 86400 ? 86400 : seconds;
}

int64_t NormalizeLoopDetectionTime(int64_t seconds) {
  return seconds <= 0 ? 1 : seconds > 120 ? 120 : seconds;
}

int32_t NormalizeLoopDetectionCount(int32_t count) {
  // A negative count gives the default 3, while 0 and 1 are raised to the minimum of 2.
  if (count < 0) return 3;
  if (count < 2) return 2;
  return count > 120 ? 120 : count;
}

// ---- Time and level --------------------------------------------------------------------------

void CopyTimeRange(TVaqTimeRange& target, const TVaqTimeRange& source) { target = source; }

bool InTimeRange(int32_t hour, int32_t minute, const TVaqTimeRange& range) {
  if (!range.rng_Enabled) return true;
  // The product is formed in 64 bits, so unusual hour values cannot overflow; 07:30 gives 730.
  const int64_t v = int64_t(hour) * 100 + minute;
  if (range.rng_Min <= v && v <= range.rng_Max) return true;
  // Window 2200..600 at 23:15 gives 2315, which fails the plain test but passes 2200 <= 2315 <
  // 2360; 03:00 gives 300 <= 600.
  if (range.rng_Max < range.rng_Min)
    return (range.rng_Min <= v && v < 2360) || (0 <= v && v <= range.rng_Max);
  return false;
}

int32_t HumanScaleBarLength(int32_t width, int32_t amplitude) {
  if (amplitude <= 0) return 0;
  // Amplitude 32768 gives 2^0 and the full width; amplitude 3277 with width 100 gives log10 of
  // about 1, a divisor of 2^2.5 (about 5.66), and 17.68, rounded to 18.
  const double length =
      double(width) / std::pow(2.0, 2.5 * std::log10(32768.0 / double(amplitude)));
  const double rounded = std::nearbyint(length);  // the default rounding: halves to even
  // The clamp happens before the cast because converting an out-of-range double to int32_t is
  // undefined.
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// ---- Paths -----------------------------------------------------------------------------------

UStr GetWorkDir(UView writeDir, UView exeDir) {
  // An empty WriteDir falls back to ExeDir before delimiters are stripped.
  const UView dir = writeDir.empty() ? exeDir : writeDir;
  UStr stripped = ExcludeTrailingBackslash(dir);
  // Delimiters alone name the root; stripping them all would make it the empty (relative) path,
  // which would silently send the files to the program directory.
  if (stripped.empty() && !dir.empty()) stripped = UStr(dir.substr(0, 1));
  return ResolveRelativePath(stripped, exeDir);
}

UStr ExpandWorkFileName(UView fileName, UView writeDir, UView exeDir) {
  // An empty name raises before the work directory is computed.
  if (fileName.empty()) throw EVaqCliUtilsError(UStr(u"no file name"));
  return ResolveRelativePath(fileName, GetWorkDir(writeDir, exeDir));
}

// ---- Messages and account texts --------------------------------------------------------------

// What counts as a control character depends on the charset: a character goes when its form is
// one byte below 32 other than TAB. A form of several bytes (a multi-byte character), the "?" of a
// character the charset cannot represent and an empty form are kept: only the one-byte forms can
// be the line and field controls of the protocol.
UStr FilterControlChars(UView text, TAnsiUnicodeConverter& converter) {
  UStr out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    // A high surrogate followed by a low one is tested as one character, so the converter sees the
    // whole code point; a lone surrogate is tested alone.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      n = 2;
    const UView ch = text.substr(i, n);
    const std::string form = converter.UnicodeToAnsi(ch);
    // A line feed has the one-byte form 10 and is dropped, while TAB (9) is kept.
    const bool control = form.size() == 1 && static_cast<unsigned char>(form[0]) < 32 &&
                         form[0] != '\t';
    if (!control) out.append(ch);
    i += n;
  }
  return out;
}

UStr StripMsTag(UView text) { return VaqStripTags(UStr(text), {u"</MS>"}); }

UStr StripMessageTags(UView text) {
  return VaqStripTags(UStr(text), {u"</SMS>", u"</MTU>", u"</MT>"});
}

void VaqAccountFieldsClean(TVaqAccountFieldTexts& out, const TVaqAccount& account,
                           TAnsiUnicodeConverter& converter) {
  static constexpr UView u8tf = u"</U8TF>";
  // Control characters are filtered before tags are stripped, so a control character inside a tag
  // cannot hide it: removing it rejoins the tag, which is then stripped.
  auto clean = [&converter](UView text, std::initializer_list<UView> tags) {
    return VaqStripTags(FilterControlChars(text, converter), tags, u8tf);
  };
  // Callsign and operator name both strip "</ON>", the tag they share.
  out[vaf_Callsign] = clean(account.acc_Callsign, {u"</ON>"});
  out[vaf_OperatorName] = clean(account.acc_OperatorName, {u"</ON>"});
  out[vaf_EMailAddress] = clean(account.acc_EMailAddress, {u"</EAU>", u"</EA>"});
  out[vaf_City] = clean(account.acc_City, {u"</CT>"});
  out[vaf_CityPart] = clean(account.acc_CityPart, {u"</CT>"});
  out[vaf_Country] = clean(account.acc_Country, {u"</NN>"});
  out[vaf_PasswordStatic] = clean(account.acc_PasswordStatic, {u"</PW>"});
  out[vaf_PasswordDynamic] = clean(account.acc_PasswordDynamic, {u"</PW>"});
  out[vaf_Description] = clean(account.acc_Description, {u"</DS>"});
  out[vaf_BandChannel] = clean(account.acc_BandChannel, {u"</BC>"});
}

// ---- Client list edits -----------------------------------------------------------------------

namespace {

// The edited list is built anew; its entries start without a cache counter.
void ResetCacheCounters(TVaqClientsArray& clients) {
  // Entries keep their other fields; only the counter is zeroed, and every entry is zeroed, not
  // just the moved ones.
  for (TVaqClientRec& rec : clients) rec.cr_CacheCounter = 0;
}

[[noreturn]] void RaiseInvalidIndex() { throw EVaqCliUtilsError(UStr(u"Invalid index")); }

}  // namespace

void ClientsArrayDelete(TVaqClientsArray& clients, int32_t index, int32_t count) {
  const int64_t length = static_cast<int64_t>(clients.size());
  // The index must name an existing entry even for a count of 0, so deleting nothing at index ==
  // length, or from an empty list, raises "Invalid index".
  if (index < 0 || index >= length) RaiseInvalidIndex();
  // The sum is formed in 64 bits so that a large count cannot overflow past the length check.
  if (count < 0 || int64_t(index) + count > length)
    throw EVaqCliUtilsError(UStr(u"Invalid delete count"));
  clients.erase(clients.begin() + index, clients.begin() + index + count);
  ResetCacheCounters(clients);
}

void ClientsArrayInsert(TVaqClientsArray& clients, const TVaqClientRec& rec, int32_t index) {
  // An index equal to the length is allowed and appends at the end.
  if (index < 0 || static_cast<int64_t>(index) > static_cast<int64_t>(clients.size()))
    RaiseInvalidIndex();
  clients.insert(clients.begin() + index, rec);
  ResetCacheCounters(clients);
}

int32_t FindNetworkIndex(const TVaqNetworksArray& networks, UView name) {
  // A linear scan returns the first match, so a later network with the same name is never found.
  for (size_t i = 0; i < networks.size(); ++i)
    if (SameTextAscii(networks[i].nr_NetworkName, name)) return static_cast<int32_t>(i);
  return -1;
}

// ---- Id list ---------------------------------------------------------------------------------

void LoadSortedIdList(UView fileName, std::string& lineBuffer, TVaqSortedAnsiStringList& list) {
  // The list is cleared first, so a file that fails to open leaves it empty, not holding an older
  // load.
  list.Clear();
  TTextFile file;
  // A nonzero open result returns quietly; 16384 is the read buffer size.
  if (TextOpenReadBuf(file, fileName, 16384) != 0) return;
  try {
    bool first = true;
    while (TextReadLineOrRaise(file, lineBuffer)) {
      // A control byte stops the reading without an error, keeping the ids read before it.
      if (HasControlCharsA(lineBuffer.data(), static_cast<ptrdiff_t>(lineBuffer.size()))) break;
      if (first) {
        first = false;
        // The byte-order mark is removed only from the first line and before trimming.
        if (lineBuffer.starts_with("\xEF\xBB\xBF")) lineBuffer.erase(0, 3);
      }
      lineBuffer = TrimA(std::move(lineBuffer));
      // Comment marks are checked after trimming, so "  ;x" is skipped as well.
      if (lineBuffer.empty() || lineBuffer[0] == ';' || lineBuffer[0] == '#') continue;
      // An id already in the list is not added again.
      list.AddObjectIfNotExist(PaddedKeyFromString(lineBuffer), nullptr);
    }
  } catch (...) {
    // Clearing before rethrowing means a read error never leaves a partly loaded list.
    list.Clear();
    throw;
  }
}
