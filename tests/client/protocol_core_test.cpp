// The protocol thread as a whole: started, connected to the fake Vaq server (or to the rig's
// loopback socket), driven through its loop, stopped; and the reset and disconnect paths of one
// pass on the rig.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tick.hpp"
#include "handshake_test_support.hpp"
#include "protocol_rig.hpp"
#include "support/sockets.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"

using protorig::TProtocolRig;
using protorig::TRigOptions;
using vaqtest::FakeServerProcess;

namespace {

std::string U8(const UStr& s) { return UToUtf8(s); }

// Polls aDone every 5 ms for at most aMs.
bool WaitUntil(const std::function<bool()>& aDone, int aMs) {
  const int64_t end = blocksock_test::NowMs() + aMs;
  while (!aDone()) {
    if (blocksock_test::NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The login of the fake server's default answer (server 2014004: no phase 2), optionally with the
// network list that completes it, up to the client's "RX0".
std::string LoginSteps(bool aNetworks) {
  return std::string(R"({"op":"accept","timeout_ms":10000},{"op":"expect_login"},)") +
         R"({"op":"send","parts":[{"op":"answer"})" +
         (aNetworks ? R"(,{"op":"networks","names":["TEST"]})" : "") +
         R"(]},{"op":"expect","match":"RX0","skip":[]})";
}

// Whatever the client sends meanwhile, it closes the connection.
const char* const kExpectClose = R"({"op":"expect_close","timeout_ms":10000,"skip":[".*"]})";

std::string Script(const std::string& aSteps, int aIdleMs = 15000) {
  return R"({"idle_ms":)" + std::to_string(aIdleMs) + R"(,"steps":[)" + aSteps + "]}";
}

class ProtocolThread : public ::testing::Test {
 protected:
  // A protocol on the real clock (or aClock), aimed at 127.0.0.1:aPort without a proxy.
  void Make(int aPort, int aActivitySeconds = 8, std::function<TKwaTick32()> aClock = nullptr) {
    TRigOptions options;
    options.ActivityTimeoutSeconds = aActivitySeconds;
    rig = std::make_unique<TProtocolRig>(options);
    rig->Proto->f_GetTick = aClock ? std::move(aClock) : [] { return GetTick(); };
    rig->Proto->SetServerAddress(u"127.0.0.1", aPort, fupf_NOPROXY);
  }

  TVaqProtocol& P() { return *rig->Proto; }

  // Logged in on the rig's loopback connection and on the thread's own clock; aBeforeStart runs
  // just before the thread starts.
  void StartLoggedIn(const std::function<void()>& aBeforeStart = nullptr, uint32_t aWorkFlags = 0) {
    rig->LogIn(PROTO_STATE_IDLE, aWorkFlags);
    // The rig's clock is not the one the thread runs on.
    P().Values().f_Last_ServerActivity = GetTick();
    P().Values().f_Last_P_Answer = GetTick();
    if (aBeforeStart) aBeforeStart();
    P().Start();
  }

  int Count(const std::string& aPrefix) const {
    const std::vector<std::string> events = rig->Events();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.rfind(aPrefix, 0) == 0;
    }));
  }

  // The position of the first event with the prefix, -1 without one.
  int IndexOf(const std::string& aPrefix) const {
    const std::vector<std::string> events = rig->Events();
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].rfind(aPrefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  std::string Log() const {
    std::string out;
    for (const std::string& e : rig->Events()) out += e + "\n";
    return out;
  }

  bool ReachesLoginSeq(int aMs = 10000) {
    return WaitUntil([&] { return P().State() >= PROTO_STATE_LOGIN_SEQ; }, aMs);
  }

  static int Lines(const FakeServerProcess& aServer, const std::string& aText) {
    return static_cast<int>(
        std::count_if(aServer.Units.begin(), aServer.Units.end(), [&](const vaqtest::ClientUnit& u) {
          return u.kind == "line" && u.bytes == aText;
        }));
  }

  std::unique_ptr<TProtocolRig> rig;
};

}  // namespace

// ---- Connect -----------------------------------------------------------------------------------

TEST_F(ProtocolThread, RefusedConnectIsReportedOncePerAttempt) {
  Make(blocksock_test::FreePort());
  P().Start();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    P().Connect();
    ASSERT_TRUE(WaitUntil([&] { return Count("ProtoOnConnectError") == attempt; }, 5000)) << Log();
    // Nothing more follows the report: the owner decides on a new attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count("ProtoOnConnectError"), attempt) << Log();
    EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  }
  EXPECT_NE(Log().find("ProtoOnConnectError:Socket error (" + std::to_string(ECONNREFUSED) + ")"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Count("OnConnected"), 0);
  EXPECT_EQ(Count("OnDisconnected"), 0);
  EXPECT_EQ(Count("OnError"), 0) << Log();
  P().Stop();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
}

TEST_F(ProtocolThread, ConnectNeedsAServer) {
  Make(0);
  P().SetServerAddress(u"", 0, fupf_NOPROXY);
  try {
    P().Connect();
    ADD_FAILURE() << "no error without a server address";
  } catch (const EVaqError& e) {
    EXPECT_EQ(U8(e.Message()), "server not provided");
  }
  P().SetServerAddress(u"127.0.0.1", 1, fupf_NOPROXY);
  rig->Attr.SetServer(nullptr);
  try {
    P().Connect();
    ADD_FAILURE() << "no error without the server of the link attributes";
  } catch (const EVaqError& e) {
    EXPECT_EQ(U8(e.Message()), "connect attributes server not provided");
  }
}

TEST_F(ProtocolThread, ConnectTimeOutIsReportedOnce) {
  blocksock_test::TFullBacklogListener listener;
  Make(listener.Port());
  rig->Maker.SetServerConnectTimeoutTicks(1000);
  P().Start();
  const int64_t start = blocksock_test::NowMs();
  P().Connect();
  ASSERT_TRUE(WaitUntil([&] { return Count("ProtoOnConnectError") > 0; }, 6000)) << Log();
  const int64_t elapsed = blocksock_test::NowMs() - start;
  EXPECT_GE(elapsed, 900);
  EXPECT_LT(elapsed, 4000);
  EXPECT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_DISCONNECTED; }, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Count("ProtoOnConnectError"), 1) << Log();
  EXPECT_EQ(Count("OnConnected"), 0) << Log();
  P().Stop();
}

