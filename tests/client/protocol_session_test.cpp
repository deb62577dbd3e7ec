// Whole sessions of the protocol thread: the thread is started on the real clock, logs in to the
// fake Vaq server (tools/fake_vaq_server.py, one process for the whole file, one script per
// session) and lives through lists, messages, commands, voice both ways, keep-alives and a
// connection cut short. Each session checks both sides: what the server recorded from the client
// (lines, voice and their times) and what the thread reported (events, reads, the received-voice
// ring). After every session the ring is emptied and the pool must hold all of its buffers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/gsm.hpp"
#include "base/charset.hpp"
#include "base/tick.hpp"
#include "handshake_test_support.hpp"
#include "protocol_rig.hpp"
#include "support/sockets.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"

using protorig::TProtocolRig;
using protorig::TRigOptions;
using vaqtest::ClientUnit;
using vaqtest::FakeServerProcess;

namespace {

// Must equal the rig's default PoolBuffers, because Finish checks that the pool has every one of
// these buffers back.
constexpr int kPoolBuffers = 750;  // the rig's pool

// ---- Texts in both charsets ------------------------------------------------------------------

const char* const kHelloCp = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in CP1251
const char* const kHelloU8 = "Привет";
const char* const kHelloAllCp = "\xCF\xF0\xE8\xE2\xE5\xF2\x20\xE2\xF1\xE5\xEC";  // "Привет всем"
const char* const kAnswerCp = "\xCE\xF2\xE2\xE5\xF2";                           // "Ответ"
const char* const kAnswerU8 = "Ответ";
const char* const kAllCp = "\xC2\xF1\xE5\xEC";  // "Всем"
const char* const kAllU8 = "Всем";
const char* const kZhukCp = "\xC6\xF3\xEA";     // "Жук"
const char* const kZhukU8 = "Жук";
const char* const kNetCp = "\xD1\xE5\xF2\xFC";  // "Сеть"
const char* const kNetU8 = "Сеть";

// Used to compare client records, message lines and names as UTF-8 text.
std::string U8(const UStr& s) { return UToUtf8(s); }

// Same lowercase two-digit form as the rig's Hex. Comparing hex makes a failure print bytes that
// can be read.
std::string HexOf(const std::string& aBytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A value as the server's length-prefixed fields carry it (lengths up to 0xFFFF here).
std::string HexNum(uint32_t aValue) {
  // The length is written as hex text. Values up to 0x7F take two digits, up to 0xFF they get an
  // "81" prefix, and larger ones get "82" plus four digits. So 60 gives "3C" and 300 gives
  // "82012C", as in the move rows. Values above 0xFFFF would print more than four digits.
  char buf[16];
  if (aValue <= 0x7F)
    std::snprintf(buf, sizeof buf, "%02X", aValue);
  else if (aValue <= 0xFF)
    std::snprintf(buf, sizeof buf, "81%02X", aValue);
  else
    std::snprintf(buf, sizeof buf, "82%04X", aValue);
  return buf;
}
// The byte length, not the character count, comes before the bytes: "2002" gives "04" then "2002".
// A UTF-8 text of three Cyrillic letters is six bytes, so it gets "06".
std::string HexLen(const std::string& aValue) {
  return HexNum(static_cast<uint32_t>(aValue.size())) + aValue;
}
// Builds the <NAME>value</NAME> element used by the tag-format lines.
std::string Tag(const std::string& aName, const std::string& aValue) {
  return "<" + aName + ">" + aValue + "</" + aName + ">";
}

// ---- Voice ----------------------------------------------------------------------------------

TVaqPCMBlock Tone(int aBlock, double aHz = 1000, double aAmp = 8000) {
  // 320 samples at 8000 Hz make a 40 ms block. The time runs on across blocks (aBlock*320 + i), so
  // consecutive blocks form one continuous sine wave.
  TVaqPCMBlock b{};
  for (int i = 0; i < 320; ++i) {
    const double t = (aBlock * 320 + i) / 8000.0;
    b[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(aAmp * std::sin(2 * std::numbers::pi * aHz * t)));
  }
  return b;
}

// The blocks a fresh encoder makes of the tone blocks aFirst.. (the thread's encoder is fresh in
// every session, and so is the server's speaker here).
std::vector<std::string> EncodedTone(int aCount, int aFirst = 0) {
  // A new codec on each call, encoding blocks in order from aFirst. The encoder's state carries
  // from block to block, so both the order and the fresh start matter for matching the thread's
  // output.
  TGSM49Processor codec;
  std::vector<std::string> out;
  for (int i = 0; i < aCount; ++i) {
    TVaqPCMBlock pcm = Tone(aFirst + i);
    TVaqGSMBlock gsm{};
    codec.EncodeBlock49(pcm, gsm);
    out.emplace_back(reinterpret_cast<const char*>(gsm.data()), gsm.size());
  }
  return out;
}

// A block of the shared GSM silence constant, used to fill the last full frame of a transmission.
std::string SilenceBlock() {
  return std::string(reinterpret_cast<const char*>(VaqGsmSilenceBlock.data()),
                     VaqGsmSilenceBlock.size());
}

// ---- Scripts ---------------------------------------------------------------------------------

// Bytes as the fake server takes them whatever their charset.
std::string HexJ(const std::string& aBytes) { return R"({"hex":")" + HexOf(aBytes) + R"("})"; }

// The default network list, which completes the login in Login.
const char* const kNetworks = R"({"op":"networks","names":["TEST"]})";
// The server's acknowledgement: an empty access-mode list, which the client reports by
// OnModesArray in every logged-in state (the sessions that wait on it send no other modes list
// after it).
const char* const kAck = R"({"op":"list_marker","marker":"modes","lines":[]})";
// Whatever the client sends meanwhile, it closes the connection (when the test stops it).
const char* const kExpectClose = R"({"op":"expect_close","timeout_ms":15000,"skip":[".*"]})";

// The login up to the client's "RX0": the answer with aSet (JSON members of its "set"), then
// aParts (the network list that completes the login and whatever follows it in the same write).
std::string Login(const std::string& aSet, const std::string& aParts = kNetworks) {
  // The steps are: accept, read the login, send the answer and aParts in one write, then expect
  // "RX0" with an empty skip list.
  return std::string(R"({"op":"accept","timeout_ms":10000},{"op":"expect_login"},)") +
         R"({"op":"send","parts":[{"op":"answer","set":{)" + aSet + "}}," + aParts +
         R"(]},{"op":"expect","match":"RX0","skip":[]})";
}

// Wraps the steps in the script object the fake server takes.
std::string Script(const std::string& aSteps) {
  return R"({"idle_ms":6000,"max_ms":60000,"steps":[)" + aSteps + "]}";
}

// Waits for the owner's "RX0" (the test's go-ahead), skipping whatever comes before it.
const char* const kAwaitRx0 = R"({"op":"expect","match":"RX0","skip":[".*"],"timeout_ms":10000})";

// Polls aDone every 5 ms for at most aMs.
bool WaitUntil(const std::function<bool()>& aDone, int aMs) {
  // The condition is checked before the deadline, so a condition that is already true returns at
  // once. false comes only after aMs have passed.
  const int64_t end = blocksock_test::NowMs() + aMs;
  while (!aDone()) {
    if (blocksock_test::NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The one fake-server process of this file.
FakeServerProcess& Server() {
  // A function-local static: the process starts on first use, and every test in the file shares
  // it.
  static FakeServerProcess server("session");
  return server;
}

// A command thread as the channel records name it (compared only, never used).
char gAskerTag;
// The address of a dummy char. It is only compared, never dereferenced, so any distinct address
// works.
TVaqCLICommandThread* const kAsker = reinterpret_cast<TVaqCLICommandThread*>(&gAskerTag);

// Produces the same "code:<n>" form as TRecordingOwner, so expected and recorded answers compare
// as strings.
std::string Code(TVaqChannelCommandAnswer aCode) {
  return "code:" + std::to_string(static_cast<int>(aCode));
}

// One entry taken out of the ring (data entries keep a copy of their block).
struct TRingEntry {
  // QCMD_NONE until Finish fills the entry from a ring command.
  TVaqQueueCommandType code = QCMD_NONE;
  TVaqClientRec rec;
  TVaqClientsArrayRef list;
  TVaqProtocolStatistic stat;
  // A copy of the block, because Finish gives the pool buffer back before the test reads the
  // entry.
  TVaqPCMBlock pcm{};
};

// A client record in short: id|callsign|s<status>[M][L]|t<type>[u].
std::string Describe(const TVaqClientRec& r) {
  // Status and type are printed as numbers, with "M", "L" and "u" added for muted, listen-only and
  // Unicode. For example "2002|B2BBB, Bo|s1ML|t2".
  return U8(r.cr_ClientIdU) + "|" + U8(r.cr_CallsignOpname) + "|s" +
         std::to_string(static_cast<int>(r.cr_Status)) + (r.cr_Muted ? "M" : "") +
         (r.cr_ListenOnly ? "L" : "") + "|t" + std::to_string(static_cast<int>(r.cr_ClientType)) +
         (r.cr_Unicode ? "u" : "");
}

std::vector<std::string> Describe(const TVaqClientsArray& aList) {
  std::vector<std::string> out;
  for (const TVaqClientRec& r : aList) out.push_back(Describe(r));
  return out;
}

// The transmit outcomes, passed to Only to check which of them a session reported and in what
// order.
const std::vector<std::string> kTxEvents = {"OnTxApproved", "OnTxNotApproved", "OnTxRejected",
                                            "OnTxAbortedByServer", "OnTxDataEnded"};

class ProtocolSession : public ::testing::Test {
 protected:
  // Covers a test that returned early on a failed ASSERT: the thread is stopped and the server is
  // read. A test that already called Finish is skipped.
  void TearDown() override {
    if (rig && !fFinished) Finish();
  }

  // Hands aScript to the fake server and starts a protocol aimed at it (aSetup runs before the
  // thread starts), then asks it to connect.
  void Begin(const std::string& aScript, const std::function<void(TProtocolRig&)>& aSetup = {}) {
    // A new rig for each session, with default options, so the pool, the ring and the event log
    // start empty.
    rig = std::make_unique<TProtocolRig>(TRigOptions{});
    // Replaces the rig's injected Tick with the real clock, because the thread runs on its own
    // here.
    rig->Proto->f_GetTick = [] { return GetTick(); };
    // Start returns the port the fake server listens on for this script.
    const int port = Server().Start(aScript);
    fRunning = true;
    rig->Proto->SetServerAddress(u"127.0.0.1", port, fupf_NOPROXY);
    // Runs before Start, so settings such as the charset are in place before the thread first uses
    // them.
    if (aSetup) aSetup(*rig);
    P().Start();
    P().Connect();
  }

  bool Idle(int aMs = 10000) {
    return WaitUntil([&] { return P().State() == PROTO_STATE_IDLE; }, aMs);
  }

  // Stops the thread, takes the session's record from the server and empties the ring (into
  // Ring); then every pool buffer must be back.
  void Finish() {
    // Set first, so TearDown does not run Finish again after an assertion inside it fails.
    fFinished = true;
    // Stopping first means nothing more enters the ring or the event log while they are checked.
    P().Stop();
    if (fRunning) {
      fRunning = false;
      // Done only while a script runs. A non-zero result prints the server's list of failures.
      EXPECT_EQ(Server().Finish(), 0) << Server().Failures;
    }
    Ring.clear();
    // Empties the ring completely. GetCommand returning false ends the loop.
    for (;;) {
      TVaqQueueFlatCmd cmd;
      if (!rig->Flat.GetCommand(cmd)) break;
      TRingEntry& e = Ring.emplace_back();
      e.code = cmd.CommandCode;
      e.rec = cmd.RxStartedRec;
      e.list = cmd.List.Clients;
      e.stat = cmd.RxStopped;
      // A data entry owns a pool buffer: the block is copied and the buffer returned, so the pool
      // count below can match kPoolBuffers.
      if (cmd.CommandCode == QCMD_PLAY_DATA && cmd.RxData.Data != nullptr) {
        e.pcm = *cmd.RxData.Data;
        rig->Pool.ReturnBufferToPool(cmd.RxData.Data);
      }
    }
    // Every buffer must be back: none left in the ring, none in the transmit FIFO, and the pool
    // full again.
    EXPECT_EQ(rig->Flat.UsedCount(), 0);
    EXPECT_EQ(rig->TxFifo.Count(), 0);
    EXPECT_EQ(rig->Pool.CanGetBuffersFromPool(), kPoolBuffers);
    EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  }

  TVaqProtocol& P() { return *rig->Proto; }

  // Counts by prefix on a snapshot of the log, so "OnRxStart" also counts "OnRxStart:2001".
  int Count(const std::string& aPrefix) const {
    const std::vector<std::string> events = rig->Events();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.rfind(aPrefix, 0) == 0;
    }));
  }
  // At least aCount, not exactly, so events that come later don't make the wait fail.
  bool WaitCount(const std::string& aPrefix, int aCount, int aMs = 10000) {
    return WaitUntil([&] { return Count(aPrefix) >= aCount; }, aMs);
  }

  // The events that start with one of aPrefixes, in order.
  std::vector<std::string> Only(const std::vector<std::string>& aPrefixes) const {
    // Each event is kept once, under the first prefix it matches, and in the order it was logged.
    std::vector<std::string> out;
    for (const std::string& e : rig->Events())
      for (const std::string& p : aPrefixes)
        if (e.rfind(p, 0) == 0) {
          out.push_back(e);
          break;
        }
    return out;
  }

  // One event per line, printed after failed waits to show what the session did.
  std::string Log() const {
    std::string out;
    for (const std::string& e : rig->Events()) out += e + "\n";
    return out;
  }

  // The ring as taken by Finish, runs of equal codes counted: "PLAY_START PLAY_DATA*25 ...".
  std::string RingCodes() const {
    std::string out;
    for (std::size_t i = 0; i < Ring.size();) {
      std::size_t j = i;
      while (j < Ring.size() && Ring[j].code == Ring[i].code) ++j;
      if (!out.empty()) out += ' ';
      // Consecutive equal codes collapse into one name with "*n". A single entry has no count, as
      // in "PLAY_START PLAY_DATA*25 PLAY_STOP".
      out += U8(UStr(VaqQueueCommandTypeNames[Ring[i].code]));
      if (j - i > 1) out += "*" + std::to_string(j - i);
      i = j;
    }
    return out;
  }

  // The client's units after its login "RX0" (the first unit of kind line), without "P" lines
  // unless aWithP.
  static std::vector<ClientUnit> AfterLogin(bool aWithP = false) {
    // Everything up to and including the first "RX0" line is dropped. After it, close units are
    // always dropped, and "P" lines are dropped unless aWithP.
    std::vector<ClientUnit> out;
    bool seen = false;
    for (const ClientUnit& u : Server().Units) {
      if (!seen) {
        seen = u.kind == "line" && u.bytes == "RX0";
        continue;
      }
      if (u.kind == "close" || (!aWithP && u.kind == "line" && u.bytes == "P")) continue;
      out.push_back(u);
    }
    return out;
  }
  static std::vector<std::string> LinesAfterLogin() {
    std::vector<std::string> out;
    for (const ClientUnit& u : AfterLogin()) out.push_back(u.kind + ":" + u.bytes);
    return out;
  }

  // Made in Begin. Left null, it stops TearDown from calling Finish.
  std::unique_ptr<TProtocolRig> rig;
  // Filled only by Finish.
  std::vector<TRingEntry> Ring;
  // Makes Finish read the server's result only once for each Begin.
  bool fRunning = false;   // a script of ours runs on the server
  bool fFinished = false;
};

}  // namespace

// ---- 1. Client lists ---------------------------------------------------------------------------

TEST_F(ProtocolSession, ClientListsInBothFormatsAndTheirChanges) {
  // The answer names no client id: the own index takes it from the list.
  Begin(Script(
      Login(R"("SEF":"8","ID":null)") +
      R"(,{"op":"send","parts":[)"
      R"({"op":"client_list","format":"tag","clients":[)"
      R"({"S":"0","NN":"Land","CT":"Town","BC":"145.500","CL":"1","ON":"A1AAA, Al","ID":"2001"},)"
      R"({"S":"6","M":"1","BC":"PC Only","ON":"B2BBB, Bo","ID":"2002"}]},)"
      R"({"op":"client_list","format":"tlv","clients":[)"
      R"({"type":1,"callsign":"A1AAA, Al","id":"2001"},)"
      R"({"visible":1,"type":2,"callsign":"Ж2ЖЖЖ, Bo","id":"2002"},)"
      R"({"type":0,"muted":true,"callsign":"C3CCC","id":"2003"}]},)"
      R"({"op":"own_index","entry":1},)"
      R"({"op":"client_list","format":"delta","clients":[)"
      R"({"index":1,"cmd":"+","client":{"type":2,"callsign":"D4DDD","id":"2004"}}]},)"
      R"({"op":"client_list","format":"delta","clients":[{"index":0,"cmd":"-","count":1}]},)"
      R"({"op":"client_list","format":"delta","clients":[{"index":2,"cmd":"*","status":"8C"}]},)"
      R"({"op":"client_list","format":"delta","clients":[)"
      R"({"index":1,"cmd":"=","client":{"type":1,"callsign":"E5EEE","id":"2005"}}]},)"
      R"({"op":"client_list","format":"count","count":4}]},)"
      R"({"op":"expect","match":"RX0"},)" +
      kExpectClose));
  // Idle shows the login finished. The lists arrive after it.
  ASSERT_TRUE(Idle()) << Log();
  // Each of the seven list markers in the script reports OnClientsArray once.
  ASSERT_TRUE(WaitCount("OnClientsArray", 7)) << Log();
  // The last list is the count: four empty entries.
  EXPECT_EQ(Describe(P().ClientsArray()),
            (std::vector<std::string>(4, "||s0|t2")));
  // The own index names entry 1 of the list at that moment (2001, 2002, 2003), so the client's id
  // becomes "2002".
  EXPECT_EQ(U8(P().FactClientIdU()), "2002");
  Finish();
  EXPECT_EQ(Count("OnError"), 0) << Log();

  // Every list marker published its list into the ring, in order.
  ASSERT_EQ(RingCodes(), "CLIENT_LIST*7");
  // Each delta traced from the script. "+" at index 1 puts 2004 before 2002. "-" at index 0, count
  // 1, removes 2001. "*" at index 2 with status "8C" adds L to 2003. "=" at index 1 puts 2005 in
  // place of 2002. Tag-format entries carry no "u", and tlv entries carry it.
  const std::vector<std::vector<std::string>> want = {
      {"2001|A1AAA, Al|s0|t1", "2002|B2BBB, Bo|s1ML|t2"},
      {"2001|A1AAA, Al|s0|t1u", "2002|Ж2ЖЖЖ, Bo|s1|t2u", "2003|C3CCC|s0M|t0u"},
      {"2001|A1AAA, Al|s0|t1u", "2004|D4DDD|s0|t2u", "2002|Ж2ЖЖЖ, Bo|s1|t2u",
       "2003|C3CCC|s0M|t0u"},
      {"2004|D4DDD|s0|t2u", "2002|Ж2ЖЖЖ, Bo|s1|t2u", "2003|C3CCC|s0M|t0u"},
      {"2004|D4DDD|s0|t2u", "2002|Ж2ЖЖЖ, Bo|s1|t2u", "2003|C3CCC|s0ML|t0u"},
      {"2004|D4DDD|s0|t2u", "2005|E5EEE|s0|t1u", "2003|C3CCC|s0ML|t0u"},
      std::vector<std::string>(4, "||s0|t2"),
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("list " + std::to_string(i + 1));
    // An entry with no list would fail here instead of dereferencing null below.
    ASSERT_TRUE(Ring[i].list);
    EXPECT_EQ(Describe(*Ring[i].list), want[i]);
  }
  // The own index was answered with "RX0" and told the recorder the client's id.
  EXPECT_EQ(LinesAfterLogin(), (std::vector<std::string>{"line:RX0"}));
  // The recorder was told the id through SetClientIdU, which the rig records as "id:2002".
  EXPECT_NE(std::find(rig->Writer.Calls.begin(), rig->Writer.Calls.end(), "id:2002"),
            rig->Writer.Calls.end());
}

// ---- 2. Networks, notices, admin / access / block / mute lists, access modes -----------------

namespace {

// One parameter set: the answer items and lists the server sends, and what each read must then
// return.
struct TListCase {
  const char* name;
  std::string set;    // answer items
  std::string parts;  // networks and lists, sent with the answer
  const char16_t* networkToConnect;
  std::vector<std::string> networks;
  std::string network;  // the actual one
  std::vector<std::string> notices;
  std::string admin;  // id|callsign|type|registered
  std::vector<std::string> rights;  // email|callsign|marked
  std::string block;  // id|by|callsign|release|registered
  std::string mute;   // id|by
  std::vector<int32_t> modes;
  std::string connAnswer, talkAnswer;  // the channel's mode queries
};
// gtest prints the case by its name instead of dumping its fields.
void PrintTo(const TListCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const std::vector<TListCase>& ListCases() {
  // Each modes list pairs with the channel answers: modes {1, 0} give "+1\r\n1\r\n" for the
  // connect query and "+1\r\n0\r\n" for the talk query, and {0, 1} gives them the other way round.
  // Fields left out of the tag formats read as 0, such as the registered time.
  static const std::vector<TListCase> cases = {
      {"UTF8",
       R"("SEF":"8","AL":"OWNER")",
       R"({"op":"networks","names":["TEST","Сеть"]},)"
       R"({"op":"list_marker","marker":"notices_utf8","lines":["Привет всем","second"]},)"
       R"({"op":"list_marker","marker":"admins_tlv","lines":[)"
       R"({"type":1,"callsign":"Ж1","id":"2001","registered":1700000000}]},)"
       R"({"op":"list_marker","marker":"access_tlv","lines":[)"
       R"({"marked":true,"email":"a@b.c","callsign":"A1"},{"marked":false,"email":"d@e.f"}]},)"
       R"({"op":"list_marker","marker":"blocks_tlv","lines":[)"
       R"({"type":2,"id":"2003","callsign":"C3",)"
       R"("admin_utf8":"Ад","release":1700000300,"registered":1700000000}]},)"
       R"({"op":"list_marker","marker":"mutes_tlv","lines":[{"id":"2004","admin":"X"}]},)"
       R"({"op":"list_marker","marker":"modes","lines":["1","0"]})",
       u"",
       {"TEST", kNetU8},
       "TEST",
       {"Привет всем", "second"},
       "2001|Ж1|1|1700000000",
       {"a@b.c|A1|1", "d@e.f||0"},
       "2003|Ад|C3|1700000300|1700000000",
       "2004|X",
       {1, 0},
       "text:+1\r\n1\r\n",
       "text:+1\r\n0\r\n"},
      // Everything in the account charset (CP1251), the tag formats; the answer names no network,
      // so the one asked for becomes the actual one.
      {"account charset",
       R"("SEF":"0","AL":"NETOWNER","NT":null)",
       R"({"op":"networks","names":["TEST","OTHER",)" + HexJ(kNetCp) + "]}," +
           R"({"op":"list_marker","marker":"notices","lines":[)" + HexJ(kHelloAllCp) +
           R"(,"second"]},)"
           R"({"op":"list_marker","marker":"admins","lines":[)"
           R"({"NN":"Land","BC":"145.500","CM":"1","ON":{"hex":"c631"},"ID":"2001"}]},)"
           R"({"op":"list_marker","marker":"access","lines":[)"
           R"({"AI":"0","ON":"A1","ID":"a@b.c"},{"AI":"1","ID":"d@e.f"}]},)"
           R"({"op":"list_marker","marker":"blocks","lines":[)"
           R"({"AI":{"hex":"c0e4"},"ON":"C3","ID":"2003","RT":"1700000300"}]},)"
           R"({"op":"list_marker","marker":"mutes","lines":[{"AI":"X","ID":"2004"}]},)"
           R"({"op":"list_marker","marker":"modes","lines":["0","1"]})",
       u"other",
       {"TEST", "OTHER", kNetU8},
       "OTHER",
       {"Привет всем", "second"},
       "2001|Ж1|1|0",
       {"a@b.c|A1|1", "d@e.f||0"},
       "2003|Ад|C3|1700000300|0",
       "2004|X",
       {0, 1},
       "text:+1\r\n0\r\n",
       "text:+1\r\n1\r\n"},
  };
  return cases;
}

// Has the session fixture's helpers and takes a TListCase as its parameter.
class ProtocolSessionLists : public ProtocolSession,
                             public ::testing::WithParamInterface<TListCase> {};

}  // namespace

TEST_P(ProtocolSessionLists, ListsAndModesReachTheReads) {
  const TListCase& c = GetParam();
  // After the login comes "RX0" from the test's go-ahead, then the acknowledgement, then the close
  // when the test stops.
  Begin(Script(Login(c.set, c.parts) + "," + kAwaitRx0 + "," + kAck + "," + kExpectClose),
        [&](TProtocolRig& r) {
          r.Login.SetCharsetName(u"CP1251");
          r.Proto->SetNetworkNameToConnect(c.networkToConnect);
        });
  ASSERT_TRUE(Idle()) << Log();
  // The first OnModesArray comes from the modes list in the login write, so every list before it
  // has been read.
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();

  std::vector<std::string> networks;
  for (const TVaqNetworkRec& n : P().NetworksArray()) networks.push_back(U8(n.nr_NetworkName));
  EXPECT_EQ(networks, c.networks);
  EXPECT_EQ(U8(P().NetworkName()), c.network);
  std::vector<std::string> notices;
  for (const UStr& n : P().NoticesArray()) notices.push_back(U8(n));
  EXPECT_EQ(notices, c.notices);
  const TVaqAdminsArray admins = P().AdminsArray();
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(U8(admins[0].ar_ClientIdU) + "|" + U8(admins[0].ar_CallsignOpname) + "|" +
                std::to_string(static_cast<int>(admins[0].ar_ClientType)) + "|" +
                std::to_string(admins[0].ar_RegisterEpoch),
            c.admin);
  std::vector<std::string> rights;
  for (const TVaqRightRec& r : P().RightsArray())
    rights.push_back(r.rr_EMailA + "|" + U8(r.rr_CallsignOpname) + "|" + (r.rr_Mark ? "1" : "0"));
  EXPECT_EQ(rights, c.rights);
  const TVaqBlockMuteArray blocks = P().BlocksArray();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].bmr_ClientID + "|" + U8(blocks[0].bmr_ByAdmin) + "|" +
                U8(blocks[0].bmr_CallsignOpname) + "|" +
                std::to_string(blocks[0].bmr_ReleaseEpoch) + "|" +
                std::to_string(blocks[0].bmr_RegisterEpoch),
            c.block);
  const TVaqBlockMuteArray mutes = P().MutesArray();
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0].bmr_ClientID + "|" + U8(mutes[0].bmr_ByAdmin), c.mute);
  // The whole list, not only its size, so the order of the modes is checked too.
  EXPECT_EQ(P().ModesArray(), c.modes);

  // The modes as the channel asks for them; then the go-ahead, answered by the server's ack.
  for (TVaqCLIManagerQueueCommand cmd : {mqc_ChannelModeConn, mqc_ChannelModeTalk}) {
    // mqr_Int1 of -1 makes the record a query, answered with text and no line to the server, as in
    // the "ch connect mode query" rows.
    auto r = std::make_unique<TVaqCLIManagerQueueRecord>(cmd);
    r->mqr_Int1 = -1;
    r->mqr_Obj2 = kAsker;
    P().ProtoQueuePush(std::move(r));
  }
  // Queued after both queries, so they are answered before "RX0" goes out. The server then sends
  // the acknowledgement, which is the second OnModesArray.
  P().ProtoQueue_RxRequest();
  ASSERT_TRUE(WaitCount("OnModesArray", 2)) << Log();
  Finish();
  // The two queries are answered in the order they were queued: connect first, then talk.
  EXPECT_EQ(rig->Owner.Answers, (std::vector<std::string>{c.connAnswer, c.talkAnswer}));
  // "OnModesArray" appears twice: once for the login's list and once for the acknowledgement.
  EXPECT_EQ(Only({"OnNetworksArray", "OnLogged3", "OnProtocolInitiated", "OnNoticesArray",
                  "OnAdminsArray", "OnRightsArray", "OnBlocksArray", "OnMutesArray",
                  "OnModesArray"}),
            (std::vector<std::string>{"OnNetworksArray", "OnLogged3", "OnProtocolInitiated",
                                      "OnNoticesArray", "OnAdminsArray", "OnRightsArray",
                                      "OnBlocksArray", "OnMutesArray", "OnModesArray",
                                      "OnModesArray"}));
  EXPECT_EQ(Count("OnError"), 0) << Log();
  EXPECT_EQ(LinesAfterLogin(), (std::vector<std::string>{"line:RX0"}));
}

