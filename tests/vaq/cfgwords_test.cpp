/*
 * Exercises the parsers that turn configuration words and numbers into typed values: a character
 * escape, client type, proxy type, listener IP version and port. These parsers take UTF-16 text,
 * narrow text or a length-bounded byte buffer. Reading a port from an INI file with a fallback is
 * tested too. Each bool-returning parser starts with a sentinel in its output and must leave it
 * untouched whenever it reports failure, so a caller can preload a default.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/ini.hpp"
#include "base/listener.hpp"
#include "exact_buffer.hpp"
#include "support/tempdir.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/enums.hpp"

using vaqtest::ExactBuffer;

TEST(ParseCharEscape, Table) {
  struct Row {
    const char16_t* text;
    UChar expected;
  } rows[] = {
      {u"", u';'},          {u"\\t", u'\t'},        {u"\\T", u';'},   {u"\\UX41", u'A'},
      {u"\\ux41", u'A'},    {u"\\X2c", u','},       {u"\\x7C", u'|'}, {u"\\\\", u'\\'},
      {u"\\9", u'\t'},      {u"\\59", u';'},        {u"abc", u'a'},   {u"\\X110000", u';'},
      {u"\\-1", u';'},      {u"\\65536", u';'},     {u"\\", u';'},    {u"\\xZZ", u';'},
      {u"\\65535", UChar(0xFFFF)},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ParseCharEscape(r.text, u';'), r.expected) << UToUtf8(r.text);
}

// Only the letter after the backslash names an escape, so \tab is a tab, and the x after an
// escaped backslash is ignored; \0 gives character 0, which is distinct from the fallback.
TEST(ParseCharEscape, MoreForms) {
  EXPECT_EQ(ParseCharEscape(u"\\UX41", u';'), u'A');
  EXPECT_EQ(ParseCharEscape(u"\\x1F", u';'), UChar(31));
  EXPECT_EQ(ParseCharEscape(u"\\tab", u';'), u'\t');
  EXPECT_EQ(ParseCharEscape(u"\\\\x", u';'), u'\\');
  EXPECT_EQ(ParseCharEscape(u"\\0", u';'), UChar(0));
}

// Longer forms such as CROSSLINKS and PcOnly are accepted, but unlike the proxy parser this one
// does not trim: " GW" is refused, as are CX and PCX.
TEST(ClientTypeFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TVaqClientType type;
  } rows[] = {
      {u"c", true, clt_CROSSLINK},       {u"CL", true, clt_CROSSLINK},
      {u"crosslink", true, clt_CROSSLINK}, {u"CROSSLINKS", true, clt_CROSSLINK},
      {u"p", true, clt_PC},              {u"pc", true, clt_PC},
      {u"PcOnly", true, clt_PC},         {u"g", true, clt_GATEWAY},
      {u"gw", true, clt_GATEWAY},        {u"Gateway", true, clt_GATEWAY},
      {u"", false, clt_PC},              {u" GW", false, clt_PC},
      {u"X", false, clt_PC},             {u"CX", false, clt_PC},
      {u"PCX", false, clt_PC},
  };
  for (const Row& r : rows) {
    TVaqClientType t = clt_PC;
    if (!r.ok) t = TVaqClientType(0x55);  // must stay untouched
    EXPECT_EQ(ClientTypeFromText(r.text, t), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(t, r.ok ? r.type : TVaqClientType(0x55)) << UToUtf8(r.text);
  }
}

// This buffer form never fails. Only the exact, case-sensitive texts PC Only and Parrot give
// clt_PC, and Crosslink gives clt_CROSSLINK; anything else, an empty buffer included, gives
// clt_GATEWAY.
TEST(ClientTypeFromBufA, Table) {
  struct Row {
    std::string text;
    TVaqClientType type;
  } rows[] = {
      {"PC Only", clt_PC},       {"Parrot", clt_PC},          {"Crosslink", clt_CROSSLINK},
      {"crosslink", clt_GATEWAY}, {"PC only", clt_GATEWAY},   {"Parrots", clt_GATEWAY},
      {"Crosslin", clt_GATEWAY}, {"", clt_GATEWAY},           {"145.500FM", clt_GATEWAY},
  };
  for (const Row& r : rows) {
    ExactBuffer b(r.text);
    EXPECT_EQ(ClientTypeFromBufA(b.data(), b.size()), r.type) << r.text;
  }
}

// Spaces and tabs around the text are trimmed. S and SOCKS alone are refused, while SY, s4,
// SOCKS4A and HTTPS are accepted and SOCKS6 is refused.
TEST(ProxyTypeFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TVaqProxyType type;
  } rows[] = {
      {u" socks5 ", true, VAQ_PROXY_TYPE_SOCKS5}, {u"SOCKS", false, VAQ_PROXY_TYPE_NONE},
      {u"h", true, VAQ_PROXY_TYPE_HTTP},          {u"S", false, VAQ_PROXY_TYPE_NONE},
      {u"SY", true, VAQ_PROXY_TYPE_SYSTEM},       {u"system", true, VAQ_PROXY_TYPE_SYSTEM},
      {u"s4", true, VAQ_PROXY_TYPE_SOCKS4},       {u"\tS5\t", true, VAQ_PROXY_TYPE_SOCKS5},
      {u"Socks4", true, VAQ_PROXY_TYPE_SOCKS4},   {u"SOCKS4A", true, VAQ_PROXY_TYPE_SOCKS4},
      {u"HTTPS", true, VAQ_PROXY_TYPE_HTTP},      {u"n", true, VAQ_PROXY_TYPE_NONE},
      {u"None", true, VAQ_PROXY_TYPE_NONE},       {u"", false, VAQ_PROXY_TYPE_NONE},
      {u"   ", false, VAQ_PROXY_TYPE_NONE},       {u"X", false, VAQ_PROXY_TYPE_NONE},
      {u"S6", false, VAQ_PROXY_TYPE_NONE},        {u"SOCKS6", false, VAQ_PROXY_TYPE_NONE},
  };
  for (const Row& r : rows) {
    TVaqProxyType t = TVaqProxyType(0x55);
    EXPECT_EQ(ProxyTypeFromText(r.text, t), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(t, r.ok ? r.type : TVaqProxyType(0x55)) << UToUtf8(r.text);
  }
}

// After trimming, only 4, 6, 46 or 64 are accepted, the last two both meaning ipver_46; a sign, a
// leading zero or an extra digit is refused.
TEST(ListenerIPVersionFromText, Table) {
  struct Row {
    const char16_t* text;
    bool ok;
    TSockListenerIPVersions versions;
  } rows[] = {
      {u"46", true, ipver_46}, {u"64", true, ipver_46}, {u" 4 ", true, ipver_4},
      {u"6", true, ipver_6},   {u"\t64\t", true, ipver_46}, {u"", false, ipver_46},
      {u"466", false, ipver_46}, {u"IPv4", false, ipver_46}, {u"+4", false, ipver_46},
      {u"04", false, ipver_46},
  };
  for (const Row& r : rows) {
    TSockListenerIPVersions v = TSockListenerIPVersions(77);
    EXPECT_EQ(ListenerIPVersionFromText(r.text, v), r.ok) << UToUtf8(r.text);
    EXPECT_EQ(v, r.ok ? r.versions : TSockListenerIPVersions(77)) << UToUtf8(r.text);
  }
}

// The same text goes through the UTF-16 and the narrow parser, which must agree. Blanks around the
// number and a plus sign are allowed. Hex, an inner space, 0, values above 65535 and a value
// beyond int32 are refused without touching the output.
TEST(Ports, Parsers) {
  struct Row {
    const char* text;
    int32_t port;  // 0: fails
  } rows[] = {
      {" 80 ", 80}, {"+80", 80},  {"0", 0},        {"65536", 0}, {"65535", 65535},
      {"1", 1},     {"80x", 0},   {"", 0},         {"-1", 0},    {"\t443\t", 443},
      {"8 0", 0},   {"0x50", 0},  {"99999999999", 0},
  };
  for (const Row& r : rows) {
    int32_t p = -7, pa = -7;
    EXPECT_EQ(ParsePort(Utf8ToU(r.text), p), r.port != 0) << r.text;
    EXPECT_EQ(ParsePortA(r.text, pa), r.port != 0) << r.text;
    EXPECT_EQ(p, r.port ? r.port : -7) << r.text;
    EXPECT_EQ(pa, r.port ? r.port : -7) << r.text;
  }
  struct BufRow {
    std::string text;
    int32_t port;
  } bufRows[] = {{"80", 80}, {" 80", 80}, {"80 ", 0}, {"80\t", 0}, {"", 0},
                 {"65535", 65535}, {"65536", 0}, {std::string("80\0", 3), 0}};
  for (const BufRow& r : bufRows) {
    ExactBuffer b(r.text);
    int32_t p = -7;
    EXPECT_EQ(ParsePortBufA(b.data(), b.size(), p), r.port != 0) << r.text;
    EXPECT_EQ(p, r.port ? r.port : -7) << r.text;
  }
  // Valid ports run from 1 to 65535; 0, negatives and larger values are refused.
  for (int32_t v : {1, 80, 65535}) EXPECT_TRUE(IsValidPort(v));
  for (int32_t v : {INT32_MIN, -1, 0, 65536, INT32_MAX}) EXPECT_FALSE(IsValidPort(v));
}

TEST(Ports, ReadIniPort) {
  const testsupport::TempDir dir;
  const std::string path = dir / "vaq.ini";
  {
    // Written inside its own block so the stream is flushed and closed before TIniFileUTF8 opens
    // the file.
    std::ofstream out(path, std::ios::binary);
    out << "[Net]\nGood=8080\nBlank=  443  \nBad=abc\nZero=0\nEmpty=\nHigh=70000\n";
  }
  {
    TIniFileUTF8 ini(Utf8ToU(path), true);
    // ReadIniPort returns the default for a missing key or section and for any value the port
    // parsers refuse (abc, 0, empty, 70000); blanks around a number are accepted.
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Good", 5000), 8080);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Blank", 5000), 443);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Bad", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Zero", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Empty", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"High", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Net", u"Missing", 5000), 5000);
    EXPECT_EQ(ReadIniPort(ini, u"Other", u"Good", 10022), 10022);
  }
}
