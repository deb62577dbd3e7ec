/*
 * Unit tests for the scan helpers, grouped by family: the hex length prefix and its three
 * decoders, text helpers, write probes for files and directories, and two value normalizers. Most
 * tests are tables of inputs and expected results, and the failing cases also check that outputs
 * and cursors are left untouched. The probe tests run in a fresh temporary directory from the
 * VaqScanProbe fixture and count its entries to show that nothing is left behind.
 */
#include "vaq/scan.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

namespace fs = std::filesystem;

namespace {

// ---- Hex length prefix -------------------------------------------------------------------------

TEST(VaqScanHexLen, PrefixTable) {
  struct Case {
    uint32_t length;
    const char* prefix;
  };
  // Lengths below 128 are written as two hex digits; larger ones start with 8N, where N is how
  // many bytes follow, and then those bytes in hex, most significant first. For 300 = 0x012C two
  // bytes are needed, giving 82 and then 012C.
  const Case cases[] = {
      {0, "00"},          {1, "01"},          {127, "7F"},
      {128, "8180"},      {255, "81FF"},      {256, "820100"},
      {300, "82012C"},    {65535, "82FFFF"},  {65536, "83010000"},
      {16777215, "83FFFFFF"}, {16777216, "8401000000"}, {0xFFFFFFFFu, "84FFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexLenPrefix(c.length), c.prefix) << c.length;
  // Negative ints are treated as zero, and INT32_MAX needs four bytes because it is above
  // 0xFFFFFF.
  EXPECT_EQ(HexLenPrefixInt(-1), "00");
  EXPECT_EQ(HexLenPrefixInt(INT32_MIN), "00");
  EXPECT_EQ(HexLenPrefixInt(300), "82012C");
  EXPECT_EQ(HexLenPrefixInt(INT32_MAX), "847FFFFFFF");
}

TEST(VaqScanHexLen, EncodeAndTlvItems) {
  EXPECT_EQ(HexLenEncode(""), "00");
  EXPECT_EQ(HexLenEncode("abc"), "03abc");
  // 200 is above 127, so its prefix is 81 followed by C8, its value in hex.
  EXPECT_EQ(HexLenEncode(std::string(200, 'x')), "81C8" + std::string(200, 'x'));
  EXPECT_EQ(TlvItem('N', "abc"), "N03abc");
  EXPECT_EQ(TlvItem('N', ""), "");
  EXPECT_EQ(TlvItemText('D', u""), "");
  // "Привет": six letters, twelve UTF-8 bytes.
  EXPECT_EQ(TlvItemText('D', u"\u041F\u0440\u0438\u0432\u0435\u0442"),
            "D0C\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

// The announced length of every encoded string is found again by the checked decoder, with the
// cursor on the first byte of the value and the remaining count equal to its length.
TEST(VaqScanHexLen, CheckedDecoderReadsBackEveryEncoding) {
  std::mt19937 rng(3);
  for (size_t base : {size_t{0}, size_t{127}, size_t{255}, size_t{65535}, size_t{70000}}) {
    // Each base is tried with the lengths around it, so both sides of every change in prefix size
    // are covered; for base 0 the third length is 2, since 0 - 1 would wrap.
    for (size_t len : {base, base + 1, base > 0 ? base - 1 : 2}) {
      std::string value(len, '\0');
      // Random bytes, which can include zeros and high values, show that the value is carried by
      // its announced length and not read as text.
      for (char& ch : value) ch = static_cast<char>(rng());
      const std::string encoded = HexLenEncode(value);
      const char* cursor = encoded.data();
      int32_t remaining = static_cast<int32_t>(encoded.size());
      uint32_t got = 0;
      ASSERT_TRUE(HexLenDecodeChecked(cursor, remaining, got)) << len;
      EXPECT_EQ(got, len);
      EXPECT_EQ(remaining, static_cast<int32_t>(len));
      EXPECT_EQ(std::string(cursor, len), value);
    }
  }
}

struct DecodeCase {
  const char* input;
  int32_t remaining;  // -1: the input's length
  bool checkedOk;
  bool uncheckedOk;
  uint32_t value;     // when it succeeds
  int32_t prefixLength;
};

TEST(VaqScanHexLen, DecoderTable) {
  // The checked decoder also fails when fewer bytes follow the prefix than it announces, while the
  // unchecked one only needs the prefix itself to fit in remaining; for 03abc with remaining 4,
  // only two bytes follow the prefix, fewer than three, so only the unchecked call succeeds.
  const DecodeCase cases[] = {
      {"05abc", -1, false, true, 5, 2},   // five announced, three present
      {"03abc", -1, true, true, 3, 2},
      {"00", -1, true, true, 0, 2},
      {"7f", -1, false, true, 127, 2},    // lower case accepted
      {"80", -1, false, true, 128, 2},
      {"8", -1, false, false, 0, 0},      // one character only
      {"", -1, false, false, 0, 0},
      {"81", -1, false, false, 0, 0},     // length byte missing
      {"810", -1, false, false, 0, 0},    // half a length byte
      {"8103abc", -1, true, true, 3, 4},
      {"8104abc", -1, false, true, 4, 4},
      {"81ff", -1, false, true, 255, 4},
      {"82012C", -1, false, true, 300, 6},
      {"84FFFFFFFF", -1, false, true, 0xFFFFFFFFu, 10},
      // More than four length bytes cannot be represented: refused, never wrapped around.
      {"850000000003abc", -1, false, false, 0, 0},
      {"FF", -1, false, false, 0, 0},
      {"G0", -1, false, false, 0, 0},
      {"0G", -1, false, false, 0, 0},
      {"81G0", -1, false, false, 0, 0},
      // The remaining count limits what is read, not the string's length.
      {"03abc", 1, false, false, 0, 0},
      {"8103abc", 3, false, false, 0, 0},
      {"03abc", 4, false, true, 3, 2},
  };
  for (const DecodeCase& c : cases) {
    const int32_t total = c.remaining < 0 ? static_cast<int32_t>(strlen(c.input)) : c.remaining;
    for (bool checked : {true, false}) {
      const char* cursor = c.input;
      int32_t remaining = total;
      // 0xDEAD marks the output, so that a failed decode can be seen to leave it unwritten,
      // together with cursor and remaining.
      uint32_t value = 0xDEAD;
      const bool ok = checked ? HexLenDecodeChecked(cursor, remaining, value)
                              : HexLenDecodeUnchecked(cursor, remaining, value);
      const bool expectOk = checked ? c.checkedOk : c.uncheckedOk;
      EXPECT_EQ(ok, expectOk) << c.input << (checked ? " checked" : " unchecked");
      if (expectOk) {
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(cursor, c.input + c.prefixLength) << c.input;
        EXPECT_EQ(remaining, total - c.prefixLength) << c.input;
      } else {
        EXPECT_EQ(cursor, c.input) << c.input;
        EXPECT_EQ(remaining, total) << c.input;
        EXPECT_EQ(value, 0xDEADu) << c.input;
      }
    }
  }
}

TEST(VaqScanHexLen, PlainDecoderStopsAtTheEnd) {
  struct Case {
    const char* input;
    bool ok;
    uint32_t value;
  };
  // HexLenDecode takes an end pointer instead of a count; 8203e lacks the last digit of its second
  // byte, and 86 announces six bytes, more than the four that fit in the result.
  const Case cases[] = {
      {"80", true, 128},        {"7F", true, 127},        {"8203e8", true, 1000},
      {"82", false, 0},         {"8203e", false, 0},      {"86000000000001", false, 0},
      {"zz", false, 0},         {"0", false, 0},
  };
  for (const Case& c : cases) {
    // An exactly sized heap copy, so that a read past the end is caught by the address sanitizer.
    const size_t n = strlen(c.input);
    // The empty case still allocates one byte, but the end pointer passed is buf + n, so the
    // decoder may read nothing.
    std::unique_ptr<char[]> buf(new char[n > 0 ? n : 1]);
    memcpy(buf.get(), c.input, n);
    const char* cursor = buf.get();
    uint32_t value = 7;
    EXPECT_EQ(HexLenDecode(cursor, buf.get() + n, value), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.input;
      EXPECT_EQ(cursor, buf.get() + n);
    } else {
      EXPECT_EQ(cursor, buf.get());
      EXPECT_EQ(value, 7u);
    }
  }
  // Prefixes of every size read back in sequence.
  std::string line;
  // Prefixes of different sizes are laid end to end; the decoder must leave the cursor exactly at
  // the next prefix, or every later value would be read from the wrong place.
  const uint32_t values[] = {0, 127, 128, 65536, 0xFFFFFFFFu};
  for (uint32_t v : values) line += HexLenPrefix(v);
  const char* cursor = line.data();
  for (uint32_t v : values) {
    uint32_t got = 0;
    ASSERT_TRUE(HexLenDecode(cursor, line.data() + line.size(), got));
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(cursor, line.data() + line.size());
}

TEST(VaqScanHexLen, ParseHexBuf) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // Any number of leading zeros is accepted, because only the value must fit in 32 bits; signs,
  // spaces and empty text are refused without writing the output.
  const Case cases[] = {
      {"FFFFFFFF", true, 4294967295u}, {"ffffffff", true, 4294967295u},
      {"000000001", true, 1},          {"00000000000000000000FF", true, 255},
      {"7b", true, 123},               {"0", true, 0},
      {"12G", false, 0},               {"-1", false, 0},
      {" 1", false, 0},                {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 99;
    EXPECT_EQ(ParseHexBuf(c.text, strlen(c.text), v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99u) << c.text;
  }
  uint32_t v = 0;
  // Each of these has nine significant digits, one more than 32 bits can hold, so the parser
  // throws instead of returning false.
  for (const char* text : {"100000000", "FFFFFFFFF", "0123456789"}) {
    try {
      (void)ParseHexBuf(text, strlen(text), v);
      ADD_FAILURE() << "no overflow for " << text;
    } catch (const EIntOverflow& e) {
      EXPECT_STREQ(e.what(), "Integer overflow");
    }
  }
}

// ---- Text helpers ------------------------------------------------------------------------------

TEST(VaqScanText, MatchAbbreviation) {
  struct Case {
    const char16_t* keyword;
    const char16_t* input;
    int32_t minimum;
    bool match;
  };
  // Matching is case-sensitive, input shorter than the minimum fails, and neither an empty input
  // nor an empty keyword ever matches, even with a minimum of 0.
  const Case cases[] = {
      {u"SUPER", u"S", 1, true},       {u"SUPER", u"SUPER", 5, true},
      {u"SUPER", u"SUPERX", 1, true},  // a longer input with the keyword as its start
      {u"SUPER", u"SUX", 1, false},    {u"SUPER", u"super", 1, false},
      {u"SUPER", u"SU", 3, false},     {u"SUPER", u"S", 0, true},
      {u"SUPER", u"", 0, false},       {u"", u"X", 0, false},
      {u"U1", u"U", 2, false},         {u"U1", u"U1", 2, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchAbbreviation(c.keyword, c.input, c.minimum), c.match)
        << UToUtf8(c.keyword) << "/" << UToUtf8(c.input);
}

TEST(VaqScanText, TextToCharsetLimited) {
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  UStr cyrillic;
  // Forty letters from U+0410 to U+042F, each taking two bytes in UTF-8.
  for (int i = 0; i < 40; ++i) cyrillic.push_back(static_cast<UChar>(0x0410 + i % 32));
  // With a limit of 37 bytes, 18 letters take 36 and a nineteenth would need 38, so the cut stops
  // at a whole letter instead of filling the limit.
  const std::string cut = TextToCharsetLimited(utf8, 37, cyrillic);
  EXPECT_EQ(cut.size(), 36u);
  EXPECT_EQ(Utf8ToU(cut), cyrillic.substr(0, 18));
  // A limit of 80 fits all 40 letters exactly; zero and negative limits give empty text.
  EXPECT_EQ(TextToCharsetLimited(utf8, 80, cyrillic).size(), 80u);
  EXPECT_EQ(TextToCharsetLimited(utf8, 0, cyrillic), "");
  EXPECT_EQ(TextToCharsetLimited(utf8, -5, cyrillic), "");

  // A character outside the basic plane is dropped whole, never split into a broken half.
  const UStr withEmoji = u"ab\U0001F600";
  EXPECT_EQ(TextToCharsetLimited(utf8, 6, withEmoji), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(TextToCharsetLimited(utf8, 5, withEmoji), "ab");

  TAnsiUnicodeConverter koi8;
  koi8.SetCharsetName(u"KOI8-R");
  // In KOI8-R each of these letters is one byte, so the same limit keeps 37 of them.
  EXPECT_EQ(TextToCharsetLimited(koi8, 37, cyrillic).size(), 37u);
}

TEST(VaqScanText, TrimCutTextW) {
  struct Case {
    const char16_t* text;
    int32_t n;
    const char16_t* result;
  };
  // U+3000, U+00A0 and U+0085 count as blanks just like spaces and tabs; limits of zero or below
  // return empty text.
  const Case cases[] = {
      {u"  hello  ", 10, u"hello"},
      {u"\u3000\u00A0hello world\u0085", 6, u"hello"},  // cut leaves a blank: trimmed again
      {u"abc", 0, u""},
      {u"abc", -1, u""},
      {u"abc", 2, u"ab"},
      {u"\t\r\n", 5, u""},
      {u"a\U0001F600b", 2, u"a\U0001F600"},  // a surrogate pair counts as one character
      {u"a\U0001F600b", 1, u"a"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimCutTextW(c.text, c.n), c.result) << UToUtf8(c.text);
}

TEST(VaqScanText, FilterMessageText) {
  EXPECT_EQ(FilterMessageText(UStr(600, u'x')).size(), 500u);
  EXPECT_EQ(FilterMessageText(u"line1\r\nline2"), u"line1line2");
  // Tab, DEL and U+0085 are kept, while every other character below 0x20 is removed.
  EXPECT_EQ(FilterMessageText(u"a\tb\x01\x1F\x7F\u0085c"), u"a\tb\x7F\u0085c");
  // 500 kept characters, counted after dropping: control characters do not count.
  UStr mixed;
  // Each pair adds one dropped 0x02 and one kept y, so 1200 characters shrink to 600 and then to
  // the limit.
  for (int i = 0; i < 600; ++i) mixed += u"\x02y";
  EXPECT_EQ(FilterMessageText(mixed), UStr(500, u'y'));
  // Pairs count as one character and are never split at the limit.
  UStr emoji;
  for (int i = 0; i < 501; ++i) emoji += u"\U0001F600";
  // With the leading x, the 500-character limit leaves room for 499 emoji of two UTF-16 units
  // each; the last unit is the low half of the final pair, so no pair is cut.
  const UStr filtered = FilterMessageText(u"x" + emoji);
  EXPECT_EQ(filtered.size(), 1u + 2u * 499u);
  EXPECT_EQ(filtered.back(), u'\xDE00');
  EXPECT_EQ(FilterMessageText(u""), u"");
}

TEST(VaqScanText, ReopenLogSignalFromText) {
  struct Case {
    const char16_t* text;
    bool found;
    TVaqReopenLogSignal signal;
  };
  // Names are case-insensitive and trimmed, and extra characters after a full name are allowed;
  // the digits 0 and 1 select SIGUSR1 and SIGUSR2, other numbers fail, and short prefixes such as
  // U, US or USR are refused.
  const Case cases[] = {
      {u"SIGUSR1", true, rls_SIGUSR1}, {u" sigusr1 ", true, rls_SIGUSR1},
      {u"usr1", true, rls_SIGUSR1},    {u"U1", true, rls_SIGUSR1},
      {u"SIGUSR2", true, rls_SIGUSR2}, {u"usr2", true, rls_SIGUSR2},
      {u"u2", true, rls_SIGUSR2},      {u"0", true, rls_SIGUSR1},
      {u" 1 ", true, rls_SIGUSR2},     {u"2", false, rls_SIGUSR1},
      {u"-1", false, rls_SIGUSR1},     {u"US", false, rls_SIGUSR1},
      {u"U", false, rls_SIGUSR1},      {u"SIGUSR", false, rls_SIGUSR1},
      {u"USR", false, rls_SIGUSR1},    {u"", false, rls_SIGUSR1},
      {u"SIGHUP", false, rls_SIGUSR1}, {u"USR2X", true, rls_SIGUSR2},
  };
  for (const Case& c : cases) {
    // The output starts at the signal the case does not expect, so a success that forgot to write
    // it would fail the check.
    TVaqReopenLogSignal s = c.found && c.signal == rls_SIGUSR1 ? rls_SIGUSR2 : rls_SIGUSR1;
    EXPECT_EQ(ReopenLogSignalFromText(c.text, s), c.found) << UToUtf8(c.text);
    if (c.found) {
      EXPECT_EQ(s, c.signal) << UToUtf8(c.text);
    }
    // The Def variant falls back to SIGUSR1 whenever the text is not recognised.
    EXPECT_EQ(ReopenLogSignalFromTextDef(c.text), c.found ? c.signal : rls_SIGUSR1);
  }
}

TEST(VaqScanText, ResolveRelativePathDef) {
  struct Case {
    const char16_t* text;
    const char16_t* result;
  };
  // Blank text falls back to the default name; relative paths are joined to the base, with dot
  // segments and doubled slashes folded, .. never climbs above the root, and absolute paths pass
  // through unchanged.
  const Case cases[] = {
      {u"", u"/opt/vaq/vaqclient.log"},
      {u"   ", u"/opt/vaq/vaqclient.log"},
      {u" my.log ", u"/opt/vaq/my.log"},
      {u"logs/x.log", u"/opt/vaq/logs/x.log"},
      {u"../x.log", u"/opt/x.log"},
      {u"./a//b/../x.log", u"/opt/vaq/a/x.log"},
      {u"../../../../x.log", u"/x.log"},
      {u"/var/log/x.log", u"/var/log/x.log"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UToUtf8(ResolveRelativePathDef(c.text, u"vaqclient.log", u"/opt/vaq/")),
              UToUtf8(c.result))
        << UToUtf8(c.text);
  // A base without a trailing slash is still joined with one.
  EXPECT_EQ(ResolveRelativePathDef(u"x", u"d", u"/opt/vaq"), u"/opt/vaq/x");
}

// ---- Write probes ------------------------------------------------------------------------------

class VaqScanProbe : public ::testing::Test {
 protected:
  // Counts the entries in the temporary directory; a count of zero after a probe means the probe
  // removed every file it made.
  size_t EntryCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  static std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Probe failures are reported as the system's strerror text, so the expected errors are built
  // the same way.
  static UStr Msg(int code) { return Utf8ToU(strerror(code)); }
  const testsupport::TempDir tmp_;
  // tmp_ is declared first, so it is constructed before dir_ reads its path.
  const fs::path dir_ = tmp_.str();
};

TEST_F(VaqScanProbe, FileProbeLeavesNothingBehind) {
  UStr err = u"stale";
  EXPECT_TRUE(CheckFileWritable(Utf8ToU((dir_ / "vaqclient.pid").string()), err));
  EXPECT_EQ(err, u"");
  EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(VaqScanProbe, FileProbeFailsWithTheSystemMessage) {
  // A regular file standing where a directory should be makes the path fail with ENOTDIR, and a
  // missing directory makes it fail with ENOENT.
  std::ofstream(dir_ / "plain") << "x";
  UStr err;
  EXPECT_FALSE(CheckFileWritable(Utf8ToU((dir_ / "plain" / "x.log").string()), err));
  EXPECT_EQ(err, Msg(ENOTDIR));
  EXPECT_FALSE(CheckFileWritable(Utf8ToU((dir_ / "missing" / "x.log").string()), err));
  EXPECT_EQ(err, Msg(ENOENT));
}

TEST_F(VaqScanProbe, FileProbeNeverWritesThroughAPlantedLink) {
  // The link is removed, not followed: its target keeps its bytes and the probe succeeds.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  // The probe's scratch name is the target path with .$tmp$ appended; planting a link under that
  // name checks that the probe replaces it instead of writing through it.
  fs::create_symlink(victim, dir_ / "x.pid.$tmp$");
  UStr err;
  EXPECT_TRUE(CheckFileWritable(Utf8ToU((dir_ / "x.pid").string()), err));
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "x.pid.$tmp$")));
  // A dangling link must not create its target either.
  fs::create_symlink(dir_ / "created-by-probe", dir_ / "y.pid.$tmp$");
  EXPECT_TRUE(CheckFileWritable(Utf8ToU((dir_ / "y.pid").string()), err));
  EXPECT_FALSE(fs::exists(dir_ / "created-by-probe"));
}

TEST_F(VaqScanProbe, FileProbeLeftByAnInterruptedRunDoesNotBlockLaterChecks) {
  std::ofstream(dir_ / "x.log.$tmp$") << "left behind";
  UStr err;
  EXPECT_TRUE(CheckFileWritable(Utf8ToU((dir_ / "x.log").string()), err));
  EXPECT_FALSE(fs::exists(dir_ / "x.log.$tmp$"));
}

TEST_F(VaqScanProbe, DirProbe) {
  UStr err = u"stale";
  EXPECT_TRUE(CheckDirWritable(Utf8ToU(dir_.string()), err));
  EXPECT_EQ(err, u"");
  EXPECT_TRUE(CheckDirWritable(Utf8ToU(dir_.string() + "/"), err));
  EXPECT_EQ(EntryCount(), 0u);
  EXPECT_FALSE(CheckDirWritable(Utf8ToU((dir_ / "missing").string()), err));
  EXPECT_EQ(err, Msg(ENOENT));
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_FALSE(CheckDirWritable(Utf8ToU((dir_ / "plain").string()), err));
  EXPECT_EQ(err, Msg(ENOTDIR));
}

TEST_F(VaqScanProbe, ProbesFailWithoutWritePermission) {
  // Permissions do not bind the superuser: under root the probes run in a child process of the
  // unprivileged account, in a directory of that account.
  const std::optional<testsupport::TUser> user = testsupport::UnprivilegedUser();
  VAQ_REQUIRE(geteuid() != 0 || user, "root without the account \"nobody\" to run the probes as");
  if (user) {
    // Giving the directory to that account makes the owner permission bits set below apply to it.
    ASSERT_EQ(::chown(dir_.c_str(), user->uid, user->gid), 0);
  }
  // Read and search only, so entries can be listed but not created; both probes must then fail
  // with EACCES.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto probe = [&] {
    UStr err;
    std::string out = CheckDirWritable(Utf8ToU(dir_.string()), err) ? "writable" : UToUtf8(err);
    out += "|";
    out += CheckFileWritable(Utf8ToU((dir_ / "x").string()), err) ? "writable" : UToUtf8(err);
    return out;
  };
  const std::optional<std::string> seen = user ? testsupport::RunAs(*user, probe) : probe();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, UToUtf8(Msg(EACCES)) + "|" + UToUtf8(Msg(EACCES)));
  EXPECT_EQ(EntryCount(), 0u);
  fs::permissions(dir_, fs::perms::owner_all);
}

// ---- Normalizers -------------------------------------------------------------------------------

TEST(VaqScanNormalize, LimitInt64ToMaxInt) {
  struct Case {
    int64_t in;
    bool ok;
    int64_t out;
  };
  // Values above INT32_MAX are clamped and still count as success; negative values fail and are
  // left untouched.
  const Case cases[] = {
      {0, true, 0},
      {5, true, 5},
      {INT32_MAX, true, INT32_MAX},
      {int64_t{INT32_MAX} + 1, true, INT32_MAX},
      {INT64_MAX, true, INT32_MAX},
      {-1, false, -1},
      {INT64_MIN, false, INT64_MIN},
  };
  for (const Case& c : cases) {
    int64_t v = c.in;
    EXPECT_EQ(LimitInt64ToMaxInt(v), c.ok) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST(VaqScanNormalize, InvalidStaticPasswordGuardTime) {
  // Zero and below become 20, and other values are clamped to the range 2 to 120; for example, 1
  // becomes 2 and 121 becomes 120.
  const int32_t cases[][2] = {{INT32_MIN, 20}, {-1, 20}, {0, 20},   {1, 2},     {2, 2},
                              {60, 60},        {120, 120}, {121, 120}, {INT32_MAX, 120}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeInvalidStaticPasswordGuardTime(c[0]), c[1]) << c[0];
}

}  // namespace