// Spaces in a case name become underscores, because gtest test names cannot contain spaces.
INSTANTIATE_TEST_SUITE_P(ProtocolSession, ProtocolSessionLists, ::testing::ValuesIn(ListCases()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// ---- 3. Speaker, messenger and the client cache -----------------------------------------------

TEST_F(ProtocolSession, SpeakerMessengerAndCacheNameTheVoiceAndTheMessages) {
  // No list: the speaker and the sender are known only from the info and cache markers.
  const uint32_t flags = fplf_NOLIST | VAQ_EXT_UTF8 | VAQ_EXT_SPEAKER_INFO | VAQ_EXT_CACHE_LIST;
  // With fplf_NOLIST no client list arrives, so each speaker and sender must come from the info or
  // cache markers in the script.
  Begin(Script(
            Login(R"("SEF":")" + std::to_string(flags) + R"(")") + "," + kAwaitRx0 +
            R"(,{"op":"send","parts":[)"
            R"({"op":"speaker_info","client":{"type":1,"callsign":"A1AAA","id":"2001"}},)"
            R"({"op":"voice","entry":5},{"op":"keepalive"},)"
            R"({"op":"messenger_info","client":{"callsign":"B2BBB","id":"2002"}},)"
            R"({"op":"message","sender":"2002","lines":["hello"],"utf8":true},)"
            R"({"op":"cache_set","index":3,"client":{"type":0,"callsign":"C3CCC","id":"2003"}},)"
            R"({"op":"cache_speaker","index":3},{"op":"voice","entry":5},{"op":"keepalive"},)"
            R"({"op":"cache_messenger","index":3},)"
            R"({"op":"message","sender":"2003","lines":["again"],"flag":"A","utf8":true}]},)" +
            kExpectClose),
        [](TProtocolRig& r) { r.Proto->SetLogCache(true); });
  ASSERT_TRUE(Idle()) << Log();
  // The features as the server confirmed them.
  EXPECT_EQ(P().ProtoExtFlagsWork(), flags);
  EXPECT_TRUE(P().ProtoCacheList());
  EXPECT_EQ(P().ProtoCacheSize(), 32);
  // Reception is enabled before the go-ahead, so the voice after "RX0" goes into the ring.
  P().ProtoQueue_RxEnable();
  P().ProtoQueue_RxRequest();
  ASSERT_TRUE(WaitCount("OnMessageFromServer", 2)) << Log();
  ASSERT_TRUE(WaitCount("OnRxStop", 2)) << Log();

  // Two messages were sent, so a third GetMessage returns nothing.
  std::unique_ptr<TVaqMessage> first = P().GetMessage();
  std::unique_ptr<TVaqMessage> second = P().GetMessage();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(P().GetMessage());
  EXPECT_EQ(Describe(first->ClientFromRec), "2002|B2BBB|s0|t2u");
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(U8(first->getLine(0)), "hello");
  // Sent without flag "A", the first message is private. The second carries "A" and is not.
  EXPECT_TRUE(first->PrivateMessage);
  EXPECT_EQ(Describe(second->ClientFromRec), "2003|C3CCC|s0|t0u");
  EXPECT_FALSE(second->PrivateMessage);
  Finish();

  EXPECT_EQ(Only({"OnSpeakerInfo", "OnMessengerInfo", "OnCache", "OnRxStart", "OnRxStop",
                  "OnMessageFromServer"}),
            (std::vector<std::string>{"OnSpeakerInfo:2001", "OnRxStart:2001", "OnRxStop",
                                      "OnMessengerInfo:2002", "OnMessageFromServer",
                                      "OnCacheSet:3:2003", "OnCacheSpeaker:3", "OnRxStart:2003",
                                      "OnRxStop", "OnCacheMessenger:3", "OnMessageFromServer"}));
  // Each "voice" step gives five PLAY_DATA entries between a start and a stop. So Ring[0] is the
  // first PLAY_START and Ring[7] is the second.
  ASSERT_EQ(RingCodes(), "PLAY_START PLAY_DATA*5 PLAY_STOP PLAY_START PLAY_DATA*5 PLAY_STOP");
  EXPECT_EQ(Describe(Ring[0].rec), "2001|A1AAA|s0|t1u");
  // The second reception is named by cache slot 3, which cache_set filled with 2003.
  EXPECT_EQ(Describe(Ring[7].rec), "2003|C3CCC|s0|t0u");
  EXPECT_EQ(Count("OnError"), 0) << Log();
}

// ---- 4. Text messages both ways ----------------------------------------------------------------

namespace {

// lines holds the exact client lines expected after the login, in order.
struct TMessageCase {
  const char* name;
  uint32_t flags;
  std::vector<std::string> lines;  // what the server must receive
};
void PrintTo(const TMessageCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// A private message goes to "2002" and a public one has an empty id. Without UTF8 it goes as TM
// tags in CP1251. With UTF8 it goes as TME, with length-prefixed id, CP1251 text and UTF-8 text.
const std::vector<TMessageCase>& MessageCases() {
  static const std::vector<TMessageCase> cases = {
      {"account_charset", 0,
       {"line:TM:" + Tag("ID", "2002") + Tag("MS", kAnswerCp), "line:TM:" + Tag("ID", "") +
                                                                   Tag("MS", kAllCp)}},
      {"UTF8", VAQ_EXT_UTF8,
       {"line:TME:" + HexLen("2002") + HexLen(kAnswerCp) + HexLen(kAnswerU8),
        "line:TME:" + HexLen("") + HexLen(kAllCp) + HexLen(kAllU8)}},
  };
  return cases;
}

class ProtocolSessionMessages : public ProtocolSession,
                                public ::testing::WithParamInterface<TMessageCase> {};

}  // namespace

TEST_P(ProtocolSessionMessages, MessagesBothWays) {
  const TMessageCase& c = GetParam();
  // The server expects two TM or TME lines, then sends the acknowledgement. So when OnModesArray
  // arrives, both of the owner's messages have been written.
  Begin(Script(
            Login(R"("SEF":")" + std::to_string(c.flags) + R"(")",
                  std::string(kNetworks) +
                      R"(,{"op":"client_list","format":"tlv","clients":[)"
                      R"({"type":1,"callsign":"A1AAA, Al","id":"2001"}]},)"
                      R"({"op":"message","sender":"2001","lines":[)" + HexJ(kHelloCp) + "]}," +
                      R"({"op":"message","sender":"2001","lines":["Здравствуй","second line"],)"
                      R"("flag":"A","utf8":true})") +
            R"(,{"op":"expect","match":"TME?:.*"},{"op":"expect","match":"TME?:.*"},)" + kAck +
            "," + kExpectClose),
        [](TProtocolRig& r) { r.Login.SetCharsetName(u"CP1251"); });
  // CP1251 is the account charset here, so the first message's hex bytes are read in it.
  ASSERT_TRUE(Idle()) << Log();
  // Both incoming messages, one written in each charset, have been read.
  ASSERT_TRUE(WaitCount("OnMessageFromServer", 2)) << Log();

  // 0x04 in the account charset, 0x85 in UTF-8; the sender is the list's entry.
  std::unique_ptr<TVaqMessage> m1 = P().GetMessage();
  std::unique_ptr<TVaqMessage> m2 = P().GetMessage();
  ASSERT_TRUE(m1 && m2);
  EXPECT_TRUE(m1->PrivateMessage);
  ASSERT_EQ(m1->Count(), 1);
  EXPECT_EQ(U8(m1->getLine(0)), kHelloU8);
  // The bytes as received are kept next to the converted lines.
  EXPECT_EQ(m1->OriginalRaw(), kHelloCp);
  EXPECT_EQ(Describe(m1->ClientFromRec), "2001|A1AAA, Al|s0|t1u");
  EXPECT_FALSE(m2->PrivateMessage);
  ASSERT_EQ(m2->Count(), 2);
  EXPECT_EQ(U8(m2->getLine(0)), "Здравствуй");
  EXPECT_EQ(U8(m2->getLine(1)), "second line");

  // The owner's messages: a private one (trailing blanks go) and a public one.
  P().ProtoQueue_SendMessageFromGUI(
      TVaqMessage::CreateTextMessage(fms_OutGUI, u"2002", u"Ответ  "));
  // The private message was given with two trailing spaces, and the expected lines carry the text
  // without them.
  P().ProtoQueue_SendMessageFromGUI(TVaqMessage::CreateTextMessage(fms_OutGUI, u"", u"Всем"));
  // The acknowledgement comes only after both of the owner's lines have reached the server.
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();
  Finish();
  EXPECT_EQ(LinesAfterLogin(), c.lines);
  EXPECT_EQ(Count("OnError"), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(ProtocolSession, ProtocolSessionMessages,
                         ::testing::ValuesIn(MessageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 5. Commands --------------------------------------------------------------------------------

namespace {

using TCall = std::function<void(TVaqProtocol&, int32_t aUniq)>;

// One command: how to issue it, the exact line it must produce, and the channel answer it must
// get.
struct TCommandRow {
  std::string name;
  TCall call;
  std::string line;    // exactly what the server must receive ("" nothing)
  std::string answer;  // the channel answer ("" none)
};

// Builds a channel record as the command thread would. The row's uniq goes in mqr_Int2, and the
// test checks it comes back with the answer.
TCall Channel(TVaqCLIManagerQueueCommand aCmd, UStr aUni1, bool aBool1, int32_t aInt1 = 0,
              UStr aUni2 = u"") {
  return [=](TVaqProtocol& p, int32_t uniq) {
    auto r = std::make_unique<TVaqCLIManagerQueueRecord>(aCmd);
    r->mqr_Uni1 = aUni1;
    r->mqr_Uni2 = aUni2;
    r->mqr_Int1 = aInt1;
    r->mqr_Bool1 = aBool1;
    r->mqr_Obj2 = kAsker;
    // The uniq is what pairs each channel answer with its row in Owner.Uniqs.
    r->mqr_Int2 = uniq;
    p.ProtoQueuePush(std::move(r));
  };
}

// The call must throw EVaqErrorNoRights at once. Nothing is queued, so the row expects no line and
// no answer.
TCall Refused(std::function<void(TVaqProtocol&)> aCall) {
  return [=](TVaqProtocol& p, int32_t) { EXPECT_THROW(aCall(p), EVaqErrorNoRights); };
}

// An element carrying the client id.
std::string Ip(const std::string& aId) { return Tag("IP", aId); }
// The UTF-8 copy (EAU) is added only when the owner works in UTF8.
std::string Ea(const std::string& aMail, bool aUtf8) {
  return Tag("EA", aMail) + (aUtf8 ? Tag("EAU", aMail) : "");
}

// An owner with UTF8: every command once, as operation and as channel command.
std::vector<TCommandRow> OwnerUtf8Rows() {
  // Rows without an answer are plain operations. "ch" rows go through the channel queue and expect
  // fsca_OK. The exceptions are the mode query, which is answered with text, and talk mode 5,
  // which gets fsca_NotSupported and produces no line.
  const std::string ok = Code(fsca_OK);
  return {
      {"admin add", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AdminAdd(u"Жук"); },
       "AA:" + Ip(kZhukU8), ""},
      {"admin delete", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AdminDelete(u"2001"); },
       "DA:" + Ip("2001"), ""},
      {"mute", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientMute(u"2001", 0); },
       "MC:" + Ip("2001"), ""},
      {"mute for a time", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientMute(u"2001", 30); },
       "MC:" + Ip("2001") + Tag("TI", "30"), ""},
      {"unmute", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientUnmute(u"2001"); },
       "UM:" + Ip("2001"), ""},
      {"block", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientBlock(u"2001", 0); },
       "BC:" + Ip("2001"), ""},
      {"block for a time", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientBlock(u"2001", 600); },
       "BC:" + Ip("2001") + Tag("TI", "600"), ""},
      {"unblock", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientUnblock(u"2001"); },
       "UC:" + Ip("2001"), ""},
      {"notice", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_NoticeSet(u"Привет"); },
       "AIU:" + HexLen(kHelloCp) + HexLen(kHelloU8), ""},
      {"connect marked on",
       [](TVaqProtocol& p, int32_t) { p.ProtoQueue_RightsConnectMarkedOnly(true); }, "ENA:1", ""},
      {"connect marked off",
       [](TVaqProtocol& p, int32_t) { p.ProtoQueue_RightsConnectMarkedOnly(false); }, "ENA:0", ""},
      {"talk marked on", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_RightsTalkMarkedOnly(true); },
       "TXR:1", ""},
      {"talk marked off",
       [](TVaqProtocol& p, int32_t) { p.ProtoQueue_RightsTalkMarkedOnly(false); }, "TXR:0", ""},
      {"access add", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AccessAddEMail(u"a@b.c"); },
       "AT:" + Ea("a@b.c", true), ""},
      {"access delete", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AccessDeleteEMail(u"a@b.c"); },
       "DT:" + Ea("a@b.c", true), ""},
      {"access mark", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AccessEMailMark(u"a@b.c"); },
       "ETX:" + Ea("a@b.c", true), ""},
      {"access unmark", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AccessEMailUnmark(u"a@b.c"); },
       "RTX:" + Ea("a@b.c", true), ""},
      {"move", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_MoveClient(u"Жук", u"Сеть", 300); },
       "MVU:" + HexLen(kZhukU8) + HexLen(kNetU8) + "82012C", ""},
      {"status absent", [](TVaqProtocol& p, int32_t) { p.SetVisibleStatus(vs_Absent); }, "ST:2",
       ""},
      {"status available", [](TVaqProtocol& p, int32_t) { p.SetVisibleStatus(vs_Available); },
       "ST:0", ""},
      {"ch mute", Channel(mqc_ChannelClientMuteUnmute, u"2002", true), "MC:" + Ip("2002"), ok},
      {"ch mute for a time", Channel(mqc_ChannelClientMuteUnmute, u"2002", true, 10),
       "MC:" + Ip("2002") + Tag("TI", "10"), ok},
      {"ch unmute", Channel(mqc_ChannelClientMuteUnmute, u"2002", false), "UM:" + Ip("2002"), ok},
      {"ch block", Channel(mqc_ChannelClientBlockUnblock, u"2002", true), "BC:" + Ip("2002"), ok},
      {"ch block for a time", Channel(mqc_ChannelClientBlockUnblock, u"2002", true, 20),
       "BC:" + Ip("2002") + Tag("TI", "20"), ok},
      {"ch unblock", Channel(mqc_ChannelClientBlockUnblock, u"2002", false), "UC:" + Ip("2002"),
       ok},
      {"ch admin add", Channel(mqc_ChannelAdminAddDel, u"2002", true), "AA:" + Ip("2002"), ok},
      {"ch admin delete", Channel(mqc_ChannelAdminAddDel, u"2002", false), "DA:" + Ip("2002"), ok},
      {"ch access add", Channel(mqc_ChannelRightAddDel, u"x@y.z", true), "AT:" + Ea("x@y.z", true),
       ok},
      {"ch access delete", Channel(mqc_ChannelRightAddDel, u"x@y.z", false),
       "DT:" + Ea("x@y.z", true), ok},
      {"ch access mark", Channel(mqc_ChannelRightMarkUnmark, u"x@y.z", true),
       "ETX:" + Ea("x@y.z", true), ok},
      {"ch access unmark", Channel(mqc_ChannelRightMarkUnmark, u"x@y.z", false),
       "RTX:" + Ea("x@y.z", true), ok},
      {"ch connect mode query", Channel(mqc_ChannelModeConn, u"", false, -1), "",
       "text:+1\r\n0\r\n"},
      {"ch connect mode on", Channel(mqc_ChannelModeConn, u"", false, 1), "ENA:1", ok},
      {"ch talk mode off", Channel(mqc_ChannelModeTalk, u"", false, 0), "TXR:0", ok},
      {"ch talk mode 5", Channel(mqc_ChannelModeTalk, u"", false, 5), "",
       Code(fsca_NotSupported)},
      {"ch move", Channel(mqc_ChannelMoveClient, u"2002", false, 60, u"TEST"),
       "MVU:" + HexLen("2002") + HexLen("TEST") + "3C", ok},
      {"ch notice", Channel(mqc_ChannelNotice, u"Всем", false),
       "AIU:" + HexLen(kAllCp) + HexLen(kAllU8), ok},
      {"ch message",
       [](TVaqProtocol& p, int32_t uniq) {
         // A channel message carries the message in mqr_Obj1 and is answered like the other
         // channel rows.
         auto r = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_MessageToServerFromChannel);
         r->mqr_Obj1 = TVaqMessage::CreateTextMessage(fms_OutChannel, u"2001", u"Привет");
         r->mqr_Obj2 = kAsker;
         r->mqr_Int2 = uniq;
         p.ProtoQueuePush(std::move(r));
       },
       "TME:" + HexLen("2001") + HexLen(kHelloCp) + HexLen(kHelloU8), ok},
      // The list entry sent at login, as the channel prints it: status bits (Unicode, gateway,
      // listen-only, absent), then country, city, band, callsign, id, description.
      {"ch client list",
       [](TVaqProtocol& p, int32_t uniq) { p.ProtoQueue_GetClientsList(kAsker, uniq); }, "",
       "text:+1\r\n96504Land604Town307145.500209A1AAA, Al8042001402gw\r\n"},
  };
}