TEST_F(ProtocolThread, StopDuringAConnectEndsPromptly) {
  blocksock_test::TFullBacklogListener listener;
  Make(listener.Port());
  P().Start();
  P().Connect();
  ASSERT_TRUE(WaitUntil(
      [&] { return P().State() == PROTO_STATE_CONNECTING_IN_PROGRESS; }, 2000))
      << Log();
  const int64_t start = blocksock_test::NowMs();
  P().Stop();
  EXPECT_LT(blocksock_test::NowMs() - start, 1000);
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_FALSE(P().Connection().Connected());
}

TEST_F(ProtocolThread, ProxyRefusalIsAProxyError) {
  blocksock_test::TScriptServer proxy([](int& fd) {
    std::string head;
    char buf[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    (void)blocksock_test::SendAll(fd, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  Make(5000);
  rig->Maker.SetProxyType(VAQ_PROXY_TYPE_HTTP);
  rig->Maker.SetProxyAddress(u"127.0.0.1");
  rig->Maker.SetProxyPort(proxy.Port());
  P().SetServerAddress(u"127.0.0.1", 5000, fupf_DEFAULT);
  P().Start();
  P().Connect();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnProxyConnectError") > 0; }, 6000)) << Log();
  EXPECT_NE(Log().find("OnProxyConnectError:HTTP Proxy error 407: Proxy Authentication Required"),
            std::string::npos)
      << Log();
  EXPECT_GE(IndexOf("OnProxyConnecting"), 0) << Log();
  EXPECT_EQ(Count("ProtoOnConnectError"), 0) << Log();
  EXPECT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_DISCONNECTED; }, 1000));
  P().Stop();
  proxy.Join();
}

TEST_F(ProtocolThread, MissingNoSoundListIsAnEmptyList) {
  TRigOptions options;
  options.Settings.IdNoSoundListFileName = u"/nonexistent-dir/nosound.txt";
  options.Settings.PrivateAutoResponse = u"away";
  EXPECT_NO_THROW(TProtocolRig{options});
}

// ---- Login and the end of a connection ---------------------------------------------------------

TEST_F(ProtocolThread, LoginRunsItsStepsAndStopClosesTheConnection) {
  FakeServerProcess server("login");
  const int port = server.Start(Script(LoginSteps(false) + "," + kExpectClose));
  Make(port);
  P().Start();
  P().Connect();
  ASSERT_TRUE(ReachesLoginSeq()) << Log();
  // Without the network list the login waits in LOGIN_SEQ.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(P().State(), PROTO_STATE_LOGIN_SEQ);
  int last = -1;
  for (const char* e : {"OnConnected", "OnHandshaking", "OnHandshaked", "OnLoggingIn1",
                        "OnLoggedIn1", "OnLogin2", "OnLogged2", "OnLogin3"}) {
    const int at = IndexOf(e);
    EXPECT_GT(at, last) << e << "\n" << Log();
    last = at;
  }
  EXPECT_EQ(U8(P().ServerIP()), "127.0.0.1");
  EXPECT_EQ(P().ProtoExtFlagsWork(), 1869u);
  EXPECT_EQ(U8(P().FactNetworkName()), "TEST");
  EXPECT_EQ(P().ProtoMaxSpeechLimitTime(), 120);
  // Not logged in yet: no server-given id.
  EXPECT_EQ(U8(P().FactClientIdU()), "");

  P().Stop();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_GT(IndexOf("OnDisconnected"), IndexOf("OnDisconnecting")) << Log();
  EXPECT_EQ(Count("OnDisconnected"), 1) << Log();
  EXPECT_EQ(Count("OnError"), 0) << Log();
  EXPECT_EQ(P().ProtoExtFlagsWork(), 0u);
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
}

TEST_F(ProtocolThread, RefusedLoginWithAndWithoutItsHandler) {
  for (bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "handler" : "no handler");
    FakeServerProcess server("wrong");
    const int port = server.Start(Script(
        R"({"op":"accept","timeout_ms":10000},{"op":"expect_login"},)"
        R"({"op":"send","parts":[{"op":"answer","set":{"AL":"WRONG"}}]},)" +
        std::string(kExpectClose)));
    Make(port);
    if (!handler) P().Events.Login.OnProtocolAnswerWrong = nullptr;
    P().Start();
    P().Connect();
    ASSERT_TRUE(WaitUntil([&] { return Count(handler ? "OnProtocolAnswerWrong" : "OnError") > 0; },
                          10000))
        << Log();
    if (handler) {
      EXPECT_EQ(Count("OnError"), 0) << Log();
    } else {
      // The refusal leaves the step and reaches the loop, which names its class.
      EXPECT_NE(Log().find("OnError:Proto thread execute: EVaqErrorProtocolAnswerWrong: "
                           "WRONG AUTH DATA OR PASSWORD"),
                std::string::npos)
          << Log();
    }
    EXPECT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_DISCONNECTED; }, 2000));
    EXPECT_EQ(server.Finish(), 0) << server.Failures;
    // The refusal's own disconnect request finds the thread disconnected: nothing happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
    EXPECT_EQ(Count("OnConnected"), 1) << Log();
    P().Stop();
  }
}

