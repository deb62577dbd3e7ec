#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "base/ini.hpp"
#include "support/files.hpp"

using namespace filetest;

namespace {

std::string U8(const UStr& s) { return UToUtf8(s); }

// Loads bytes from a file and gives the object.
struct Loaded {
  TempDir dir;
  std::unique_ptr<TIniFileUTF8> ini;
  explicit Loaded(const std::string& bytes) {
    WriteAll(dir / "t.ini", bytes);
    ini = std::make_unique<TIniFileUTF8>(dir.u("t.ini"), true);
  }
};

std::string LoadError(const std::string& bytes) {
  TempDir d;
  WriteAll(d / "t.ini", bytes);
  return MessageOf([&] { TIniFileUTF8 ini(d.u("t.ini"), true); });
}

}  // namespace

TEST(IniFile, ReadsMarkAndCrLfLikePlainLf) {
  const std::string lf = "[Audio]\nDevice=hw:0\n\n[Server]\nHost = example.org \n";
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Loaded a(lf), b(crlf);
  for (auto* ini : {a.ini.get(), b.ini.get()}) {
    EXPECT_EQ(ini->ReadString(u"Audio", u"Device", u""), u"hw:0");
    EXPECT_EQ(ini->ReadStringOriginal(u"Server", u"Host", u""), u" example.org ");
    EXPECT_EQ(ini->Content(), "[Audio]\nDevice=hw:0\n\n[Server]\nHost= example.org \n");
  }
}

TEST(IniFile, LineRules) {
  Loaded l(
      "ignored=before section\n"
      "  ; comment\n"
      "# comment\n"
      "[ Audio ] trailing text\n"
      "key = value\n"
      "Tabbed\t =a\tb\n"
      "novalue\n"
      "=nameless\n"
      "[Audio\n"
      "eq=a=b\n"
      "[\n"
      "\t  [Radio]\n"
      "Key=1\n"
      "[AUDIO]\n"
      "KEY=second\n"
      "extra=x\n"
      "[\xD0\x90\xD1\x83]\n"
      "\xD0\xBA=\xD0\xB7\n");
  TIniFileUTF8& ini = *l.ini;
  EXPECT_EQ(ini.Content(),
            "[Audio]\nkey=second\nTabbed=a\tb\neq=a=b\nextra=x\n\n[Radio]\nKey=1\n\n"
            "[\xD0\x90\xD1\x83]\n\xD0\xBA=\xD0\xB7\n");
  EXPECT_EQ(ini.ReadString(u"audio", u"EQ", u""), u"a=b");
  EXPECT_FALSE(ini.SectionExists(u"ignored"));
  EXPECT_TRUE(ini.SectionExists(u"RADIO"));
  // Case folding is ASCII only.
  EXPECT_EQ(ini.ReadString(u"\u0410\u0443", u"\u043A", u""), u"\u0437");
  EXPECT_EQ(ini.ReadString(u"\u0430\u0443", u"\u043A", u"none"), u"none");
  EXPECT_FALSE(ini.Modified());
}

TEST(IniFile, FormatErrorsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"[A]\n[ ]\n", "Wrong format on text line 2"},
      {"[A]\r\n\r\n[\t]x\r\n", "Wrong format on text line 3"},
      {"[A]\nk=a\x1b" "b\n", "Invalid characters on text line 2"},
      {std::string("[A]\nx\nk=\0\n", 10), "Invalid characters on text line 3"},
      {"[A]\nk=a\rb\n", "Invalid characters on text line 2"},  // a CR inside a line
      {"\xEF\xBB\xBF\x01[A]\n", "Invalid characters on text line 1"},
      {"[A]\n;comment \x7f\x80 ok\n\x1f\n", "Invalid characters on text line 3"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(LoadError(bytes), text);
  try {
    Loaded l("[A]\n\n\n[]\n");
    FAIL();
  } catch (const EIniFileUTF8ExceptionWrongFormat& e) {
    EXPECT_EQ(e.Line(), 4);
  }
}

