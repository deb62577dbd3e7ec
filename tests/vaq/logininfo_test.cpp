/*
 * Tests the building of the login line, which starts with "CT:", lists tagged items in a fixed
 * order and ends with CR LF. It also tests the masked form of the line and the routines that clean
 * each account field. Helpers build a line with a converter for a named charset, then take it
 * apart with the tag scanner and with a splitter for the U8TF item. That item's value is a type
 * digit followed by a tag, a hex length and the UTF-8 bytes for each field.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"
#include "vaq/errors.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/scan.hpp"
#include "vaq/tagcodec.hpp"

namespace {

constexpr int32_t kVersion = 2014004;

// CityPart is empty, so the CT item shows the city alone, and the gateway type gives CL 1.
TVaqAccount GatewayAccount() {
  TVaqAccount a;
  a.acc_Callsign = u"N0CALL";
  a.acc_OperatorName = u"Op";
  a.acc_EMailAddress = u"a@b.c";
  a.acc_City = u"C";
  a.acc_CityPart = u"";
  a.acc_Country = u"X";
  a.acc_PasswordStatic = u"pw";
  a.acc_Description = u"d";
  a.acc_BandChannel = u"145.500FM";
  a.acc_CharsetName = u"UTF-8";
  a.acc_ClientType = clt_GATEWAY;
  return a;
}

struct Conv {
  explicit Conv(const char16_t* charset) { c.SetCharsetName(charset); }
  TAnsiUnicodeConverter c;
};

// The charset decides the byte limits of the tagged items, and the flags choose the optional CEF
// and U8TF items.
std::string Line(const TVaqLoginInfo& li, uint32_t flags, const char16_t* charset = u"UTF-8",
                 UView network = u"NET") {
  Conv conv(charset);
  return BuildLoginFields(kVersion, li, network, conv.c, flags);
}

std::string MaskedLine(const TVaqLoginInfo& li, uint32_t flags, UView network = u"NET") {
  Conv conv(u"UTF-8");
  return BuildLoginFieldsMasked(kVersion, li, network, conv.c, flags);
}

TVaqLoginInfo GatewayLogin() {
  TVaqLoginInfo li(GatewayAccount());
  // The PW item and U8TF tag 1 come from li_PasswordToConnect, not from the account, so the static
  // password is copied into it here.
  li.li_PasswordToConnect = li.li_PasswordStatic();
  return li;
}

// The tagged items of a login line (after "CT:" and without CR LF), scanned by the tag scanner.
std::vector<std::pair<std::string, std::string>> Items(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> out;
  // Anything not framed by "CT:" and CR LF gives no items, and the size check keeps the substr
  // calls in range.
  if (line.rfind("CT:", 0) != 0 || line.size() < 5 || line.substr(line.size() - 2) != "\r\n")
    return out;
  // The body runs from after the 3-byte prefix to before the 2-byte end, which is size - 5 bytes.
  const std::string body = line.substr(3, line.size() - 5);
  // The scanner writes at most 30 records and returns how many it filled. The tag and value
  // pointers point into body, so they are copied into strings here while body still exists.
  std::vector<TTagScanDataRecord> array(30);
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = array.data();
  ctl.tscr_MaxElements = 30;
  const int32_t n = TagScanParse(ctl, body.data(), int32_t(body.size()));
  for (int32_t i = 0; i < n; ++i)
    out.emplace_back(std::string(array[i].tsdr_TagPtr, size_t(array[i].tsdr_TagLen)),
                     std::string(array[i].tsdr_ValPtr, size_t(array[i].tsdr_ValLen)));
  return out;
}

std::string ItemValue(const std::string& line, const std::string& tag) {
  for (const auto& [t, v] : Items(line))
    if (t == tag) return v;
  return "<missing>";
}

// Splits a U8TF value (type digit, then TLV items) into its items; fails the test on a length
// that does not fit.
std::vector<std::pair<char, std::string>> U8tfItems(const std::string& value, char& typeDigit) {
  std::vector<std::pair<char, std::string>> out;
  EXPECT_FALSE(value.empty());
  if (value.empty()) return out;
  typeDigit = value[0];
  const char* p = value.data() + 1;
  int32_t remaining = int32_t(value.size()) - 1;
  while (remaining > 0) {
    const char tag = *p++;
    --remaining;
    uint32_t len = 0;
    // Only len bytes are skipped after this call, so the call has to move p and remaining past the
    // length digits. A false return ends the split with a test failure.
    if (!HexLenDecodeChecked(p, remaining, len)) {
      ADD_FAILURE() << "bad TLV length in " << value;
      return out;
    }
    out.emplace_back(tag, std::string(p, len));
    p += len;
    remaining -= int32_t(len);
  }
  return out;
}

}  // namespace

// ---- Golden lines ------------------------------------------------------------------------------

TEST(LoginInfoLine, GoldenLinesByFlags) {
  // Every line carries these ten items in this order. ON joins callsign and operator, and CL 1 is
  // the gateway type.
  const std::string base =
      "CT:<VX>2014004</VX><EA>a@b.c</EA><PW>pw</PW><ON>N0CALL, Op</ON><CL>1</CL>"
      "<BC>145.500FM</BC><DS>d</DS><NN>X</NN><CT>C</CT><NT>NET</NT>";
  // Flags 0 add nothing, 0x4 adds only CEF, and a word with 0x8 also adds U8TF. CEF is the word in
  // decimal, so 0xB gives 11.
  struct Row {
    uint32_t flags;
    std::string tail;
  } rows[] = {
      {0x0, ""},
      {0x4, "<CEF>4</CEF>"},
      {0xB, "<CEF>11</CEF><U8TF>1005a@b.c102pw20AN0CALL, Op309145.500FM401d501X601C703NET</U8TF>"},
      {0x8, "<CEF>8</CEF><U8TF>1005a@b.c102pw20AN0CALL, Op309145.500FM401d501X601C703NET</U8TF>"},
  };
  const TVaqLoginInfo li = GatewayLogin();
  for (const Row& r : rows) EXPECT_EQ(Line(li, r.flags), base + r.tail + "\r\n") << r.flags;
}

TEST(LoginInfoLine, MaskedLineHidesEveryCopyOfThePassword) {
  const TVaqLoginInfo li = GatewayLogin();
  // Both copies of the password become eight asterisks, and the U8TF length of tag 1 becomes 08 to
  // match, so the masked line still splits cleanly.
  EXPECT_EQ(MaskedLine(li, 0xB),
            "CT:<VX>2014004</VX><EA>a@b.c</EA><PW>********</PW><ON>N0CALL, Op</ON><CL>1</CL>"
            "<BC>145.500FM</BC><DS>d</DS><NN>X</NN><CT>C</CT><NT>NET</NT><CEF>11</CEF>"
            "<U8TF>1005a@b.c108********20AN0CALL, Op309145.500FM401d501X601C703NET</U8TF>\r\n");

  // A password that appears nowhere else: not in the masked line, and passwords of any length
  // give the same masked line.
  std::string first;
  // The passwords are short, non-ASCII and long. Each mask is the same eight asterisks, so every
  // masked line equals the first, and no "Zq" may survive from any of them.
  for (const char16_t* pw : {u"Zq", u"Zq7#\u041F\u0430\u0440\u043E\u043B\u044C-long-secret",
                             u"Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#Zq7#"}) {
    TVaqLoginInfo l = GatewayLogin();
    l.li_PasswordToConnect = pw;
    const std::string real = Line(l, 0xB);
    const std::string masked = MaskedLine(l, 0xB);
    const std::string pwUtf8 = UToUtf8(pw);
    EXPECT_NE(real.find(pwUtf8), std::string::npos);
    EXPECT_EQ(masked.find("Zq"), std::string::npos) << masked;
    if (first.empty()) first = masked;
    EXPECT_EQ(masked, first);
  }
}

TEST(LoginInfoLine, CheckerDummyLine) {
  TVaqLoginInfo li(GatewayAccount());
  li.li_PasswordToConnect = u"pw";
  // The checking values switch the charset to ASCII and the type to PC, and clear the password.
  // The line then has "@" as its e-mail, CL 2 and BC "PC Only".
  li.SetValuesForCheckingMainServer();
  EXPECT_EQ(li.CharsetName(), u"ASCII");
  EXPECT_EQ(li.li_ClientType(), clt_PC);
  EXPECT_TRUE(li.li_PasswordToConnect.empty());
  const std::string expected =
      "CT:<VX>2014004</VX><EA>@</EA><PW></PW><ON></ON><CL>2</CL><BC>PC Only</BC><DS></DS>"
      "<NN></NN><CT></CT><NT></NT>\r\n";
  EXPECT_EQ(Line(li, 0, u"ASCII", u""), expected);
  // Nothing to hide: the report shows that no password was sent.
  EXPECT_EQ(MaskedLine(li, 0, u""), expected);
}

TEST(LoginInfoLine, ClientTypesAndBandChannel) {
  // A gateway's band is trimmed and then compared exactly with "PC Only" and "Crosslink", and
  // either word is replaced by a fixed channel. A crosslink or a PC sends its own fixed BC word
  // whatever the band. CL is 1, 0 and 2 for gateway, crosslink and PC.
  struct Row {
    TVaqClientType type;
    const char16_t* band;
    const char* bc;
    const char* cl;
  } rows[] = {
      {clt_GATEWAY, u"PC Only", "000.000FM #00", "1"},
      {clt_GATEWAY, u"Crosslink", "000.000FM #00", "1"},
      {clt_GATEWAY, u"  PC Only  ", "000.000FM #00", "1"},  // cleaned first, then compared
      {clt_GATEWAY, u"pc only", "pc only", "1"},            // the server's words are exact
      {clt_GATEWAY, u"", "", "1"},
      {clt_CROSSLINK, u"145.500FM", "Crosslink", "0"},
      {clt_PC, u"145.500FM", "PC Only", "2"},
  };
  for (const Row& r : rows) {
    TVaqAccount a = GatewayAccount();
    a.acc_ClientType = r.type;
    a.acc_BandChannel = r.band;
    const std::string line = Line(TVaqLoginInfo(a), 0);
    EXPECT_EQ(ItemValue(line, "BC"), r.bc) << UToUtf8(r.band);
    EXPECT_EQ(ItemValue(line, "CL"), r.cl);
  }
  TVaqAccount bad = GatewayAccount();
  // A type value other than the three above makes building the line throw EVaqError with this
  // message.
  bad.acc_ClientType = static_cast<TVaqClientType>(3);
  try {
    Line(TVaqLoginInfo(bad), 0);
    FAIL() << "no exception";
  } catch (const EVaqError& e) {
    EXPECT_EQ(e.Message(), u"Unknown Account.ClientType");
  }
}

TEST(LoginInfoLine, ByteLimitsDependOnTheCharset) {
  // 40 Cyrillic letters: two bytes each in UTF-8, one in CP1251.
  const UStr cyr(40, u'\u0416');
  TVaqAccount a = GatewayAccount();
  a.acc_Callsign = cyr;
  a.acc_OperatorName = u"";
  const TVaqLoginInfo li(a);
  // ON allows 37 bytes. In UTF-8, 18 letters take 36 bytes and a 19th would need 38, while in
  // CP1251 all 37 fit as single bytes.
  EXPECT_EQ(Utf8ToU(ItemValue(Line(li, 0, u"UTF-8"), "ON")), UStr(18, u'\u0416'));
  EXPECT_EQ(ItemValue(Line(li, 0, u"CP1251"), "ON"), std::string(37, '\xC6'));

  // The U8TF copy is cut by characters (50), not by bytes: 40 letters, 80 bytes.
  char digit = 0;
  // No password to connect was set, so its TLV is left out, and the callsign item (tag 2) is the
  // second item.
  const auto items = U8tfItems(ItemValue(Line(li, 0x8, u"CP1251"), "U8TF"), digit);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1].first, '2');
  EXPECT_EQ(items[1].second, UToUtf8(cyr));
}

TEST(LoginInfoLine, LongUtf8ItemUsesTheLongLengthForm) {
  TVaqAccount a = GatewayAccount();
  a.acc_Description = UStr(80, u'\u0414');  // cut to 70 characters: 140 bytes
  TVaqLoginInfo li(a);
  const std::string line = Line(li, 0xB);
  EXPECT_EQ(Utf8ToU(ItemValue(line, "DS")), UStr(25, u'\u0414'));  // 50 bytes
  const std::string u8 = ItemValue(line, "U8TF");
  // 140 bytes is at least 128, so the length takes the long form: 8, one length byte, then 8C
  // (140). The leading 4 is the description's tag.
  const std::string expectedItem = "4818C" + UToUtf8(UStr(70, u'\u0414'));
  EXPECT_NE(u8.find(expectedItem), std::string::npos);
}

TEST(LoginInfoLine, OutsideTextCannotEndAnItemOrTheLine) {
  TVaqAccount a = GatewayAccount();
  // CR, LF, the closing DS and U8TF tags and the 0x01 byte are removed, while the opening PW tag
  // and the closing PW tag stay as text.
  a.acc_Description = u"a\r\nb</DS><PW>x</PW></U8TF>\x01" u"c";
  // Removing "</U8TF>" joins the rest into a new "</U8TF>", which must be removed too, leaving
  // "X".
  a.acc_Country = u"X</U8</U8TF>TF>";
  a.acc_City = u"Ci\tty";
  TVaqLoginInfo li(a);
  // Cleaning the password drops the LF and the closing PW tag, so PW is "pw".
  li.li_PasswordToConnect = u"p\nw</PW>";
  const std::string line = Line(li, 0xB);

  // One line: the only CR and LF are its end.
  EXPECT_EQ(line.find('\r'), line.size() - 2);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto items = Items(line);
  std::vector<std::string> tags;
  for (const auto& it : items) tags.push_back(it.first);
  // There are exactly twelve items in the usual order, so no injected tag opened, closed or split
  // an item.
  EXPECT_EQ(tags, (std::vector<std::string>{"VX", "EA", "PW", "ON", "CL", "BC", "DS", "NN", "CT",
                                            "NT", "CEF", "U8TF"}));
  EXPECT_EQ(ItemValue(line, "DS"), "ab<PW>x</PW>c");
  EXPECT_EQ(ItemValue(line, "PW"), "pw");
  EXPECT_EQ(ItemValue(line, "NN"), "X");
  EXPECT_EQ(ItemValue(line, "CT"), "Ci\tty");

  // Every TLV length of U8TF matches its bytes.
  char digit = 0;
  const auto u8 = U8tfItems(ItemValue(line, "U8TF"), digit);
  EXPECT_EQ(digit, '1');
  std::string joined;
  for (const auto& [tag, value] : u8) joined += std::string(1, tag) + "=" + value + "|";
  // The U8TF copies hold the same cleaned values as the tagged items, each with a length that
  // matches its bytes.
  EXPECT_EQ(joined,
            "0=a@b.c|1=pw|2=N0CALL, Op|3=145.500FM|4=ab<PW>x</PW>c|5=X|6=Ci\tty|7=NET|");
}

TEST(LoginInfoLine, RoundTripThroughTheScanner) {
  TVaqAccount a = GatewayAccount();
  a.acc_Callsign = u"  R1ABC ";
  a.acc_OperatorName = u"\u0418\u0432\u0430\u043D";
  a.acc_City = u"\u041C\u043E\u0441\u043A\u0432\u0430";
  a.acc_CityPart = u"Center";
  a.acc_Country = u"Russia";
  a.acc_Description = u" text \u00A0";
  TVaqLoginInfo li(a);
  li.li_PasswordToConnect = u"dyn-\u00E9";
  // Flags 0x8B give CEF 139. The network name is non-ASCII, so tag 7 carries multi-byte UTF-8.
  const std::string line = Line(li, 0x8B, u"UTF-8", u"Net \u00DC");
  char digit = 0;
  const auto u8 = U8tfItems(ItemValue(line, "U8TF"), digit);
  EXPECT_EQ(digit, '1');
  // The expected values come from the login info's own getters, so each U8TF copy must decode back
  // to the cleaned field.
  const std::vector<std::pair<char, UStr>> expected = {
      {'0', li.li_EMailAddress()}, {'1', li.li_PasswordToConnect}, {'2', li.li_CallsignOpname()},
      {'3', li.li_BandChannel()},  {'4', li.li_Description()},     {'5', li.li_Country()},
      {'6', li.li_CityCityPart()}, {'7', u"Net \u00DC"}};
  ASSERT_EQ(u8.size(), expected.size());
  for (size_t i = 0; i < u8.size(); ++i) {
    EXPECT_EQ(u8[i].first, expected[i].first);
    EXPECT_EQ(Utf8ToU(u8[i].second), expected[i].second) << i;
  }
  // Callsign and operator join with ", " after trimming, and city and part join with " - ". The
  // description loses the blanks and the no-break space at its ends.
  EXPECT_EQ(Utf8ToU(ItemValue(line, "ON")), u"R1ABC, \u0418\u0432\u0430\u043D");
  EXPECT_EQ(Utf8ToU(ItemValue(line, "CT")), u"\u041C\u043E\u0441\u043A\u0432\u0430 - Center");
  EXPECT_EQ(ItemValue(line, "DS"), "text");
  EXPECT_EQ(ItemValue(line, "CEF"), "139");
}

// An independent builder of the same line (python3) agrees byte for byte, for a charset with
// single-byte letters and UTF-8 items of both length forms.
TEST(LoginInfoLine, AgreesWithAnIndependentBuilder) {
  VAQ_REQUIRE_TOOL("python3");
  TVaqAccount a = GatewayAccount();
  a.acc_Callsign = u"UA3\u0416\u0416";
  // The callsign and operator join to 42 characters. That is over the 37-byte CP1251 limit of ON
  // but under the 50-character cut of its U8TF copy.
  a.acc_OperatorName = u"\u041F\u0451\u0442\u0440 \u0418\u0432\u0430\u043D\u043E\u0432\u0438\u0447 "
                       u"\u0421\u0438\u0434\u043E\u0440\u043E\u0432-\u0417\u0430\u0431\u0435\u0440"
                       u"\u0435\u0437\u043E\u0432\u0441\u043A\u0438\u0439";
  // These 70 characters become a 50-byte DS in CP1251. In U8TF they take 136 bytes, which need the
  // long length form, while the 12-byte password uses the short one.
  a.acc_Description = UStr(66, u'\u0444') + u" end";
  a.acc_Country = u"\u0420\u043E\u0441\u0441\u0438\u044F";
  TVaqLoginInfo li(a);
  li.li_PasswordToConnect = u"\u043F\u0430\u0440\u043E\u043B\u044C";
  const std::string line = Line(li, 0x1B, u"CP1251", u"Test \u0441\u0435\u0442\u044C");

  // The script encodes each tagged item in CP1251, dropping characters from the end until the byte
  // limit fits. It writes U8TF items only for non-empty values, with two hex digits below 128 and
  // otherwise 8, a byte count and the big-endian length in hex.
  const char* script = R"PY(
import sys
def tag(n, v): return b"<" + n + b">" + v + b"</" + n + b">"
def lim(t, n):
    while len(t.encode("cp1251")) > n: t = t[:-1]
    return t.encode("cp1251")
def hexlen(n):
    if n < 128: return b"%02X" % n
    k = 1 if n < 256 else 2 if n < 65536 else 3 if n < 16777216 else 4
    return b"8%d" % k + n.to_bytes(k, "big").hex().upper().encode()
def tlv(c, t):
    b = t.encode("utf-8")
    return b"" if not b else c + hexlen(len(b)) + b
email, pw, on, band = "a@b.c", "\u043f\u0430\u0440\u043e\u043b\u044c", "UA3\u0416\u0416, \u041f\u0451\u0442\u0440 \u0418\u0432\u0430\u043d\u043e\u0432\u0438\u0447 \u0421\u0438\u0434\u043e\u0440\u043e\u0432-\u0417\u0430\u0431\u0435\u0440\u0435\u0437\u043e\u0432\u0441\u043a\u0438\u0439", "145.500FM"
desc = ("\u0444" * 66 + " end")[:70].strip()
country, city, net = "\u0420\u043e\u0441\u0441\u0438\u044f", "C", "Test \u0441\u0435\u0442\u044c"
line = b"CT:" + tag(b"VX", b"2014004") + tag(b"EA", email.encode("cp1251")) + tag(b"PW", pw.encode("cp1251"))
line += tag(b"ON", lim(on, 37)) + tag(b"CL", b"1") + tag(b"BC", lim(band, 22)) + tag(b"DS", lim(desc, 50))
line += tag(b"NN", lim(country, 64)) + tag(b"CT", lim(city, 43)) + tag(b"NT", lim(net, 20)) + tag(b"CEF", b"27")
u8 = b"1" + tlv(b"0", email) + tlv(b"1", pw) + tlv(b"2", on[:50].strip()) + tlv(b"3", band) + tlv(b"4", desc)
u8 += tlv(b"5", country) + tlv(b"6", city) + tlv(b"7", net)
line += tag(b"U8TF", u8) + b"\r\n"
sys.stdout.buffer.write(line)
)PY";
  const ProgramRun python = testsupport::RunProgram({"python3", "-c", script});
  ASSERT_EQ(python.code, 0) << python.err;
  EXPECT_EQ(line, python.out);
}

// ---- Cleaning routines --------------------------------------------------------------------------

TEST(LoginInfoClean, Table) {
  const UStr long80(80, u'x');
  // Each row pairs a cleaning call with its expected result. Cuts happen before trimming: three
  // blanks and 80 letters become 70 characters, then 67 once the blanks go. The description limit
  // counts a surrogate pair as one character, 69 + 1, and keeps it whole. Other limits are BC 36,
  // e-mail and country 64, network 32 and the joined city text 64. ON is not cut here, because the
  // line builder's byte limit does that.
  struct Row {
    const char* name;
    UStr got;
    UStr expected;
  } rows[] = {
      {"DS strip", VaqDescriptionClean(u"a</DS>b"), u"ab"},
      {"DS nested", VaqDescriptionClean(u"a</D</DS>S>b"), u"ab"},
      {"DS u8tf", VaqDescriptionClean(u"a</U8TF>b"), u"ab"},
      {"DS joined by u8tf", VaqDescriptionClean(u"</D</U8TF>S>"), u""},
      {"DS cut+trim", VaqDescriptionClean(UStr(69, u'x') + u" y"), UStr(69, u'x')},
      {"DS leading blanks count", VaqDescriptionClean(u"   " + long80), UStr(67, u'x')},
      {"DS pair not split", VaqDescriptionClean(UStr(69, u'x') + u"\U0001F600z"),
       UStr(69, u'x') + u"\U0001F600"},
      {"PW no trim", VaqPasswordClean(u" p</PW>w </U8TF>"), u" pw "},
      {"BC", VaqBandChannelClean(u" 145.500</BC>FM "), u"145.500FM"},
      {"BC cut", VaqBandChannelClean(long80), UStr(36, u'x')},
      {"CT both", VaqCityCityPartClean(u" C ", u" P "), u"C - P"},
      {"CT city only", VaqCityCityPartClean(u"C", u"  "), u"C"},
      {"CT part only", VaqCityCityPartClean(u"", u"P"), u"P"},
      {"CT none", VaqCityCityPartClean(u" ", u""), u""},
      {"CT strip+cut", VaqCityCityPartClean(u"C</CT>", long80), u"C - " + UStr(60, u'x')},
      {"EA", VaqEMailClean(u" a</EAU>@</EA>b.c\u3000"), u"a@b.c"},
      {"EA cut", VaqEMailClean(long80), UStr(64, u'x')},
      {"ON both", VaqCallsignOpnameClean(u" N0CALL ", u"\u00A0Op "), u"N0CALL, Op"},
      {"ON call only", VaqCallsignOpnameClean(u"N0CALL", u""), u"N0CALL"},
      {"ON op only", VaqCallsignOpnameClean(u"", u"Op"), u"Op"},
      {"ON no cut", VaqCallsignOpnameClean(long80, u""), long80},
      {"ON strip", VaqCallsignOpnameClean(u"N0</ON>CALL", u"O</U8TF>p"), u"N0CALL, Op"},
      {"NN", VaqCountryClean(u"X</NN>Y"), u"XY"},
      {"NN cut", VaqCountryClean(long80), UStr(64, u'x')},
      {"NT", VaqNetworkNameClean(u" N</NTU>E</NT>T "), u"NET"},
      {"NT cut", VaqNetworkNameClean(long80), UStr(32, u'x')},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected) << r.name;
}

TEST(LoginInfoClean, AccountRoutines) {
  TVaqAccount a = GatewayAccount();
  a.acc_InvalidStaticPasswordScript = u"/bin/script";
  a.acc_PasswordDynamic = u"dyn";
  TVaqAccount b;
  // The copy takes every field, including the script path and the dynamic password, and clearing
  // empties all strings and sets the type to clt_PC.
  VaqAccountCopy(b, a);
  EXPECT_EQ(b.acc_InvalidStaticPasswordScript, u"/bin/script");
  EXPECT_EQ(b.acc_PasswordDynamic, u"dyn");
  EXPECT_EQ(b.acc_ClientType, clt_GATEWAY);
  EXPECT_EQ(b.acc_CharsetName, u"UTF-8");
  VaqAccountClear(b);
  EXPECT_TRUE(b.acc_Callsign.empty() && b.acc_OperatorName.empty() &&
              b.acc_EMailAddress.empty() && b.acc_City.empty() && b.acc_CityPart.empty() &&
              b.acc_Country.empty() && b.acc_PasswordStatic.empty() &&
              b.acc_PasswordDynamic.empty() && b.acc_Description.empty() &&
              b.acc_BandChannel.empty() && b.acc_CharsetName.empty() &&
              b.acc_InvalidStaticPasswordScript.empty());
  EXPECT_EQ(b.acc_ClientType, clt_PC);
}

TEST(LoginInfoPasswords, DynamicPasswordsFallBackToTheAccount) {
  TVaqAccount a = GatewayAccount();
  a.acc_PasswordDynamic = u"acc</PW>dyn";
  TVaqLoginInfo li(a);
  // With no value of their own, both dynamic passwords fall back to the account's, cleaned of the
  // closing PW tag.
  EXPECT_EQ(li.PassDynEMailOnly(), u"accdyn");
  EXPECT_EQ(li.PassDynEmailServ(), u"accdyn");
  li.f_PassDynEMailOnly = u"mail";
  EXPECT_EQ(li.PassDynEMailOnly(), u"mail");
  // Each dynamic password has its own override, and setting one leaves the other on the account
  // value.
  EXPECT_EQ(li.PassDynEmailServ(), u"accdyn");
  li.f_PassDynEMailServer = u"srv</PW>";
  EXPECT_EQ(li.PassDynEmailServ(), u"srv");
  EXPECT_EQ(li.li_PasswordStatic(), u"pw");
}

TEST(LoginInfoPasswords, CreateAsCopyTakesTheAccountOnly) {
  TVaqLoginInfo li(GatewayAccount());
  li.li_PasswordToConnect = u"secret";
  li.f_PassDynEMailOnly = u"mail";
  li.li_ServerAddressDynamicPasswordFor = u"srv";
  li.li_ServerPortDymamicPasswordFor = 5000;
  // CreateAsCopy keeps the account-derived fields and the charset but starts with an empty
  // password to connect, empty dynamic passwords, an empty server address and port 0.
  TVaqLoginInfo copy = TVaqLoginInfo::CreateAsCopy(li);
  EXPECT_EQ(copy.li_CallsignOpname(), u"N0CALL, Op");
  EXPECT_EQ(copy.CharsetName(), u"UTF-8");
  EXPECT_TRUE(copy.li_PasswordToConnect.empty());
  EXPECT_TRUE(copy.f_PassDynEMailOnly.empty());
  EXPECT_TRUE(copy.li_ServerAddressDynamicPasswordFor.empty());
  EXPECT_EQ(copy.li_ServerPortDymamicPasswordFor, 0);
  // The copy is independent of the original.
  copy.SetValuesForCheckingMainServer();
  EXPECT_EQ(li.li_EMailAddress(), u"a@b.c");
}
