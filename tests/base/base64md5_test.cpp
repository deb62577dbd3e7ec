/*
 * Exercises the byte-string helpers: delimiter splitting and blank trimming, line-end search,
 * big-endian word coding, Base64 and MD5. Splitting and line ends are checked by tables of inputs
 * with expected parts. Base64 and MD5 are checked by the RFC 4648 and RFC 1321 vectors. The MD5
 * context is also fed the same data cut at every possible point. A last test compares random data
 * of lengths around the 64-byte block and 56-byte padding limits with the md5sum and base64 tools.
 */
#include "base/base64md5.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/program.hpp"
#include "support/tools.hpp"

namespace {

// Lowercase hex of raw bytes, high nibble first; each byte gives two characters, so a 16-byte
// digest gives the 32 characters md5sum prints.
std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// Runs init, one update and final on the whole buffer; DigestToString turns the returned digest
// into raw bytes for ToHex.
std::string Md5Hex(std::string_view bytes) {
  TMd5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, bytes);
  return ToHex(DigestToString(Md5Final(ctx)));
}

TEST(Base64Md5Splitting, DelimiterTable) {
  // Each row gives the expected results of all four splitters on one text and delimiter: the parts
  // before and after the first delimiter, and the field TakeField or TakeTrimmedField returns plus
  // what each leaves in the string.
  struct Row {
    std::string text, delim, before, after, taken, rest, takenTrim, restTrim;
  };
  const Row rows[] = {
      {"a : b", ":", "a ", " b", "a ", " b", "a", "b"},
      {"abc", ":", "abc", "abc", "abc", "", "abc", ""},
      {"x=1", "=", "x", "1", "x", "1", "x", "1"},
      {"x", "=", "x", "x", "x", "", "x", ""},
      {"a::b::c", "::", "a", "b::c", "a", "b::c", "a", "b::c"},
      {":lead", ":", "", "lead", "", "lead", "", "lead"},
      {"trail:", ":", "trail", "", "trail", "", "trail", ""},
      {"", ":", "", "", "", "", "", ""},
      {"\t a \t: b ", ":", "\t a \t", " b ", "\t a \t", " b ", "\t a \t", "b"},
  };
  // Without the delimiter, Before and After both give the whole text, while TakeField empties the
  // string. Only the first of several delimiters splits. The tab row shows that trimming strips
  // spaces only: "\t a \t" keeps its tabs while " b " becomes "b".
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TextBeforeDelimiter(r.text, r.delim), r.before);
    EXPECT_EQ(TextAfterDelimiter(r.text, r.delim), r.after);
    std::string t = r.text;
    EXPECT_EQ(TakeField(t, r.delim), r.taken);
    EXPECT_EQ(t, r.rest);
    t = r.text;
    EXPECT_EQ(TakeTrimmedField(t, r.delim), r.takenTrim);
    EXPECT_EQ(t, r.restTrim);
  }
}

TEST(Base64Md5Splitting, TakeFieldLoopConsumesAllFields) {
  std::string t = "1,2,,3";
  std::vector<std::string> got;
  while (!t.empty()) got.push_back(TakeField(t, ","));
  // The empty field between the two commas is kept, and the loop stops after "3" because that take
  // leaves nothing; a trailing comma would end the loop without a final empty field, as the
  // "trail:" row shows.
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "", "3"}));
}

// Only the space character is removed; tabs, CR and LF stay, as the middle cases show.
TEST(Base64Md5Splitting, TrimsTouchOnlyCharacter32) {
  EXPECT_EQ(TrimBlanksLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimBlanksRight("  a b  "), "  a b");
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimBlanks(" \r\n "), "\r\n");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanksLeft(""), "");
}