TEST(IniFile, EndOfFileByteEndsTheFile) {
  Loaded l("[A]\nk=1\x04k=2\n\x01 garbage\n");
  EXPECT_EQ(l.ini->ReadString(u"A", u"k", u""), u"1");
  EXPECT_EQ(l.ini->Content(), "[A]\nk=1\n");
}

TEST(IniFile, MissingFile) {
  TempDir d;
  EXPECT_EQ(MessageOf([&] { TIniFileUTF8 ini(d.u("none.ini"), true); }),
            "error [2] of opening file \"" + (d / "none.ini") + "\": No such file or directory");
  EXPECT_THROW(TIniFileUTF8(d.u("none.ini"), true), EFileExceptionOpenError);
  TIniFileUTF8 empty(d.u("none.ini"), false);
  EXPECT_FALSE(empty.Exists());
  EXPECT_EQ(empty.ReadString(u"A", u"b", u"def"), u"def");
}

TEST(IniFile, TypedReads) {
  Loaded l(
      "[S]\n"
      "blank=   \n"
      "bad=12a\n"
      "num=12 \n"
      "big=2147483648\n"
      "i64= -9223372036854775808\n"
      "yes=yes\n"
      "On=On\n"
      "one=1\n"
      "neg=-3\n"
      "n=n\n"
      "zero=0\n"
      "false=false\n"
      "maybe=maybe\n"
      "spacedyes = yes\n"
      "spacedone = 1\n"
      "half=0.5\n"
      "comma=1,5\n"
      "exp=-2.5e+3\n"
      "huge=1e40\n"
      "dot=.\n"
      "lead=  \tx y \n"
      "nbsp=\xC2\xA0v\xE3\x80\x80\n");
  const TIniFileUTF8& ini = *l.ini;
  EXPECT_EQ(ini.ReadIntegerDef3(u"S", u"blank", 1, 2, 3), 2);
  EXPECT_EQ(ini.ReadIntegerDef3(u"S", u"bad", 1, 2, 3), 1);
  EXPECT_EQ(ini.ReadIntegerDef3(u"S", u"num", 1, 2, 3), 12);
  EXPECT_EQ(ini.ReadIntegerDef3(u"S", u"none", 1, 2, 3), 3);
  EXPECT_EQ(ini.ReadIntegerDef3(u"S", u"big", 1, 2, 3), 1);
  EXPECT_EQ(ini.ReadInteger(u"S", u"num", 7), 12);
  EXPECT_EQ(ini.ReadInteger(u"S", u"blank", 7), 7);
  EXPECT_EQ(ini.ReadInt64(u"S", u"big", 0), 2147483648LL);
  EXPECT_EQ(ini.ReadInt64(u"S", u"i64", 0), INT64_MIN);
  for (const char16_t* k : {u"yes", u"On", u"one", u"neg"}) EXPECT_TRUE(ini.ReadLogical(u"S", k, false)) << U8(k);
  for (const char16_t* k : {u"n", u"zero", u"false"}) EXPECT_FALSE(ini.ReadLogical(u"S", k, true)) << U8(k);
  EXPECT_TRUE(ini.ReadLogical(u"S", u"maybe", true));
  EXPECT_FALSE(ini.ReadLogical(u"S", u"maybe", false));
  EXPECT_TRUE(ini.ReadLogical(u"S", u"spacedyes", false));  // trimmed
  EXPECT_TRUE(ini.ReadLogicalInt(u"S", u"yes", false));
  EXPECT_FALSE(ini.ReadLogicalInt(u"S", u"spacedyes", false));  // not trimmed: the default
  EXPECT_TRUE(ini.ReadLogicalInt(u"S", u"spacedyes", true));
  EXPECT_TRUE(ini.ReadLogicalInt(u"S", u"spacedone", false));  // leading blanks of a number pass
  EXPECT_TRUE(ini.ReadLogicalInt2(u"S", u"maybe", true, false));
  EXPECT_FALSE(ini.ReadLogicalInt2(u"S", u"none", true, false));
  EXPECT_TRUE(ini.ReadBool(u"S", u"one", false));
  EXPECT_FALSE(ini.ReadBool(u"S", u"false", true));
  EXPECT_TRUE(ini.ReadBool(u"S", u"yes", true));   // not a boolean word of this conversion
  EXPECT_FALSE(ini.ReadBool(u"S", u"yes", false));
  const TIniFormatSettings dot, comma{u','};
  EXPECT_EQ(ini.ReadSingle(u"S", u"half", dot, 9.f), 0.5f);
  EXPECT_EQ(ini.ReadSingle(u"S", u"comma", dot, 9.f), 9.f);
  EXPECT_EQ(ini.ReadSingle(u"S", u"comma", comma, 9.f), 1.5f);
  EXPECT_EQ(ini.ReadSingle(u"S", u"exp", dot, 9.f), -2500.f);
  EXPECT_EQ(ini.ReadSingle(u"S", u"huge", dot, 9.f), 9.f);
  EXPECT_EQ(ini.ReadSingle(u"S", u"dot", dot, 9.f), 9.f);
  EXPECT_EQ(ini.ReadString(u"S", u"lead", u""), u"x y");
  EXPECT_EQ(ini.ReadStringTrimLeft(u"S", u"lead", u""), u"x y ");
  EXPECT_EQ(ini.ReadStringTrimLeft(u"S", u"none", u" d"), u"d");
  EXPECT_EQ(ini.ReadString(u"S", u"nbsp", u""), u"v");
  EXPECT_EQ(ini.ReadString(u"S", u"blank", u"def"), u"def");
  EXPECT_EQ(ini.ReadStringDef2(u"S", u"blank", u"E", u"N"), u"E");
  EXPECT_EQ(ini.ReadStringDef2(u"S", u"none", u"E", u"N"), u"N");
  EXPECT_EQ(ini.ReadStringDef2(u"T", u"none", u"E", u"N"), u"N");
  EXPECT_EQ(ini.ReadStringDef2(u"S", u"num", u"E", u"N"), u"12");
  EXPECT_EQ(BoolToStrTF(true), u"TRUE");
  EXPECT_EQ(YesNoText(false), u"No");
}