TEST_F(ProtocolThread, SilentServerTimesOutAfterTheActivityTimeOut) {
  FakeServerProcess server("silent");
  const int port = server.Start(Script(LoginSteps(true) + "," + kExpectClose));
  Make(port, 3);
  P().Start();
  P().Connect();
  ASSERT_TRUE(ReachesLoginSeq()) << Log();
  const int64_t start = blocksock_test::NowMs();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnDisconnected") > 0; }, 8000)) << Log();
  const int64_t elapsed = blocksock_test::NowMs() - start;
  EXPECT_GE(elapsed, 2500);
  EXPECT_LT(elapsed, 5000);
  EXPECT_GE(IndexOf("OnServerTimeout"), 0) << Log();
  EXPECT_LT(IndexOf("OnServerTimeout"), IndexOf("OnDisconnected")) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
  P().Stop();
  EXPECT_EQ(Count("OnDisconnected"), 1) << Log();
}

TEST_F(ProtocolThread, PeerClosingIsReportedAtOnce) {
  FakeServerProcess server("peerclose");
  const int port = server.Start(
      Script(LoginSteps(true) + R"(,{"op":"sleep","ms":500},{"op":"close"})"));
  Make(port);
  P().Start();
  P().Connect();
  ASSERT_TRUE(ReachesLoginSeq()) << Log();
  const int64_t start = blocksock_test::NowMs();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnPeerDisconnected") > 0; }, 5000)) << Log();
  // 500 ms until the server closes; far below the 8 s activity time-out.
  EXPECT_LT(blocksock_test::NowMs() - start, 2000);
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(Count("OnServerTimeout"), 0) << Log();
  EXPECT_EQ(Count("OnError"), 0) << Log();
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
  P().Stop();
  // The disconnection was reported once, as the peer's.
  EXPECT_EQ(Count("OnDisconnected"), 0) << Log();
}

