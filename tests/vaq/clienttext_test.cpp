/*
 * Exercises the vaq client text helpers with GoogleTest: info-line builders, the pattern-driven
 * client record formatter, word parsers for settings, numeric normalizers, time-range and level
 * helpers, path expansion, tag stripping, client-array edits and the sorted ID list loader.
 * Helpers in an anonymous namespace build sample records, split formatted output and check list
 * membership. Several tests feed builder output back through parsers or splitters to prove that
 * nothing is lost in a round trip. Table-driven tests keep each input beside its expected result
 * and stream the input into failure messages, so a failure names its row. The ID-list tests write
 * files into a temporary directory that is removed after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/files.hpp"
#include "base/sortedlist.hpp"
#include "base/strings.hpp"
#include "support/tempdir.hpp"
#include "vaq/clienttext.hpp"

namespace {

// Converts to a UTF-8 std::string so gtest can print values in failure messages and compare them
// with narrow literals.
std::string U8(const UStr& s) { return UToUtf8(s); }

// Uses a fresh builder on each call, so the result holds only this record's text; the Patterns
// test shows that FormatClientRecord appends to whatever the builder already holds.
UStr Format(const TVaqClientRec& rec, UChar delimiter, UView pattern) {
  TStringBldU b;
  FormatClientRecord(b, rec, delimiter, pattern);
  return StrBldToString(b);
}

// Every text field gets a distinct value, so a field printed in the wrong slot shows in the
// output. Muted and listen-only keep their defaults, which print as empty fields in the Patterns
// test.
TVaqClientRec SampleClient() {
  TVaqClientRec r;
  r.cr_ClientIdU = u"ID1";
  r.cr_CallsignOpname = u"N0CALL, Op";
  r.cr_Country = u"COUNTRY";
  r.cr_CityCityPart = u"CITY";
  r.cr_BandChannel = u"BAND";
  r.cr_Description = u"DESC";
  r.cr_Status = vs_Available;
  r.cr_ClientType = clt_GATEWAY;
  return r;
}

// Splits at every delimiter without trimming. It starts with one empty piece, so n delimiters
// always give n+1 pieces: "a;;b" gives {"a", "", "b"} and "" gives {""}.
std::vector<UStr> Split(UView text, UChar delimiter) {
  std::vector<UStr> out(1);
  for (UChar c : text) {
    if (c == delimiter)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// A temporary directory removed with its contents at the end of the test.
using testsupport::TempDir;

// Looks an ID up in the same padded key form the loader stores; FindExact returns a negative index
// when the key is absent.
bool HasId(const TVaqSortedAnsiStringList& list, const std::string& id) {
  return list.FindExact(PaddedKeyFromString(id)) >= 0;
}

}  // namespace

// ---- Info lines --------------------------------------------------------------------------------

TEST(ClientTextInfo, ProtocolInitiated) {
  struct Row {
    TVaqBackupMode kind;
    const char16_t* address;
    const char16_t* resolved;
    const char16_t* network;
    int32_t port;
    const char* expected;
  } rows[] = {
      {bm_MAIN, u"vaq.example.org", u"192.0.2.7", u"NET", 5200,
       "Vaq protocol is initiated: MAIN SERVER: vaq.example.org[192.0.2.7]:5200:NET"},
      {bm_BACKUP, u"Host.Example", u"host.example", u"N", 80,
       "Vaq protocol is initiated: BACKUP SERVER: Host.Example:80:N"},
      {bm_FORCED, u"192.0.2.7", u"", u"", 5200,
       "Vaq protocol is initiated: FORCED SERVER: 192.0.2.7:5200:"},
      {bm_MAIN, u"::1", u"::1", u"NET", 5000, "Vaq protocol is initiated: MAIN SERVER: [::1]:5000:NET"},
      {static_cast<TVaqBackupMode>(7), u"h", u"", u"x", 1,
       "Vaq protocol is initiated: 7: h:1:x"},
  };
  // The rows fix these rules. The resolved address is shown in brackets only when it is non-empty
  // and differs from the host by more than letter case; the second row differs only in case, so it
  // is omitted. An IPv6 host is wrapped in brackets before the port. A mode outside the known
  // names prints as its number, 7.
  for (const Row& r : rows)
    EXPECT_EQ(U8(TextVaqProtocolInitiatedInfo(r.kind, r.address, r.resolved, r.network, r.port)),
              r.expected);
}

TEST(ClientTextInfo, ExtensionsAndServerInfo) {
  // 90061 seconds = 86400 + 3600 + 60 + 1, which prints as 1d01h01m01s; mode 3 prints as VAQ.
  EXPECT_EQ(U8(TextVaqProtocolExtensionsInfo(0xB, 3, 90061, 120)),
            "Vaq protocol extensions: DIFF, UTF8, ManagerMode=VAQ, SpeechLimitTime=120, "
            "Uptime=1d01h01m01s");
  // A negative uptime, a manager mode of -1 and a speech limit of zero or below (0 and -4 here)
  // are all left out of the line; an unnamed mode such as 9 prints as its number.
  EXPECT_EQ(U8(TextVaqProtocolExtensionsInfo(0, 0, -1, 0)),
            "Vaq protocol extensions: ManagerMode=STANDALONE");
  EXPECT_EQ(U8(TextVaqProtocolExtensionsInfo(0, -1, 5, 0)), "Vaq protocol extensions: Uptime=5s");
  EXPECT_EQ(U8(TextVaqProtocolExtensionsInfo(0, -1, -1, 0)), "Vaq protocol extensions: ");
  EXPECT_EQ(U8(TextVaqProtocolExtensionsInfo(0, 9, -1, -4)),
            "Vaq protocol extensions: ManagerMode=9");

  // Flag 0x4 prints as SoundAck. An empty ID and a zero speech limit are each dropped without a
  // stray separator.
  EXPECT_EQ(U8(TextVaqProtocolExtensionsId(0x4, u"abc", 30)),
            "Vaq protocol extensions: SoundAck, ID=abc, SpeechLimitTime=30");
  EXPECT_EQ(U8(TextVaqProtocolExtensionsId(0, u"abc", 0)), "Vaq protocol extensions: ID=abc");
  EXPECT_EQ(U8(TextVaqProtocolExtensionsId(0, u"", 7)),
            "Vaq protocol extensions: SpeechLimitTime=7");

  // With nothing to report, the result is the empty string with no prefix at all, unlike the
  // extensions line, which keeps its prefix.
  EXPECT_EQ(TextVaqServerInfo(u"", -1, -1), u"");
  EXPECT_EQ(U8(TextVaqServerInfo(u"1.2", -1, -1)), "Vaq server info: Kelvo=1.2");
  // Mode 2 is LIGHT and mode 1 is NOTIFY. An uptime of zero still prints as 0s; 3601 prints as
  // 1h00m01s, with the leading unit unpadded and the smaller units padded to two digits.
  EXPECT_EQ(U8(TextVaqServerInfo(u"", 2, 0)), "Vaq server info: ManagerMode=LIGHT, Uptime=0s");
  EXPECT_EQ(U8(TextVaqServerInfo(u"K", 1, 3601)),
            "Vaq server info: Kelvo=K, ManagerMode=NOTIFY, Uptime=1h00m01s");

  EXPECT_EQ(U8(TextAccessInformation(u"until 2027")), "Access information: until 2027");
}

TEST(ClientTextInfo, CheckingServer) {
  // Kind 0 is MAIN, 1 is BACKUP, and any other value, including -1, prints as "?". The error text
  // is appended only when the server is offline, so "ignored" never shows.
  EXPECT_EQ(U8(TextCheckingVaqServer(0, u"vaq.example.org", 5200, u"ignored", true)),
            "Checking Vaq server: MAIN: vaq.example.org:5200 is ONLINE");
  EXPECT_EQ(U8(TextCheckingVaqServer(1, u"::1", 5200, u"Read timed out", false)),
            "Checking Vaq server: BACKUP: [::1]:5200 is OFFLINE: Read timed out");
  EXPECT_EQ(U8(TextCheckingVaqServer(2, u"h", 1, u"e", false)),
            "Checking Vaq server: ?: h:1 is OFFLINE: e");
  EXPECT_EQ(U8(TextCheckingVaqServer(-1, u"h", 1, u"", true)), "Checking Vaq server: ?: h:1 is ONLINE");
}

// The server info line read back: the version, the manager mode from its word and the uptime from
// its duration text come out as they went in.
TEST(ClientTextInfo, ServerInfoRoundTrip) {
  // The uptimes cover omitted (-1), zero, under a minute, just over a minute, one hour, one second
  // short of a day, 400 days plus 7 seconds, and a count that does not fit in 32 bits.
  const int64_t uptimes[] = {-1, 0, 59, 61, 3600, 86399, 86400 * 400 + 7, 9000000000LL};
  // Mode -1 is left out of the line, so gotMode keeps its default of -1 and still matches; modes 0
  // to 3 index VaqManagerModeNames.
  for (int32_t mode = -1; mode <= 3; ++mode) {
    for (int64_t uptime : uptimes) {
      const UStr line = TextVaqServerInfo(u"v2.5", mode, uptime);
      const UView prefix = u"Vaq server info: ";
      ASSERT_EQ(line.substr(0, prefix.size()), prefix);
      std::vector<UStr> parts;
      UStr rest = line.substr(prefix.size());
      // Fields are split at ", "; this works because none of the values here, including "v2.5",
      // contains that sequence.
      for (size_t pos; (pos = rest.find(u", ")) != UStr::npos; rest.erase(0, pos + 2))
        parts.push_back(rest.substr(0, pos));
      parts.push_back(rest);
      UStr version;
      int32_t gotMode = -1;
      int64_t gotUptime = -1;
      for (const UStr& p : parts) {
        const size_t eq = p.find(u'=');
        ASSERT_NE(eq, UStr::npos);
        const UStr key = p.substr(0, eq), value = p.substr(eq + 1);
        if (key == u"Kelvo") {
          version = value;
        } else if (key == u"ManagerMode") {
          for (size_t i = 0; i < VaqManagerModeNames.size(); ++i)
            if (VaqManagerModeNames[i] == value) gotMode = int32_t(i);
        } else if (key == u"Uptime") {
          TKwaDuration d;
          // Streams the rejected duration text into the failure message.
          ASSERT_TRUE(ParseDuration(value, d)) << U8(value);
          gotUptime = DurationToSeconds(d);
        } else {
          // Any key other than the three expected ones fails the test, so the line may carry no
          // extra fields.
          ADD_FAILURE() << U8(p);
        }
      }
      EXPECT_EQ(version, u"v2.5");
      EXPECT_EQ(gotMode, mode);
      EXPECT_EQ(gotUptime, uptime);
    }
  }
}

// ---- Client record by pattern -------------------------------------------------------------------

TEST(ClientTextFormat, Patterns) {
  TVaqClientRec r = SampleClient();
  // Letters are case-insensitive: V status short name, M muted, L listen-only, O callsign, C city,
  // B band, D description, N country, I ID and T type. The two empty fields are the unset M and L
  // flags.
  EXPECT_EQ(U8(Format(r, u';', u"VMLOCBDNI")), "AV;;;N0CALL, Op;CITY;BAND;DESC;COUNTRY;ID1");
  EXPECT_EQ(U8(Format(r, u';', u"vmlocbdni")), "AV;;;N0CALL, Op;CITY;BAND;DESC;COUNTRY;ID1");
  r.cr_Muted = true;
  r.cr_ListenOnly = true;
  r.cr_Status = vs_Absent;
  r.cr_ClientType = clt_PC;
  EXPECT_EQ(U8(Format(r, u'|', u"VMLT")), "AB|M|LO|PC");
  // The rows fix the separator rule. A delimiter follows each field letter unless that letter is
  // the pattern's last character; a blank emits a literal space with no delimiter; any other
  // character emits nothing. Trace "V M": V gives "AB|", the blank gives " ", and M is last, so it
  // gives "M", making "AB| M".
  EXPECT_EQ(U8(Format(r, u'|', u"V M")), "AB| M");        // the blank is no field
  EXPECT_EQ(U8(Format(r, u'|', u"V-X*O")), "AB|N0CALL, Op");  // unknown characters skipped
  EXPECT_EQ(U8(Format(r, u'|', u"VO ")), "AB|N0CALL, Op| ");  // last character is the blank
  EXPECT_EQ(U8(Format(r, u'|', u"OX")), "N0CALL, Op|");       // O is not the last character
  EXPECT_EQ(U8(Format(r, u'|', u"")), "");
  r.cr_Status = vs_NotAvailable;
  r.cr_ClientType = clt_CROSSLINK;
  // Other enum values map to their own short names: NA for not available and CL for crosslink.
  EXPECT_EQ(U8(Format(r, u',', u"VT")), "NA,CL");

  // Appends to what the builder holds.
  TStringBldU b;
  // The builder is prefilled to show that formatting appends rather than replaces.
  StrBldAppend(b, u"> ");
  FormatClientRecord(b, SampleClient(), u';', u"I");
  EXPECT_EQ(U8(StrBldToString(b)), "> ID1");
}

// A record printed with every field letter and split at the delimiter gives the record back.
TEST(ClientTextFormat, RecordRoundTrip) {
  // Status and type run over 0 to 2 cast to their enums; the two flag bits cover all four muted
  // and listen-only combinations, giving 36 records.
  for (int status = 0; status < 3; ++status) {
    for (int type = 0; type < 3; ++type) {
      for (int flags = 0; flags < 4; ++flags) {
        TVaqClientRec r = SampleClient();
        r.cr_Status = TVaqVisibleStatus(status);
        r.cr_ClientType = TVaqClientType(type);
        r.cr_Muted = flags & 1;
        r.cr_ListenOnly = flags & 2;
        // A non-ASCII description with a letter that varies by flags checks that wide characters
        // survive formatting unchanged.
        r.cr_Description = u"\u041E\u043F\u0438\u0441\u0430\u043D\u0438\u0435 " + UStr(1, UChar(u'a' + flags));
        // TAB is used as the delimiter because no field contains one. Ten letters give ten fields
        // with no trailing delimiter, so Split must return exactly 10 pieces.
        const std::vector<UStr> f = Split(Format(r, u'\t', u"VMLOCBDNIT"), u'\t');
        ASSERT_EQ(f.size(), 10u);
        TVaqClientRec back;
        // Reverse lookup assumes the short-name table index equals the enum value. If no name
        // matches, back keeps its default and the comparison below fails.
        for (size_t i = 0; i < 3; ++i)
          if (VaqVisibleStatusShortNames[i] == f[0]) back.cr_Status = TVaqVisibleStatus(i);
        back.cr_Muted = f[1] == u"M";
        back.cr_ListenOnly = f[2] == u"LO";
        back.cr_CallsignOpname = f[3];
        back.cr_CityCityPart = f[4];
        back.cr_BandChannel = f[5];
        back.cr_Description = f[6];
        back.cr_Country = f[7];
        back.cr_ClientIdU = f[8];
        for (size_t i = 0; i < 3; ++i)
          if (VaqClientTypeShortNames[i] == f[9]) back.cr_ClientType = TVaqClientType(i);
        EXPECT_EQ(back.cr_Status, r.cr_Status);
        EXPECT_EQ(back.cr_ClientType, r.cr_ClientType);
        EXPECT_EQ(back.cr_Muted, r.cr_Muted);
        EXPECT_EQ(back.cr_ListenOnly, r.cr_ListenOnly);
        EXPECT_EQ(back.cr_CallsignOpname, r.cr_CallsignOpname);
        EXPECT_EQ(back.cr_CityCityPart, r.cr_CityCityPart);
        EXPECT_EQ(back.cr_BandChannel, r.cr_BandChannel);
        EXPECT_EQ(back.cr_Description, r.cr_Description);
        EXPECT_EQ(back.cr_Country, r.cr_Country);
        EXPECT_EQ(back.cr_ClientIdU, r.cr_ClientIdU);
      }
    }
  }
}

// ---- Word parsers -------------------------------------------------------------------------------

TEST(ClientTextWords, ClientListShowMode) {
  struct Row {
    const char16_t* text;
    bool found;
    TVaqClientListShowMode mode;
  } rows[] = {
      {u"N", false, clsm_NONE},      {u"NO", true, clsm_NONE},    {u" none ", true, clsm_NONE},
      {u"of", true, clsm_NONE},      {u"O", false, clsm_NONE},    {u"ON", true, clsm_NUMBER},
      {u"y", true, clsm_NUMBER},     {u"NU", true, clsm_NUMBER},  {u"number", true, clsm_NUMBER},
      {u"f", true, clsm_FULL},       {u"I", true, clsm_ID},       {u"", false, clsm_NONE},
      {u"XYZ", false, clsm_NONE},    {u"1", false, clsm_NONE},
  };
  // m is seeded with clsm_FULL, so a failed parse must leave it untouched. The rows show trimming,
  // case folding and short forms: NO and NU, OF and ON resolve, while a lone N or O is rejected.
  for (const Row& r : rows) {
    TVaqClientListShowMode m = clsm_FULL;
    EXPECT_EQ(ClientListShowModeFromText(r.text, m), r.found) << U8(r.text);
    EXPECT_EQ(m, r.found ? r.mode : clsm_FULL) << U8(r.text);
  }
}

TEST(ClientTextWords, ProtoListFormat) {
  struct Row {
    const char16_t* text;
    bool found;
    TVaqProtoListFormat value;
  } rows[] = {
      {u"5", false, fplf_VAQ},       {u"-1", false, fplf_VAQ},    {u"0", true, fplf_VAQ},
      {u"1", true, fplf_NOLIST},     {u"2", true, fplf_COUNT},    {u" 3 ", true, fplf_DIFF},
      {u"c", true, fplf_COUNT},      {u"CN", true, fplf_COUNT},   {u"counter", true, fplf_COUNT},
      {u"cntr", true, fplf_COUNT},   {u"n", true, fplf_NOLIST},   {u"DIFF", true, fplf_DIFF},
      {u"v", true, fplf_VAQ},        {u"orig", true, fplf_VAQ},   {u"x", false, fplf_VAQ},
      {u"", false, fplf_VAQ},
  };
  for (const Row& r : rows) {
    // The seed DIFF proves that failures leave the output alone. The digits 0 to 3 map to VAQ,
    // NOLIST, COUNT and DIFF in that order; 5 and -1 are rejected, and words such as cntr, CN and
    // orig are also accepted.
    TVaqProtoListFormat f = fplf_DIFF;
    EXPECT_EQ(ProtoListFormatFromText(r.text, f), r.found) << U8(r.text);
    EXPECT_EQ(f, r.found ? r.value : fplf_DIFF) << U8(r.text);
  }
}

TEST(ClientTextWords, OtherParsers) {
  TVaqBackupServerMode b = bsm_NO;
  // The input is trimmed and case-insensitive. The Def form returns the supplied default when the
  // text is not recognised.
  EXPECT_TRUE(BackupServerModeFromText(u" y ", b));
  EXPECT_EQ(b, bsm_YES);
  EXPECT_TRUE(BackupServerModeFromText(u"no", b));
  EXPECT_EQ(b, bsm_NO);
  EXPECT_TRUE(BackupServerModeFromText(u"Forced", b));
  EXPECT_EQ(b, bsm_FORCED);
  EXPECT_FALSE(BackupServerModeFromText(u"maybe", b));
  EXPECT_EQ(BackupServerModeFromTextDef(u"maybe", bsm_FORCED), bsm_FORCED);
  EXPECT_EQ(BackupServerModeFromTextDef(u"YES", bsm_FORCED), bsm_YES);

  struct SubRow {
    const char16_t* text;
    TVaqWriterSubdirMode mode;
  } subRows[] = {
      {u"none", fwsm_NONE},         {u"N", fwsm_NONE},            {u"y-m-d", fwsm_YYYY_MM_DD},
      {u"YYYYMM/DD", fwsm_YYYYMM_DD}, {u"ymd", fwsm_YYYYMMDD},    {u"Y_MD", fwsm_YYYY_MMDD},
      {u"YYYY-MMDD", fwsm_YYYY_MMDD},
  };
  // Each accepted spelling must give the same mode through both the flag-returning form and the
  // Def form.
  for (const SubRow& r : subRows) {
    TVaqWriterSubdirMode m = fwsm_YYYY_MM_DD;
    EXPECT_TRUE(WriterSubdirModeFromText(r.text, m)) << U8(r.text);
    EXPECT_EQ(m, r.mode) << U8(r.text);
    EXPECT_EQ(WriterSubdirModeFromTextDef(r.text), r.mode);
  }
  TVaqWriterSubdirMode m = fwsm_NONE;
  // Unlike the other parsers here, this one rejects surrounding spaces and partial words, and a
  // failure leaves m at its prior value. The Def form falls back to YYYY_MM_DD.
  EXPECT_FALSE(WriterSubdirModeFromText(u" YMD", m));  // not trimmed
  EXPECT_FALSE(WriterSubdirModeFromText(u"NON", m));   // whole words only
  EXPECT_EQ(m, fwsm_NONE);
  EXPECT_EQ(WriterSubdirModeFromTextDef(u"bogus"), fwsm_YYYY_MM_DD);

  TVaqWriterFileNameFormat ff = fwff_LONG;
  EXPECT_TRUE(WriterFileNameFormatFromText(u" s", ff));
  EXPECT_EQ(ff, fwff_SHORT);
  EXPECT_EQ(WriterFileNameFormatFromTextDef(u"long"), fwff_LONG);
  EXPECT_EQ(WriterFileNameFormatFromTextDef(u"x"), fwff_LONG);
  // The Def form maps SHORTER to SHORT and unrecognised text such as x to LONG.
  EXPECT_EQ(WriterFileNameFormatFromTextDef(u"SHORTER"), fwff_SHORT);

  TVaqRadioIfcType t = rit_UNKNOWN;
  // Trimmed and case-insensitive. The words UNKNOWN and FILES are rejected, as is the partial word
  // CO; cm108 is tested only on non-Windows builds.
  EXPECT_TRUE(RadioIfcTypeFromText(u" com ", t));
  EXPECT_EQ(t, rit_COM);
  EXPECT_TRUE(RadioIfcTypeFromText(u"ctrl", t));
  EXPECT_EQ(t, rit_CTRL);
  EXPECT_FALSE(RadioIfcTypeFromText(u"UNKNOWN", t));
  EXPECT_FALSE(RadioIfcTypeFromText(u"CO", t));
  EXPECT_FALSE(RadioIfcTypeFromText(u"FILES", t));
#ifndef _WIN32
  EXPECT_TRUE(RadioIfcTypeFromText(u"cm108", t));
  EXPECT_EQ(t, rit_CM108);
#endif

  struct WireRow {
    const char16_t* text;
    bool found;
    TVaqWireInvertedMode mode;
  } wireRows[] = {
      {u"0", true, wim_NORMAL},    {u"17", true, wim_INVERTED},
      {u"-1", true, wim_INVERTED}, {u" 9000000000 ", true, wim_INVERTED},
      {u"inv", true, wim_INVERTED}, {u"N", true, wim_NORMAL},
      {u"x", false, wim_NORMAL},   {u"", false, wim_NORMAL},
  };
  // Any integer other than zero means inverted, including negatives and values beyond 32 bits.
  // Text that is neither a number nor a known word fails and leaves w at NORMAL.
  for (const WireRow& r : wireRows) {
    TVaqWireInvertedMode w = wim_NORMAL;
    EXPECT_EQ(WireInvertedModeFromText(r.text, w), r.found) << U8(r.text);
    EXPECT_EQ(w, r.mode) << U8(r.text);
  }

  TVaqDynamicPasswordMode d = dpm_NO;
  // A single s selects SOFT. As with the subdir parser, a leading space makes the parse fail.
  EXPECT_TRUE(DynamicPasswordModeFromText(u"yes", d));
  EXPECT_EQ(d, dpm_YES);
  EXPECT_TRUE(DynamicPasswordModeFromText(u"s", d));
  EXPECT_EQ(d, dpm_SOFT);
  EXPECT_TRUE(DynamicPasswordModeFromText(u"N", d));
  EXPECT_EQ(d, dpm_NO);
  EXPECT_FALSE(DynamicPasswordModeFromText(u" YES", d));  // not trimmed

  TVaqCLIInformerMode i = infm_Sequence;
  // Trimmed; r selects Random and seq selects Sequence.
  EXPECT_TRUE(InformerModeFromText(u" r ", i));
  EXPECT_EQ(i, infm_Random);
  EXPECT_TRUE(InformerModeFromText(u"seq", i));
  EXPECT_EQ(i, infm_Sequence);
  EXPECT_FALSE(InformerModeFromText(u"x", i));
}

// ---- Normalizers --------------------------------------------------------------------------------

TEST(ClientTextNormalize, Table) {
  using F = int32_t (*)(int32_t);
  // Each row holds a printable name for failure messages, the normalizer under test and its
  // input/output pairs.
  struct Row {
    const char* name;
    F f;
    std::vector<std::pair<int32_t, int32_t>> cases;
  };
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  // The tables show that many normalizers treat negative or zero input as a request for a default
  // rather than clamping it to the minimum: ServerReconnectInterval maps -1 to 300000 but 0 to
  // 3000. SkipShortTime rounds to the nearest multiple of 40 with halves rounding up: 59/40 =
  // 1.475 gives 40, 60/40 = 1.5 gives 80, and 4999 gives 5000, which is also the cap.
  // CtcssWakeTime keeps 0 but maps negatives to 1000.
  const Row rows[] = {
      {"CarrierTime", NormalizeCarrierTime, {{kMin, 0}, {0, 0}, {1, 1}, {5000, 5000}, {5001, 5000}}},
      {"SkipShortTime",
       NormalizeSkipShortTime,
       {{-1, 0}, {0, 0}, {19, 0}, {20, 40}, {59, 40}, {60, 80}, {4999, 5000}, {5000, 5000},
        {5001, 5000}, {kMax, 5000}}},
      {"SquelchSettlingTime",
       NormalizeSquelchSettlingTime,
       {{kMin, 1}, {0, 1}, {1, 1}, {10000, 10000}, {10001, 10000}}},
      {"CtcssWakeTime", NormalizeCtcssWakeTime, {{-1, 1000}, {kMin, 1000}, {0, 0}, {1000, 1000}, {1001, 1000}}},
      {"HourInterval",
       NormalizeHourInterval,
       {{kMin, 60}, {0, 60}, {1, 2}, {2, 2}, {1440, 1440}, {1441, 1440}}},
      {"PreCapturedTime", NormalizePreCapturedTime, {{-1, 0}, {0, 0}, {1000, 1000}, {1001, 1000}}},
      {"DtmfCommandTimeout",
       NormalizeDtmfCommandTimeout,
       {{-1, 15}, {0, 1}, {1, 1}, {60, 60}, {61, 60}}},
      {"DtmfCommandReconnectInterval",
       NormalizeDtmfCommandReconnectInterval,
       {{-1, 2000}, {0, 500}, {499, 500}, {500, 500}, {300000, 300000}, {300001, 300000}}},
      {"ServerActivityTimeout",
       NormalizeServerActivityTimeout,
       {{0, 8}, {-5, 8}, {1, 3}, {2, 3}, {3, 3}, {30, 30}, {31, 30}}},
      {"AudioDeadTimeout", NormalizeAudioDeadTimeout, {{0, 5}, {1, 2}, {10, 10}, {11, 10}}},
      {"AudioDeadInterval", NormalizeAudioDeadInterval, {{0, 25}, {9, 10}, {600, 600}, {601, 600}}},
      {"ServerReconnectInterval",
       NormalizeServerReconnectInterval,
       {{-1, 300000}, {kMin, 300000}, {0, 3000}, {2999, 3000}, {3000, 3000}, {300000, 300000},
        {300001, 300000}}},
      {"MaxRecordTime",
       NormalizeMaxRecordTime,
       {{0, 3600}, {-1, 3600}, {1, 60}, {59, 60}, {86400, 86400}, {86401, 86400}}},
      {"LoopDetectionCount",
       NormalizeLoopDetectionCount,
       {{-1, 3}, {0, 2}, {1, 2}, {2, 2}, {120, 120}, {121, 120}}},
  };
  // Each failure message names the normalizer and its input.
  for (const Row& r : rows)
    for (const auto& [in, out] : r.cases) EXPECT_EQ(r.f(in), out) << r.name << "(" << in << ")";

  // The 64-bit normalizers clamp to 10..86400 and 1..120, even at the int64 extremes.
  EXPECT_EQ(NormalizeLoopProtectionTime(INT64_MIN), 10);
  EXPECT_EQ(NormalizeLoopProtectionTime(9), 10);
  EXPECT_EQ(NormalizeLoopProtectionTime(86401), 86400);
  EXPECT_EQ(NormalizeLoopProtectionTime(600), 600);
  EXPECT_EQ(NormalizeLoopDetectionTime(0), 1);
  EXPECT_EQ(NormalizeLoopDetectionTime(INT64_MAX), 120);
  EXPECT_EQ(NormalizeLoopDetectionTime(6), 6);

  // Text is parsed and then normalized, so 1 becomes 2 and 99999 becomes 1440. Empty text,
  // non-numbers and a number too large for int32 all give the default of 60 rather than the cap.
  EXPECT_EQ(HourIntervalFromText(u"30"), 30);
  EXPECT_EQ(HourIntervalFromText(u"1"), 2);
  EXPECT_EQ(HourIntervalFromText(u"99999"), 1440);
  EXPECT_EQ(HourIntervalFromText(u"half"), 60);
  EXPECT_EQ(HourIntervalFromText(u""), 60);
  EXPECT_EQ(HourIntervalFromText(u"99999999999"), 60);
}

// ---- Time and level -----------------------------------------------------------------------------

TEST(ClientTextTime, InTimeRange) {
  // Bounds are in hour*100+minute form and inclusive. When min exceeds max, the range wraps past
  // midnight.
  const TVaqTimeRange night{true, 2200, 600};
  const TVaqTimeRange day{true, 800, 1700};
  const TVaqTimeRange off{false, 800, 1700};
  const TVaqTimeRange one{true, 1200, 1200};
  struct Row {
    const TVaqTimeRange* range;
    int32_t h, m;
    bool in;
  } rows[] = {
      {&night, 23, 30, true},  {&night, 5, 59, true},  {&night, 6, 0, true},
      {&night, 6, 1, false},   {&night, 12, 0, false}, {&night, 22, 0, true},
      {&night, 21, 59, false}, {&night, 0, 0, true},   {&day, 17, 0, true},
      {&day, 17, 1, false},    {&day, 8, 0, true},     {&day, 7, 59, false},
      {&off, 3, 0, true},      {&one, 12, 0, true},    {&one, 12, 1, false},
  };
  // The rows show that a disabled range contains every time and that equal bounds contain only
  // that one minute.
  for (const Row& r : rows)
    EXPECT_EQ(InTimeRange(r.h, r.m, *r.range), r.in) << r.range->rng_Min << ".." << r.range->rng_Max
                                                        << " " << r.h << ":" << r.m;
  TVaqTimeRange copy;
  // The copy must carry all three fields, including the wrapped bounds.
  CopyTimeRange(copy, night);
  EXPECT_TRUE(copy.rng_Enabled);
  EXPECT_EQ(copy.rng_Min, 2200);
  EXPECT_EQ(copy.rng_Max, 600);
}

TEST(ClientTextLevel, HumanScaleBarLength) {
  // Expected values from w / 2^(2.5 log10(32768 / a)) computed outside.
  struct Row {
    // Zero, negative and tiny amplitudes give 0. Twice full scale (65536) gives 168, above the
    // width, so only the extreme rows are held at a limit.
    int32_t width, amplitude, expected;
  } rows[] = {
      {100, 32768, 100}, {100, 0, 0},     {100, -5, 0},     {100, 3277, 18},  {100, 16384, 59},
      {40, 8192, 14},    {100, 1, 0},     {100, 65536, 168}, {7, 32767, 7},
      {INT32_MAX, INT32_MAX, INT32_MAX},  // far beyond full scale: held at the limit
      {INT32_MIN, INT32_MAX, INT32_MIN},
  };
  for (const Row& r : rows)
    EXPECT_EQ(HumanScaleBarLength(r.width, r.amplitude), r.expected)
        << r.width << " " << r.amplitude;
}

// ---- Paths --------------------------------------------------------------------------------------

namespace {
// A plain struct with the two directory fields passed to the settings overloads of GetWorkDir and
// ExpandWorkFileName at the end of the paths test.
struct FakeSystemSettings {
  UStr WriteDir;
  UStr ExeDir;
};
}  // namespace

TEST(ClientTextPaths, WorkDirAndFileNames) {
  const UStr exe = u"/opt/vaq";
  // An empty write directory falls back to the executable directory. Trailing slashes are trimmed,
  // except that the root stays "/".
  EXPECT_EQ(U8(GetWorkDir(u"", exe)), "/opt/vaq");
  EXPECT_EQ(U8(GetWorkDir(u"", u"/opt/vaq//")), "/opt/vaq");
  EXPECT_EQ(U8(GetWorkDir(u"/var/lib/vaq//", exe)), "/var/lib/vaq");
  // A relative write directory is resolved against the executable directory, with ".." collapsed:
  // "../data" under /opt/vaq gives /opt/data.
  EXPECT_EQ(U8(GetWorkDir(u"data/", exe)), "/opt/vaq/data");
  EXPECT_EQ(U8(GetWorkDir(u"../data", exe)), "/opt/data");
  EXPECT_EQ(U8(GetWorkDir(u"/", exe)), "/");
  EXPECT_EQ(U8(GetWorkDir(u"///", exe)), "/");

  // Relative names join the work directory and absolute names are kept. With a root work directory
  // there is no doubled slash, and an empty name throws "no file name".
  EXPECT_EQ(U8(ExpandWorkFileName(u"list.txt", u"", exe)), "/opt/vaq/list.txt");
  EXPECT_EQ(U8(ExpandWorkFileName(u"sub/list.txt", u"/w", exe)), "/w/sub/list.txt");
  EXPECT_EQ(U8(ExpandWorkFileName(u"/etc/list.txt", u"/w", exe)), "/etc/list.txt");
  EXPECT_EQ(U8(ExpandWorkFileName(u"list.txt", u"/", exe)), "/list.txt");
  try {
    ExpandWorkFileName(u"", u"/w", exe);
    FAIL() << "no exception";
  } catch (const EVaqCliUtilsError& e) {
    EXPECT_EQ(e.Message(), u"no file name");
  }

  const FakeSystemSettings sys{u"w", u"/opt/vaq"};
  // The settings form resolves the relative WriteDir "w" under ExeDir.
  EXPECT_EQ(U8(GetWorkDir(sys)), "/opt/vaq/w");
  EXPECT_EQ(U8(ExpandWorkFileName(u"f", sys)), "/opt/vaq/w/f");
}

// ---- Messages and account texts -----------------------------------------------------------------

TEST(ClientTextStrip, MessageTags) {
  // Only the exact, case-sensitive "</MS>" is removed. Removal repeats, so a tag formed by joining
  // the pieces after one removal also goes: "a</M</MS>S>b" gives "ab".
  EXPECT_EQ(StripMsTag(u"a</MS>b</MS>"), u"ab");
  EXPECT_EQ(StripMsTag(u"a</M</MS>S>b"), u"ab");
  EXPECT_EQ(StripMsTag(u"a</ms>b"), u"a</ms>b");
  // This variant removes </SMS>, </MTU> and </MT>, repeating in the same way, but leaves </MS> in
  // place.
  EXPECT_EQ(StripMessageTags(u"x</SMS>y</MTU>z</MT>"), u"xyz");
  EXPECT_EQ(StripMessageTags(u"</M</MT>T>"), u"");
  EXPECT_EQ(StripMessageTags(u"</MS>"), u"</MS>");
}

TEST(ClientTextStrip, AccountFieldsClean) {
  TVaqAccount a;
  // Each field carries its own markup tag plus control characters. The expected values show that
  // tags are stripped, CR, LF, 0x1F and 0x01 are dropped, and TAB, DEL and surrounding spaces are
  // kept.
  a.acc_Callsign = u"N0\rCALL</ON>";
  a.acc_OperatorName = u" O\tp ";
  a.acc_EMailAddress = u"a</EAU>@</EA>b\n";
  a.acc_City = u"Ci</CT>ty";
  a.acc_CityPart = u"P</U8TF>art";
  a.acc_Country = u"X</NN>\x1F";
  a.acc_PasswordStatic = u"p</PW>w";
  // The 0x01 inside the tag is removed first, and the tag that forms is then stripped, leaving
  // "dyn".
  a.acc_PasswordDynamic = u"d</P\x01W>yn";
  a.acc_Description = u"D\u0416</DS>\x7F";
  a.acc_BandChannel = u"145</BC>.5";
  // Both charsets must give the same result, including the non-ASCII letter in the description.
  for (const char16_t* charset : {u"UTF-8", u"CP1251"}) {
    TAnsiUnicodeConverter conv;
    conv.SetCharsetName(charset);
    TVaqAccountFieldTexts out;
    VaqAccountFieldsClean(out, a, conv);
    const TVaqAccountFieldTexts expected = {u"N0CALL", u" O\tp ", u"a@b",   u"City",
                                            u"Part",   u"X",      u"pw",    u"dyn",
                                            u"D\u0416\x7F", u"145.5"};
    // Fields are compared by position, so the expected list follows TVaqAccountFieldTexts order.
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], expected[i]) << U8(charset) << " field " << i;
  }
}

// ---- Client list edits --------------------------------------------------------------------------

namespace {
// IDs are c plus one digit, so n up to 10 gives distinct IDs. Cache counters start at 10+i and odd
// indices are muted, so later checks can tell reset fields from kept ones.
TVaqClientsArray Clients(int n) {
  TVaqClientsArray out;
  for (int i = 0; i < n; ++i) {
    TVaqClientRec r = SampleClient();
    r.cr_ClientIdU = u"c" + UStr(1, UChar(u'0' + i));
    r.cr_CacheCounter = uint32_t(10 + i);
    r.cr_Muted = (i % 2) != 0;
    out.push_back(r);
  }
  return out;
}
// Joins IDs with a trailing space after each, so an empty array gives "".
std::string Ids(const TVaqClientsArray& a) {
  std::string s;
  for (const TVaqClientRec& r : a) s += U8(r.cr_ClientIdU) + " ";
  return s;
}
}  // namespace

TEST(ClientTextEdits, DeleteAndInsert) {
  // Each row gives an index and count, plus either the expected error message or the IDs that
  // remain.
  struct Row {
    int32_t index, count;
    const char* error;
    const char* ids;
  } rows[] = {
      {4, 3, "Invalid delete count", nullptr}, {5, 0, "Invalid index", nullptr},
      {-1, 1, "Invalid index", nullptr},       {0, -1, "Invalid delete count", nullptr},
      {2, INT32_MAX, "Invalid delete count", nullptr},
      {1, 2, nullptr, "c0 c3 c4 "},            {0, 5, nullptr, ""},
      {4, 1, nullptr, "c0 c1 c2 c3 "},         {3, 0, nullptr, "c0 c1 c2 c3 c4 "},
  };
  // The rows show that the index must be below the size even when the count is zero (5,0 fails,
  // 3,0 passes), and that a count past the end fails, including INT32_MAX, without wrapping.
  for (const Row& r : rows) {
    TVaqClientsArray a = Clients(5);
    if (r.error) {
      try {
        ClientsArrayDelete(a, r.index, r.count);
        ADD_FAILURE() << "no exception for " << r.index << "," << r.count;
      } catch (const EVaqCliUtilsError& e) {
        EXPECT_EQ(U8(e.Message()), r.error) << r.index << "," << r.count;
      }
      // A failed delete leaves the array untouched, including the cache counters.
      EXPECT_EQ(Ids(a), "c0 c1 c2 c3 c4 ");
      EXPECT_EQ(a[0].cr_CacheCounter, 10u);
    } else {
      ClientsArrayDelete(a, r.index, r.count);
      EXPECT_EQ(Ids(a), r.ids) << r.index << "," << r.count;
      for (const TVaqClientRec& c : a) {
        // A successful delete resets every remaining cache counter to 0 but keeps the other
        // fields, as the muted pattern and callsign show.
        EXPECT_EQ(c.cr_CacheCounter, 0u);
        EXPECT_EQ(c.cr_Muted, c.cr_ClientIdU == u"c1" || c.cr_ClientIdU == u"c3");
        EXPECT_EQ(c.cr_CallsignOpname, u"N0CALL, Op");
      }
    }
  }
  TVaqClientsArray empty;
  // With no elements, index 0 is already out of range, so even a zero count throws.
  EXPECT_THROW(ClientsArrayDelete(empty, 0, 0), EVaqCliUtilsError);

  TVaqClientRec x = SampleClient();
  x.cr_ClientIdU = u"x";
  x.cr_CacheCounter = 99;
  TVaqClientsArray a = Clients(2);
  // An index equal to the size appends. Inserting resets every cache counter, including the one
  // copied from x, which was 99.
  ClientsArrayInsert(a, x, 2);
  EXPECT_EQ(Ids(a), "c0 c1 x ");
  ClientsArrayInsert(a, x, 0);
  EXPECT_EQ(Ids(a), "x c0 c1 x ");
  for (const TVaqClientRec& c : a) EXPECT_EQ(c.cr_CacheCounter, 0u);
  try {
    ClientsArrayInsert(a, x, 5);
    FAIL() << "no exception";
  } catch (const EVaqCliUtilsError& e) {
    EXPECT_EQ(e.Message(), u"Invalid index");
  }
  // Indexes above the size or below zero throw without changing the array.
  EXPECT_THROW(ClientsArrayInsert(a, x, -1), EVaqCliUtilsError);
  EXPECT_EQ(a.size(), 4u);
}

TEST(ClientTextEdits, FindNetworkIndex) {
  const TVaqNetworksArray nets = {{u"Main"}, {u"Test-\u00C4"}, {u"MAIN"}};
  // Matching is case-insensitive and the first match wins, so "main" finds index 0, not the later
  // "MAIN". Prefixes do not match, and an empty array gives -1.
  EXPECT_EQ(FindNetworkIndex(nets, u"main"), 0);
  EXPECT_EQ(FindNetworkIndex(nets, u"TEST-\u00C4"), 1);
  EXPECT_EQ(FindNetworkIndex(nets, u"test-\u00E4"), -1);  // only ASCII letters fold
  EXPECT_EQ(FindNetworkIndex(nets, u"Mai"), -1);
  EXPECT_EQ(FindNetworkIndex({}, u"x"), -1);
}

// ---- Id list ------------------------------------------------------------------------------------

TEST(ClientTextIdList, LoadsIdsFromAFile) {
  TempDir dir;
  // The file mixes a leading byte-order mark, CRLF and LF endings, comment lines starting with ;
  // or #, a blank line, padded text, a duplicate, non-ASCII bytes and a line with an ESC control
  // byte.
  const std::string path = dir.Write(
      "ids.txt",
      "\xEF\xBB\xBF" "first\r\n"
      "; comment\r\n"
      "# comment\r\n"
      "\r\n"
      "  second id \t\r\n"
      "first\r\n"
      "\xD0\x96id\r\n"
      "third\n"
      "bad\x1B" "line\n"
      "after\n");
  TVaqSortedAnsiStringList list;
  // This entry must vanish, which shows that loading clears the list before reading.
  list.AddObject(PaddedKeyFromString("stale"), nullptr);
  std::string buffer;
  LoadSortedIdList(Utf8ToU(path), buffer, list);
  // Four IDs are kept: the mark is removed, padding is trimmed and the duplicate is stored once.
  // Nothing from the ESC line onward is loaded, so "after" is missing.
  EXPECT_EQ(list.Count(), 4);
  for (const char* id : {"first", "second id", "\xD0\x96id", "third"}) EXPECT_TRUE(HasId(list, id)) << id;
  for (const char* id : {"stale", "after", "bad\x1Bline", "\xEF\xBB\xBF" "first", "; comment"})
    EXPECT_FALSE(HasId(list, id)) << id;
}

TEST(ClientTextIdList, BomOnlyOnTheFirstLineAndMissingFile) {
  TempDir dir;
  TVaqSortedAnsiStringList list;
  std::string buffer;
  // The mark is dropped only at the start of the file; later it stays as part of the ID.
  LoadSortedIdList(Utf8ToU(dir.Write("a.txt", "one\n\xEF\xBB\xBFtwo\n\tthree\n")), buffer, list);
  EXPECT_EQ(list.Count(), 3);  // the TAB line is fine; the mark inside the file is data
  EXPECT_TRUE(HasId(list, "one"));
  EXPECT_TRUE(HasId(list, "\xEF\xBB\xBFtwo"));
  EXPECT_TRUE(HasId(list, "three"));

  list.AddObject(PaddedKeyFromString("stale"), nullptr);
  // A missing file is not an error here; the list is simply left empty after the clear.
  LoadSortedIdList(Utf8ToU(dir.str() + "/missing.txt"), buffer, list);
  EXPECT_EQ(list.Count(), 0);

  LoadSortedIdList(Utf8ToU(dir.Write("empty.txt", "")), buffer, list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ClientTextIdList, ReadErrorClearsTheListAndIsRaised) {
  TempDir dir;
  TVaqSortedAnsiStringList list;
  list.AddObject(PaddedKeyFromString("stale"), nullptr);
  std::string buffer;
  // A directory opens for reading but cannot be read.
  EXPECT_THROW(LoadSortedIdList(Utf8ToU(dir.str()), buffer, list), EKwaBase);
  EXPECT_EQ(list.Count(), 0);
}

TEST(FilterControlChars, ByCharsetForm) {
  // The embedded NUL is appended separately because a char16_t literal passed to the constructor
  // would end at it.
  const UStr text = UStr(u"a\tb\rc\nd\x1F" u"e\x7F" u"\u0416\u20AC\U0001F600") + UChar(0) + u"f";
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  // CR, LF, 0x1F and NUL are removed; TAB, DEL and every non-ASCII character are kept.
  EXPECT_EQ(FilterControlChars(text, utf8), u"a\tbcde\x7F\u0416\u20AC\U0001F600f");
  TAnsiUnicodeConverter cp1251;
  cp1251.SetCharsetName(u"CP1251");
  // The emoji has no CP1251 form ("?"), so it is kept like any other printable character.
  EXPECT_EQ(FilterControlChars(text, cp1251), u"a\tbcde\x7F\u0416\u20AC\U0001F600f");
  // In raw mode a character's form is its low byte: U+010A and U+0109 count as LF and TAB.
  TAnsiUnicodeConverter bin;
  bin.SetCharsetName(u"BIN");
  // An empty input gives an empty output.
  EXPECT_EQ(FilterControlChars(u"x\u010Ay\u0109z", bin), u"xy\u0109z");
  EXPECT_EQ(FilterControlChars(u"", utf8), u"");
}