// An owner without UTF8: the account-charset forms.
std::vector<TCommandRow> OwnerAccountCharsetRows() {
  // The same commands without UTF8: ids, notices and names go in CP1251, and the email has no EAU
  // copy.
  const std::string ok = Code(fsca_OK);
  return {
      {"admin add", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AdminAdd(u"Жук"); },
       "AA:" + Ip(kZhukCp), ""},
      {"mute for a time", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientMute(u"Жук", 30); },
       "MC:" + Ip(kZhukCp) + Tag("TI", "30"), ""},
      {"notice", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_NoticeSet(u"Привет"); },
       "AI:" + Tag("SMS", kHelloCp), ""},
      {"access add", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_AccessAddEMail(u"a@b.c"); },
       "AT:" + Ea("a@b.c", false), ""},
      {"move", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_MoveClient(u"Жук", u"Сеть", 300); },
       "MVU:" + HexLen(kZhukCp) + HexLen(kNetCp) + "82012C", ""},
      {"ch notice", Channel(mqc_ChannelNotice, u"Всем", false), "AI:" + Tag("SMS", kAllCp), ok},
      {"ch access mark", Channel(mqc_ChannelRightMarkUnmark, u"x@y.z", true),
       "ETX:" + Ea("x@y.z", false), ok},
  };
}