TEST_F(ProtocolThread, TerminationWhileLoggedInDisconnectsFirst) {
  Make(0);
  StartLoggedIn();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(P().State(), PROTO_STATE_IDLE);
  P().Stop();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_FALSE(P().Connection().Connected());
  EXPECT_EQ(rig->Events(), (std::vector<std::string>{"OnDisconnecting", "OnDisconnected"}));
  // The server end sees the end of the stream.
  rig->Received(200);
  char byte = 0;
  EXPECT_EQ(::recv(rig->ServerFd, &byte, 1, MSG_DONTWAIT), 0);
}

// ---- Clock -------------------------------------------------------------------------------------

TEST_F(ProtocolThread, TickWrapCausesNoTimeOut) {
  FakeServerProcess server("wrap");
  const int port = server.Start(Script(
      LoginSteps(true) +
      R"(,{"op":"every","period_ms":500,"parts":[{"op":"keepalive"}]},{"op":"sleep","ms":4500},)"
      R"({"op":"stop_every"},{"op":"close"})"));
  // The thread's clock passes 2^32 about 1.5 s after the start, while the activity time-out is
  // 3 s; the connection's own read limits stay on the real clock.
  const TKwaTick32 offset = 0xFFFFFFFFu - 1500u - GetTick();
  Make(port, 3, [offset] { return GetTick() + offset; });
  P().Start();
  P().Connect();
  ASSERT_TRUE(ReachesLoginSeq()) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnPeerDisconnected") > 0; }, 10000)) << Log();
  EXPECT_EQ(Count("OnServerTimeout"), 0) << Log();
  EXPECT_EQ(Count("OnError"), 0) << Log();
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
  // Silent for more than 450 ms when each keep-alive came, the client answered them across the
  // wrap as well.
  EXPECT_GE(Lines(server, "P"), 6);
  P().Stop();
}

// ---- Waits -------------------------------------------------------------------------------------

TEST_F(ProtocolThread, IdleSessionWakesOnlyForTheServer) {
  FakeServerProcess server("idle");
  const int port = server.Start(Script(
      LoginSteps(true) +
      R"(,{"op":"every","period_ms":1000,"parts":[{"op":"keepalive"}]},{"op":"sleep","ms":4000},)"
      R"({"op":"stop_every"},)" + kExpectClose));
  Make(port);
  P().Start();
  P().Connect();
  ASSERT_TRUE(ReachesLoginSeq()) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t before = P().WaitCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const int64_t waits = P().WaitCount() - before;
  // About one wake-up per keep-alive (three), none of a polling loop.
  EXPECT_GE(waits, 2);
  EXPECT_LE(waits, 12);
  EXPECT_GE(P().State(), PROTO_STATE_LOGIN_SEQ);
  P().Stop();
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
  EXPECT_GE(Lines(server, "P"), 2);
}

TEST_F(ProtocolThread, QueuedRecordWakesAnIdleSession) {
  Make(0);
  StartLoggedIn();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t start = blocksock_test::NowMs();
  P().ProtoQueue_RxRequest();
  EXPECT_EQ(rig->Received(300), "RX0\r\n");
  // Far sooner than the 8 s wait for the server.
  EXPECT_LT(blocksock_test::NowMs() - start, 1500);
  P().Stop();
}

// ---- Voice ----------------------------------------------------------------------------------------