TEST(IniFile, WritesAndSavesByteExact) {
  Loaded l("; header comment\n[First]\nonly=1\n[Audio]\nDevice=a\nRate=8000\n");
  TIniFileUTF8& ini = *l.ini;
  EXPECT_TRUE(ini.DeleteParameter(u"first", u"ONLY"));
  EXPECT_FALSE(ini.DeleteParameter(u"first", u"only"));
  ini.WriteString(u"audio", u"device", u"b c");  // replaced in place, stored name kept
  ini.WriteInteger(u"Audio", u"Gain", -5);
  ini.WriteInt64(u"New", u"Big", 1LL << 40);
  ini.WriteBool(u"New", u"B", true);
  ini.WriteLogicalYN(u"New", u"Y", false);
  ini.WriteSingle(u"New", u"F", TIniFormatSettings{u','}, 0.1f);
  EXPECT_TRUE(ini.Modified());
  ini.Save();
  EXPECT_FALSE(ini.Modified());
  // The comment and the emptied first section stay in the file; a new section follows an empty line.
  const std::string expected =
      "; header comment\n[First]\n[Audio]\nDevice=b c\nRate=8000\nGain=-5\n\n[New]\nBig=1099511627776\n"
      "B=TRUE\nY=no\nF=0,1\n";
  EXPECT_EQ(ReadAll(l.dir / "t.ini"), expected);
  TIniFileUTF8 again(l.dir.u("t.ini"), true);
  EXPECT_EQ(again.ReadSingle(u"New", u"F", TIniFormatSettings{u','}, 0), 0.1f);
  // The listing leaves out the empty first section; the next one still starts with an empty line.
  EXPECT_EQ(again.Content(),
            "\n[Audio]\nDevice=b c\nRate=8000\nGain=-5\n\n[New]\nBig=1099511627776\nB=TRUE\nY=no\nF=0,1\n");
  again.WriteEmptySections = true;
  EXPECT_TRUE(again.DeleteParameter(u"New", u"Big"));
  EXPECT_TRUE(again.DeleteSection(u"audio"));
  EXPECT_FALSE(again.DeleteSection(u"audio"));
  again.WriteString(u"Empty", u"k", u"v");
  again.DeleteParameter(u"Empty", u"k");
  EXPECT_EQ(again.Content(), "[First]\n\n[New]\nB=TRUE\nY=no\nF=0,1\n\n[Empty]\n");
  again.Save();
  // A deleted section loses its header and parameter lines; the empty line after it stays.
  EXPECT_EQ(ReadAll(l.dir / "t.ini"), "; header comment\n[First]\n\n[New]\nB=TRUE\nY=no\nF=0,1\n\n[Empty]\n");
  EXPECT_EQ(Entries(l.dir.str()), (std::vector<std::string>{"t.ini"}));
}