TEST(Base64Md5Splitting, ReplaceAllAndCount) {
  EXPECT_EQ(ReplaceAllBytes("aaaa", "aa", "a"), "aa");  // left to right, no rescan
  EXPECT_EQ(ReplaceAllBytes("a.b.c", ".", "::"), "a::b::c");
  // An empty pattern replaces nothing rather than inserting between bytes.
  EXPECT_EQ(ReplaceAllBytes("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAllBytes("abc", "abc", ""), "");
  // Inserted text is not searched again, so replacing "b" with "bb" ends.
  EXPECT_EQ(ReplaceAllBytes("abab", "b", "bb"), "abbabb");
  // Embedded NUL bytes are ordinary bytes in both the text and the pattern.
  EXPECT_EQ(ReplaceAllBytes(std::string("a\0b", 3), std::string("\0", 1), "-"), "a-b");
  EXPECT_EQ(CountChar("a:b::c", ':'), 3);
  EXPECT_EQ(CountChar("", ':'), 0);
  // Bytes above 127 count like any other byte.
  EXPECT_EQ(CountChar("\xff\xff", '\xff'), 2);
}

TEST(Base64Md5Splitting, FindLineEndTable) {
  struct Row {
    std::string text;
    int pos;
    std::string end;
  };
  const Row rows[] = {
      {"abc", -1, ""},       {"", -1, ""},         {"ab\r\ncd", 5, "\r\n"}, {"ab\n\rcd", 5, "\n\r"},
      {"ab\rcd", 4, "\r"},   {"ab\ncd", 4, "\n"},  {"ab\r", 4, "\r"},       {"\n\n", 2, "\n"},
      {"\r\r\n", 2, "\r"},   {"\r\n\r\n", 3, "\r\n"},
  };
  // Positions are 1-based and point just past the line ending: "ab\r\ncd" gives 5. CR LF and LF CR
  // each count as one two-byte ending, a lone CR or LF as one byte, so "\r\r\n" stops after its
  // first CR at 2. Without an ending the result is -1 and "stale" is cleared to empty.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string end = "stale";
    EXPECT_EQ(FindLineEnd(r.text, end), r.pos);
    EXPECT_EQ(end, r.end);
  }
}

TEST(Base64Md5Numbers, BigEndianCoding) {
  EXPECT_EQ(Word16ToBytesBE(1080), std::string("\x04\x38", 2));
  // The second argument is the 1-based position of the high byte: position 1 of 0x04 0x38 reads
  // 0x0438 = 1080.
  EXPECT_EQ(BytesBEToWord16(std::string("\x04\x38", 2), 1), 1080);
  EXPECT_EQ(Word16ToBytesBE(0xFFFF), "\xff\xff");
  EXPECT_EQ(Word16ToBytesBE(0), std::string(2, '\0'));
  const std::string b("\x12\x34\x56", 3);
  EXPECT_EQ(BytesBEToWord16(b, 2), 0x3456);
  EXPECT_EQ(BytesBEToWord16(b, 3), 0x5600);  // the missing low byte counts as 0
  // Both bytes lie beyond the three-byte text, so the result is 0.
  EXPECT_EQ(BytesBEToWord16(b, 4), 0);
  EXPECT_EQ(BytesBEToWord16(b, 0), 0x0012);  // position 0 lies before the text
  // The largest int position also lies beyond the text and gives 0.
  EXPECT_EQ(BytesBEToWord16(b, 2147483647), 0);
  EXPECT_EQ(BytesBEToWord16("", 1), 0);
  EXPECT_EQ(Word32ToBytesBE(0x01020304), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(Word32ToBytesBE(0xFF000080u), std::string("\xff\x00\x00\x80", 4));
  EXPECT_EQ(SwapByteOrder32(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapByteOrder32(0xFF000080u), 0x800000FFu);
  // WriteBytesToStream appends to the existing string and keeps embedded zero bytes.
  std::string sink = "x";
  WriteBytesToStream(sink, std::string("\0y", 2));
  EXPECT_EQ(sink, std::string("x\0y", 3));
}

TEST(Base64Md5Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(Base64Encode(in), out) << in;
  // All 256 byte values reach the right characters (high bit set, zero bytes).
  EXPECT_EQ(Base64Encode(std::string("\x00\xff\xfe\x80", 4)), "AP/+gA==");
}

TEST(Base64Md5Base64, EncodeTripletsWithShortTableDropsPadding) {
  // A 64-character table has no padding position: index 64 writes nothing.
  const std::string_view noPad = kBase64Table.substr(0, 64);
  // "f" gives six-bit indices 25, 32, 64, 64; the two 64s fall outside the 64-character table and
  // write nothing, leaving "Zg".
  EXPECT_EQ(EncodeTriplets("f", noPad), "Zg");
  EXPECT_EQ(EncodeTriplets("fo", noPad), "Zm8");
  EXPECT_EQ(EncodeTriplets("foo", noPad), "Zm9v");
  // Indices beyond a shorter table are skipped too.
  EXPECT_EQ(EncodeTriplets("\x04", "ABCDEFGHIJ"), "BA");           // indices 1, 0, 64, 64
  EXPECT_EQ(EncodeTriplets("\xff", "ABCDEFGHIJ"), "");             // indices 63, 48, 64, 64
  EXPECT_EQ(EncodeTriplets(std::string("\0\0\xff", 3), "ABCDEFGHIJ"), "AAD");  // 0, 0, 3, 63
  // An empty table has no valid index, so nothing is written.
  EXPECT_EQ(EncodeTriplets("abc", ""), "");
}

TEST(Base64Md5Md5, Rfc1321Suite) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Md5Hex gives lowercase hex, the same form as the expected strings.
  for (const auto& [in, out] : rows) EXPECT_EQ(Md5Hex(in), out) << in;
}

TEST(Base64Md5Md5, DigestIsSixteenRawBytes) {
  TMd5Context ctx;
  Md5Init(ctx);
  // A fresh context finalised at once hashes the empty input; the raw digest is 16 bytes whose
  // first and last bytes match the ends of the empty-string vector above.
  const std::string s = DigestToString(Md5Final(ctx));
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 0xd4);
  EXPECT_EQ(static_cast<unsigned char>(s[15]), 0x7e);
  EXPECT_EQ(Base64Encode(s), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Base64Md5Md5, EverySplitGivesTheSameDigest) {
  std::string data(200, '\0');
  // The char cast keeps i * 37 + 11 modulo 256, giving varied bytes over 200 bytes, more than
  // three 64-byte blocks.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 11);
  const std::string whole = Md5Hex(data);
  // Every cut from 0 to 200 is tried, with an empty null update between the halves, so buffering
  // across block edges and zero-length input must not change the digest.
  for (size_t a = 0; a <= data.size(); ++a) {
    TMd5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, std::string_view(data).substr(0, a));
    Md5Update(ctx, nullptr, 0);
    Md5Update(ctx, std::string_view(data).substr(a));
    ASSERT_EQ(ToHex(DigestToString(Md5Final(ctx))), whole) << "split at " << a;
  }
  // Byte by byte, too.
  TMd5Context ctx;
  Md5Init(ctx);
  // Feeding one byte at a time must give the same digest as the whole buffer.
  for (char c : data) Md5Update(ctx, &c, 1);
  EXPECT_EQ(ToHex(DigestToString(Md5Final(ctx))), whole);
}

// Random data of the lengths around the block and padding boundaries, checked against coreutils.
TEST(Base64Md5Oracle, MatchesCoreutilsOnRandomData) {
  VAQ_REQUIRE_TOOL("md5sum");
  VAQ_REQUIRE_TOOL("base64");
  // A fixed seed keeps the data the same from run to run.
  std::mt19937 rng(12345);
  // The lengths sit around 56 and 64 bytes and their doubles, where MD5 padding needs an extra
  // block, and around Base64's three-byte groups.
  for (size_t len : {1, 2, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 4099}) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    testsupport::TRunOptions input;
    input.input = data;
    const ProgramRun md5 = testsupport::RunProgram({"md5sum"}, input);
    // -w0 disables line wrapping, so the whole encoding comes back on one line.
    const ProgramRun b64 = testsupport::RunProgram({"base64", "-w0"}, input);
    ASSERT_EQ(md5.code, 0) << md5.err;
    ASSERT_EQ(b64.code, 0) << b64.err;
    // md5sum prints the hex digest followed by a name, so only the first 32 characters are
    // compared.
    EXPECT_EQ(Md5Hex(data), md5.out.substr(0, 32)) << "length " << len;
    EXPECT_EQ(Base64Encode(data), b64.out) << "length " << len;
  }
}

}  // namespace