// The connection ends while the ring is full: the reception's play stop waits, and goes in soon
// after the consumer makes room, although the thread then waits disconnected.
TEST_F(ProtocolThread, PlayStopWaitsForRoomWhileDisconnected) {
  TRigOptions options;
  options.RingCapacity = 3;
  rig = std::make_unique<TProtocolRig>(options);
  rig->Proto->f_GetTick = [] { return GetTick(); };
  StartLoggedIn([&] { P().ProtoQueue_RxEnable(); });
  // One block of voice: its start and data go in, one entry stays free for the stop.
  rig->Send("\x81" + protorig::BE16(0) + std::string(65, '\0'));
  ASSERT_TRUE(WaitUntil([&] { return rig->Flat.UsedCount() == 2; }, 2000)) << Log();
  ASSERT_TRUE(rig->Flat.AddClients(std::make_shared<const TVaqClientsArray>()));
  rig->CloseServerSide();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnPeerDisconnected") > 0; }, 2000)) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig->Flat.PlayStopCnt(), 0);

  TVaqQueueFlatCmd cmd;
  ASSERT_TRUE(rig->Flat.GetCommand(cmd));
  EXPECT_EQ(cmd.CommandCode, QCMD_PLAY_START);
  EXPECT_TRUE(WaitUntil([&] { return rig->Flat.PlayStopCnt() == 1; }, 1000));
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  P().Stop();
  rig->Flat.Clear();
}

// ---- Disconnect path ----------------------------------------------------------------------------

// A server time-out ends what the session was doing before it reports the disconnection; the
// owner's handlers see a session that is going down, never an idle one.
TEST(ProtocolDisconnect, TimeOutEndsTheVoiceOfTheSessionFirst) {
  struct Case {
    const char* name;
    TVaqCLIManagerQueueCommand request;  // mqc_Connect: none
    bool receiving;
    std::vector<std::string> events;
  } cases[] = {
      {"requesting", mqc_TxRequest, false, {"OnServerTimeout", "OnTxRejected:1", "OnDisconnected"}},
      {"receiving", mqc_Connect, true, {"OnServerTimeout", "OnRxAborted:1", "OnDisconnected"}},
      {"idle", mqc_Connect, false, {"OnServerTimeout", "OnDisconnected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    TVaqProtocol& p = *rig.Proto;
    rig.LogIn(PROTO_STATE_IDLE);
    rig.Queue(mqc_RxEnable);
    if (c.request != mqc_Connect) rig.Queue(c.request);
    if (c.receiving) rig.Marker("\x81" + protorig::BE16(0) + std::string(65, '\0'));
    std::vector<std::string> events;
    // The voice events with the state as the owner reads it (1: DISCONNECTING).
    p.Events.OnServerTimeout = [&] { events.push_back("OnServerTimeout"); };
    p.Events.OnTxRejected = [&] {
      events.push_back("OnTxRejected:" + std::to_string(p.State()));
    };
    p.Events.OnRxAborted = [&] { events.push_back("OnRxAborted:" + std::to_string(p.State())); };
    p.Events.OnDisconnected = [&] { events.push_back("OnDisconnected"); };
    rig.Tick += 8000;  // the activity time-out of the rig
    p.SetLoopTick(rig.Tick);
    (void)p.StateStep();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(p.State(), PROTO_STATE_DISCONNECTED);
    rig.Flat.Clear();
  }
}

// What the server sent before it closed the connection is all handled before the loss shows.
TEST(ProtocolDisconnect, MarkersSentBeforeThePeerClosedAreAllHandled) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Send(std::string(3, '\0'));  // three keep-alives
  rig.CloseServerSide();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 10 && rig.Proto->StateInThread() != PROTO_STATE_DISCONNECTED; ++i)
    (void)rig.Proto->StateStep();
  EXPECT_EQ(rig.Events(), (std::vector<std::string>{"OnKeepalive", "OnKeepalive", "OnKeepalive",
                                                   "OnPeerDisconnected"}));
}

// ---- Reset ----------------------------------------------------------------------------------------