TEST(IniFile, UnsavedChangesAreDroppedAndNothingIsWrittenWithoutChanges) {
  TempDir d;
  WriteAll(d / "t.ini", "[A]\nk=1\n");
  {
    TIniFileUTF8 ini(d.u("t.ini"), true);
    ini.WriteString(u"A", u"k", u"2");
  }
  EXPECT_EQ(ReadAll(d / "t.ini"), "[A]\nk=1\n");
  ScopedFaults faults;
  TIniFileUTF8 ini(d.u("t.ini"), true);
  ini.Save();
  EXPECT_EQ(State().calls[kOpRename], 0);
}

TEST(IniFile, ValuesThatCouldNotBeReadBackAreRefused) {
  Loaded l("[A]\nk=1\n");
  const UStr bads[] = {u"a\nb", u"a\rb", u"\x1b", UStr(u"x\0", 2)};
  for (const UStr& bad : bads) EXPECT_THROW(l.ini->WriteString(u"A", u"k", bad), EIniFileUTF8Exception);
  EXPECT_THROW(l.ini->WriteString(u"A\n[B]", u"k", u"v"), EIniFileUTF8Exception);
  EXPECT_THROW(l.ini->WriteString(u"A", u"k\n", u"v"), EIniFileUTF8Exception);
  EXPECT_EQ(MessageOf([&] { l.ini->WriteString(u"Auth", u"Pass", u"a\nb"); }),
            "Invalid characters in parameter \"Pass\" of section \"Auth\"");
  EXPECT_FALSE(l.ini->Modified());
  l.ini->WriteString(u"A", u"k", u"tab\tand \xE4 are fine");
  EXPECT_EQ(l.ini->ReadStringOriginal(u"A", u"k", u""), u"tab\tand \xE4 are fine");
}

TEST(IniFile, SaveKeepsModeCreatesNewFilesOwnerOnlyAndIgnoresPlantedLinks) {
  TempDir d;
  WriteAll(d / "t.ini", "[A]\nk=1\n");
  ::chmod((d / "t.ini").c_str(), 0640);
  WriteAll(d / "victim", "victim");
  ::symlink((d / "victim").c_str(), (d / ".t.ini.$new").c_str());
  {
    TIniFileUTF8 ini(d.u("t.ini"), true);
    ini.WriteString(u"A", u"k", u"2");
    ini.Save();
  }
  EXPECT_EQ(ReadAll(d / "t.ini"), "[A]\nk=2\n");
  EXPECT_EQ(ModeOf(d / "t.ini"), 0640u);
  EXPECT_EQ(ReadAll(d / "victim"), "victim");
  EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"t.ini", "victim"}));
  {
    TIniFileUTF8 ini(d.u("fresh.ini"), false);
    ini.WriteString(u"A", u"k", u"v");
    ini.Save();
  }
  EXPECT_EQ(ReadAll(d / "fresh.ini"), "[A]\nk=v\n");
  EXPECT_EQ(ModeOf(d / "fresh.ini"), 0600u);
}

