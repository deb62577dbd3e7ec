// Reading and changing one value of a configuration file in a temporary directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "base/files.hpp"
#include "vaq/params.hpp"

using namespace filetest;

namespace {

std::string U8(const UStr& s) { return UToUtf8(s); }

const std::string kConfig =
    "; settings of the test station\n"
    "[Auth]\n"
    "Callsign = AB1CD  \n"
    "Password=old\n"
    "\n"
    "[Manager]\n"
    "ManagerAddress=m.example.org\n"
    "ManagerPort=5100\n";

// Every entry of the directory other than the configuration file itself: temporary files and
// folders that a change must not leave behind.
std::vector<std::string> Leftovers(const TempDir& dir, const std::string& keep = "vaq.cfg") {
  std::vector<std::string> out;
  for (const auto& n : Entries(dir.str()))
    if (n != keep) out.push_back(n);
  return out;
}

struct Fixture {
  TempDir dir;
  std::string path = dir / "vaq.cfg";
  UStr upath = dir.u("vaq.cfg");
  explicit Fixture(const std::string& content = kConfig, mode_t mode = 0600) {
    WriteAll(path, content);
    ::chmod(path.c_str(), mode);
  }
};

}  // namespace

// ---- Reading -------------------------------------------------------------------------------------

TEST(ConfigParams, GetReturnsTrimmedValueOrEmpty) {
  Fixture fx;
  struct Case {
    const char16_t* section;
    const char16_t* param;
    const char* value;
  } cases[] = {
      {u"Auth", u"Callsign", "AB1CD"},          // blanks at both ends go
      {u"auth", u"CALLSIGN", "AB1CD"},          // names in any case
      {u"Manager", u"ManagerPort", "5100"},
      {u"Auth", u"Missing", ""},                // a missing parameter is not an error
      {u"NoSuchSection", u"Callsign", ""},
  };
  for (const auto& c : cases) {
    UStr value = u"stale";
    EXPECT_EQ(ConfigGetParameter(fx.upath, c.section, c.param, value), 0) << U8(c.param);
    EXPECT_EQ(U8(value), c.value) << U8(c.section) << "." << U8(c.param);
  }
  EXPECT_EQ(ReadAll(fx.path), kConfig);  // reading writes nothing
  EXPECT_TRUE(Leftovers(fx.dir).empty());
}

TEST(ConfigParams, GetReportsFileErrorsWithTwo) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: the file does not exist
    std::string message;
  } cases[] = {
      {"missing.cfg", nullptr,
       "error [2] of opening file \"" + dir.str() + "/missing.cfg\": No such file or directory"},
      {"bytes.cfg", "[Auth]\nCallsign=A\nPassword=x\x01y\n", "Invalid characters on text line 3"},
      {"cr.cfg", "[Auth]\nCall\rsign=A\n", "Invalid characters on text line 2"},
      {"format.cfg", "[Auth]\nA=1\n\n[  ]\nB=2\n", "Wrong format on text line 4"},
  };
  for (const auto& c : cases) {
    if (c.content) WriteAll(dir / c.name, c.content);
    UStr value;
    EXPECT_EQ(ConfigGetParameter(dir.u(c.name), u"Auth", u"Callsign", value), 2) << c.name;
    EXPECT_EQ(U8(value), c.message) << c.name;
  }
}

// ---- Changing ------------------------------------------------------------------------------------