// An admin: mutes and blocks only; the rest is refused before it is queued or answered so.
std::vector<TCommandRow> AdminRows() {
  // An admin's direct calls outside mutes and blocks throw. The channel forms get fsca_NotOwner,
  // or an empty "+0" list for the client list.
  return {
      {"block", [](TVaqProtocol& p, int32_t) { p.ProtoQueue_ClientBlock(u"Жук", 0); },
       "BC:" + Ip(kZhukCp), ""},
      {"admin add", Refused([](TVaqProtocol& p) { p.ProtoQueue_AdminAdd(u"2001"); }), "", ""},
      {"notice", Refused([](TVaqProtocol& p) { p.ProtoQueue_NoticeSet(u"x"); }), "", ""},
      {"move", Refused([](TVaqProtocol& p) { p.ProtoQueue_MoveClient(u"2001", u"TEST", 0); }), "",
       ""},
      {"ch mute for a time", Channel(mqc_ChannelClientMuteUnmute, u"2002", true, 10),
       "MC:" + Ip("2002") + Tag("TI", "10"), Code(fsca_OK)},
      {"ch admin add", Channel(mqc_ChannelAdminAddDel, u"2002", true), "", Code(fsca_NotOwner)},
      {"ch notice", Channel(mqc_ChannelNotice, u"x", false), "", Code(fsca_NotOwner)},
      {"ch connect mode query", Channel(mqc_ChannelModeConn, u"", false, -1), "",
       Code(fsca_NotOwner)},
      {"ch client list",
       [](TVaqProtocol& p, int32_t uniq) { p.ProtoQueue_GetClientsList(kAsker, uniq); }, "",
       "text:+0\r\n"},
  };
}