// A failure at any step of a save leaves the old or the new file, whole, and no temporary file;
// during the save the name never lacks a whole file.
TEST(IniFile, AFailureAtAnyStepOfASaveLeavesTheOldOrTheNewFile) {
  // Long enough for several writes of the 32 KB buffer.
  const std::string newValue(150, 'n');
  std::string oldText = "[A]\n", newText = "[A]\n";
  for (int i = 0; i < 300; ++i) {
    oldText += "k" + std::to_string(i) + "=old\n";
    newText += "k" + std::to_string(i) + "=" + newValue + "\n";
  }
  int failures = 0;
  for (int kind = 0; kind < kOpCount; ++kind) {
    for (int at = 1;; ++at) {
      TempDir d;
      const std::string live = d / "t.ini";
      WriteAll(live, oldText);
      ::chmod(live.c_str(), 0600);
      TIniFileUTF8 ini(Utf8ToU(live), true);
      for (int i = 0; i < 300; ++i) ini.WriteString(u"A", Utf8ToU("k" + std::to_string(i)), Utf8ToU(newValue));
      bool ok = true, fired;
      {
        ScopedFaults faults(kind, at);
        State().observer = [&](int) {
          const std::string now = ReadAll(live);
          EXPECT_TRUE(now == oldText || now == newText) << OpName(kind) << " #" << at;
        };
        try {
          ini.Save();
        } catch (const EFileException&) {
          ok = false;
        }
        fired = faults.Fired();
      }
      const std::string now = ReadAll(live);
      EXPECT_EQ(now, ok ? newText : oldText) << OpName(kind) << " #" << at;
      EXPECT_EQ(ModeOf(live), 0600u);
      EXPECT_EQ(ini.Modified(), !ok);
      if (kind != kOpUnlink) {
        EXPECT_EQ(Entries(d.str()), (std::vector<std::string>{"t.ini"})) << OpName(kind) << " #" << at;
      }
      if (!fired) break;
      ++failures;
    }
  }
  EXPECT_GT(failures, 4);
}

TEST(IniFile, LineReaderGrowsAndReadsLongLines) {
  TempDir d;
  std::string longLine(100000, 'x');
  WriteAll(d / "f", "short\r\r\n" + std::string(2000, 'y') + "\n" + longLine);
  TTextFile f;
  TextOpenReadBufOrRaise(f, d.u("f"), 1000);
  FastStringA line(272);
  ASSERT_TRUE(TextReadLineFastOrRaise(f, line));
  EXPECT_EQ(line.View(), "short");
  EXPECT_EQ(line.fs_All, 272);
  ASSERT_TRUE(TextReadLineFastOrRaise(f, line));
  EXPECT_EQ(line.View(), std::string(2000, 'y'));
  EXPECT_EQ(line.fs_All, 10256);  // 1024 gave 1296, then 8192 gave 10256
  ASSERT_TRUE(TextReadLineFastOrRaise(f, line));
  EXPECT_EQ(line.View(), longLine);
  EXPECT_EQ(line.CStr()[line.fs_Len], '\0');
  EXPECT_FALSE(TextReadLineFastOrRaise(f, line));
  EXPECT_EQ(line.fs_Len, 0);
  EXPECT_EQ(f.Close(), 0);
  {
    TextOpenReadOrRaise(f, d.u("f"));
    ScopedFaults faults(kOpRead, 1);
    EXPECT_EQ(MessageOf([&] { (void)TextReadLineFastOrRaise(f, line); }),
              "error [5] of reading file \"" + (d / "f") + "\": Input/output error");
  }
}

