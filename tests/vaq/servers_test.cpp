// Server records and the server list file: backup server changes, successful connections, the
// file format both ways, list membership and lookups, and reads from another thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/datetime.hpp"
#include "support/files.hpp"
#include "support/tempdir.hpp"
#include "vaq/servers.hpp"

namespace {

namespace fs = std::filesystem;

// Converts a UTF-16 view to UTF-8, so expectations can be written as narrow literals and failures
// print readably.
std::string U8(UView s) { return UToUtf8(s); }

using testsupport::TempDir;

using filetest::ReadAll;
using filetest::WriteAll;

// Builds a date from its parts. An invalid combination fails the current test through EXPECT_TRUE
// instead of aborting it, and the result then stays 0.
TKwaDateTime Date(int y, int mo, int d, int h, int mi, int s, int ms) {
  TKwaDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v));
  return v;
}

using Event = std::tuple<std::string, std::string, int32_t, int32_t>;

// A record with main server "main.example":5000 whose backup changes are recorded.
struct Recorded {
  // The record under test. Its backup handler writes into the events of this same object.
  TVaqServer server;
  // One entry per handler call, in the order (main address, backup address, backup port, main
  // port).
  std::vector<Event> events;
  Recorded() {
    server.SetMainServerAddress(u"main.example");
    server.SetMainServerPort(5000);
    // The lambda captures this, so a Recorded must stay where it was built. A copy would keep
    // writing into the original's events.
    server.SetOnChangeBackupServer(
        [this](const UStr& mainAddress, const UStr& backupAddress, int32_t backupPort, int32_t mainPort) {
          events.emplace_back(U8(mainAddress), U8(backupAddress), backupPort, mainPort);
        });
  }
};

// ---- Server record -------------------------------------------------------------------------------

TEST(VaqServer, CreateIsEmpty) {
  // A default record has every address empty, every port 0, no connection, no list and backup mode
  // off.
  TVaqServer s;
  const TVaqServerValues v = s.Values();
  EXPECT_TRUE(v.MainServerAddress.empty());
  EXPECT_TRUE(v.BackupServerAddress.empty());
  EXPECT_EQ(v.MainServerPort, 0);
  EXPECT_EQ(v.BackupServerPort, 0);
  EXPECT_FALSE(v.WasConnected);
  // List() reports the owning list. It is nullptr until the record is added to one.
  EXPECT_EQ(s.List(), nullptr);
  EXPECT_FALSE(s.BackupMode.load());
}

// Each case runs its calls on a fresh record. After every call it checks the backup pair read back
// and whether exactly one more event arrived. In "port 0 clears", ("b.example", 5100) sets the
// pair and fires one event. Then ("b.example", 0) reads back as ("", 0) and fires a second event
// carrying ("main.example", "", 0, 5000).
TEST(VaqServer, SetBackupServerTable) {
  // One SetBackupServer call and what must hold after it.
  struct Call {
    const char16_t* address;
    int32_t port;
    // Whether this call must add exactly one handler event.
    bool fires;
    const char* backupAfter;
    int32_t portAfter;
  };
  struct Case {
    const char* name;
    // Value stored into BackupMode before the calls. When it is true, the record ignores every
    // backup change.
    bool backupMode;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"valid sets and fires", false, {{u"b.example", 5100, true, "b.example", 5100}}},
      {"same values fire nothing",
       false,
       {{u"b.example", 5100, true, "b.example", 5100}, {u"b.example", 5100, false, "b.example", 5100}}},
      {"empty address clears with port 0",
       false,
       {{u"b.example", 5100, true, "b.example", 5100}, {u"", 5100, true, "", 0}}},
      {"port 0 clears", false, {{u"b.example", 5100, true, "b.example", 5100}, {u"b.example", 0, true, "", 0}}},
      {"new port of the same address", false,
       {{u"b.example", 5100, true, "b.example", 5100}, {u"b.example", 5200, true, "b.example", 5200}}},
      {"empty with port 0 on an empty record fires nothing", false, {{u"", 0, false, "", 0}}},
      {"backup mode ignores", true, {{u"b.example", 5100, false, "", 0}}},
  };
  // A fresh Recorded per case, so events and state do not carry over from one case to the next.
  for (const Case& c : cases) {
    Recorded r;
    r.server.BackupMode.store(c.backupMode);
    size_t expectedEvents = 0;
    for (const Call& call : c.calls) {
      r.server.SetBackupServer(call.address, call.port);
      UStr address;
      // Starts at -1, so a GetBackupServer that left the port untouched cannot pass for a cleared
      // port of 0.
      int32_t port = -1;
      r.server.GetBackupServer(address, port);
      EXPECT_EQ(U8(address), call.backupAfter) << c.name;
      EXPECT_EQ(port, call.portAfter) << c.name;
      if (call.fires) {
        ++expectedEvents;
        ASSERT_EQ(r.events.size(), expectedEvents) << c.name;
        // The event always carries the main address and port set by Recorded, and the backup pair
        // as stored after the call, not as passed.
        EXPECT_EQ(r.events.back(), Event("main.example", call.backupAfter, call.portAfter, 5000)) << c.name;
      }
      // Also checked for calls that must not fire, which catches a spurious event.
      EXPECT_EQ(r.events.size(), expectedEvents) << c.name;
    }
  }
}