TEST(ConfigParams, ChangesGiveExactFileContent) {
  // Only the changed line changes: the comment, the blank line and the other lines stay as they
  // were. A replaced value keeps the line's text up to its "=", the new value follows as given.
  const std::string manager = "\n[Manager]\nManagerAddress=m.example.org\nManagerPort=5100\n";
  const std::string head = "; settings of the test station\n[Auth]\n";
  struct Case {
    const char* what;
    std::function<int(const UStr&, UStr&)> change;
    std::string expected;
  } cases[] = {
      {"replace in place",
       [](const UStr& f, UStr& e) { return ConfigSetParameter(f, u"auth", u"CALLSIGN", e, u" New Call "); },
       head + "Callsign = New Call \nPassword=old\n" + manager},
      {"new section and key",
       [](const UStr& f, UStr& e) { return ConfigSetParameter(f, u"Radio", u"Mode", e, u"VOX"); },
       kConfig + "\n[Radio]\nMode=VOX\n"},
      {"new key in a section",
       [](const UStr& f, UStr& e) { return ConfigSetParameter(f, u"Auth", u"City", e, u"Łódź"); },
       head + "Callsign = AB1CD  \nPassword=old\nCity=\xC5\x81\xC3\xB3\x64\xC5\xBA\n" + manager},
      {"clear",
       [](const UStr& f, UStr& e) { return ConfigSetParameter(f, u"Auth", u"Password", e, u""); },
       head + "Callsign = AB1CD  \nPassword=\n" + manager},
      {"delete",
       [](const UStr& f, UStr& e) { return ConfigDeleteParameter(f, u"Auth", u"Password", e); },
       head + "Callsign = AB1CD  \n" + manager},
      {"both manager keys",
       [](const UStr& f, UStr& e) {
         const TConfigParameterValue v[] = {{u"ManagerAddress", u"sm.example.net"}, {u"ManagerPort", u"4000"}};
         return ConfigSetParameters(f, u"Manager", v, e);
       },
       head + "Callsign = AB1CD  \nPassword=old\n\n[Manager]\nManagerAddress=sm.example.net\n"
       "ManagerPort=4000\n"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    UStr error = u"stale";
    EXPECT_EQ(c.change(fx.upath, error), 0) << c.what << ": " << U8(error);
    EXPECT_TRUE(error.empty()) << c.what;
    EXPECT_EQ(ReadAll(fx.path), c.expected) << c.what;
    EXPECT_EQ(ModeOf(fx.path), 0600u) << c.what;
    EXPECT_TRUE(Leftovers(fx.dir).empty()) << c.what;
  }
}

TEST(ConfigParams, DeletingTheOnlyKeyKeepsTheEmptySection) {
  Fixture fx("[Auth]\nPassword=x\n\n[Manager]\nManagerPort=1\n");
  UStr error;
  ASSERT_EQ(ConfigDeleteParameter(fx.upath, u"Manager", u"ManagerPort", error), 0) << U8(error);
  EXPECT_EQ(ReadAll(fx.path), "[Auth]\nPassword=x\n\n[Manager]\n");
  // The empty section is read back as a section: a later set fills it rather than adding another.
  ASSERT_EQ(ConfigSetParameter(fx.upath, u"Manager", u"ManagerPort", error, u"2"), 0) << U8(error);
  EXPECT_EQ(ReadAll(fx.path), "[Auth]\nPassword=x\n\n[Manager]\nManagerPort=2\n");
}

TEST(ConfigParams, DeletingAMissingKeyLeavesTheBytesAlone) {
  Fixture fx;
  UStr error;
  EXPECT_EQ(ConfigDeleteParameter(fx.upath, u"Auth", u"NoSuchKey", error), 0) << U8(error);
  EXPECT_EQ(ConfigDeleteParameter(fx.upath, u"NoSuchSection", u"Password", error), 0) << U8(error);
  EXPECT_EQ(ReadAll(fx.path), kConfig);  // the comment is still there: nothing was rewritten
  EXPECT_TRUE(Leftovers(fx.dir).empty());
}

TEST(ConfigParams, TheFileKeepsItsMarkAndLineEnds) {
  Fixture fx("\xEF\xBB\xBF[Auth]\r\nPassword=a\r\n\r\n[System]\r\nCharsetName=UTF-8\r\n");
  UStr error;
  ASSERT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"b"), 0) << U8(error);
  ASSERT_EQ(ConfigSetParameter(fx.upath, u"System", u"TempDir", error, u"/tmp"), 0) << U8(error);
  EXPECT_EQ(ReadAll(fx.path),
            "\xEF\xBB\xBF[Auth]\r\nPassword=b\r\n\r\n[System]\r\nCharsetName=UTF-8\r\nTempDir=/tmp\r\n");
}