// A name is taken only when the line written for it reads back as the same name: otherwise the
// file would hold a name that nobody asked for (or another key would change).
TEST(IniFile, NamesThatCouldNotBeReadBackAreRefused) {
  const std::string original = "[Auth]\nCallsign=AB1CD\n";
  struct Case {
    const char16_t* section;
    const char16_t* param;
  } refused[] = {
      {u"Auth", u"Callsign=X"},  // would set Callsign to "X=..."
      {u"Auth", u"=x"},
      {u"Auth", u";x"}, {u"Auth", u"#x"}, {u"Auth", u"[x"}, {u"Auth", u"[x]"},
      {u"Auth", u" x"}, {u"Auth", u"\tx"}, {u"Auth", u"x "}, {u"Auth", u"x\t"}, {u"Auth", u""},
      {u"Au]th", u"x"}, {u"Auth]", u"x"}, {u" Auth", u"x"}, {u"Auth ", u"x"}, {u"\tAuth", u"x"},
      {u"", u"x"}, {u" ", u"x"},
  };
  for (const auto& c : refused) {
    Loaded l(original);
    // Tabs are shown escaped, as every character below 32 in this message.
    auto shown = [](const char16_t* name) {
      std::string out;
      for (char ch : U8(name)) out += ch == '\t' ? std::string("\\x0009") : std::string(1, ch);
      return out;
    };
    const std::string expected = "Invalid characters in parameter \"" + shown(c.param) +
                                 "\" of section \"" + shown(c.section) + "\"";
    EXPECT_EQ(MessageOf([&] { l.ini->WriteString(c.section, c.param, u"v"); }), expected);
    EXPECT_THROW(l.ini->WriteString(c.section, c.param, u"v"), EIniFileUTF8Exception);
    EXPECT_FALSE(l.ini->Modified()) << U8(c.section) << "/" << U8(c.param);
    EXPECT_EQ(l.ini->ReadStringOriginal(u"Auth", u"Callsign", u""), u"AB1CD");
  }
  // Names that look odd but read back as they are.
  const Case accepted[] = {
      {u"Auth", u"a]b"}, {u"Auth", u"a;b"}, {u"Auth", u"a#"}, {u"Auth", u"a[b]"}, {u"Auth", u"a b"},
      {u"a[b", u"k"}, {u"#s", u"k"}, {u";s", u"k"}, {u"s=t", u"k"}, {u"S p", u"k"},
  };
  Loaded l(original);
  for (const auto& c : accepted) l.ini->WriteString(c.section, c.param, u"v");
  l.ini->Save();
  TIniFileUTF8 again(l.dir.u("t.ini"), true);
  for (const auto& c : accepted)
    EXPECT_EQ(again.ReadStringOriginal(c.section, c.param, u"missing"), u"v") << U8(c.section) << "/" << U8(c.param);
  EXPECT_EQ(again.ReadStringOriginal(u"Auth", u"Callsign", u""), u"AB1CD");
}

// An edit changes only its own line: comments, blank lines, the spelling of other lines and lines
// that the reader ignores stay byte for byte. A replaced value keeps the line's text up to its "=".
TEST(IniFile, SaveKeepsEveryLineThatWasNotChanged) {
  const std::string original =
      "; station settings\n"
      "\n"
      "top=before any section\n"
      "[Auth]   ; the login\n"
      "  Callsign = AB1CD  \n"
      "# the password follows\n"
      "Password=old\n"
      "\n"
      "; manager of the network\n"
      "[Manager]\n"
      "ManagerAddress=m.example.org\n"
      "no value here\n"
      "[half\n"
      "\n";
  Loaded l(original);
  TIniFileUTF8& ini = *l.ini;
  ini.WriteString(u"auth", u"CALLSIGN", u"XY9Z");
  ini.WriteString(u"Auth", u"City", u"\u0141\u00F3d\u017A");  // goes after the last parameter
  ini.WriteString(u"Radio", u"Mode", u"VOX");                  // a new section at the end
  EXPECT_TRUE(ini.DeleteParameter(u"Manager", u"ManagerAddress"));
  ini.Save();
  EXPECT_EQ(ReadAll(l.dir / "t.ini"),
            "; station settings\n"
            "\n"
            "top=before any section\n"
            "[Auth]   ; the login\n"
            "  Callsign =XY9Z\n"
            "# the password follows\n"
            "Password=old\n"
            "City=\xC5\x81\xC3\xB3\x64\xC5\xBA\n"
            "\n"
            "; manager of the network\n"
            "[Manager]\n"
            "no value here\n"
            "[half\n"
            "\n"
            "[Radio]\n"
            "Mode=VOX\n");
  TIniFileUTF8 again(l.dir.u("t.ini"), true);
  EXPECT_EQ(again.ReadStringOriginal(u"Auth", u"Callsign", u""), u"XY9Z");
  EXPECT_TRUE(again.SectionExists(u"Manager"));
}

