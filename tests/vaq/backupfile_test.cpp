// Backup server file: header and entries both ways, dropped and repaired lines, address forms,
// look-ups and safe replacement when a write fails.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"
#include "base/datetime.hpp"
#include "base/files.hpp"
#include "base/textfile.hpp"
#include "vaq/backupfile.hpp"

namespace {

namespace fs = std::filesystem;

using filetest::ReadAll;
using filetest::TempDir;
using filetest::WriteAll;

UStr U(const std::string& s) { return Utf8ToU(s); }
bool IsTiming(const std::string& t) {
  if (t.size() != 14) return false;
  TKwaDateTime v = 0;
  return TryCompactToDateTimeA(t, v);
}
size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

const std::string kHeader =
    "# This file was created automatically.\r\n# DO NOT EDIT !!!!\r\n#\r\n\r\n";

struct SystemSettings {
  UStr sys_BackupServersFileName;
  UStr WriteDir;
  UStr ExeDir;
};

TEST(BackupServerFile, WrittenBySaveReadsBackClean) {
  TempDir dir;
  const std::string path = dir / "backupserver1.dat";
  SaveBackupServer(U(path), u"main.example", 10024, u"backup.example", 10025);
  const std::string text = ReadAll(path);
  ASSERT_EQ(text.substr(0, kHeader.size()), kHeader);  // no byte-order mark on unix
  const std::string entry = text.substr(kHeader.size());
  EXPECT_EQ(entry.substr(0, 40), "main.example|10024|backup.example|10025|");
  EXPECT_TRUE(IsTiming(entry.substr(40, 14)));
  EXPECT_EQ(entry.substr(54), "\n");
  TBackupServerArray a;
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].bsr_Server, u"main.example");
  EXPECT_EQ(a[0].bsr_Port, 10024);
  EXPECT_EQ(a[0].bsr_BackupServer, u"backup.example");
  EXPECT_EQ(a[0].bsr_BackupPort, 10025);
  EXPECT_EQ(EntryCount(dir.str()), 1u);
}

TEST(BackupServerFile, InvalidLinesAreDroppedAndFlagged) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"m|10024|b|10025|20240102030405", true},
      {" m | 10024 | b | 10025 | 20240102030405 ", true},
      {"m|10024|b|10025|20240102030405|x|y|z|w|v", true},  // fields after the eighth not looked at
      {"m|0|b|10025|20240102030405", false},
      {"m|10024|b|70000|20240102030405", false},
      {"m|65535|b|1|20240102030405", true},
      {"m|-1|b|10025|20240102030405", false},
      {"m|port|b|10025|20240102030405", false},
      {"m|10024|b", false},
      {"m|10024||10025|20240102030405", false},
      {" |10024|b|10025|20240102030405", false},
      {"m|10024|b|10025|2024\x01" "0102030405", false},  // a control byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string path = dir / "b.dat";
    WriteAll(path, kHeader + c.line + "\n");
    TBackupServerArray a;
    EXPECT_EQ(ReadBackupServersFile(U(path), a), !c.kept);
    EXPECT_EQ(a.size(), c.kept ? 1u : 0u);
  }
}

TEST(BackupServerFile, LookupRewritesWithoutTheDroppedLine) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  WriteAll(path, kHeader + "m|0|b|1|20240102030405\nm|70000|b|1|20240102030405\n" +
                     "m|5|b|6|20240102030405\n");
  UStr backup;
  int32_t port = 0;
  EXPECT_TRUE(FindBackupServer(U(path), u"m", 5, backup, port));
  EXPECT_EQ(ReadAll(path), kHeader + "m|5|b|6|20240102030405\n");
}

TEST(BackupServerFile, TimingRepairsAndNormalisation) {
  struct Case {
    const char* timing;
    bool repaired;
  } cases[] = {
      {"", true},         {"|", true},
      {"|2024", true},    {"|20241302030405", true},  // month 13
      {"|2024010203040x", true}, {"|20240230030405", true},  // 30 February
      {"|20240102030405", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timing);
    TempDir dir;
    const std::string path = dir / "b.dat";
    WriteAll(path, std::string("m|1|b|2") + c.timing + "\n");
    TBackupServerArray a;
    EXPECT_EQ(ReadBackupServersFile(U(path), a), c.repaired);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(IsTiming(a[0].bsr_Timing)) << a[0].bsr_Timing;
    if (!c.repaired) {
      EXPECT_EQ(a[0].bsr_Timing, "20240102030405");
    }
  }
}

TEST(BackupServerFile, MissingTimingIsRewrittenByLookup) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  WriteAll(path, "m|1|b|2\n");
  UStr backup;
  int32_t port = 0;
  EXPECT_TRUE(FindBackupServer(U(path), u"M", 1, backup, port));
  EXPECT_EQ(backup, u"b");
  EXPECT_EQ(port, 2);
  const std::string text = ReadAll(path);
  ASSERT_EQ(text.size(), kHeader.size() + 8 + 14 + 1);
  EXPECT_EQ(text.substr(kHeader.size(), 8), "m|1|b|2|");
  TBackupServerArray a;
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
}

