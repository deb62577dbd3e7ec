// Dynamic-password cache file: format both ways, repairs, look-ups, owner-only creation and safe
// replacement when a write fails.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "base/datetime.hpp"
#include "base/files.hpp"
#include "base/textfile.hpp"
#include "vaq/dynpassfile.hpp"

namespace {

namespace fs = std::filesystem;

using filetest::ReadAll;
using filetest::TempDir;
using filetest::WriteAll;

UStr U(const std::string& s) { return Utf8ToU(s); }
// Returns the permission bits of the path itself, including setuid, setgid and sticky. lstat does
// not follow a symbolic link, so a link at the path reports its own mode rather than its target's.
// A failed lstat records a test failure and yields 0, because st starts zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}
// Counts the entries directly inside dir, without recursing. Tests expect 1 after a save to show
// that nothing temporary was left beside the cache file.
size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}
// Accepts only strings of exactly 14 characters that TryCompactToDateTimeA parses. The length
// check comes first, so any other length is rejected whatever the parser would make of it.
bool IsTiming(const std::string& t) {
  if (t.size() != 14) return false;
  TKwaDateTime v = 0;
  return TryCompactToDateTimeA(t, v);
}

// Supplies a file name, a write folder and a program folder to the settings-based overloads of the
// path, save and lookup functions.
struct SystemSettings {
  UStr sys_DynamicPasswordFileName;
  UStr WriteDir;
  UStr ExeDir;
};

// The reader returns false here because nothing needed repair. Comment lines, blank lines and
// malformed lines are skipped without counting as repairs. Malformed here means an empty e-mail,
// fewer than three fields or a blank password. Spaces around fields and a trailing CR are trimmed,
// and fields after the fourth are ignored.
TEST(DynPassFile, ReadsEntriesCommentsAndSkipsMalformedLines) {
  TempDir dir;
  const std::string path = dir / "dynpass1.dat";
  WriteAll(path,
           "# comment\n"
           "; another\n"
           "   \n"
           " a@b.c | srv1 | PASS1 | 20240102030405 \r\n"
           "|srv|pw|20240102030405\n"          // empty e-mail
           "x@y.z\n"                           // no server field
           "x@y.z|srv\n"                       // no password field
           "x@y.z|srv|  |20240102030405\n"     // empty password
           "m@n.o||pw2|20240102030406|extra\n"  // empty server is allowed; the rest ignored
           "\xC3\xA4@b.c|h\xC3\xB6st|p3|20240102030407\n");
  TDynPassArray a;
  EXPECT_FALSE(ReadDynPassFile(U(path), a));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].EMail, u"a@b.c");
  EXPECT_EQ(a[0].Server, u"srv1");
  EXPECT_EQ(a[0].DynPass, u"PASS1");
  EXPECT_EQ(a[0].Timing, "20240102030405");
  EXPECT_EQ(a[1].EMail, u"m@n.o");
  EXPECT_EQ(a[1].Server, u"");
  EXPECT_EQ(a[1].Timing, "20240102030406");
  // Non-ASCII bytes in the file are read as UTF-8 into the matching UTF-16 characters, in the
  // e-mail and the server alike.
  EXPECT_EQ(a[2].EMail, u"\u00E4@b.c");
  EXPECT_EQ(a[2].Server, u"h\u00F6st");
}

// A line starting with '#' is a comment even when it carries the pipes of a full entry, so only
// the second line yields an entry.
TEST(DynPassFile, CommentFirstLineThenEntryGivesOneEntry) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path, "#x|y|z|20240102030405\nq@r.s|srv|pw|20240102030405\n");
  TDynPassArray a;
  EXPECT_FALSE(ReadDynPassFile(U(path), a));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].EMail, u"q@r.s");
}

TEST(DynPassFile, AbsentFileIsEmptyAndUnreadableFileRaises) {
  TempDir dir;
  // The array starts with one entry to show that reading an absent file clears it rather than
  // appending to it.
  TDynPassArray a{{u"x", u"y", u"z", "20240102030405"}};
  EXPECT_FALSE(ReadDynPassFile(U(dir / "none.dat"), a));
  EXPECT_TRUE(a.empty());
  // A directory at the name cannot be read as a file.
  fs::create_directory(dir / "isdir");
  // Only a missing file counts as empty; any other failure to read raises EFileException.
  EXPECT_THROW((void)ReadDynPassFile(U(dir / "isdir"), a), EFileException);
}