// One privilege level: the answer items, the rows for it, and the privilege the protocol must
// report.
struct TCommandCase {
  const char* name;
  std::string set;
  std::function<std::vector<TCommandRow>()> rows;
  TVaqClientPrivilege privilege;
};
void PrintTo(const TCommandCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const std::vector<TCommandCase>& CommandCases() {
  // The temporary mute and block flag is in every case, and the move flag only in the owner cases.
  const uint32_t tmb = VAQ_EXT_TEMP_MUTE_BLOCK;
  const uint32_t move = VAQ_EXT_MOVE_CLIENT;
  static const std::vector<TCommandCase> cases = {
      {"owner_UTF8",
       R"("AL":"OWNER","SEF":")" + std::to_string(VAQ_EXT_UTF8 | tmb | move) + R"(")",
       OwnerUtf8Rows, clpr_SERVOWNER},
      {"netowner_account_charset",
       R"("AL":"NETOWNER","SEF":")" + std::to_string(tmb | move) + R"(")",
       OwnerAccountCharsetRows, clpr_NETOWNER},
      {"admin", R"("AL":"ADMIN","SEF":")" + std::to_string(tmb) + R"(")", AdminRows, clpr_ADMIN},
  };
  return cases;
}

class ProtocolSessionCommands : public ProtocolSession,
                                public ::testing::WithParamInterface<TCommandCase> {};

}  // namespace