TEST(BackupServerFile, AddressForms) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  // Punycode label, upper case, UTF-8 text, a label that does not decode.
  WriteAll(path,
           "xn--bcher-kva.example|1|BACKUP.Example|2|20240102030405\n"
           "B\xC3\x9C" "CHER.org|3|xn--zz!|4|20240102030405\n");
  TBackupServerArray a;
  EXPECT_TRUE(ReadBackupServersFile(U(path), a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].bsr_Server, u"b\u00FCcher.example");
  EXPECT_EQ(a[0].bsr_BackupServer, u"backup.example");
  EXPECT_EQ(a[1].bsr_Server, u"b\u00DCcher.org");  // only ASCII letters are lowered
  EXPECT_EQ(a[1].bsr_BackupServer, u"xn--zz!");

  // The lookup rewrites the file with the Unicode name.
  UStr backup;
  int32_t port = 0;
  EXPECT_TRUE(FindBackupServer(U(path), u"xn--bcher-kva.example", 1, backup, port));
  EXPECT_EQ(backup, u"backup.example");
  EXPECT_EQ(ReadAll(path), kHeader +
                               "b\xC3\xBC" "cher.example|1|backup.example|2|20240102030405\n"
                               "b\xC3\x9C" "cher.org|3|xn--zz!|4|20240102030405\n");
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));

  // Letter case alone does not make a rewrite.
  WriteAll(path, "MAIN.Example|1|b|2|20240102030405\n");
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
  EXPECT_EQ(a[0].bsr_Server, u"main.example");
}

TEST(BackupServerFile, ByteOrderMarkOnlyOnTheFirstLine) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  WriteAll(path, "\xEF\xBB\xBFm|1|b|2|20240102030405\n\xEF\xBB\xBFn|1|b|2|20240102030405\n");
  TBackupServerArray a;
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].bsr_Server, u"m");
  EXPECT_EQ(a[1].bsr_Server, u"\uFEFFn");  // a mark further on is part of the text
  WriteAll(path, "\xEF\xBB\xBF# comment\n");
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
  EXPECT_TRUE(a.empty());
}

TEST(BackupServerFile, AbsentFileAndLineErrors) {
  TempDir dir;
  TBackupServerArray a{{u"x", u"y", "20240102030405", 1, 2}};
  EXPECT_FALSE(ReadBackupServersFile(U(dir / "none.dat"), a));
  EXPECT_TRUE(a.empty());
  UStr backup = u"keep";
  int32_t port = 7;
  EXPECT_FALSE(FindBackupServer(U(dir / "none.dat"), u"m", 1, backup, port));
  EXPECT_EQ(backup, u"keep");
  EXPECT_FALSE(fs::exists(dir / "none.dat"));

  // The first read gives all three lines; the read for a fourth line fails and names it.
  const std::string path = dir / "b.dat";
  WriteAll(path, "m|1|b|2|20240102030405\n# x\nn|1|b|2|20240102030405\n");
  static int reads;
  reads = 0;
  TFileOps ops = DefaultFileOps();
  ops.read = [](int fd, void* buf, size_t count) -> ssize_t {
    if (reads++ == 0) return DefaultFileOps().read(fd, buf, count);
    errno = EIO;
    return -1;
  };
  const TFileOps* prev = SetFileOps(&ops);
  try {
    (void)ReadBackupServersFile(U(path), a);
    ADD_FAILURE() << "no exception";
  } catch (const EFileException& e) {
    EXPECT_EQ(UToUtf8(e.Message()).rfind("line 4: ", 0), 0u) << e.what();
    EXPECT_GT(e.Message().size(), 8u);
  }
  SetFileOps(prev);
}

TEST(BackupServerFile, LookupExactThenNewestOfTheAddress) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  WriteAll(path,
           "main.example|1000|old.example|1|20230101000000\n"
           "main.example|2000|new.example|2|20240101000000\n"
           "main.example|3000|tie.example|3|20240101000000\n"
           "main.example|2000|dup.example|9|20250101000000\n"
           "other.example|1000|o.example|4|20260101000000\n");
  struct Case {
    UView address;
    int32_t port;
    bool found;
    UView backup;
    int32_t backupPort;
  } cases[] = {
      {u"main.example", 1000, true, u"old.example", 1},
      {u"MAIN.example", 2000, true, u"new.example", 2},  // the first exact entry
      {u"main.example", 4000, true, u"dup.example", 9},  // newest of the address
      {u"other.example", 5, true, u"o.example", 4},
      {u"third.example", 1000, false, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UToUtf8(c.address) + ":" + std::to_string(c.port));
    UStr backup;
    int32_t port = 0;
    EXPECT_EQ(FindBackupServer(U(path), c.address, c.port, backup, port), c.found);
    if (c.found) {
      EXPECT_EQ(backup, c.backup);
      EXPECT_EQ(port, c.backupPort);
    }
  }
}