// Each line has a missing, empty, 4-character or 15-character timing. The reader keeps the entry,
// gives it a valid 14-character timing and returns true to signal the repair.
TEST(DynPassFile, WrongTimingLengthIsRepaired) {
  struct Case {
    const char* line;
  } cases[] = {{"a@b|s|p\n"}, {"a@b|s|p|\n"}, {"a@b|s|p|2024\n"}, {"a@b|s|p|202401020304050\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string path = dir / "d.dat";
    WriteAll(path, c.line);
    TDynPassArray a;
    EXPECT_TRUE(ReadDynPassFile(U(path), a));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(IsTiming(a[0].Timing)) << a[0].Timing;
  }
}

// The lookup accepts a three-field line and matches it without regard to letter case. It then
// rewrites the file in four-field form.
TEST(DynPassFile, ThreeFieldLineIsRewrittenWithFourByLookup) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path, "a@b|srv|pw\n");
  ::chmod(path.c_str(), 0600);
  UStr pw, newest;
  FindDynamicPassword(U(path), u"A@B", u"SRV", pw, newest);
  EXPECT_EQ(pw, u"pw");
  EXPECT_EQ(newest, u"pw");
  const std::string text = ReadAll(path);
  // The expected size is 11 characters of "a@b|srv|pw|", plus 14 of timing, plus the newline: 26
  // in all.
  ASSERT_EQ(text.size(), std::string("a@b|srv|pw|").size() + 14 + 1);
  EXPECT_EQ(text.substr(0, 11), "a@b|srv|pw|");
  EXPECT_TRUE(IsTiming(text.substr(11, 14)));
  EXPECT_EQ(text.back(), '\n');
  TDynPassArray a;
  // False on reading back shows the rewritten timing no longer needs repair.
  EXPECT_FALSE(ReadDynPassFile(U(path), a));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(EntryCount(dir.str()), 1u);  // no temporary folder left behind
}

// Entries are written in array order, fields joined by '|', one newline each, text as UTF-8. An
// empty server becomes two adjacent pipes.
TEST(DynPassFile, WriteThenReadRoundTripsAndIsOwnerOnly) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path, "old content readable by all\n");
  ::chmod(path.c_str(), 0644);
  const TDynPassArray in{{u"a@b", u"s1", u"p\u00E41", "20240102030405"},
                         {u"c@d", u"", u"p2", "20240102030406"}};
  WriteDynPassFile(U(path), in);
  EXPECT_EQ(ModeOf(path), 0600u);  // created anew, not truncated with the old bits
  EXPECT_EQ(ReadAll(path),
            "a@b|s1|p\xC3\xA4" "1|20240102030405\nc@d||p2|20240102030406\n");
  TDynPassArray out;
  EXPECT_FALSE(ReadDynPassFile(U(path), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].DynPass, u"p\u00E41");
  EXPECT_EQ(out[1].Server, u"");
}

// A symbolic link at the cache name is replaced by a regular 0600 file. The file the link pointed
// to keeps its content.
TEST(DynPassFile, WriteNeverFollowsAPlantedLink) {
  TempDir dir;
  const std::string victim = dir / "victim";
  WriteAll(victim, "keep me\n");
  const std::string path = dir / "d.dat";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  WriteDynPassFile(U(path), {{u"a@b", u"s", u"p", "20240102030405"}});
  EXPECT_EQ(ReadAll(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Save changes the password and timing of an entry whose e-mail and server match without regard to
// letter case, and otherwise appends. So the second call updates the first entry and the third,
// with another server, adds one.
TEST(DynPassFile, SaveCreatesOwnerOnlyAndUpdatesIgnoringLetterCase) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  SaveDynamicPassword(U(path), u"User@Mail.org", u"Vaq.Example", u"first");
  EXPECT_EQ(ModeOf(path), 0600u);
  SaveDynamicPassword(U(path), u"user@mail.ORG", u"vaq.example", u"second");
  SaveDynamicPassword(U(path), u"user@mail.org", u"other", u"third");
  TDynPassArray a;
  EXPECT_FALSE(ReadDynPassFile(U(path), a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].EMail, u"User@Mail.org");  // the entry keeps its spelling
  EXPECT_EQ(a[0].DynPass, u"second");
  EXPECT_TRUE(IsTiming(a[0].Timing));
  EXPECT_EQ(a[1].Server, u"other");
  EXPECT_EQ(a[1].DynPass, u"third");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(EntryCount(dir.str()), 1u);
}

// Saving over a 0644 file leaves it at 0600. Saving through a symlink leaves a regular 0600 file
// holding the new password at the link's name, while the old target keeps its text.
TEST(DynPassFile, SaveTightensAWorldReadableOldFileAndReplacesALink) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path, "a@b|s|old|20240102030405\n");
  ::chmod(path.c_str(), 0644);
  SaveDynamicPassword(U(path), u"a@b", u"s", u"new");
  EXPECT_EQ(ModeOf(path), 0600u);

  const std::string target = dir / "target";
  WriteAll(target, "a@b|s|old|20240102030405\n");
  ::chmod(target.c_str(), 0644);
  const std::string linked = dir / "linked.dat";
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  SaveDynamicPassword(U(linked), u"a@b", u"s", u"new");
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(ModeOf(linked), 0600u);
  EXPECT_EQ(ReadAll(target), "a@b|s|old|20240102030405\n");  // the link's target is untouched
  UStr pw, newest;
  FindDynamicPassword(U(linked), u"a@b", u"s", pw, newest);
  EXPECT_EQ(pw, u"new");
}