TEST(VaqServer, HandlerMayReadTheRecord) {
  Recorded r;
  int32_t seenPort = 0;
  r.server.SetOnChangeBackupServer([&](const UStr&, const UStr&, int32_t, int32_t) {
    seenPort = r.server.BackupServerPort();  // no deadlock: the handler runs outside the lock
  });
  // Port 7 is seen inside the handler, so the new value is already stored when the handler is
  // called.
  r.server.SetBackupServer(u"b", 7);
  EXPECT_EQ(seenPort, 7);
}

// ConnectedSuccessfully copies the current main, backup and protocol values into the L-prefixed
// fields. It stamps LastDateTime with the local time of the call.
TEST(VaqServer, ConnectedSuccessfullyCopiesValues) {
  Recorded r;
  r.server.SetBackupServer(u"backup.example", 5001);
  r.server.SetProtocolName(u"VAQ2");
  // The configured network name is replaced by the name given to ConnectedSuccessfully, in both
  // NetworkName and LNetworkName.
  r.server.SetNetworkName(u"configured");
  // Taking the time on both sides bounds LastDateTime without relying on the clock's resolution.
  const TKwaDateTime before = NowLocalDateTime();
  r.server.ConnectedSuccessfully(u"REALNET");
  const TKwaDateTime after = NowLocalDateTime();
  const TVaqServerValues v = r.server.Values();
  EXPECT_TRUE(v.WasConnected);
  EXPECT_EQ(U8(v.LMainServerAddress), "main.example");
  EXPECT_EQ(v.LMainServerPort, 5000);
  EXPECT_EQ(U8(v.LBackupServerAddress), "backup.example");
  EXPECT_EQ(v.LBackupServerPort, 5001);
  EXPECT_EQ(U8(v.NetworkName), "REALNET");
  EXPECT_EQ(U8(v.LNetworkName), "REALNET");
  EXPECT_EQ(U8(v.LProtocolName), "VAQ2");
  EXPECT_GE(v.LastDateTime, before);
  EXPECT_LE(v.LastDateTime, after);
  // A later backup change leaves the values of the connection alone.
  r.server.SetBackupServer(u"other", 6000);
  EXPECT_EQ(U8(r.server.Values().LBackupServerAddress), "backup.example");
}

// The checker reads while the protocol thread writes: a backup pair read at once is never mixed.
TEST(VaqServer, ConcurrentReadsSeeWholePairs) {
  TVaqServer s;
  s.SetMainServerAddress(u"m");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop.load()) {
      UStr address;
      int32_t port = 0;
      s.GetBackupServer(address, port);
      // An address other than "b" followed by the port means the address of one write was read
      // with the port of another. For example, "b17" with port 18 counts as mixed. An empty
      // address is the state before the first write.
      if (!address.empty() && address != u"b" + Utf8ToU(std::to_string(port))) ++mixed;
      (void)s.Values();
      (void)s.MainServerAddress();
    }
  });
  // 3000 writes from the main thread. Every 100th also records a connection, so Values() races
  // with that copy as well.
  for (int i = 1; i <= 3000; ++i) {
    s.SetBackupServer(u"b" + Utf8ToU(std::to_string(i)), i);
    if (i % 100 == 0) s.ConnectedSuccessfully(u"N");
  }
  // Stop is set only after all writes, so the reader overlaps the whole run.
  stop.store(true);
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