// The file keeps its byte-order mark and line ends; new lines take the line end of the file's
// first line, and the platform's (LF) when it has none yet.
TEST(IniFile, SaveKeepsTheFormOfTheFile) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"mark and CR LF", "\xEF\xBB\xBF[A]\r\nk=1\r\n",
       "\xEF\xBB\xBF[A]\r\nk=2\r\nn=3\r\n\r\n[B]\r\nx=1\r\n"},
      {"no line end at the end", "[A]\nk=1", "[A]\nk=2\nn=3\n\n[B]\nx=1\n"},
      {"the first line decides", "[A]\nk=1\r\n", "[A]\nk=2\r\nn=3\n\n[B]\nx=1\n"},
      {"empty file", "", "[A]\nk=2\nn=3\n\n[B]\nx=1\n"},
      {"only a comment", "; c", "; c\n\n[A]\nk=2\nn=3\n\n[B]\nx=1\n"},
      {"blank line at the end", "[A]\r\n\r\n", "[A]\r\nk=2\r\nn=3\r\n\r\n[B]\r\nx=1\r\n"},
      {"end-of-file byte", "[A]\nk=1\x04tail\x01\n", "[A]\nk=2\nn=3\n\n[B]\nx=1\n\x04tail\x01\n"},
  };
  for (const auto& c : cases) {
    Loaded l(c.before);
    l.ini->WriteString(u"A", u"k", u"2");
    l.ini->WriteString(u"A", u"n", u"3");
    l.ini->WriteString(u"B", u"x", u"1");
    l.ini->Save();
    EXPECT_EQ(ReadAll(l.dir / "t.ini"), c.after) << c.what;
  }
  // Replacing a value keeps the line's own end, also a missing one.
  Loaded l("[A]\nk=1");
  l.ini->WriteString(u"A", u"k", u"2");
  l.ini->Save();
  EXPECT_EQ(ReadAll(l.dir / "t.ini"), "[A]\nk=2");
}

// A key that stands more than once in a section: the reader takes the last value, so a set
// changes the last line, and a delete removes every line of the key, so that no earlier value
// comes back.
TEST(IniFile, RepeatedKeysSetTheLastLineAndDeleteEveryLine) {
  Loaded l("[A]\nk=1\nx=0\nk=2\n\n[B]\ny=1\n\n[a]\nK=3\n");
  EXPECT_EQ(l.ini->ReadString(u"A", u"k", u""), u"3");
  l.ini->WriteString(u"A", u"k", u"9");
  l.ini->Save();
  EXPECT_EQ(ReadAll(l.dir / "t.ini"), "[A]\nk=1\nx=0\nk=2\n\n[B]\ny=1\n\n[a]\nK=9\n");
  {
    TIniFileUTF8 again(l.dir.u("t.ini"), true);
    EXPECT_EQ(again.ReadString(u"A", u"k", u""), u"9");
  }
  l.ini->WriteString(u"A", u"z", u"1");  // after the last parameter of the section
  EXPECT_TRUE(l.ini->DeleteParameter(u"a", u"K"));
  EXPECT_EQ(l.ini->ReadString(u"A", u"k", u"gone"), u"gone");
  l.ini->Save();
  EXPECT_EQ(ReadAll(l.dir / "t.ini"), "[A]\nx=0\n\n[B]\ny=1\n\n[a]\nz=1\n");
  // A later, empty header of the section does not draw a new key away from the parameters.
  Loaded split("[A]\nx=1\n\n[B]\n[A]\n; end\n");
  split.ini->WriteString(u"A", u"y", u"2");
  split.ini->Save();
  EXPECT_EQ(ReadAll(split.dir / "t.ini"), "[A]\nx=1\ny=2\n\n[B]\n[A]\n; end\n");
  TIniFileUTF8 again(l.dir.u("t.ini"), true);
  EXPECT_EQ(again.ReadString(u"A", u"k", u"gone"), u"gone");
  EXPECT_EQ(again.ReadString(u"A", u"z", u""), u"1");
}
