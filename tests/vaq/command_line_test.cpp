/*
 * Checks the table of command words and its lookup, and the builder of source ids. The table test
 * walks every record once, collecting codes so that it can then require a word for each code from
 * 1 up to the command count. The alias test sends each word through both the 8-bit and the 16-bit
 * lookup. The source id tests compare the 22 digest characters of each id with base64 MD5 digests,
 * taken from fixed answers and from a python3 process run on random bytes.
 */
#include "vaq/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/tools.hpp"

namespace {

#ifndef _WIN32
// These pin the command count and a few enum positions on each platform, so adding or reordering
// commands breaks the build here before the word counts below go stale.
static_assert(kVaqCommandLineCommandCount == 85);
static_assert(rrc_SERVERLEVEL == 24 && rrc_UNIX_DAEMON == 25 && rrc_UNIX_PID == 30);
static_assert(rrc_DAEMON_PTT_ON == 31 && rrc_LOGFILENAME == 84);
#else
static_assert(kVaqCommandLineCommandCount == 82);
static_assert(rrc_CHARSETS == 25 && rrc_DAEMON_PTT_ON == 28 && rrc_LOGFILENAME == 81);
#endif

TEST(VaqCommandWordsTest, EveryCodeHasAWordAndNoWordHasTwoCodes) {
  // Maps each word to the first code seen with it; a word that comes back is accepted only if it
  // carries the same code.
  std::map<std::string, TVaqCommandLineCommand> seen;
  // Holds the codes that have at least one word, for the coverage loop after the table walk.
  std::set<int> codes;
  size_t count = 0;
  for (const TVaqCommandLineCommandDetectRec& rec : VaqCommandWordTable()) {
    ++count;
    SCOPED_TRACE(std::string(rec.T));
    // An empty word ends the whole test here, because the letter loop below would have nothing to
    // check.
    ASSERT_FALSE(rec.T.empty());
    for (char c : rec.T) EXPECT_TRUE(c >= 'a' && c <= 'z') << "word not in lower case letters";
    EXPECT_NE(rec.C, rrc_UNKNOWN);
    // The count is one past the last valid code, so every code must stay strictly below it.
    EXPECT_LT(static_cast<int>(rec.C), kVaqCommandLineCommandCount);
    auto [it, inserted] = seen.emplace(std::string(rec.T), rec.C);
    if (!inserted) {
      EXPECT_EQ(it->second, rec.C) << "word maps to two codes";
    }
    codes.insert(rec.C);
  }
  // Starts at 1, so code 0 needs no word; every other code must be reachable from some word.
  for (int code = 1; code < kVaqCommandLineCommandCount; ++code) {
    EXPECT_TRUE(codes.count(code)) << "code " << code << " has no word";
  }
#ifndef _WIN32
  EXPECT_EQ(count, 200u);  // 203 words less the 12 charset words plus 9 unix words
#else
  EXPECT_EQ(count, 203u);
#endif
  EXPECT_EQ(seen.size(), count - 1);  // only "setparameter" stands twice
}

TEST(VaqCommandWordsTest, Aliases) {
  // Each row pairs a word with the code the lookup must give; the rrc_UNKNOWN rows show the match
  // is exact: case-sensitive, with no trimming and no prefix match.
  const std::vector<std::pair<std::string, TVaqCommandLineCommand>> rows = {
      {"run", rrc_RUN},
      {"nostdout", rrc_RUN},
      {"Run", rrc_UNKNOWN},
      {"RUN", rrc_UNKNOWN},
      {"", rrc_UNKNOWN},
      {" run", rrc_UNKNOWN},  // the caller trims
      {"run ", rrc_UNKNOWN},
      {"ru", rrc_UNKNOWN},
      {"debug", rrc_DEBUG},
      {"help", rrc_HELP},
      {"room", rrc_DAEMON_NETWORK},
      {"net", rrc_DAEMON_NETWORK},
      {"rooms", rrc_DAEMON_NETWORKS},
      {"clientid", rrc_SERVERID},
      {"serverid", rrc_SERVERID},
      {"checkradio", rrc_CHECKINPUT},
      {"list", rrc_DAEMON_LISTALL},
      {"setparameter", rrc_PARAM_SET},
      {"clrparam", rrc_PARAM_CLEAR},
      {"paramdelete", rrc_PARAM_DEL},
      {"move", rrc_DAEMON_MOVE_CLIENT},
      {"tempclientmove", rrc_DAEMON_MOVE_CLIENT_TEMP},
      {"checkrate", rrc_CHECKRATE},
      {"checkratecfg", rrc_CHECKRATECFG},
      {"audiospeedconfig", rrc_AUDIOSPEEDCFG},
      {"oncarr", rrc_CARRIER_ON},
      {"dstop", rrc_DAEMON_STOP},
      {"dpid", rrc_DAEMON_PID},
      {"dreopenlogfile", rrc_DAEMON_REOPENLOG},
#ifndef _WIN32
      {"daemon", rrc_UNIX_DAEMON},
      {"deamon", rrc_UNIX_DAEMON},
      {"demon", rrc_UNIX_DAEMON},
      {"pidfilename", rrc_UNIX_PIDFILENAME},
      {"stop", rrc_UNIX_STOP},
      {"deletepidfile", rrc_UNIX_DELETEPIDFILE},
      {"reopenlog", rrc_UNIX_REOPENLOG},
      {"reopenlogfile", rrc_UNIX_REOPENLOG},
      {"pid", rrc_UNIX_PID},
      // The charset commands exist only on Windows.
      {"charsets", rrc_UNKNOWN},
      {"vaq", rrc_UNKNOWN},
      {"ansi", rrc_UNKNOWN},
      {"console", rrc_UNKNOWN},
      {"oem", rrc_UNKNOWN},
#else
      {"vaq", rrc_ANSI},
      {"console", rrc_OEM},
      {"charset", rrc_CHARSETS},
      {"daemon", rrc_UNKNOWN},
      {"pid", rrc_UNKNOWN},
#endif
  };
  // Both overloads must agree, so each word is also converted to 16-bit text with Utf8ToU and
  // looked up again.
  for (const auto& [word, code] : rows) {
    SCOPED_TRACE(word);
    EXPECT_EQ(VaqFindCommandWord(word), code);
    EXPECT_EQ(VaqFindCommandWord(Utf8ToU(word)), code);
  }
  // 16-bit words compare whole units: a unit whose low byte is 'r' is not 'r'.
  EXPECT_EQ(VaqFindCommandWord(UView(u"\u0172un")), rrc_UNKNOWN);
  // The explicit length 4 keeps the trailing zero unit in the view, so the length, not a
  // terminator, decides the compare and "run" plus a NUL is not "run".
  EXPECT_EQ(VaqFindCommandWord(UView(u"run\u0000", 4)), rrc_UNKNOWN);
}

// Accepts only the standard base64 alphabet, with no '=' padding, so a padded id fails the check.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

TEST(VaqSourceIdTest, KnownAnswers) {
  // First 22 characters: printf '%s' TEXT | openssl md5 -binary | base64. Check characters: the
  // CRC-16/ARC (start value 0) of those 22 characters, computed independently in python3.
  EXPECT_EQ(kVaqSourceIdCrcStart, 0);
  // Each id has 24 characters: 16 MD5 bytes make 22 base64 characters before the "==" padding, and
  // the two check characters take the padding's place.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "1B2M2Y8AsgTpgAmY7PhCfgz/"},                  // crc 0x33FF
      {"a@b.c", "XWDU4oBm3yVNVFL5LJEAkgpG"},             // crc 0xE946
      {"A@B.C", "NydMlDAxN5sj+faBzlwusArX"},             // crc 0x6B17: no case folding
      {"user@example.com", "tYmWxQTFY4eY62tRHm9JrwH8"},  // crc 0x07BC
      {"\xc3\xa4@b.c", "z0co8MUEvKGY7m1xe2OqDAtI"},      // UTF-8 bytes of a non-ASCII address
  };
  for (const auto& [text, id] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(VaqMakeSourceId(text), id);
  }
}