// ---- Dates ---------------------------------------------------------------------------------------

TEST(VaqServerList, DateTextAndKeys) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Valid texts are 17 digits: year, month, day, hour, minute, second and milliseconds. The
  // rejected texts are Feb 29 of a non-leap year, hour 24, 16 or 18 digits, a trailing non-digit,
  // empty text and text with separators.
  const Case cases[] = {
      {"20240229235959999", true}, {"18991230000000000", true}, {"20230229000000000", false},
      {"20240101240000000", false}, {"2024010112000000", false},  {"202401011200000000", false},
      {"2024010112000000x", false}, {"", false},                  {"2024-01-01 12:00:00", false},
  };
  for (const Case& c : cases) {
    // Starts at -1, so a parse that writes nothing is not mistaken for date 0.
    TKwaDateTime v = -1;
    EXPECT_EQ(TVaqServerList::TryText17ToDate(c.text, v), c.ok) << c.text;
    if (c.ok) {
      // Valid texts must survive the round trip unchanged, milliseconds included.
      EXPECT_EQ(TVaqServerList::DateToText17(v), c.text);
    }
  }
  // Newer dates sort first; equal dates give equal keys.
  const TKwaDateTime dates[] = {Date(2025, 1, 1, 0, 0, 0, 0), Date(2024, 12, 31, 23, 59, 59, 999),
                                Date(2024, 12, 31, 23, 59, 59, 998), Date(2000, 1, 1, 0, 0, 0, 0), 0};
  // The dates run from newest to oldest down to 0, and the keys must strictly increase along them.
  // Even a 1 ms difference gives distinct keys.
  for (size_t i = 0; i + 1 < std::size(dates); ++i)
    EXPECT_LT(TVaqServerList::DateSortKey(dates[i]), TVaqServerList::DateSortKey(dates[i + 1])) << i;
  EXPECT_EQ(TVaqServerList::DateSortKey(dates[0]), TVaqServerList::DateSortKey(dates[0]));
}

// ---- File ----------------------------------------------------------------------------------------