TEST(ConfigParams, ModeOfTheFileIsKept) {
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644), mode_t(0660), mode_t(0664)}) {
    Fixture fx(kConfig, mode);
    UStr error;
    EXPECT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"new"), 0) << U8(error);
    EXPECT_EQ(ModeOf(fx.path), mode);
    EXPECT_EQ(ConfigDeleteParameter(fx.upath, u"Auth", u"Password", error), 0) << U8(error);
    EXPECT_EQ(ModeOf(fx.path), mode);
  }
}

TEST(ConfigParams, RejectedValuesChangeNothing) {
  struct Case {
    const char16_t* section;
    const char16_t* param;
    UStr value;
    const char* message;
  } cases[] = {
      {u"Auth", u"Password", u"a\nb", "Invalid characters in parameter \"Password\" of section \"Auth\""},
      {u"Auth", u"Password", u"a\rb", "Invalid characters in parameter \"Password\" of section \"Auth\""},
      {u"Auth", u"Password", UStr(u"a") + char16_t(1), "Invalid characters in parameter \"Password\" of section \"Auth\""},
      {u"Auth", u"Password", UStr(u"x") + char16_t(0x1B) + u"[2J",
       "Invalid characters in parameter \"Password\" of section \"Auth\""},
  };
  for (const auto& c : cases) {
    Fixture fx;
    UStr error;
    EXPECT_EQ(ConfigSetParameter(fx.upath, c.section, c.param, error, c.value), 2);
    EXPECT_EQ(U8(error), c.message);
    EXPECT_EQ(ReadAll(fx.path), kConfig);
    EXPECT_TRUE(Leftovers(fx.dir).empty());
  }
  // A tab is an ordinary character of a value.
  Fixture fx;
  UStr error;
  EXPECT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"a\tb"), 0) << U8(error);
  UStr value;
  EXPECT_EQ(ConfigGetParameter(fx.upath, u"Auth", u"Password", value), 0);
  EXPECT_EQ(U8(value), "a\tb");
}

// A section or parameter name that the file could not give back as the same name is refused
// like a value with control characters: nothing else may change under another name.
TEST(ConfigParams, NamesThatCouldNotBeReadBackAreRefused) {
  struct Case {
    const char16_t* section;
    const char16_t* param;
  } cases[] = {
      {u"Auth", u"Callsign=X"}, {u"Auth", u";Password"}, {u"Auth", u"#Password"}, {u"Auth", u"[Password"},
      {u"Auth", u" Password"}, {u"Auth", u"Password "}, {u"Auth", u""}, {u"Auth]", u"Password"},
      {u" Auth", u"Password"}, {u"", u"Password"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    UStr error;
    SCOPED_TRACE(U8(c.section) + "/" + U8(c.param));
    EXPECT_EQ(ConfigSetParameter(fx.upath, c.section, c.param, error, u"X"), 2);
    EXPECT_EQ(U8(error), "Invalid characters in parameter \"" + U8(c.param) + "\" of section \"" +
                             U8(c.section) + "\"");
    EXPECT_EQ(ReadAll(fx.path), kConfig);
    EXPECT_TRUE(Leftovers(fx.dir).empty());
  }
}

// Parameter commands running at the same time on one file: each one's read-modify-write is
// complete before the next one reads, so that no update is lost. Every call opens the file on
// its own, so the calls of threads exclude each other as those of processes do.
TEST(ConfigParams, ParallelChangesLoseNothing) {
  constexpr int kThreads = 12;
  for (int round = 0; round < 3; ++round) {
    Fixture fx("; keys of the round\n[Keys]\n");
    std::atomic<int> ready{0};
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        UStr error;
        const UStr key = Utf8ToU("k" + std::to_string(i));
        results[size_t(i)] = i % 3 == 2 ? ConfigDeleteParameter(fx.upath, u"Keys", u"k0", error)
                                        : ConfigSetParameter(fx.upath, u"Keys", key, error, key);
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[size_t(i)], 0) << i;
    for (int i = 1; i < kThreads; ++i) {
      if (i % 3 == 2) continue;
      UStr value;
      ASSERT_EQ(ConfigGetParameter(fx.upath, u"Keys", Utf8ToU("k" + std::to_string(i)), value), 0);
      EXPECT_EQ(U8(value), "k" + std::to_string(i)) << "round " << round;
    }
    EXPECT_EQ(ReadAll(fx.path).rfind("; keys of the round\n[Keys]\n", 0), 0u);
    EXPECT_TRUE(Leftovers(fx.dir).empty());
  }
}