// The end of a connection leaves nothing of it: the owner's handler of OnDisconnected reads the
// reset values, and the next login starts with empty lists, refuses voice until the owner enables
// it again, and has no speaker info of the old one.
TEST(ProtocolReset, NothingOfAnEndedConnectionStays) {
  TProtocolRig rig;
  TVaqProtocol& p = *rig.Proto;
  const uint32_t flags =
      fplf_NOLIST | VAQ_EXT_SPEAKER_INFO | VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_CACHE_LIST;
  rig.LogIn(PROTO_STATE_IDLE, flags);
  const std::string client = "00" + TlvItem('8', "old");
  rig.Marker("\x90<SEF>" + std::to_string(flags) + "</SEF><AL>ADMIN</AL><NT>net</NT>\n");
  rig.Marker("\x83" + protorig::BE16(0) + "1\n" + client + "\n");
  rig.Marker("\x06" "1\n<ID>a</ID><ON>A</ON>\n");
  rig.Marker("\x8e" + client + "\n");
  rig.Marker("\x91" "03" + client + "\n");
  rig.Queue(mqc_RxEnable);
  rig.TxFifo.PushData(rig.TxFifo.Own(rig.Pool.GetBufferFromPool()));
  ASSERT_EQ(p.Privilege(), clpr_ADMIN);
  ASSERT_EQ(p.ProtoExtFlagsWork(), flags);
  ASSERT_EQ(U8(p.FactNetworkName()), "net");
  ASSERT_EQ(p.ProtoCacheSize(), 32);
  ASSERT_EQ(p.ClientsArray().size(), 1u);

  std::string seen;
  p.Events.OnDisconnected = [&] {
    seen = std::to_string(p.State()) + " " + std::to_string(p.Privilege()) + " " +
           std::to_string(p.ProtoExtFlagsWork()) + " '" + U8(p.FactNetworkName()) + "' " +
           std::to_string(p.ProtoCacheSize()) + " " + std::to_string(p.ClientsArray().size());
  };
  rig.Queue(mqc_Disconnect);
  (void)p.StateStep();
  EXPECT_EQ(seen, std::to_string(PROTO_STATE_DISCONNECTED) + " " + std::to_string(clpr_USER) +
                      " 0 '' 0 0");
  EXPECT_TRUE(p.AdminsArray().empty());
  EXPECT_EQ(rig.TxFifo.Count(), 0);

  rig.LogIn(PROTO_STATE_IDLE, flags);
  rig.Flat.Clear();
  const std::string voice = "\x81" + protorig::BE16(0) + std::string(65, '\0');
  rig.Marker(voice);
  EXPECT_EQ(rig.Flat.UsedCount(), 0);
  rig.Queue(mqc_RxEnable);
  rig.Marker(voice);
  TVaqQueueFlatCmd cmd;
  ASSERT_TRUE(rig.Flat.GetCommand(cmd));
  ASSERT_EQ(cmd.CommandCode, QCMD_PLAY_START);
  EXPECT_EQ(U8(cmd.RxStartedRec.cr_ClientIdU), "");
  rig.Flat.Clear();
}

// ---- Reads of other threads ------------------------------------------------------------------

// The owner reads everything it may read while the session changes its lists, values and state
// and ends (a data race here shows under ThreadSanitizer).
TEST_F(ProtocolThread, OwnerReadsWhileTheSessionRuns) {
  Make(0);
  StartLoggedIn([&] { P().ProtoQueue_RxEnable(); }, VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_UTF8);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::atomic<size_t> sink{0};  // keeps the reads
  std::thread owner([&] {
    while (!stop.load()) {
      size_t n = P().ClientsArray().size() + P().NetworksArray().size() +
                 P().AdminsArray().size() + P().NoticesArray().size() + P().ModesArray().size() +
                 P().NetworkName().size() + P().FactClientIdU().size() + P().ServerIP().size() +
                 P().AccessInfo().size() + P().FactNetworkName().size() +
                 P().KelvoServerInfo().size();
      n += static_cast<size_t>(P().Privilege()) + P().ProtoExtFlagsWork() + P().State() +
           static_cast<size_t>(P().ProtoCacheSize()) + P().GetStatistic().prstat_Loops +
           P().TxTicks() + static_cast<size_t>(P().FactManagerMode());
      reads.fetch_add(1);
      sink.fetch_add(n, std::memory_order_relaxed);
    }
  });
  const std::string client = "00" + TlvItem('8', "c1");
  for (int i = 0; i < 20; ++i) {
    rig->Send("\x83" + protorig::BE16(0) + "1\n" + client + "\n");
    rig->Send("\x05" "2\nTEST\nOTHER\n");
    rig->Send("\x06" "1\n<ID>a</ID><ON>A</ON>\n");
    rig->Send("\x90<SEF>" + std::to_string(VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_UTF8 | 0x800) +
              "</SEF><AL>ADMIN</AL><NT>net" + std::to_string(i) + "</NT><ID>me</ID>\n");
    rig->Send("\x81" + protorig::BE16(1) + std::string(65, '\0'));
    rig->Send(std::string(1, '\0'));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  rig->CloseServerSide();
  EXPECT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_DISCONNECTED; }, 5000)) << Log();
  stop.store(true);
  owner.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Count("OnError"), 0) << Log();
  EXPECT_EQ(Count("OnNetworksArray"), 20) << Log();
  EXPECT_EQ(Count("OnRxStart"), 20) << Log();
  EXPECT_EQ(Count("OnPeerDisconnected"), 1) << Log();
  P().Stop();
  rig->Flat.Clear();
}

