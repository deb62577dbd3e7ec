/*
 * Tests the help and command-line error writers by sending their output through a TTextFile into a
 * file in a temporary directory and comparing the bytes read back. It also tests which encoding
 * ConsoleEncodeText chooses.
 */
#include "vaq/help.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

class HelpOutputTest : public ::testing::Test {
 protected:

  // Runs write on a text file in the temp directory and returns the file's bytes.
  std::string Capture(const std::function<void(TTextFile&)>& write) {
    // The inner block ends the TTextFile's lifetime right after Close, so the file is complete
    // before ReadAll opens it.
    const std::string path = (fDir / "out.txt").string();
    {
      TTextFile out;
      out.Assign(path);
      EXPECT_EQ(out.Rewrite(), 0);
      write(out);
      EXPECT_EQ(out.Close(), 0);
    }
    return ReadAll(path);
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  const testsupport::TempDir fTemp;
  // fTemp is declared first, and members are built in declaration order, so the temporary
  // directory exists before fDir reads its path.
  const fs::path fDir = fTemp.str();
};

#ifndef _WIN32
// The golden text is the Unix help, so this test is built only outside Windows. A program path
// with directories and a bare name must give the same bytes, and so must a missing converter and a
// UTF-8 one.
TEST_F(HelpOutputTest, HelpTextMatchesGoldenFile) {
  const std::string golden = ReadAll(std::string(VAQ_SOURCE_DIR) + "/tests/vaq/data/help_unix.txt");
  ASSERT_FALSE(golden.empty());
  // Without a converter (console charset) and through a UTF-8 converter: the text is ASCII.
  EXPECT_EQ(Capture([](TTextFile& f) { ShowHelp(f, nullptr, u"/usr/local/bin/VaqClientConsole"); }),
            golden);
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  EXPECT_EQ(Capture([&](TTextFile& f) { ShowHelp(f, &utf8, u"VaqClientConsole"); }), golden);
}
#endif

TEST_F(HelpOutputTest, UsageErrorWithBannerAndDetail) {
  const std::string out = Capture([](TTextFile& f) {
    // The banner comes first and the detail follows a colon on the ERROR line. The format line
    // shows only the last part of the program path.
    WriteCommandLineError(f, nullptr, u"VaqClient-console (Linux-amd64) revision 7312",
                          u"Ambiguous config file name", u"/opt/vaq/VaqClientConsole");
  });
  EXPECT_EQ(out,
            "VaqClient-console (Linux-amd64) revision 7312\n"
            "ERROR: wrong command or flags or parameters: Ambiguous config file name\n"
            "Command line format:\n"
            "  VaqClientConsole [flags ...] [command [parameters ...]]\n"
            "Use \"help\" command for full help\n");
}

// An empty detail drops the colon, and an empty banner drops its whole line.
TEST_F(HelpOutputTest, UsageErrorWithoutDetailOrBanner) {
  EXPECT_EQ(Capture([](TTextFile& f) {
              WriteCommandLineError(f, nullptr, u"Banner", u"", u"VaqClientConsole");
            }),
            "Banner\n"
            "ERROR: wrong command or flags or parameters\n"
            "Command line format:\n"
            "  VaqClientConsole [flags ...] [command [parameters ...]]\n"
            "Use \"help\" command for full help\n");
  EXPECT_EQ(Capture([](TTextFile& f) {
              WriteCommandLineError(f, nullptr, u"", u"Invalid time", u"./bin/vaq");
            }),
            "ERROR: wrong command or flags or parameters: Invalid time\n"
            "Command line format:\n"
            "  vaq [flags ...] [command [parameters ...]]\n"
            "Use \"help\" command for full help\n");
}

TEST_F(HelpOutputTest, UsageErrorIsFlushed) {
  // The block reaches the file without closing it: the process may end right after it.
  const std::string path = (fDir / "flushed.txt").string();
  TTextFile out;
  out.Assign(path);
  ASSERT_EQ(out.Rewrite(), 0);
  // The file stays open, so its bytes are only visible if WriteCommandLineError flushes them
  // itself.
  WriteCommandLineError(out, nullptr, u"", u"", u"p");
  // 44 is the length of the ERROR line with its newline.
  EXPECT_EQ(ReadAll(path).substr(0, 44), "ERROR: wrong command or flags or parameters\n");
}

TEST(ConsoleEncodeTextTest, ConverterOrConsoleCharset) {
  TAnsiUnicodeConverter bin;
  bin.SetCharsetName(u"BIN");
  // The BIN charset writes U+00E4 as the single byte E4 and UTF-8 writes it as C3 A4. Without a
  // converter the result must match the OEM conversion.
  EXPECT_EQ(ConsoleEncodeText(&bin, u"\u00e4x"), "\xe4x");
  TAnsiUnicodeConverter utf8;
  utf8.SetCharsetName(u"UTF-8");
  EXPECT_EQ(ConsoleEncodeText(&utf8, u"\u00e4x"), "\xc3\xa4x");
  EXPECT_EQ(ConsoleEncodeText(nullptr, u"plain text"), "plain text");
  EXPECT_EQ(ConsoleEncodeText(nullptr, u"\u00e4x"), UnicodeToOemA(u"\u00e4x"));
}

}  // namespace