// The base64 text of the MD5 digest of each input, computed by python3 in one run.
std::vector<std::string> PythonDigests(const std::vector<std::string>& inputs) {
  // Bytes are sent as hex because raw input may hold newlines or NULs, which would break the
  // line-by-line reading in python; each input becomes exactly one line.
  static const char kHex[] = "0123456789abcdef";
  testsupport::TRunOptions options;
  for (const std::string& bytes : inputs) {
    for (unsigned char b : bytes) {
      options.input += kHex[b >> 4];
      options.input += kHex[b & 15];
    }
    options.input += '\n';
  }
  // Python prints one digest per input line in the same order, so out[i] belongs to inputs[i].
  const ProgramRun run = testsupport::RunProgram(
      {"python3", "-c",
       "import sys,hashlib,base64\n"
       "for line in sys.stdin:\n"
       "    print(base64.b64encode(hashlib.md5(bytes.fromhex(line.strip())).digest()).decode())\n"},
      options);
  // A failed run only marks the test here; the caller's size check then stops it when lines are
  // missing.
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits the output on '\n' and drops any tail without a newline; each python print ends with
  // one.
  for (std::size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(run.out.substr(start, nl - start));
  return out;
}

TEST(VaqSourceIdTest, DigestPartMatchesPythonOnRandomBytes) {
  VAQ_REQUIRE_TOOL("python3");
  // The fixed seed makes the random inputs the same on every run.
  std::mt19937 rng(7312);
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    // Lengths run from 0 to 69, so an empty input can occur and inputs can reach past one 64-byte
    // MD5 block.
    std::string bytes(rng() % 70, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    inputs.push_back(bytes);
  }
  const std::vector<std::string> digests = PythonDigests(inputs);
  ASSERT_EQ(digests.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string id = VaqMakeSourceId(inputs[i]);
    const std::string& expected = digests[i];
    ASSERT_EQ(expected.size(), 24u);
    // Only the digest part is compared, because python computes no check characters.
    EXPECT_EQ(id.substr(0, 22), expected.substr(0, 22));
    ASSERT_EQ(id.size(), 24u);
    for (char c : id) EXPECT_TRUE(IsBase64Char(c)) << id;
  }
}

}  // namespace