// Watches every call of a save that could give the new content a mode: each creation, each change
// of bits and the mode of each file at the moment it is renamed into place.
struct ModeWatch {
  // Static so that the plain function pointers stored in TFileOps can reach them; the test clears
  // them before use.
  static inline std::vector<std::string> problems;
  static inline int creates = 0;
  static inline int renames = 0;
  // Flags any creation that lacks the exclusive or no-follow flag, or that asks for group or other
  // bits (mask 077). It then passes the call on to the default operations.
  static int Open(const char* path, int flags, TFileMode mode) {
    if ((flags & kFileOpenCreate) != 0) {
      ++creates;
      if ((flags & kFileOpenExclusive) == 0 || (flags & kFileOpenNoFollow) == 0)
        problems.push_back(std::string("not exclusive: ") + path);
      if ((mode & 077) != 0) problems.push_back(std::string("created readable by others: ") + path);
    }
    return DefaultFileOps().open(path, flags, mode);
  }
  // Flags any change of bits on an open descriptor that grants group or others access, then
  // performs it.
  static int Fchmod(int fd, TFileMode mode) {
    if ((mode & 077) != 0) problems.push_back("bits for others set");
    return DefaultFileOps().fchmod(fd, mode);
  }
  // Same check as Fchmod, for a change made by path.
  static int Chmod(const char* path, TFileMode mode) {
    if ((mode & 077) != 0) problems.push_back(std::string("bits for others set: ") + path);
    return DefaultFileOps().chmod(path, mode);
  }
  // Counts and checks only renames of regular files, reading the mode with lstat just before the
  // real rename runs.
  static int Rename(const char* from, const char* to) {
    struct stat st {};
    if (::lstat(from, &st) == 0 && S_ISREG(st.st_mode)) {
      ++renames;
      if ((st.st_mode & 077) != 0) problems.push_back(std::string("placed readable by others: ") + to);
    }
    return DefaultFileOps().rename(from, to);
  }
};

// One save overwrites a 0644 file and the other creates a new one. Each must make one exclusive
// creation and one rename of a regular file, 2 of each in total.
TEST(DynPassFile, NewContentIsNeverReadableByOthers) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path, "a@b|s|old|20240102030405\n");
  ::chmod(path.c_str(), 0644);
  const std::string fresh = dir / "fresh.dat";
  TFileOps ops = DefaultFileOps();
  ops.open = ModeWatch::Open;
  ops.fchmod = ModeWatch::Fchmod;
  ops.chmod = ModeWatch::Chmod;
  ops.rename = ModeWatch::Rename;
  ModeWatch::problems.clear();
  ModeWatch::creates = ModeWatch::renames = 0;
  // SetFileOps returns the table it replaces, which is put back before the checks so later tests
  // run on the default operations.
  const TFileOps* prev = SetFileOps(&ops);
  SaveDynamicPassword(U(path), u"a@b", u"s", u"new");
  SaveDynamicPassword(U(fresh), u"a@b", u"s", u"new");
  SetFileOps(prev);
  // The streamed front() is evaluated only when the expectation fails, that is when the vector
  // holds at least one entry.
  EXPECT_TRUE(ModeWatch::problems.empty()) << ModeWatch::problems.front();
  EXPECT_EQ(ModeWatch::creates, 2);
  EXPECT_EQ(ModeWatch::renames, 2);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(fresh), 0600u);
}

// The lookup gives the password of the exact pair, compared without letter case. Separately it
// gives the password with the newest timing among all entries of that e-mail. On equal timings the
// earlier entry is kept, so s2 beats s3. An unknown e-mail gives two empty strings.
TEST(DynPassFile, LookupOfAThirdServerGivesOnlyTheNewestPassword) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  WriteAll(path,
           "a@b|s1|older|20240101000000\n"
           "a@b|s2|newer|20240301000000\n"
           "a@b|s3|same|20240301000000\n"  // equal Timing: the earlier entry wins
           "z@b|s1|other|20250101000000\n");
  struct Case {
    UView email, server, pw, newest;
  } cases[] = {
      {u"a@b", u"s9", u"", u"newer"},
      {u"A@B", u"S1", u"older", u"newer"},
      {u"a@b", u"s3", u"same", u"newer"},
      {u"z@b", u"s1", u"other", u"other"},
      {u"q@b", u"s1", u"", u""},
  };
  for (const Case& c : cases) {
    // Outputs start as junk to show the lookup overwrites them even when nothing matches.
    UStr pw = u"junk", newest = u"junk";
    FindDynamicPassword(UStr(U(path)), c.email, c.server, pw, newest);
    EXPECT_EQ(pw, c.pw) << UToUtf8(c.email) << " " << UToUtf8(c.server);
    EXPECT_EQ(newest, c.newest) << UToUtf8(c.email) << " " << UToUtf8(c.server);
  }
  TDynPassArray a;
  EXPECT_FALSE(ReadDynPassFile(U(path), a));  // nothing repaired, nothing rewritten
}