TEST(VaqServerList, ReadFile) {
  TempDir dir;
  const std::string path = dir / "servers.txt";
  // The reader must skip several kinds of line. These are comments starting with # or ; after
  // leading spaces, blank or space-only lines, a line with only seven fields, and FIRST.EXAMPLE,
  // which differs from first.example only in case. The leading bytes before the first record and
  // the CRLF endings must not spoil any field.
  WriteAll(path,
           "\xEF\xBB\xBF"
           "first.example|5000|b1.example|5001|NET1|20240102030405678||VAQ\n"
           "# comment|1|2|3|4|5|6|7\n"
           "  ; another comment|1|2|3|4|5|6|7\r\n"
           "   \n"
           "\n"
           "seven.example|5000|b|5001|NET|20240102030405678|\n"
           "FIRST.EXAMPLE|6000|dup|1|NETDUP|20300101000000000||X\n"
           "badport.example|70000|b3|x|NET3|not-a-date||P3|extra|fields\r\n"
           "new.example|0|b4|65535|N\xC3\xA9T4|20250607080910111||P4\n"
           "old.example|+80|b5| 81|NET5|19991231235959000||P5");
  // The constructor gets an empty file name, and the path is passed to ReadListFromFile instead.
  TVaqServerList list(u"");
  list.ReadListFromFile(Utf8ToU(path));
  // Four of the six record lines survive.
  ASSERT_EQ(list.Count(), 4);

  struct Expected {
    const char* main;
    int32_t port;
    const char* backup;
    int32_t backupPort;
    const char* network;
    const char* date;
    const char* protocol;
  };
  // Listed in list order, newest LastDateTime first: 2025, 2024, 1999, then the unparsed date. The
  // ports 70000 and "x" become 0, "+80" and " 81" parse as 80 and 81, and 0 and 65535 are kept.
  // Extra trailing fields are ignored. "not-a-date" reads as the date whose text is
  // 18991230000000000.
  const Expected expected[] = {
      {"new.example", 0, "b4", 65535, "N\xC3\xA9T4", "20250607080910111", "P4"},
      {"first.example", 5000, "b1.example", 5001, "NET1", "20240102030405678", "VAQ"},
      {"old.example", 80, "b5", 81, "NET5", "19991231235959000", "P5"},
      {"badport.example", 0, "b3", 0, "NET3", "18991230000000000", "P3"},
  };
  for (int i = 0; i < 4; ++i) {
    const TVaqServer* s = list.GetServer(i);
    ASSERT_NE(s, nullptr);
    const TVaqServerValues v = s->Values();
    const Expected& e = expected[i];
    // Each record read has its current and L-prefixed values equal, is marked connected and points
    // back at the list.
    EXPECT_EQ(U8(v.MainServerAddress), e.main) << i;
    EXPECT_EQ(U8(v.LMainServerAddress), e.main) << i;
    EXPECT_EQ(v.MainServerPort, e.port) << i;
    EXPECT_EQ(v.LMainServerPort, e.port) << i;
    EXPECT_EQ(U8(v.BackupServerAddress), e.backup) << i;
    EXPECT_EQ(U8(v.LBackupServerAddress), e.backup) << i;
    EXPECT_EQ(v.BackupServerPort, e.backupPort) << i;
    EXPECT_EQ(v.LBackupServerPort, e.backupPort) << i;
    EXPECT_EQ(U8(v.NetworkName), e.network) << i;
    EXPECT_EQ(U8(v.LNetworkName), e.network) << i;
    EXPECT_EQ(U8(v.ProtocolName), e.protocol) << i;
    EXPECT_EQ(U8(v.LProtocolName), e.protocol) << i;
    EXPECT_EQ(TVaqServerList::DateToText17(v.LastDateTime), e.date) << i;
    EXPECT_TRUE(v.WasConnected) << i;
    EXPECT_EQ(s->List(), &list) << i;
  }
  EXPECT_EQ(list.FindByAddress(u"seven.example"), nullptr) << "seven fields: skipped";
  // The first of the case-insensitive duplicates wins, so the port stays 5000 and not 6000.
  EXPECT_EQ(list.FindByAddress(u"first.example")->MainServerPort(), 5000) << "first one kept";
}