TEST_P(ProtocolSessionCommands, EveryCommandGoesOutAsItsLine) {
  const TCommandCase& c = GetParam();
  const std::vector<TCommandRow> rows = c.rows();
  // Only the server owner's session gets a client list, which its "ch client list" row prints.
  const bool withList = c.privilege == clpr_SERVOWNER;
  Begin(Script(Login(c.set, std::string(kNetworks) +
                                (withList
                                     ? R"(,{"op":"client_list","format":"tlv","clients":[)"
                                       R"({"visible":2,"listen_only":true,"type":1,)"
                                       R"("country":"Land","city":"Town","band":"145.500",)"
                                       R"("callsign":"A1AAA, Al","id":"2001","description":"gw"}]})"
                                     : "")) +
               "," + kAwaitRx0 + "," + kAck + "," + kExpectClose),
        [](TProtocolRig& r) { r.Login.SetCharsetName(u"CP1251"); });
  ASSERT_TRUE(Idle()) << Log();
  // The privilege came from the answer's AL.
  EXPECT_EQ(P().Privilege(), c.privilege);
  if (withList) {
    ASSERT_TRUE(WaitCount("OnClientsArray", 1)) << Log();
  }

  std::vector<std::string> wantLines;
  std::vector<std::string> wantAnswers;
  std::vector<int32_t> wantUniqs;
  // Pre-incremented for each row, so the first row gets 101, the next 102, and so on.
  int32_t uniq = 100;
  for (const TCommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows run on the test thread. Queued ones go out in order, and Refused rows check their throw
    // here.
    row.call(P(), ++uniq);
    if (!row.line.empty()) wantLines.push_back("line:" + row.line);
    if (!row.answer.empty()) {
      wantAnswers.push_back(row.answer);
      wantUniqs.push_back(uniq);
    }
  }
  // Queue records are handled in order: once the server has the go-ahead, it has every line.
  P().ProtoQueue_RxRequest();
  // The acknowledgement follows "RX0", so every queued line had been written before it.
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();
  Finish();

  // The go-ahead is the last line the session writes after its commands.
  wantLines.push_back("line:RX0");
  const std::vector<std::string> got = LinesAfterLogin();
  EXPECT_EQ(got, wantLines);
  // Line by line, for a readable failure.
  for (std::size_t i = 0; i < std::min(got.size(), wantLines.size()); ++i)
    EXPECT_EQ(HexOf(got[i]), HexOf(wantLines[i])) << "line " << i << ": " << wantLines[i];
  EXPECT_EQ(rig->Owner.Answers, wantAnswers);
  EXPECT_EQ(rig->Owner.Uniqs, wantUniqs);
  EXPECT_EQ(Count("OnError"), 0) << Log();
  // A message-back event is expected once in the owner case and never in the other cases.
  EXPECT_EQ(Count("OnChannelMessageBack"), withList ? 1 : 0) << Log();
  // The server parsed every line as the command it names.
  for (const ClientUnit& u : AfterLogin()) EXPECT_EQ(u.kind, "line") << u.bytes;
}