// A file that nobody may write is refused, also for a caller who may write anything (root): the
// operator made it read-only on purpose, and the folder being writable is no reason to replace
// it. The text is the general file error with the system's code and text.
TEST(ConfigParams, ReadOnlyFileIsRefusedAndKept) {
  for (mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0555)}) {
    Fixture fx(kConfig, mode);
    const std::string expected = "error [13]: file \"" + fx.path + "\": Permission denied";
    UStr error;
    EXPECT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"new"), 2);
    EXPECT_EQ(U8(error), expected);
    EXPECT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u""), 2);
    EXPECT_EQ(U8(error), expected);
    EXPECT_EQ(ConfigDeleteParameter(fx.upath, u"Auth", u"Password", error), 2);
    EXPECT_EQ(U8(error), expected);
    const TConfigParameterValue v[] = {{u"ManagerAddress", u"x"}, {u"ManagerPort", u"1"}};
    EXPECT_EQ(ConfigSetParameters(fx.upath, u"Manager", v, error), 2);
    EXPECT_EQ(U8(error), expected);
    EXPECT_EQ(ReadAll(fx.path), kConfig);
    EXPECT_EQ(ModeOf(fx.path), mode);
    EXPECT_TRUE(Leftovers(fx.dir).empty());
  }
  // Writable by the group only: the owner may not write it, but a caller who may write anything
  // may, since somebody is meant to.
  Fixture fx(kConfig, 0460);
  UStr error;
  const int rc = ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"new");
  if (::geteuid() == 0) {
    EXPECT_EQ(rc, 0) << U8(error);
  } else {
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(U8(error), "error [13]: file \"" + fx.path + "\": Permission denied");
    EXPECT_EQ(ReadAll(fx.path), kConfig);
  }
  EXPECT_EQ(ModeOf(fx.path), 0460u);
}

TEST(ConfigParams, OneRejectedValueOfTwoWritesNeither) {
  Fixture fx;
  const TConfigParameterValue v[] = {{u"ManagerAddress", u"ok.example"}, {u"ManagerPort", u"1\n[Auth]"}};
  UStr error;
  EXPECT_EQ(ConfigSetParameters(fx.upath, u"Manager", v, error), 2);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(fx.path), kConfig);
  EXPECT_TRUE(Leftovers(fx.dir).empty());
}

TEST(ConfigParams, BrokenFileFailsSetWithTwoAndStaysAsItWas) {
  const std::string broken = "[Auth]\nPassword=x\x02\n";
  Fixture fx(broken);
  UStr error;
  EXPECT_EQ(ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"y"), 2);
  EXPECT_EQ(U8(error), "Invalid characters on text line 2");
  EXPECT_EQ(ConfigDeleteParameter(fx.upath, u"Auth", u"Password", error), 2);
  EXPECT_EQ(U8(error), "Invalid characters on text line 2");
  EXPECT_EQ(ReadAll(fx.path), broken);
  EXPECT_TRUE(Leftovers(fx.dir).empty());
}