TEST(VaqServerList, WriteAndReadBack) {
  TempDir dir;
  const std::string path = dir / "list.txt";
  // The old content must be replaced, not appended to. The size check below allows only the three
  // written lines.
  WriteAll(path, "old content\n");
  // This list holds the path, so WriteListToFile and ReadListFromFile need no argument.
  TVaqServerList list(Utf8ToU(path));

  TVaqServer a, b, c;
  a.SetMainServerAddress(u"a.example");
  a.SetMainServerPort(5000);
  a.SetProtocolName(u"VAQ");
  a.SetBackupServer(u"ab.example", 5001);
  // Only connected records can be added, so each record gets ConnectedSuccessfully before
  // AddServer.
  a.ConnectedSuccessfully(u"NETA");
  b.SetMainServerAddress(u"b.example");
  b.SetMainServerPort(5100);
  // A backup address announced by a server with characters that would break the line.
  b.SetBackupServer(u"evil|x\ninjected.example|1", 9);
  b.ConnectedSuccessfully(u"N\u00E9TB");
  c.SetMainServerAddress(u"c.example");
  c.SetMainServerPort(5200);
  c.ConnectedSuccessfully(u"NETC");
  list.AddServer(&a);
  list.AddServer(&b);
  list.AddServer(&c);
  // a's new connection, a little later, brings it to the front.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  a.ConnectedSuccessfully(u"NETA");
  ASSERT_EQ(list.GetServer(0), &a);

  list.WriteListToFile();
  const std::string text = ReadAll(path);
  const std::string dateA = TVaqServerList::DateToText17(a.LastDateTime());
  const std::string dateB = TVaqServerList::DateToText17(b.LastDateTime());
  const std::string dateC = TVaqServerList::DateToText17(c.LastDateTime());
  // The line layout is main|port|backup|backup port|network|date|empty field|protocol, written
  // from the values of the last connection.
  const std::string lineA = "a.example|5000|ab.example|5001|NETA|" + dateA + "||VAQ\n";
  // '|' and line breaks are dropped from the backup address, so an announced address cannot add
  // fields or lines.
  const std::string lineB = "b.example|5100|evilxinjected.example1|9|N\xC3\xA9TB|" + dateB + "||\n";
  // With no backup the line has an empty address and port 0. With no protocol name the last field
  // is empty.
  const std::string lineC = "c.example|5200||0|NETC|" + dateC + "||\n";
  // Only a's position is fixed. b and c may come in either order, so they are only searched for.
  EXPECT_EQ(text.substr(0, lineA.size()), lineA);
  EXPECT_EQ(text.size(), lineA.size() + lineB.size() + lineC.size());
  EXPECT_NE(text.find(lineB), std::string::npos);
  EXPECT_NE(text.find(lineC), std::string::npos);
  // Nothing but the file is left in its directory.
  std::vector<std::string> names;
  // The directory is listed after the write, where any temporary or extra file left beside the
  // list would show up.
  for (const auto& e : fs::directory_iterator(dir.str())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"list.txt"});

  // A second list reading the written file must give the same order and the same connection
  // values.
  TVaqServerList again(Utf8ToU(path));
  again.ReadListFromFile();
  ASSERT_EQ(again.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TVaqServerValues x = list.GetServer(i)->Values();
    const TVaqServerValues y = again.GetServer(i)->Values();
    EXPECT_EQ(y.MainServerAddress, x.LMainServerAddress) << i;
    EXPECT_EQ(y.MainServerPort, x.LMainServerPort) << i;
    EXPECT_EQ(y.NetworkName, x.LNetworkName) << i;
    EXPECT_EQ(y.ProtocolName, x.LProtocolName) << i;
    EXPECT_EQ(TVaqServerList::DateToText17(y.LastDateTime),
              TVaqServerList::DateToText17(x.LastDateTime)) << i;
  }
  EXPECT_EQ(again.GetServer(0)->MainServerAddress(), u"a.example");
}

TEST(VaqServerList, WithoutFileNameWritesNothing) {
  // A list with a server but no file name: not one file operation, nothing in the working
  // directory (where an empty name would lead).
  TempDir dir;
  TVaqServerList list(u"");
  TVaqServer a;
  a.SetMainServerAddress(u"a.example");
  a.ConnectedSuccessfully(u"N");
  list.AddServer(&a);
  ASSERT_EQ(list.Count(), 1);
  const fs::path cwd = fs::current_path();
  // Switching into the empty temporary directory means any stray write under an empty name lands
  // where the emptiness check below sees it.
  fs::current_path(dir.str());
  {
    filetest::ScopedFaults counting;
    EXPECT_NO_THROW(list.WriteListToFile());
    // The scoped counter must record no file change while the write runs.
    EXPECT_EQ(counting.Changes(), 0);
  }
  // The working directory is restored before the check, so later tests are unaffected.
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir.str()));
}

TEST(VaqServerList, ReadErrorEmptiesListAndRaises) {
  TempDir dir;
  const std::string path = dir / "s.txt";
  WriteAll(path, "x.example|1|||N|20240102030405678||P\n");
  TVaqServerList list(Utf8ToU(path));
  list.ReadListFromFile();
  TVaqServer borrowed;
  borrowed.SetMainServerAddress(u"y.example");
  borrowed.ConnectedSuccessfully(u"N");
  // A record added by the caller, not read from the file, is dropped by the failing read too.
  list.AddServer(&borrowed);
  ASSERT_EQ(list.Count(), 2);
  // A missing file raises EKwaBase, and the list is emptied as well, so no record from before
  // remains.
  EXPECT_THROW(list.ReadListFromFile(Utf8ToU(dir / "missing.txt")), EKwaBase);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.FindByAddress(u"x.example"), nullptr);
  EXPECT_EQ(list.FindByAddress(u"y.example"), nullptr);
  // The dropped record no longer points at the list.
  EXPECT_EQ(borrowed.List(), nullptr);
  // The borrowed record works on without its list.
  EXPECT_NO_THROW(borrowed.ConnectedSuccessfully(u"N"));
}