INSTANTIATE_TEST_SUITE_P(ProtocolSession, ProtocolSessionCommands,
                         ::testing::ValuesIn(CommandCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 6. Voice received -------------------------------------------------------------------------

TEST_F(ProtocolSession, VoiceReceivedIntoTheRing) {
  // Six blocks: the first five make up each full frame of the first stream, and the sixth is the
  // single block of every short frame.
  const std::vector<std::string> tone = EncodedTone(6);
  std::string full;
  // The five blocks are joined into one list for the stream step.
  for (int i = 0; i < 5; ++i) full += (i ? "," : "") + HexJ(tone[static_cast<size_t>(i)]);
  // Entry 1 (2002) sends 5 frames of 5 blocks, which is 25 data entries. Entry 0 (2001) sends 10
  // short frames of one block each, which is 10. Together they make 35.
  Begin(Script(Login(R"("SEF":"0")", std::string(kNetworks) +
                                         R"(,{"op":"client_list","format":"tlv","clients":[)"
                                         R"({"type":1,"callsign":"A1AAA","id":"2001"},)"
                                         R"({"type":2,"callsign":"B2BBB","id":"2002"}]})") +
               "," + kAwaitRx0 +
               R"(,{"op":"voice_stream","entry":1,"frames":5,"blocks":[)" + full + "]}" +
               R"(,{"op":"voice_stream","entry":0,"frames":10,"short":true,"blocks":)" +
               HexJ(tone[5]) + "}," + kExpectClose));
  ASSERT_TRUE(Idle()) << Log();
  ASSERT_TRUE(WaitCount("OnClientsArray", 1)) << Log();
  P().ProtoQueue_RxEnable();
  P().ProtoQueue_RxRequest();
  ASSERT_TRUE(WaitCount("OnRxStop", 2)) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  Finish();

  EXPECT_EQ(Only({"OnRxStart", "OnRxStop", "OnRxAborted", "OnWarning", "OnBufferPoolUnderflow"}),
            (std::vector<std::string>{"OnRxStart:2002", "OnRxStop", "OnRxStart:2001",
                                      "OnRxStop"}));
  // One OnRxData per decoded block: 25 + 10.
  EXPECT_EQ(Count("OnRxData"), 35);
  ASSERT_EQ(RingCodes(),
            "CLIENT_LIST PLAY_START PLAY_DATA*25 PLAY_STOP PLAY_START PLAY_DATA*10 PLAY_STOP");
  EXPECT_EQ(Describe(Ring[1].rec), "2002|B2BBB|s0|t2u");
  EXPECT_EQ(Describe(Ring[28].rec), "2001|A1AAA|s0|t1u");
  // Five frames 200 ms apart, ten 40 ms apart.
  EXPECT_EQ(Ring[27].stat.prstat_SoundTicks, 1000u);
  // The index follows from the ring codes: 0 is the list, 1 a start, 2–26 data, 27 the stop. Its
  // sound time is 25 × 40 ms = 1000, and Ring[39] has 10 × 40 = 400.
  EXPECT_GE(Ring[27].stat.prstat_TotalTicks, 500u);
  EXPECT_LT(Ring[27].stat.prstat_TotalTicks, 4000u);
  EXPECT_EQ(Ring[39].stat.prstat_SoundTicks, 400u);
  EXPECT_LT(Ring[39].stat.prstat_TotalTicks, 4000u);

  // The blocks are the tone decoded, block by block as a decoder of our own decodes them.
  TGSM49Processor decoder;
  // The ring positions of the PLAY_DATA entries, in order.
  std::vector<std::size_t> data;
  for (std::size_t i = 0; i < Ring.size(); ++i)
    if (Ring[i].code == QCMD_PLAY_DATA) data.push_back(i);
  ASSERT_EQ(data.size(), 35u);
  int peak = 0;
  for (std::size_t k = 0; k < data.size(); ++k) {
    // Each full frame repeated the same five blocks, so data k < 25 comes from tone[k % 5]. Every
    // short frame carried tone[5].
    const std::string& bytes = tone[k < 25 ? k % 5 : 5];
    TVaqGSMBlock gsm{};
    std::copy(bytes.begin(), bytes.end(), gsm.begin());
    TVaqPCMBlock want{};
    // A single decoder runs over all 35 blocks in ring order, and each must decode without error.
    ASSERT_EQ(decoder.DecodeBlock49(gsm, want), 0);
    EXPECT_EQ(Ring[data[k]].pcm, want) << "block " << k;
    for (int16_t s : Ring[data[k]].pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  // The decoded audio must reach a real level, so blocks of silence would fail.
  EXPECT_GT(peak, 2000);
}

// ---- 7. Transmission ---------------------------------------------------------------------------

namespace {

// One transmit format: the flags, the voice command expected on the wire, and the unit count and
// span for 23 blocks.
struct TTxCase {
  const char* name;
  uint32_t flags;
  const char* cmd;  // voice command on the wire
  int units;        // voice units for 23 blocks
  int nominalMs;    // first to last unit at one block per 40 ms
};
void PrintTo(const TTxCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// Adds a way to load captured blocks into the transmit FIFO, as the audio side does.
class ProtocolSessionTx : public ProtocolSession, public ::testing::WithParamInterface<TTxCase> {
 protected:
  // Captured blocks as the audio side delivers them: pool buffers holding the tone.
  void FillTxFifo(int aCount) {
    // Each block takes a pool buffer that the FIFO then owns. Whatever is not sent must go back,
    // or Finish's pool count fails.
    for (int i = 0; i < aCount; ++i) {
      void* b = rig->Pool.GetBufferFromPool();
      *static_cast<TVaqPCMBlock*>(b) = Tone(i);
      rig->TxFifo.PushData(rig->TxFifo.Own(b));
    }
    // Tells the thread that captured data waits in the FIFO.
    P().TxData();
  }
};

}  // namespace

TEST_P(ProtocolSessionTx, TransmissionIsPacedAndEndsWithRx0) {
  const TTxCase& c = GetParam();
  // Full frames take 5 blocks: ceil(23/5) = 5 units, with two silence blocks padding the last one,
  // and 4 frames × 200 ms = 800 ms from first to last. Short frames send one block each: 23 units,
  // 22 × 40 = 880 ms.
  const int kBlocks = 23;
  // SoundAck: the server's second keep-alive comes every 100 ms throughout, while we talk too.
  Begin(Script(Login(R"("SEF":")" + std::to_string(c.flags) + R"(")") +
               R"(,{"op":"every","period_ms":100,"parts":[{"op":"keepalive2"}]},)"
               R"({"op":"expect","match":"TX0","timeout_ms":10000},)"
               R"({"op":"own_index","entry":0},)"
               R"({"op":"expect","match":"RX0","skip":["P","TX1","TX8"],"timeout_ms":10000},)"
               R"({"op":"stop_every"},)" +
               kAck + "," + kExpectClose));
  ASSERT_TRUE(Idle()) << Log();
  // Silent for a while first: keep-alives bring "P" lines before the transmission.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The FIFO is full before the request, so pacing, not capture, sets how fast the voice goes out.
  FillTxFifo(kBlocks);
  P().ProtoQueue_TxRequest(false);
  // Waits for the thread to use up the FIFO.
  P().TxWaitForEndOfTxData();
  ASSERT_TRUE(WaitCount("OnTxDataEnded", 1)) << Log();
  // The transmission lasts until the owner stops it, even after its data has ended.
  EXPECT_EQ(P().State(), PROTO_STATE_TX);
  // The stop writes "RX0", and the server answers it with the acknowledgement.
  P().ProtoQueue_TxStop();
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  Finish();

  EXPECT_EQ(Only(kTxEvents), (std::vector<std::string>{"OnTxApproved", "OnTxDataEnded"})) << Log();
  // From "TX0" to "RX0": the voice units only, no keep-alive answer.
  const std::vector<ClientUnit> units = AfterLogin(true);
  // The voice runs from just after "TX0" up to "RX0".
  const auto tx0 = std::find_if(units.begin(), units.end(),
                                [](const ClientUnit& u) { return u.bytes == "TX0"; });
  ASSERT_NE(tx0, units.end());
  // At least one keep-alive answer before "TX0", from the silent period before the transmission.
  EXPECT_GE(std::count_if(units.begin(), tx0, [](const ClientUnit& u) { return u.bytes == "P"; }),
            1);
  std::vector<ClientUnit> voice;
  auto it = tx0 + 1;
  // Voice units are collected until the first unit that is not voice, and that unit must be "RX0".
  for (; it != units.end() && it->kind == "voice"; ++it) voice.push_back(*it);
  ASSERT_NE(it, units.end());
  // A keep-alive answer or any other line between the voice and "RX0" would fail here.
  EXPECT_EQ(it->bytes, "RX0") << it->kind;
  ASSERT_EQ(static_cast<int>(voice.size()), c.units);

  // The blocks: the tone as a fresh encoder makes it, the last full frame filled with silence.
  std::vector<std::string> want = EncodedTone(kBlocks);
  // Only full frames are padded: 23 blocks become 25, the last two being silence.
  if (std::string(c.cmd) == "TX1")
    while (want.size() % 5 != 0) want.push_back(SilenceBlock());
  std::string wire;
  for (const ClientUnit& u : voice) {
    EXPECT_EQ(u.cmd, c.cmd);
    wire += u.bytes;
  }
  std::string wantWire;
  for (const std::string& b : want) wantWire += b;
  EXPECT_EQ(HexOf(wire), HexOf(wantWire));

  // One block per 40 ms: the span from the first unit to the last (the first frame is due at
  // once), with generous bounds.
  const double span = voice.back().ms - voice.front().ms;
  // The lower bound is three quarters of the nominal span, and the upper bound allows two seconds
  // of delay.
  EXPECT_GE(span, c.nominalMs * 0.75) << "units " << voice.size();
  EXPECT_LE(span, c.nominalMs + 2000.0);
}

// Both formats use VAQ_EXT_SOUND_ACK. The short form adds VAQ_EXT_SHORT_FRAMES.
INSTANTIATE_TEST_SUITE_P(
    ProtocolSession, ProtocolSessionTx,
    ::testing::Values(TTxCase{"full_frames", VAQ_EXT_SOUND_ACK, "TX1", 5, 800},
                      TTxCase{"short_frames", VAQ_EXT_SOUND_ACK | VAQ_EXT_SHORT_FRAMES, "TX8", 23,
                              880}),
    [](const auto& info) { return std::string(info.param.name); });

// After "TX0" the server sends a plain keep-alive and no own index. The client reports this as not
// approved.
TEST_F(ProtocolSession, TransmitRequestRefusedByTheServer) {
  Begin(Script(Login(R"("SEF":"4")") +
               R"(,{"op":"expect","match":"TX0","timeout_ms":10000},{"op":"keepalive"},)"
               R"({"op":"expect","match":"RX0","timeout_ms":10000},)" +
               kAck + "," + kExpectClose));
  ASSERT_TRUE(Idle()) << Log();
  // Called with an empty FIFO, so only the request line goes out.
  P().ProtoQueue_TxRequest(false);
  ASSERT_TRUE(WaitCount("OnTxNotApproved", 1)) << Log();
  // Refused, the request stays until the owner ends it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The thread is still waiting for approval.
  EXPECT_EQ(P().State(), PROTO_STATE_TX_REQ_WAITS_APPROVE);
  P().ProtoQueue_TxStop();
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  Finish();
  EXPECT_EQ(Only(kTxEvents), (std::vector<std::string>{"OnTxNotApproved"})) << Log();
  // Only the request and the stop reach the server: no voice, and no "P" for the keep-alive.
  EXPECT_EQ(LinesAfterLogin(), (std::vector<std::string>{"line:TX0", "line:RX0"}));
}

// An own index of 0 approves the request. After two TX1 units the server sends a keep-alive, and
// the client takes that as an abort. The server then wants "RX0" and 600 ms with nothing after it.
TEST_F(ProtocolSession, TransmissionAbortedByTheServer) {
  Begin(Script(Login(R"("SEF":"4")") +
               R"(,{"op":"expect","match":"TX0","timeout_ms":10000},{"op":"own_index","entry":0},)"
               R"({"op":"expect_voice","count":2,"cmd":"TX1"},{"op":"keepalive"},)"
               R"({"op":"expect","match":"RX0","skip":["P","TX1"]},)"
               R"({"op":"expect_silence","ms":600},)" +
               kAck + "," + kExpectClose));
  ASSERT_TRUE(Idle()) << Log();
  // Two seconds of voice: far more than goes out before the server ends it.
  for (int i = 0; i < 50; ++i) {
    // 50 blocks × 40 ms is two seconds of audio, far more than two frames.
    void* b = rig->Pool.GetBufferFromPool();
    *static_cast<TVaqPCMBlock*>(b) = Tone(i);
    rig->TxFifo.PushData(rig->TxFifo.Own(b));
  }
  // The request is made after the FIFO is filled, so voice can go out as soon as approval comes.
  P().ProtoQueue_TxRequest(false);
  // The abort must bring the state back to idle on its own, with no TxStop from the test.
  ASSERT_TRUE(WaitCount("OnTxAbortedByServer", 1)) << Log();
  ASSERT_TRUE(WaitCount("OnModesArray", 1, 5000)) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  // The blocks not sent went back to the pool with the FIFO.
  EXPECT_EQ(rig->TxFifo.Count(), 0);
  Finish();
  EXPECT_EQ(Only(kTxEvents), (std::vector<std::string>{"OnTxApproved", "OnTxAbortedByServer"}))
      << Log();
  const std::vector<ClientUnit> units = AfterLogin();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.back().bytes, "RX0");
  // A few voice units and the closing "RX0". Fewer than 10 shows the remaining 50-block backlog
  // was not sent.
  EXPECT_LT(units.size(), 10u);
}

// While the client's TX0 waits, the server streams voice from entry 0 (2001): 4 frames of 5
// blocks, which is 20 data entries.
TEST_F(ProtocolSession, ReceptionThatStartsWhileOurRequestWaitsIsNotCutInTwo) {
  Begin(Script(Login(R"("SEF":"0")", std::string(kNetworks) +
                                         R"(,{"op":"client_list","format":"tlv","clients":[)"
                                         R"({"type":1,"callsign":"A1AAA","id":"2001"}]})") +
               R"(,{"op":"expect","match":"TX0","timeout_ms":10000},)"
               R"({"op":"voice_stream","entry":0,"frames":4},)" +
               kAck + "," + kExpectClose));
  ASSERT_TRUE(Idle()) << Log();
  ASSERT_TRUE(WaitCount("OnClientsArray", 1)) << Log();
  P().ProtoQueue_RxEnable();
  // Reception is enabled first, so the voice that arrives while the request waits is played.
  P().ProtoQueue_TxRequest(false);
  // The reception has begun, and the request is still unanswered.
  ASSERT_TRUE(WaitCount("OnRxStart", 1)) << Log();
  // The owner ends its refused request while the other speaker talks on.
  P().ProtoQueue_TxStop();
  ASSERT_TRUE(WaitCount("OnModesArray", 1)) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  Finish();
  // Receive events are added to the transmit events, so the check covers both kinds in their
  // order.
  std::vector<std::string> events = kTxEvents;
  events.insert(events.end(), {"OnRxStart", "OnRxStop", "OnRxAborted"});
  EXPECT_EQ(Only(events),
            (std::vector<std::string>{"OnTxRejected", "OnRxStart:2001", "OnRxStop"}));
  // The whole reception is in one run: a single start, 20 blocks and a single stop.
  EXPECT_EQ(RingCodes(), "CLIENT_LIST PLAY_START PLAY_DATA*20 PLAY_STOP");
  // No stop line: the server is not told to end a reception it still sends.
  EXPECT_EQ(LinesAfterLogin(), (std::vector<std::string>{"line:TX0"}));
}

// ---- 8. Keep-alives ----------------------------------------------------------------------------

namespace {

// One keep-alive rate: the period and how long it runs, with the range of "P" answers allowed.
struct TKeepAliveCase {
  const char* name;
  int periodMs;
  int runMs;
  int minP, maxP;
};
void PrintTo(const TKeepAliveCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

class ProtocolSessionKeepAlive : public ProtocolSession,
                                 public ::testing::WithParamInterface<TKeepAliveCase> {};

}  // namespace

TEST_P(ProtocolSessionKeepAlive, OnePAfterKeepAlivesAtMostEvery450Ms) {
  const TKeepAliveCase& c = GetParam();
  // Keep-alives run every periodMs for runMs, then stop. After 300 ms of quiet the server closes,
  // and the client sees a peer disconnection.
  Begin(Script(Login(R"("SEF":"0")") + R"(,{"op":"every","period_ms":)" +
               std::to_string(c.periodMs) + R"(,"parts":[{"op":"keepalive"}]},)" +
               R"({"op":"sleep","ms":)" + std::to_string(c.runMs) +
               R"(},{"op":"stop_every"},{"op":"sleep","ms":300},{"op":"close"})"));
  ASSERT_TRUE(Idle()) << Log();
  // The wait is long enough for the whole keep-alive run plus margin.
  ASSERT_TRUE(WaitCount("OnPeerDisconnected", 1, c.runMs + 5000)) << Log();
  Finish();

  std::vector<double> pTimes;
  // After the login the client writes nothing but "P" lines.
  for (const ClientUnit& u : AfterLogin(true)) {
    EXPECT_EQ(u.bytes, "P") << u.kind;
    pTimes.push_back(u.ms);
  }
  std::vector<double> kaTimes;
  bool loggedIn = false;
  // A keep-alive is a single zero byte. Only those sent after the first write that holds a 0x05
  // byte count.
  for (const vaqtest::ServerWrite& w : Server().Sent) {
    if (w.bytes == std::string(1, '\0') && loggedIn) kaTimes.push_back(w.ms);
    loggedIn = loggedIn || w.bytes.find("\x05") != std::string::npos;
  }
  // At 1 s spacing over 3.3 s, 3 or 4 keep-alives each get one "P". At 100 ms spacing over 3 s,
  // the 450 ms limit allows about 4 to 7.
  EXPECT_GE(static_cast<int>(pTimes.size()), c.minP);
  EXPECT_LE(static_cast<int>(pTimes.size()), c.maxP);
  // The client reports every keep-alive, even those it does not answer.
  EXPECT_EQ(Count("OnKeepalive"), static_cast<int>(kaTimes.size()));
  // Never more often than the 450 ms rule allows (the server's clock adds some jitter).
  for (std::size_t i = 1; i < pTimes.size(); ++i)
    EXPECT_GE(pTimes[i] - pTimes[i - 1], 350.0) << "P " << i;
  // Each "P" answers a keep-alive that came just before it.
  for (double p : pTimes) {
    // Within 700 ms after some keep-alive. The extra 1 ms covers the rounding of the server's
    // clock.
    const bool answers = std::any_of(kaTimes.begin(), kaTimes.end(),
                                      [&](double k) { return k <= p + 1 && p - k < 700; });
    EXPECT_TRUE(answers) << "P at " << p;
  }
  // Keep-alives a second apart are far enough apart that each one gets its own "P".
  if (c.periodMs >= 1000) {
    EXPECT_EQ(pTimes.size(), kaTimes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ProtocolSession, ProtocolSessionKeepAlive,
    ::testing::Values(TKeepAliveCase{"every_second", 1000, 3300, 3, 4},
                      TKeepAliveCase{"every_100ms", 100, 3000, 4, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 9. A connection cut in the middle of a payload -------------------------------------------

namespace {

// The bytes of one marker cut short before the server closes, and whether a reception has started
// by then.
struct TCutCase {
  const char* name;
  std::string parts;  // what the server sends before it closes
  bool receiving;     // a reception runs when the cut comes
};
void PrintTo(const TCutCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const std::vector<TCutCase>& CutCases() {
  // 160 bytes, which the sound-frame cases below send as the part of a payload before the cut.
  const std::string half(160, 'x');
  static const std::vector<TCutCase> cases = {
      {"sound_frame", R"({"op":"raw","hex":"020001)" + HexOf(half) + R"("})", false},
      {"sound_frame_in_a_reception",
       R"({"op":"voice","entry":0},{"op":"raw","hex":"020001)" + HexOf(half) + R"("})", true},
      {"short_sound_frame", R"({"op":"raw","hex":"810001)" + HexOf(std::string(30, 'x')) + R"("})",
       false},
      {"own_index", R"({"op":"raw","hex":"0100"})", false},
      {"client_list_line",
       R"({"op":"raw","hex":")" + HexOf(std::string("\x83\x00\x00", 3) + "2\r\nA0205AB") + R"("})",
       false},
      {"networks", R"({"op":"raw","hex":")" + HexOf("\x05" "2\r\nTEST\r\n") + R"("})", false},
      {"text_message", R"({"op":"raw","hex":")" + HexOf("\x04" "3\r\n2001\r\n") + R"("})", false},
  };
  return cases;
}

class ProtocolSessionCut : public ProtocolSession,
                           public ::testing::WithParamInterface<TCutCase> {};

}  // namespace

TEST_P(ProtocolSessionCut, PeerCloseMidPayloadIsADisconnectionAtOnce) {
  const TCutCase& c = GetParam();
  // The server sends the partial marker after "RX0" and closes at once.
  Begin(Script(Login(R"("SEF":"0")", std::string(kNetworks) +
                                         R"(,{"op":"client_list","format":"tlv","clients":[)"
                                         R"({"type":1,"callsign":"A1AAA","id":"2001"}]})") +
               "," + kAwaitRx0 + R"(,{"op":"send","parts":[)" + c.parts + R"(]},{"op":"close"})"));
  ASSERT_TRUE(Idle()) << Log();
  ASSERT_TRUE(WaitCount("OnClientsArray", 1)) << Log();
  P().ProtoQueue_RxEnable();
  // Timed from the go-ahead that lets the server send the partial marker.
  const int64_t start = blocksock_test::NowMs();
  // The go-ahead lets the script go on to the partial marker and the close.
  P().ProtoQueue_RxRequest();
  ASSERT_TRUE(WaitUntil(
      [&] { return Count("OnPeerDisconnected") + Count("OnDisconnected") > 0; }, 8000))
      << Log();
  // The activity time-out is 8 s; the server closed at once.
  EXPECT_LT(blocksock_test::NowMs() - start, 2500);
  EXPECT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_DISCONNECTED; }, 1000));
  // A pause of 200 ms gives any second disconnection event time to appear before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Count("OnPeerDisconnected") + Count("OnDisconnected"), 1) << Log();
  EXPECT_EQ(Count("OnServerTimeout"), 0) << Log();
  // The connection was up: its loss is no failed connect.
  EXPECT_EQ(Count("ProtoOnConnectError"), 0) << Log();
  // Only the case that sent a full voice frame first has a reception begun.
  EXPECT_EQ(Count("OnRxStart:2001"), c.receiving ? 1 : 0) << Log();
  Finish();
}

INSTANTIATE_TEST_SUITE_P(ProtocolSession, ProtocolSessionCut, ::testing::ValuesIn(CutCases()),
                         [](const auto& info) { return std::string(info.param.name); });