TEST(BackupServerFile, NewestOnEqualTimingIsTheEarlierEntry) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  WriteAll(path, "m|1|first|1|20240101000000\nm|2|second|2|20240101000000\n");
  UStr backup;
  int32_t port = 0;
  EXPECT_TRUE(FindBackupServer(U(path), u"m", 3, backup, port));
  EXPECT_EQ(backup, u"first");
}

TEST(BackupServerFile, SaveUpdatesTheEntryOfAddressAndPort) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  SaveBackupServer(U(path), u"main.example", 1, u"b1.example", 11);
  SaveBackupServer(U(path), u"main.example", 2, u"b2.example", 12);
  SaveBackupServer(U(path), u"main.example", 1, u"b3.example", 13);
  // However the caller spells the address, the stored entry is found again.
  SaveBackupServer(U(path), u"Main.EXAMPLE", 2, u"B4.example", 14);
  SaveBackupServer(U(path), u"xn--bcher-kva.example", 5, u"b5", 15);
  SaveBackupServer(U(path), u"b\u00FCcher.example", 5, u"b6", 16);
  TBackupServerArray a;
  EXPECT_FALSE(ReadBackupServersFile(U(path), a));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].bsr_Port, 1);
  EXPECT_EQ(a[0].bsr_BackupServer, u"b3.example");
  EXPECT_EQ(a[0].bsr_BackupPort, 13);
  EXPECT_EQ(a[1].bsr_Port, 2);
  EXPECT_EQ(a[1].bsr_BackupServer, u"b4.example");
  EXPECT_EQ(a[2].bsr_Server, u"b\u00FCcher.example");
  EXPECT_EQ(a[2].bsr_BackupServer, u"b6");
  UStr backup;
  int32_t port = 0;
  EXPECT_TRUE(FindBackupServer(U(path), u"MAIN.example", 2, backup, port));
  EXPECT_EQ(backup, u"b4.example");
  EXPECT_EQ(port, 14);
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST(BackupServerFile, FailingWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "b.dat";
  const std::string old = kHeader + "m|1|b|2|20240102030405\n";
  WriteAll(path, old);
  TFileOps ops = DefaultFileOps();
  ops.write = FailingWrite;
  const TFileOps* prev = SetFileOps(&ops);
  EXPECT_THROW(SaveBackupServer(U(path), u"m", 1, u"c", 3), EFileException);
  SetFileOps(prev);
  EXPECT_EQ(ReadAll(path), old);
  EXPECT_EQ(EntryCount(dir.str()), 1u);

  // The repair rewrite of a lookup too.
  const std::string flagged = "m|1|b|2\n";
  WriteAll(path, flagged);
  prev = SetFileOps(&ops);
  UStr backup;
  int32_t port = 0;
  EXPECT_THROW((void)FindBackupServer(U(path), u"m", 1, backup, port), EFileException);
  SetFileOps(prev);
  EXPECT_EQ(ReadAll(path), flagged);

  // The plain writer deletes what it could not finish.
  const std::string fresh = dir / "fresh.dat";
  prev = SetFileOps(&ops);
  EXPECT_THROW(WriteBackupServersFile(U(fresh), {{u"m", u"b", "20240102030405", 1, 2}}),
               EFileException);
  SetFileOps(prev);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(BackupServerFile, SettingsForms) {
  const SystemSettings sys{u"", u"/var/w", u"/opt/vaq"};
  EXPECT_EQ(GetBackupServersFilePath(sys), u"/var/w/backupserver1.dat");
  const SystemSettings named{u"list.dat", u"", u"/opt/vaq"};
  EXPECT_EQ(GetBackupServersFilePath(named), u"/opt/vaq/list.dat");
  try {
    SaveBackupServer(sys, u"m", 1, u"b", 2);
    ADD_FAILURE() << "no exception";
  } catch (const EKwaBase& e) {
    EXPECT_EQ(e.Message(), u"no file name");
  }
  UStr backup;
  int32_t port = 0;
  EXPECT_FALSE(FindBackupServer(sys, u"m", 1, backup, port));

  TempDir dir;
  const SystemSettings inDir{u"bs.dat", U(dir.str()), u"/opt/vaq"};
  SaveBackupServer(inDir, u"m", 1, u"b", 2);
  EXPECT_TRUE(FindBackupServer(inDir, u"m", 1, backup, port));
  EXPECT_EQ(backup, u"b");
  EXPECT_EQ(port, 2);
  EXPECT_TRUE(fs::exists(dir / "bs.dat"));
}

}  // namespace