TEST(DynPassFile, LookupInAnAbsentFileFindsNothing) {
  TempDir dir;
  UStr pw = u"x", newest = u"y";
  // A missing file clears both outputs and is not created by the lookup.
  FindDynamicPassword(U(dir / "none.dat"), u"a@b", u"s", pw, newest);
  EXPECT_EQ(pw, u"");
  EXPECT_EQ(newest, u"");
  EXPECT_FALSE(fs::exists(dir / "none.dat"));
}

// A write that fails part-way: the replacement must leave the old cache whole.
ptrdiff_t FailingWrite(int, const void*, size_t) {
  // Fails every call, so the first write of any save raises.
  errno = ENOSPC;
  return -1;
}

// The save raises EFileException. The cache keeps its exact old bytes and its 0600 mode, and no
// extra entry stays in the folder.
TEST(DynPassFile, FailingWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  const std::string old = "a@b|s|keep|20240102030405\nc@d|s|also|20240102030405\n";
  WriteAll(path, old);
  ::chmod(path.c_str(), 0600);
  TFileOps ops = DefaultFileOps();
  ops.write = FailingWrite;
  const TFileOps* prev = SetFileOps(&ops);
  bool raised = false;
  try {
    SaveDynamicPassword(U(path), u"a@b", u"s", u"lost");
  } catch (const EFileException&) {
    raised = true;
  }
  SetFileOps(prev);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadAll(path), old);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(EntryCount(dir.str()), 1u);  // the temporary folder went with the failure

  // The same for the repair rewrite of a lookup: the lookup raises, the file stays.
  const std::string repair = "a@b|s|pw\n";
  WriteAll(path, repair);
  // The failing hooks are installed again because they were restored after the save.
  prev = SetFileOps(&ops);
  UStr pw, newest;
  EXPECT_THROW(FindDynamicPassword(U(path), u"a@b", u"s", pw, newest), EFileException);
  SetFileOps(prev);
  EXPECT_EQ(ReadAll(path), repair);
}

// A write to a new path with failing writes raises, and nothing is left at the path.
TEST(DynPassFile, WriteFailureDeletesTheFile) {
  TempDir dir;
  const std::string path = dir / "d.dat";
  TFileOps ops = DefaultFileOps();
  ops.write = FailingWrite;
  const TFileOps* prev = SetFileOps(&ops);
  EXPECT_THROW(WriteDynPassFile(U(path), {{u"a", u"b", u"c", "20240102030405"}}), EFileException);
  SetFileOps(prev);
  EXPECT_FALSE(fs::exists(path));
}

// A relative file name is joined to WriteDir and an absolute one is used as is. An empty name
// raises EKwaBase with the message "no file name".
TEST(DynPassFile, SettingsPathAndPairText) {
  const SystemSettings sys{u"dynpass1.dat", u"/var/w", u"/opt/vaq"};
  EXPECT_EQ(GetDynamicPasswordFilePath(sys), u"/var/w/dynpass1.dat");
  const SystemSettings abs{u"/etc/x.dat", u"", u"/opt/vaq"};
  EXPECT_EQ(GetDynamicPasswordFilePath(abs), u"/etc/x.dat");
  const SystemSettings empty{u"", u"/var/w", u"/opt/vaq"};
  try {
    GetDynamicPasswordFilePath(empty);
    ADD_FAILURE() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(e.Message(), u"no file name");
  }
  // The pair text is the e-mail and the server joined by a slash inside square brackets, even when
  // both are empty.
  EXPECT_EQ(TextEMailServerPair(u"a@b.c", u"vaq.example"), u"[a@b.c/vaq.example]");
  EXPECT_EQ(TextEMailServerPair(u"", u""), u"[/]");

  // The settings overloads of save and lookup resolve the same path, so the file lands in the
  // write folder.
  TempDir dir;
  const SystemSettings inDir{u"cache.dat", U(dir.str()), u"/opt/vaq"};
  SaveDynamicPassword(inDir, u"a@b", u"s", u"pw");
  UStr pw, newest;
  FindDynamicPassword(inDir, u"a@b", u"s", pw, newest);
  EXPECT_EQ(pw, u"pw");
  EXPECT_TRUE(fs::exists(dir / "cache.dat"));
}

}  // namespace