// ---- Queue -------------------------------------------------------------------------------------

TEST_F(ProtocolThread, QueueIsTakenInBatchesOf32) {
  Make(0);
  for (int i = 0; i < 40; ++i) P().ProtoQueue_RxDisable();
  EXPECT_EQ(P().HandleQueue(), 32);
  EXPECT_EQ(P().HandleQueue(), 8);
  EXPECT_EQ(P().HandleQueue(), 0);
}

TEST_F(ProtocolThread, FailingRecordDoesNotDiscardTheRest) {
  Make(0);
  rig->LogIn(PROTO_STATE_IDLE);
  // The server resets the connection: the next write fails.
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(rig->ServerFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  rig->CloseServerSide();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  P().ProtoQueue_RxRequest();      // the write fails
  P().ProtoQueue_TxRequest(false);  // refused: no longer IDLE
  // The owner's handler finds the session going down.
  TVaqProtocolState seen = PROTO_STATE_IDLE;
  rig->Proto->Events.OnTxRejected = [&, logged = rig->Proto->Events.OnTxRejected] {
    seen = P().State();
    logged();
  };
  auto unknown = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_SendUnknownCommand);
  P().ProtoQueuePush(std::move(unknown));
  EXPECT_THROW((void)P().HandleQueue(), EVaqErrorConnection);
  EXPECT_EQ(P().StateInThread(), PROTO_STATE_DISCONNECTING);
  EXPECT_EQ(seen, PROTO_STATE_DISCONNECTING);
  EXPECT_EQ(rig->Events(), (std::vector<std::string>{"OnTxRejected",
                                                    "OnError:Unknown protocol queue command"}));
  EXPECT_EQ(P().HandleQueue(), 0);
}

// ---- A whole login and its end ----------------------------------------------------------------

class ProtocolThreadLoggedIn : public ProtocolThread {};

TEST_F(ProtocolThreadLoggedIn, NetworkListCompletesTheLogin) {
  FakeServerProcess server("full");
  const int port = server.Start(Script(LoginSteps(true) + "," + kExpectClose));
  Make(port);
  P().Start();
  P().Connect();
  ASSERT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_IDLE; }, 10000)) << Log();
  EXPECT_TRUE(P().Connected());
  EXPECT_EQ(U8(P().FactClientIdU()), "1001");
  EXPECT_EQ(U8(P().NetworkName()), "TEST");
  EXPECT_EQ(P().Privilege(), clpr_USER);
  P().Stop();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(Count("OnDisconnected"), 1) << Log();
  EXPECT_EQ(U8(P().FactClientIdU()), "");
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
}

TEST_F(ProtocolThreadLoggedIn, UnknownMarkerEndsTheConnectionAtOnce) {
  FakeServerProcess server("unknown");
  const int port = server.Start(Script(LoginSteps(true) +
                                       R"(,{"op":"sleep","ms":300},{"op":"raw","hex":"7f"},)" +
                                       kExpectClose));
  Make(port);
  P().Start();
  P().Connect();
  ASSERT_TRUE(WaitUntil([&] { return P().State() == PROTO_STATE_IDLE; }, 10000)) << Log();
  const int64_t start = blocksock_test::NowMs();
  ASSERT_TRUE(WaitUntil([&] { return Count("OnDisconnected") > 0; }, 5000)) << Log();
  EXPECT_LT(blocksock_test::NowMs() - start, 2000);
  EXPECT_GE(IndexOf("OnError:Unknown marker: 127"), 0) << Log();
  EXPECT_LT(IndexOf("OnError:Unknown marker: 127"), IndexOf("OnDisconnected")) << Log();
  EXPECT_EQ(Count("OnServerTimeout"), 0) << Log();
  EXPECT_EQ(P().State(), PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(server.Finish(), 0) << server.Failures;
  P().Stop();
  EXPECT_EQ(Count("OnDisconnected"), 1) << Log();
}