// ---- Membership and lookups ----------------------------------------------------------------------

using filetest::MessageOf;

TEST(VaqServerList, AddServerChecks) {
  TVaqServerList list(u"");
  TVaqServer fresh;
  fresh.SetMainServerAddress(u"h");
  // Rejections come as exceptions, whose message MessageOf returns. Null and never-connected
  // records are refused.
  EXPECT_EQ(MessageOf([&] { list.AddServer(nullptr); }), "add server to list: server=NULL");
  EXPECT_EQ(MessageOf([&] { list.AddServer(&fresh); }), "server was not successfully connected");
  fresh.ConnectedSuccessfully(u"N");
  list.AddServer(&fresh);
  TVaqServer same;
  same.SetMainServerAddress(u"H");
  same.ConnectedSuccessfully(u"N");
  // Addresses compare without case, so "H" duplicates "h". The rejected record stays outside the
  // list.
  EXPECT_EQ(MessageOf([&] { list.AddServer(&same); }), "Duplicate string");
  EXPECT_EQ(same.List(), nullptr);
  EXPECT_EQ(list.Count(), 1);
  // SuccessfullConnected on a record that is not in the list raises an error and does not silently
  // do nothing.
  EXPECT_EQ(MessageOf([&] { list.SuccessfullConnected(&same); }), "server not found in list");
}

TEST(VaqServerList, Lookups) {
  TempDir dir;
  const std::string path = dir / "s.txt";
  // The file lists them oldest, newest, middle. Reading sorts them newest first: new, mid, old.
  WriteAll(path,
           "old.example|1|||N|20000101000000000||P\n"
           "new.example|2|||N|20200101000000000||P\n"
           "mid.example|3|||N|20100101000000000||P\n");
  TVaqServerList list(Utf8ToU(path));
  list.ReadListFromFile();
  EXPECT_EQ(list.IndexByAddress(u"new.example"), 0);
  // Lookup by address ignores case.
  EXPECT_EQ(list.IndexByAddress(u"MID.Example"), 1);
  EXPECT_EQ(list.IndexByAddress(u"old.example"), 2);
  EXPECT_EQ(list.IndexByAddress(u"none"), -1);
  TVaqServer* mid = list.FindByAddress(u"mid.example");
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(list.IndexByServer(mid), 1);
  TVaqServer stranger;
  // A record that was never added gives -1.
  EXPECT_EQ(list.IndexByServer(&stranger), -1);
  // Out-of-range indices on either side give nullptr.
  EXPECT_EQ(list.GetServer(-1), nullptr);
  EXPECT_EQ(list.GetServer(3), nullptr);
  // The stale entry shows that ListToStrings replaces the vector's contents rather than appending
  // to them.
  std::vector<std::pair<UStr, TVaqServer*>> strings{{u"stale", nullptr}};
  list.ListToStrings(strings);
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(U8(strings[0].first), "new.example");
  EXPECT_EQ(U8(strings[2].first), "old.example");
  EXPECT_EQ(strings[1].second, mid);

  // A new connection of the oldest brings it to the front.
  TVaqServer* old = list.FindByAddress(u"old.example");
  // ConnectedSuccessfully on a member re-sorts its list by the new date.
  old->ConnectedSuccessfully(u"N");
  EXPECT_EQ(list.GetServer(0), old);
  EXPECT_EQ(list.IndexByAddress(u"new.example"), 1);

  // Every record of the list is connected, so nothing goes, the last entry included.
  list.ExcludeNotConnected();
  EXPECT_EQ(list.Count(), 3);
}

TEST(VaqServerList, DestroyReleasesBorrowedRecords) {
  TVaqServer s;
  s.SetMainServerAddress(u"s");
  s.ConnectedSuccessfully(u"N");
  {
    // The list is destroyed at the end of this block, while s lives on.
    TVaqServerList list(u"");
    list.AddServer(&s);
    EXPECT_EQ(s.List(), &list);
  }
  EXPECT_EQ(s.List(), nullptr);
  // After release the record connects without touching the destroyed list.
  EXPECT_NO_THROW(s.ConnectedSuccessfully(u"N"));
}

}  // namespace