TEST(ConfigParams, MissingFileRaisesTheFileErrorForChanges) {
  TempDir dir;
  WriteAll(dir / "plain", "x");
  // A missing file, and a path through something that is not a directory.
  for (const std::string& name : {dir / "missing.cfg", dir / "plain/sub.cfg"}) {
    const UStr u = Utf8ToU(name);
    const std::string expected = "error [2]: file \"" + name + "\": No such file or directory";
    UStr error;
    auto messageOf = [](auto call) { return MessageOf<EFileException>(call); };
    EXPECT_EQ(messageOf([&] { (void)ConfigSetParameter(u, u"Auth", u"Password", error, u"x"); }),
              expected);
    EXPECT_EQ(messageOf([&] { (void)ConfigSetParameter(u, u"Auth", u"Password", error, u""); }),
              expected);
    EXPECT_EQ(messageOf([&] { (void)ConfigDeleteParameter(u, u"Auth", u"Password", error); }),
              expected);
  }
  EXPECT_EQ(Entries(dir.str()), std::vector<std::string>{"plain"});
}

TEST(ConfigParams, FileThatCannotBeCopiedFailsWithTwo) {
  // A directory under the configuration's name exists but cannot be read as a file.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "vaq.cfg").c_str(), 0700), 0);
  UStr error;
  EXPECT_EQ(ConfigSetParameter(dir.u("vaq.cfg"), u"Auth", u"Password", error, u"x"), 2);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(ConfigParams, RelativeNameIsTakenInTheCurrentDirectory) {
  // The name without a folder still gets its temporary folder beside the file.
  Fixture fx;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(fx.dir.str().c_str()), 0);
  UStr error;
  const int rc = ConfigSetParameter(u"vaq.cfg", u"Auth", u"Password", error, u"rel");
  // "." and ".." components are resolved as well.
  const std::string dirName = fx.dir.str().substr(fx.dir.str().rfind('/') + 1);
  const int rc2 = ConfigSetParameter(Utf8ToU("./../" + dirName + "/vaq.cfg"), u"Auth", u"Callsign", error, u"C");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rc2, 0) << U8(error);
  EXPECT_EQ(ReadAll(fx.path), "; settings of the test station\n[Auth]\nCallsign =C\nPassword=rel\n\n[Manager]\n"
                              "ManagerAddress=m.example.org\nManagerPort=5100\n");
  EXPECT_TRUE(Leftovers(fx.dir).empty());
}

// ---- Faults --------------------------------------------------------------------------------------

// Every call of every kind of file operation made by a setparameter is made to fail in turn: the
// configuration is then the whole old file (result 2) or the whole new one (result 0), with its
// mode, and a failure that is not itself a failed clean-up leaves nothing behind.
TEST(ConfigParams, FaultAtAnyStepLeavesOldOrNewFile) {
  const std::string expectedNew =
      "; settings of the test station\n[Auth]\nCallsign = AB1CD  \nPassword=new\n\n[Manager]\n"
      "ManagerAddress=m.example.org\nManagerPort=5100\n";
  int failures = 0;
  for (int kind = 0; kind < kOpCount; ++kind) {
    for (int at = 1; at < 200; ++at) {
      Fixture fx(kConfig, 0640);
      UStr error;
      int rc = -1;
      bool fired = false;
      {
        ScopedFaults faults(kind, at);
        rc = ConfigSetParameter(fx.upath, u"Auth", u"Password", error, u"new");
        fired = faults.Fired();
      }
      if (!fired) {
        EXPECT_EQ(rc, 0) << OpName(kind);
        break;  // this kind has fewer calls than at
      }
      const std::string content = ReadAll(fx.path);
      SCOPED_TRACE(std::string(OpName(kind)) + " #" + std::to_string(at) + ": " + U8(error));
      if (rc == 0) {
        EXPECT_EQ(content, expectedNew);
      } else {
        ++failures;
        EXPECT_EQ(rc, 2);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(content, kConfig);
      }
      EXPECT_EQ(ModeOf(fx.path), 0640u);
      // A failed clean-up (unlink, rmdir) may leave a hidden folder; nothing else may.
      if (kind != kOpUnlink && kind != kOpRmdir) {
        EXPECT_TRUE(Leftovers(fx.dir).empty());
      }
    }
  }
  EXPECT_GT(failures, 5);  // the faults did reach the steps of the change
}
