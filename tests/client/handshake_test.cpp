/*
 * Tests the client's login handshake against a scripted fake server and, separately, the parsing
 * helpers it relies on. The fixture connects a TVaqLoginSteps to a test connection, link
 * attributes, a charset converter and a shared handshake state, and records every login event in a
 * text log. RunLogin builds a JSON script, starts the fake server, connects, and steps the state
 * machine until it leaves the login states, then collects the units the server received. Later
 * tests call handler choice, control-value, backup-server and answer-item functions directly, and
 * feed raw bytes over a loopback socket.
 */
#include "client/handshake.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "handshake_test_support.hpp"
#include "vaq/errors.hpp"
#include "support/sockets.hpp"
#include "support/tools.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/records.hpp"
#include "vaq/servers.hpp"

using vaqtest::ClientUnit;
using vaqtest::FakeServerProcess;
using vaqtest::TTestSockConn;

namespace {

// The login line of the test account with the default protocol options (NOLIST, SoundAck, UTF8,
// TempMuteBlock, NetChangeInfo, MoveClient, no messages from the server): word 1869.
const std::string kLoginLine =
    "CT:<VX>2014004</VX><EA>t@example.org</EA><PW>pw123</PW><ON>N0CALL, Tester</ON><CL>2</CL>"
    "<BC>PC Only</BC><DS>Test client</DS><NN>Testland</NN><CT>Town</CT><NT>TEST</NT>"
    "<CEF>1869</CEF><U8TF>200Dt@example.org105pw12320EN0CALL, Tester307PC Only40BTest client"
    "508Testland604Town704TEST</U8TF>";

// The answer line the fake server sends for an empty override set. The default login expects it
// stored byte for byte in f_ServerHandshakeResponse.
const std::string kDefaultLine2 =
    "<SV>2014004</SV><SEF>1869</SEF><AL>OK</AL><NT>TEST</NT><ID>1001</ID><MTU>Welcome</MTU>"
    "<TT>120</TT><AVR>fake-1</AVR><EM>V</EM><UT>3600</UT>";

// The script tails. A completed login expects the client's RX0 line and then the close. The
// phase-2 tail expects the old handler's phase-2 line first. A refused login expects only the
// close.
const char* const kTailLoggedIn =
    R"({"op":"expect","match":"RX0","skip":[]},{"op":"expect_close"})";
const char* const kTailPhase2 =
    R"({"op":"expect_phase2"},{"op":"expect","match":"RX0","skip":[]},{"op":"expect_close"})";
const char* const kTailClosed = R"({"op":"expect_close"})";

std::string U8(const UStr& s) { return UToUtf8(s); }

// A connection whose end-of-stream text is known.
class TestConn : public TTestSockConn {
 public:
  // The ConnectError event shows this text when the server closes before answering.
  UStr GetReadErrorText() override { return u"closed by peer"; }
};

// Everything a login needs, with the events written into a log.
class LoginFixture : public ::testing::Test {
 protected:
  // login must be built before attr takes its address, and steps is created last because
  // HookEvents writes into its Events.
  LoginFixture() : login(Account()) {
    login.li_PasswordToConnect = u"pw123";
    attr.SetLoginInfo(&login);
    attr.SetServer(&server);
    attr.SetProtoListFormat(fplf_NOLIST);
    attr.SetProtoSoundAck(true);
    attr.SetProtoUnicode(true);
    attr.Set_attr_ProtoMessagesFromServer(false);
    attr.Set_attr_ProtoTempMuteBlock(true);
    attr.Set_attr_ProtoNetChangeInfo(true);
    attr.Set_attr_ProtoMoveClient(true);
    conn.SetReadTimeoutTicks(3000);
    conn.SetWriteTimeoutTicks(3000);
    values.f_NetworkNameToConnect = u"TEST";
    steps = std::make_unique<TVaqLoginSteps>(conn, attr, conv, values);
    HookEvents();
  }

  // Every fixture test first requires the python3 tool.
  void SetUp() override { VAQ_REQUIRE_TOOL("python3"); }

  static TVaqAccount Account() {
    TVaqAccount a;
    a.acc_Callsign = u"N0CALL";
    a.acc_OperatorName = u"Tester";
    a.acc_EMailAddress = u"t@example.org";
    a.acc_PasswordStatic = u"pw123";
    a.acc_Description = u"Test client";
    a.acc_Country = u"Testland";
    a.acc_City = u"Town";
    a.acc_CharsetName = u"UTF-8";
    a.acc_ClientType = clt_PC;
    return a;
  }

  void HookEvents() {
    TVaqLoginEvents& e = steps->Events;
    // Each handler appends one entry to log, so whole sequences can be compared. Handshaking and
    // ProtocolError also keep their debug text for the masking and error tests.
    e.OnHandshaking = [this](int32_t v, const UStr& d) {
      log.push_back("Handshaking:" + std::to_string(v));
      handshakingDebug = U8(d);
    };
    e.OnHandshaked = [this](int32_t last, int32_t server, const UStr&) {
      log.push_back("Handshaked:" + std::to_string(last) + ":" + std::to_string(server));
    };
    e.OnLoggingIn1 = [this] { log.push_back("LoggingIn1"); };
    e.OnLoggedIn1 = [this](TVaqClientPrivilege p) {
      log.push_back("LoggedIn1:" + U8(UStr(VaqClientPrivilegeNames[p])));
    };
    e.OnLogin2 = [this] { log.push_back("Login2"); };
    e.OnLogged2 = [this] { log.push_back("Logged2"); };
    e.OnLogin3 = [this] { log.push_back("Login3"); };
    e.OnProtocolAnswerWrong = [this](const UStr& pw, const UStr& m) {
      log.push_back("Wrong:" + U8(pw) + ":" + U8(m));
    };
    e.OnProtocolAnswerBlock = [this](const UStr& m) { log.push_back("Block:" + U8(m)); };
    e.OnProtocolAnswerDupl = [this](const UStr& m) { log.push_back("Dupl:" + U8(m)); };
    e.OnProtocolAnswerError = [this](const UStr& m) { log.push_back("Error:" + U8(m)); };
    e.OnProtocolError = [this](int32_t code, const UStr& m, const UStr& d) {
      log.push_back("ProtocolError:" + std::to_string(code) + ":" + U8(m));
      protocolErrorDebug = U8(d);
    };
    e.ProtoOnConnectError = [this](const UStr& t) { log.push_back("ConnectError:" + U8(t)); };
    // Writes, thread resets and the cache size are counted rather than logged, because the tests
    // check only their totals.
    e.OnTxDataWritten = [this] { ++writes; };
    e.QueueDisconnect = [this] { log.push_back("QueueDisconnect"); };
    e.ResetThread = [this] { ++resets; };
    e.CreateClientCache = [this](int32_t n) { cacheEntries = n; };
  }

  // Runs the login against a fake server whose script sends `answerPart` after the login line
  // and then runs `tail`; returns the server's exit code.
  int RunLogin(const std::string& name, const std::string& answerPart, const std::string& tail) {
    // The script accepts one connection, demands exactly kLoginLine, sends the answer parts and
    // then runs the tail. idle_ms and max_ms bound the fake server's waits.
    const std::string script =
        R"({"idle_ms":6000,"max_ms":30000,"steps":[{"op":"accept","timeout_ms":10000},)"
        R"({"op":"expect_login","line":")" + kLoginLine + R"("},)"
        R"({"op":"send","parts":[)" + answerPart + "]}," + tail + "]}";
    // Start returns the port the fake server listens on.
    conn.ConnectTo(fake.Start(script));
    RunSteps();
    conn.Disconnect();
    const int rc = fake.Finish();
    units = fake.Units;
    // Failures carry the caller's name, so a message from a loop shows which login failed.
    failures = fake.Failures.empty() ? "" : name + ": " + fake.Failures;
    return rc;
  }

  void RunSteps() {
    // The state and the connect-error flag are reset so that each RunLogin starts a fresh attempt
    // on the same objects.
    values.f_State = PROTO_STATE_HANDSHAKING;
    values.f_ConnectError = false;
    // Five steps are enough for handshaking, phase 1, phase 2 and the change to the login
    // sequence. The loop stops at the first state outside the three login states, such as
    // PROTO_STATE_LOGIN_SEQ or a disconnect.
    for (int i = 0; i < 5; ++i) {
      const TVaqProtocolState s = values.f_State;
      if (s != PROTO_STATE_HANDSHAKING && s != PROTO_STATE_LOGIN_P1 && s != PROTO_STATE_LOGIN_P2)
        break;
      steps->Step(GetTick());
    }
  }

  // The client units as "kind:bytes".
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const ClientUnit& u : units) out.push_back(u.kind + ":" + u.bytes);
    return out;
  }

  TVaqLoginInfo login;
  TVaqServer server;
  TVaqLinkAttr attr;
  TAnsiUnicodeConverter conv;
  TestConn conn;
  TVaqHandshakeState values;
  std::unique_ptr<TVaqLoginSteps> steps;

  std::vector<std::string> log;
  std::string handshakingDebug, protocolErrorDebug;
  int writes = 0, resets = 0, cacheEntries = 0;
  std::vector<ClientUnit> units;
  std::string failures;
  // One fake server process serves all logins of a test, one session each.
  FakeServerProcess fake{"login"};
};

std::string AnswerSet(const std::string& setJson) {
  // Wraps an override object as an answer op. An empty object sends the default answer, a key
  // replaces one item, and null drops an item from the line, as MissingAccessLevel shows.
  return R"({"op":"answer","set":)" + setJson + "}";
}

}  // namespace

// ---- Whole logins against the fake server -----------------------------------------------------

TEST_F(LoginFixture, DefaultAnswerLogsInAndKeepsEveryValue) {
  ASSERT_EQ(RunLogin("default", AnswerSet("{}"), kTailLoggedIn), 0) << failures;
  // Only two lines go out, the login line and RX0, which matches writes == 2 below.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"login:" + kLoginLine, "line:RX0", "close:"}));
  EXPECT_EQ(log, (std::vector<std::string>{"Handshaking:2014004", "Handshaked:2014004:2014004",
                                           "LoggingIn1", "LoggedIn1:USER", "Login2", "Logged2",
                                           "Login3"}));
  EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
  EXPECT_EQ(values.f_LastClientVersion, 2014004);
  EXPECT_EQ(values.f_ServerVersion, 2014004);
  EXPECT_EQ(values.f_ServerHandshakeResponse, kDefaultLine2);
  EXPECT_EQ(values.f_ExtProtoFlagsWork, 1869u);
  // The confirmed flags 1869 do not include bit 16, so the voice command byte stays '1'.
  EXPECT_EQ(values.f_VoiceCommandByte, '1');
  EXPECT_EQ(values.f_Privilege, clpr_USER);
  EXPECT_EQ(values.f_FactNetworkName, u"TEST");
  EXPECT_EQ(values.f_FactClientIDFromServerU, u"1001");
  EXPECT_EQ(values.f_AccessInfo, u"Welcome");
  EXPECT_EQ(values.f_SpeechLimitTime, 120);
  EXPECT_EQ(values.f_KelvoServerInfo, u"fake-1");
  EXPECT_EQ(values.f_FactManagerMode, 3);
  EXPECT_EQ(values.f_FactServUptime, 3600);
  EXPECT_EQ(values.f_Errors_Handshake, 0);  // counted, then cleared by the accepted answer
  EXPECT_EQ(attr.ClientVersion.load(), 2014004);
  EXPECT_EQ(cacheEntries, 32);
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(dynamic_cast<TVaqProto2012000*>(steps->Handler()) != nullptr);
}

TEST_F(LoginFixture, HandshakingReportShowsNoPassword) {
  ASSERT_EQ(RunLogin("masked", AnswerSet("{}"), kTailLoggedIn), 0) << failures;
  // The debug text keeps the login line but shows the password as asterisks.
  EXPECT_EQ(handshakingDebug.find("pw123"), std::string::npos) << handshakingDebug;
  EXPECT_NE(handshakingDebug.find("<PW>********</PW>"), std::string::npos) << handshakingDebug;
  EXPECT_EQ(handshakingDebug.rfind("CT:<VX>2014004</VX><EA>t@example.org</EA>", 0), 0u);
}

TEST_F(LoginFixture, ServerVersionChoosesTheLoginHandler) {
  struct Row {
    const char* set;
    bool phase2;
  };
  // KP 908172 answers 35119 by the rule of VaqControlValueAnswer.
  const Row rows[] = {
      {R"({"SV":"2010002","KP":"908172"})", true},
      {R"({"SV":"2011000","KP":"908172"})", true},
      {R"({"SV":"2012001","KP":"908172"})", true},
      {R"({"SV":"\u0001 2010002","KP":"908172"})", true},  // bytes up to 32 before the number
      {R"({"SV":"2012000"})", false},
      {R"({"SV":"2013002","KP":"908172"})", false},
      {R"({"SV":"2014000"})", false},
      {R"({"SV":"2020000"})", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    log.clear();
    writes = 0;
    // An old server needs a phase-2 line, which is the answer to its control value, so such rows
    // expect three writes and the phase-2 tail.
    ASSERT_EQ(RunLogin("sv", AnswerSet(r.set), r.phase2 ? kTailPhase2 : kTailLoggedIn), 0)
        << failures;
    std::vector<std::string> want = {"login:" + kLoginLine};
    if (r.phase2) want.push_back("phase2:35119");
    want.push_back("line:RX0");
    want.push_back("close:");
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
    EXPECT_EQ(writes, r.phase2 ? 3 : 2);
    if (r.phase2) {
      // The old handler keeps the control value exactly as received.
      auto* h = dynamic_cast<TVaqProto2010002*>(steps->Handler());
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->f_ControlValue, "908172");
    } else {
      EXPECT_NE(dynamic_cast<TVaqProto2012000*>(steps->Handler()), nullptr);
    }
  }
}

TEST_F(LoginFixture, AccessLevelGivesPrivilege) {
  struct Row {
    const char* al;
    const char* privilege;
  };
  // The access level is read without regard to case or surrounding spaces, and an unknown word
  // such as FOO still gives USER.
  const Row rows[] = {{"OK", "USER"},         {"ok", "USER"},         {"admin", "ADMIN"},
                      {"OWNER", "SERVOWNER"}, {"NETOWNER", "NETOWNER"}, {" NetOwner ", "NETOWNER"},
                      {"FOO", "USER"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.al);
    log.clear();
    ASSERT_EQ(RunLogin("al", AnswerSet(std::string(R"({"AL":")") + r.al + "\"}"), kTailLoggedIn),
              0)
        << failures;
    // log[3] is the LoggedIn1 entry, after Handshaking, Handshaked and LoggingIn1.
    EXPECT_EQ(log.at(3), std::string("LoggedIn1:") + r.privilege);
    EXPECT_EQ(U8(UStr(VaqClientPrivilegeNames[values.f_Privilege])), r.privilege);
  }
}

TEST_F(LoginFixture, RefusalsCloseAndReportTheirEvent) {
  struct Row {
    const char* al;
    std::vector<std::string> events;
    int wrong, block, unknown;
  };
  const Row rows[] = {
      {"WRONG", {"QueueDisconnect", "Wrong:pw123:WRONG AUTH DATA OR PASSWORD"}, 1, 0, 0},
      {"block", {"Block:ACCOUNT IS BLOCKED"}, 0, 1, 0},
      {"DUPL", {"Dupl:ACCOUNT IS ALREADY CONNECTED"}, 0, 0, 1},
      {" Error", {"Error:UNKNOWN SERVER ERROR"}, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.al);
    log.clear();
    resets = 0;
    // The state is replaced for each row because the error counters accumulate, and the network
    // name has to be set again afterwards.
    values = TVaqHandshakeState();
    values.f_NetworkNameToConnect = u"TEST";
    ASSERT_EQ(RunLogin("refusal",
                       AnswerSet(std::string(R"({"MTU":"Go away","AL":")") + r.al + "\"}"),
                       kTailClosed),
              0)
        << failures;
    // A refusal ends the session with nothing sent but the login line.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"login:" + kLoginLine, "close:"}));
    std::vector<std::string> want = {"Handshaking:2014004", "Handshaked:2014004:2014004"};
    want.insert(want.end(), r.events.begin(), r.events.end());
    EXPECT_EQ(log, want);
    EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTED);
    EXPECT_GE(resets, 1);
    EXPECT_EQ(values.f_Errors_Wrong, r.wrong);
    EXPECT_EQ(values.f_Errors_Block, r.block);
    EXPECT_EQ(values.f_Errors_Unknown, r.unknown);
    EXPECT_EQ(values.f_Errors_Handshake, 1);
    EXPECT_EQ(values.f_Privilege, clpr_USER);
  }
}

TEST_F(LoginFixture, RefusalWithoutHandlerRaisesOn) {
  FakeServerProcess srv("nohandler");
  // Without a handler for DUPL, the refusal is thrown out of Step as an exception after the state
  // is set to disconnected.
  steps->Events.OnProtocolAnswerDupl = nullptr;
  // This script uses its own server process and does not check the login line.
  const std::string script =
      R"({"idle_ms":6000,"steps":[{"op":"accept","timeout_ms":10000},{"op":"expect_login"},)"
      R"({"op":"send","parts":[{"op":"answer","set":{"AL":"DUPL"}}]},{"op":"expect_close"}]})";
  conn.ConnectTo(srv.Start(script));
  values.f_State = PROTO_STATE_HANDSHAKING;
  EXPECT_THROW(steps->Step(GetTick()), EVaqErrorProtocolAnswerDupl);
  EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(srv.Finish(), 0) << srv.Failures;
}

TEST_F(LoginFixture, MissingAccessLevelIsAProtocolError) {
  ASSERT_EQ(RunLogin("noal", AnswerSet(R"({"AL":null})"), kTailClosed), 0) << failures;
  const std::string line2 =
      "<SV>2014004</SV><SEF>1869</SEF><NT>TEST</NT><ID>1001</ID><MTU>Welcome</MTU><TT>120</TT>"
      "<AVR>fake-1</AVR><EM>V</EM><UT>3600</UT>";
  // The message quotes the line as received, without AL, and the error code is -1.
  EXPECT_EQ(log.back(),
            "ProtocolError:-1:Invalid server response: No access level tag: \"" + line2 + "\"");
  EXPECT_EQ(protocolErrorDebug, "2014004: " + line2);
  // A protocol error leaves the state at DISCONNECTING, not DISCONNECTED as after a refusal, and
  // counts in f_Errors_Response.
  EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTING);
  EXPECT_EQ(values.f_Errors_Response, 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"login:" + kLoginLine, "close:"}));
}

TEST_F(LoginFixture, ServerVersionMustBePresentAndDecimal) {
  struct Row {
    const char* set;
    std::string message;
  };
  const Row rows[] = {
      {R"({"SV":"20x"})", "Invalid server version: \"20x\""},
      {R"({"SV":null,"SEF":null,"NT":null,"ID":null,"MTU":null,"TT":null,"AVR":null,"EM":null,"UT":null})",
       "Invalid server response: No server version tag: \"<AL>OK</AL>\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    log.clear();
    ASSERT_EQ(RunLogin("sv", AnswerSet(r.set), kTailClosed), 0) << failures;
    EXPECT_EQ(log.back(), "ProtocolError:-1:" + r.message);
    EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTING);
    // Both errors are raised before OnHandshaked, so the log holds only Handshaking and the error.
    EXPECT_EQ(log.size(), 2u);  // Handshaking, then the error: no OnHandshaked
  }
}

TEST_F(LoginFixture, FirstLineThatIsNoNumberGivesUnknownVersion) {
  // line1 replaces the first answer line. A value that is not a number gives 9999999 as the last
  // client version, and the login still completes.
  ASSERT_EQ(RunLogin("line1", R"({"op":"answer","line1":"abc"})", kTailLoggedIn), 0) << failures;
  EXPECT_EQ(values.f_LastClientVersion, 9999999);
  EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
  EXPECT_EQ(log.at(1), "Handshaked:9999999:2014004");
}

TEST_F(LoginFixture, ConfirmedFlagsDecideVoiceAndAccessText) {
  struct Row {
    const char* set;
    uint32_t flags;
    char voice;
    UStr access;
  };
  const Row rows[] = {
      {R"({"SEF":null})", 0, '1', u""},  // MTU ignored without UTF8
      {R"({"SEF":"16"})", 16, '8', u""},
      {R"({"SEF":"1861","MT":"Plain","MTU":"Unicode"})", 1861, '1', u"Plain"},
      {R"({"SEF":"1869","MT":"Plain","MTU":"Unicode"})", 1869, '1', u"Unicode"},
      {R"({"SEF":"abc"})", 0, '1', u""},
      {R"({"SEF":"8191"})", 8191, '8', u"Welcome"},  // bits never announced are adopted
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    ASSERT_EQ(RunLogin("sef", AnswerSet(r.set), kTailLoggedIn), 0) << failures;
    EXPECT_EQ(values.f_ExtProtoFlagsWork, r.flags);
    EXPECT_EQ(values.f_VoiceCommandByte, r.voice);
    EXPECT_EQ(values.f_AccessInfo, r.access);
  }
}

TEST_F(LoginFixture, ControlValueMustBeSixDigits) {
  struct Row {
    const char* set;
    std::string message;
  };
  const Row rows[] = {
      {R"({"SV":"2010002","KP":"12345"})", "Invalid control value"},
      {R"({"SV":"2010002","KP":"12345a"})", "Invalid control value"},
      {R"({"SV":"2010002"})", "No control value tag"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    log.clear();
    ASSERT_EQ(RunLogin("kp", AnswerSet(r.set), kTailClosed), 0) << failures;
    EXPECT_EQ(Sent(), (std::vector<std::string>{"login:" + kLoginLine, "close:"}));
    // The log has Handshaking, Handshaked, LoggingIn1 and then the error, so the control value is
    // checked in phase 1 and no phase-2 line is written.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "LoggingIn1");
    EXPECT_EQ(log[3].rfind("ProtocolError:-1:Invalid server response: " + r.message + ": \"<SV>",
                           0),
              0u)
        << log[3];
    EXPECT_EQ(protocolErrorDebug.rfind("<SV>2010002</SV>", 0), 0u);
    EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTING);
  }
  // The newer handler does not ask for it.
  log.clear();
  ASSERT_EQ(RunLogin("kp", AnswerSet(R"({"SV":"2012000"})"), kTailLoggedIn), 0) << failures;
  EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
}

TEST_F(LoginFixture, NotAvailableStatusPrecedesTheReadyLine) {
  values.f_VisibleStatus = vs_NotAvailable;
  // With the visible status set to not available, the client writes ST:1 before RX0, and the tail
  // expects that order.
  ASSERT_EQ(RunLogin("status", AnswerSet("{}"),
                     R"({"op":"expect","match":"ST:1","skip":[]},)" + std::string(kTailLoggedIn)),
            0)
      << failures;
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"login:" + kLoginLine, "line:ST:1", "line:RX0", "close:"}));
}

TEST_F(LoginFixture, BackupServerFromTheAnswer) {
  struct Row {
    const char* set;
    UStr host;
    int32_t port;
  };
  // The host is lowercased. A port of 0 or a host with a slash is refused, and the server's backup
  // fields stay empty.
  const Row rows[] = {
      {R"({"BN":"Backup.Example","BP":"5300"})", u"backup.example", 5300},
      {R"({"BN":"backup.example","BP":"0"})", u"", 0},
      {R"({"BN":"backup.example/x","BP":"5300"})", u"", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    // Each row uses a new server so that an earlier row's backup address cannot carry over; the
    // fixture server is restored afterwards.
    TVaqServer fresh;
    attr.SetServer(&fresh);
    ASSERT_EQ(RunLogin("backup", AnswerSet(r.set), kTailLoggedIn), 0) << failures;
    EXPECT_EQ(fresh.BackupServerAddress(), r.host);
    EXPECT_EQ(fresh.BackupServerPort(), r.port);
    EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);  // a refused backup server is no error
    attr.SetServer(&server);
  }
}

TEST_F(LoginFixture, AnswerLineIsCutAtTheLineLimit) {
  // The stored answer line is cut to 2300 bytes. Here the cut falls inside the padding, after AL,
  // so admin is still read but NT is lost.
  const std::string pad(2300, 'x');
  // The network item lies beyond the cut: the login goes on without it.
  const std::string late = "<SV>2014004</SV><AL>admin</AL><XX>" + pad + "</XX><NT>LATE</NT>";
  ASSERT_EQ(RunLogin("cut1", R"({"op":"answer","line2":")" + late + "\"}", kTailLoggedIn), 0)
      << failures;
  EXPECT_EQ(values.f_ServerHandshakeResponse.size(), 2300u);
  EXPECT_EQ(values.f_FactNetworkName, u"");
  EXPECT_EQ(values.f_Privilege, clpr_ADMIN);

  // The access level lies beyond the cut.
  log.clear();
  const std::string noAl = "<SV>2014004</SV><XX>" + pad + "</XX><AL>OK</AL>";
  ASSERT_EQ(RunLogin("cut2", R"({"op":"answer","line2":")" + noAl + "\"}", kTailClosed), 0)
      << failures;
  // The quoted line in the error is the cut line, the first 2300 bytes of noAl.
  EXPECT_EQ(log.back(), "ProtocolError:-1:Invalid server response: No access level tag: \"" +
                            noAl.substr(0, 2300) + "\"");

  // The cut falls inside an item after the control value: the items before it still count, so
  // an old server's login goes on with its phase-2 line (and the fake server expects it).
  log.clear();
  const std::string cutInItem = "<SV>2010002</SV><AL>OK</AL><KP>908172</KP><XX>" + pad + "</XX>";
  ASSERT_EQ(RunLogin("cut3", R"({"op":"answer","line2":")" + cutInItem + "\"}", kTailPhase2), 0)
      << failures;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"login:" + kLoginLine, "phase2:35119", "line:RX0",
                                               "close:"}));
  EXPECT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
}

TEST_F(LoginFixture, ServerClosingBeforeItsAnswerIsAConnectError) {
  FakeServerProcess srv("close");
  const std::string script =
      R"({"idle_ms":6000,"steps":[{"op":"accept","timeout_ms":10000},{"op":"expect_login"},)"
      R"({"op":"close"}]})";
  conn.ConnectTo(srv.Start(script));
  RunSteps();
  EXPECT_EQ(log, (std::vector<std::string>{"Handshaking:2014004", "ConnectError:closed by peer"}));
  EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTED);
  EXPECT_TRUE(values.f_ConnectError);
  EXPECT_EQ(srv.Finish(), 0) << srv.Failures;
}

TEST_F(LoginFixture, SilentServerTimesOut) {
  // With a 500-tick read timeout, the elapsed time must be at least 450 ticks and well under the
  // server's 5000 ms wait for the close.
  conn.SetReadTimeoutTicks(500);
  FakeServerProcess srv("silent");
  const std::string script =
      R"({"idle_ms":6000,"steps":[{"op":"accept","timeout_ms":10000},{"op":"expect_login"},)"
      R"({"op":"expect_close","timeout_ms":5000}]})";
  conn.ConnectTo(srv.Start(script));
  const TKwaTick32 start = GetTick();
  RunSteps();
  const uint32_t elapsed = TickDiff(start, GetTick());
  EXPECT_GE(elapsed, 450u);
  EXPECT_LT(elapsed, 4000u);
  EXPECT_EQ(log, (std::vector<std::string>{"Handshaking:2014004",
                                           "ConnectError:Connect error: Read timed out"}));
  EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(srv.Finish(), 0) << srv.Failures;
}

TEST_F(LoginFixture, ConnectErrorIsReportedOncePerAttempt) {
  // A write on a connection without a socket fails at once; the flag of this attempt is already
  // set, so nothing is reported a second time.
  values.f_State = PROTO_STATE_HANDSHAKING;
  values.f_ConnectError = false;
  // conn was never connected, so writing the login line fails at once.
  steps->Step(GetTick());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind("ConnectError:Write error", 0), 0u) << log[1];
  EXPECT_EQ(values.f_State, PROTO_STATE_DISCONNECTED);
  conn.DiscardAll();  // a new attempt on the same object starts with a reset connection
  values.f_State = PROTO_STATE_HANDSHAKING;
  // f_ConnectError is still true from the first attempt, so the failed write adds no second
  // ConnectError entry.
  steps->Step(GetTick());
  EXPECT_EQ(log.size(), 3u);  // only the second Handshaking
}

TEST_F(LoginFixture, LoginLineCutShortIsNotCountedAsWritten) {
  // A terminated connection stops writing before the first byte: the line did not go out, so it
  // must not count as written, and the connection ends as after a failed flush.
  int port = 0;
  const int listenFd = blocksock_test::ListenLoopback(port);
  ASSERT_GE(listenFd, 0);
  conn.ConnectTo(port);
  // Terminate is called after connecting but before Step, so the login line is never sent.
  conn.Terminate();
  values.f_State = PROTO_STATE_HANDSHAKING;
  values.f_ConnectError = false;
  steps->Step(GetTick());
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(conn.Connected());
  EXPECT_NE(values.f_State, PROTO_STATE_LOGIN_P1);
  const int peer = accept(listenFd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // RecvExact returns an empty string because the peer sees the close without receiving any byte.
  EXPECT_EQ(blocksock_test::RecvExact(peer, 1, 2000), "");  // closed without a byte
  close(peer);
  close(listenFd);
}

// ---- Units without a server -----------------------------------------------------------------

namespace {

struct Scan {
  // Parses the line into at most 64 tag items; the parse result is ignored. line is a member and
  // stays alive with the items.
  explicit Scan(std::string l) : line(std::move(l)) {
    ctl.tscr_Array = items;
    ctl.tscr_MaxElements = 64;
    (void)TagScanParse(ctl, line.data(), static_cast<int32_t>(line.size()));
  }
  std::string line;
  TTagScanDataRecord items[64];
  TTagScanCtlRecord ctl{};
};

}  // namespace

TEST(LoginHandlers, ChoiceByServerVersion) {
  struct Row {
    int32_t server, client;
    TVaqLoginHandlerKind kind;
  };
  const Row rows[] = {
      {2012000, 2014004, lhk_2012000}, {2014000, 2014004, lhk_2012000},
      {2014004, 2014004, lhk_2012000}, {2099999, 2014004, lhk_2012000},
      {2013002, 2014004, lhk_2012000}, {2013002, 2011002, lhk_2010002},
      {2010002, 2014004, lhk_2010002}, {2013999, 2014004, lhk_2010002},
      {0, 2014004, lhk_2010002},       {-5, 2014004, lhk_2010002},
  };
  for (const Row& r : rows)
    EXPECT_EQ(VaqLoginHandlerFor(r.server, r.client), r.kind) << r.server << "/" << r.client;
}

TEST(LoginHandlers, ControlValueAnswerRule) {
  // Digit i of the answer: (7 * d[i] + 3 * d[i + 1] + i) mod 10.
  EXPECT_EQ(VaqControlValueAnswer("908172"), "35119");
  EXPECT_EQ(VaqControlValueAnswer("123456"), "34567");
  EXPECT_EQ(VaqControlValueAnswer("000000"), "01234");
  EXPECT_EQ(VaqControlValueAnswer("999999"), "01234");
  EXPECT_EQ(VaqControlValueAnswer("010101"), "38507");
  // The input must be exactly six decimal digits; anything else, including a leading space or
  // sign, throws ERangeError.
  for (const char* bad : {"", "12345", "1234567", "12a456", " 12345", "-12345"})
    EXPECT_THROW(VaqControlValueAnswer(bad), ERangeError) << bad;
}

TEST(LoginHandlers, BaseHandlerHasNoPhases) {
  TVaqProtoCustom base;
  TAnsiUnicodeConverter conv;
  Scan s("<SV>1</SV>");
  try {
    // The base handler implements neither phase, and each call throws an error that names the
    // method.
    base.LoginPhase1(false, conv, s.ctl);
    FAIL();
  } catch (const EVaqError& e) {
    EXPECT_EQ(e.Message(), u"Empty method TVaqProtoCustom.LoginPhase1");
  }
  try {
    base.LoginPhase2();
    FAIL();
  } catch (const EVaqError& e) {
    EXPECT_EQ(e.Message(), u"Empty method TVaqProtoCustom.LoginPhase2");
  }
}

TEST(LoginHandlers, BackupServerAcceptsOnlyHostsAndPorts) {
  TAnsiUnicodeConverter conv;
  // Without the UTF-8 flag, host bytes are read in CP1251.
  conv.SetCharsetName(u"CP1251");
  struct Row {
    std::string items;
    bool utf8;
    bool ok;
    UStr host;
    int32_t port;
  };
  const std::vector<Row> rows = {
      {"<BN>Backup.Example</BN><BP>5300</BP>", false, true, u"backup.example", 5300},
      {"<BN> backup.example </BN><BP> 5300 </BP>", false, true, u"backup.example", 5300},
      {"<BN>10.0.0.1</BN><BP>65535</BP>", false, true, u"10.0.0.1", 65535},
      {"<BN>FE80:0::1</BN><BP>1</BP>", false, true, u"fe80::1", 1},
      {"<BN>xn--bcher-kva.example</BN><BP>5300</BP>", false, true, u"b\u00fccher.example", 5300},
      {"<BN>B\xc3\x9c" "cher.example</BN><BP>5300</BP>", true, true, u"b\u00fccher.example", 5300},
      {"<BN>\xc8\xe4.example</BN><BP>5300</BP>", false, true, u"\u0438\u0434.example", 5300},
      {"<BN>my_host-1.example</BN><BP>5300</BP>", false, true, u"my_host-1.example", 5300},
      {"<BN>backup.example</BN><BP>0</BP>", false, false, u"", 0},
      {"<BN>backup.example</BN><BP>65536</BP>", false, false, u"", 0},
      {"<BN>backup.example</BN><BP>53x</BP>", false, false, u"", 0},
      {"<BN>backup.example</BN>", false, false, u"", 0},
      {"<BN></BN><BP>5300</BP>", false, false, u"", 0},
      {"<BP>5300</BP>", false, false, u"", 0},
      {"<BN>back up.example</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>backup.example:99</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a/b</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a;b</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a,b</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a\tb</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a\x01" "b</BN><BP>5300</BP>", false, false, u"", 0},
      {"<BN>a\xc2\xa0" "b</BN><BP>5300</BP>", true, false, u"", 0},  // no-break space
      {"<BN>" + std::string(254, 'a') + "</BN><BP>5300</BP>", false, false, u"", 0},
  };
  for (const Row& r : rows) {
    Scan s(r.items);
    UStr host = u"unchanged";
    int32_t port = -1;
    EXPECT_EQ(VaqBackupServerFromAnswer(r.utf8, conv, s.ctl, host, port), r.ok) << r.items;
    if (r.ok) {
      EXPECT_EQ(host, r.host) << r.items;
      EXPECT_EQ(port, r.port) << r.items;
    } else {
      // A refused answer leaves host and port exactly as they were.
      EXPECT_EQ(host, u"unchanged") << r.items;
      EXPECT_EQ(port, -1) << r.items;
    }
  }
}

TEST(LoginHandlers, BackupServerIsIgnoredInBackupMode) {
  TVaqServer server;
  server.BackupMode = true;
  TVaqLinkAttr attr;
  attr.SetServer(&server);
  TVaqProto2012000 handler;
  handler.SetAttr(&attr);
  TAnsiUnicodeConverter conv;
  Scan s("<BN>b.example</BN><BP>5300</BP>");
  // In backup mode phase 1 does not record a backup server; after backup mode is cleared, the same
  // items are stored.
  handler.LoginPhase1(false, conv, s.ctl);
  EXPECT_EQ(server.BackupServerAddress(), u"");
  server.BackupMode = false;
  handler.LoginPhase1(false, conv, s.ctl);
  EXPECT_EQ(server.BackupServerAddress(), u"b.example");
  EXPECT_EQ(server.BackupServerPort(), 5300);
}

class AnswerItems : public ::testing::Test {
 protected:
  // The answer fields are reset once when the fixture is built. Each Read changes only the charset
  // and the flags, so values carry over between Reads in one test.
  AnswerItems() : steps(conn, attr, conv, values) { values.ResetAnswer(); }
  void Read(const std::string& line, const char16_t* charset = u"UTF-8") {
    conv.SetCharsetName(charset);
    values.f_ExtProtoFlagsWork = 0;  // as the handshake does before it reads the items
    Scan s(line);
    steps.ReadAnswerItems(s.ctl, s.line);
  }
  TVaqLinkAttr attr;
  TAnsiUnicodeConverter conv;
  TestConn conn;
  TVaqHandshakeState values;
  TVaqLoginSteps steps;
};

TEST_F(AnswerItems, ManagerModeByFirstLetter) {
  struct Row {
    const char* em;
    int32_t mode;
  };
  // The first letter after trimming decides the mode, in either case: V gives 3, L gives 2, N
  // gives 1 and S gives 0. Any other letter, or an empty value, gives -1.
  const Row rows[] = {{"V", 3}, {"light", 2}, {" n ", 1}, {"Standalone", 0}, {"X", -1}, {"", -1}};
  for (const Row& r : rows) {
    values.f_FactManagerMode = -1;
    Read(std::string("<AL>OK</AL><EM>") + r.em + "</EM>");
    EXPECT_EQ(values.f_FactManagerMode, r.mode) << r.em;
  }
}

TEST_F(AnswerItems, NumbersKeepTheirValueUnlessPresentAndValid) {
  // UT holds a 64-bit value, and AVR is trimmed.
  Read("<AL>OK</AL><TT>45</TT><UT>-9000000000</UT><AVR> srv 1 </AVR>");
  EXPECT_EQ(values.f_SpeechLimitTime, 45);
  EXPECT_EQ(values.f_FactServUptime, -9000000000LL);
  EXPECT_EQ(values.f_KelvoServerInfo, u"srv 1");
  // Invalid TT and UT, and an absent AVR, keep the values from the first Read.
  Read("<AL>OK</AL><TT>4x</TT><UT>x</UT>");
  EXPECT_EQ(values.f_SpeechLimitTime, 45);
  EXPECT_EQ(values.f_FactServUptime, -9000000000LL);
  EXPECT_EQ(values.f_KelvoServerInfo, u"srv 1");
}

TEST_F(AnswerItems, NetworkAndIdAreClearedWhenAbsentOrEmpty) {
  // SEF 8 makes NT read as UTF-8 text, and both values are trimmed.
  Read("<SEF>8</SEF><AL>OK</AL><NT> N\xc3\xa9t </NT><ID> 1001 </ID>");
  EXPECT_EQ(values.f_FactNetworkName, u"N\u00e9t");
  EXPECT_EQ(values.f_FactClientIDFromServerU, u"1001");
  // An empty NT and an absent ID both clear their values.
  Read("<AL>OK</AL><NT></NT>");
  EXPECT_EQ(values.f_FactNetworkName, u"");
  EXPECT_EQ(values.f_FactClientIDFromServerU, u"");
  // Without UTF8 the texts are in the account charset.
  Read("<AL>OK</AL><NT>\xc8\xe4</NT>", u"CP1251");
  EXPECT_EQ(values.f_FactNetworkName, u"\u0418\u0434");
}

TEST_F(AnswerItems, AccessInformationIsCutTo500Characters) {
  std::string twoByte;
  for (int i = 0; i < 600; ++i) twoByte += "\xc3\xa9";  // é in UTF-8
  // MTU is cut to 500 characters, whatever the byte length.
  Read("<SEF>8</SEF><AL>OK</AL><MTU>" + twoByte + "</MTU>");
  EXPECT_EQ(values.f_AccessInfo, UStr(500, u'\u00e9'));
  // MT: at most 500 bytes of the account charset, whole characters: 250 two-byte characters of
  // UTF-8, 500 characters of a one-byte charset.
  Read("<AL>OK</AL><MT>" + twoByte + "</MT>");
  EXPECT_EQ(values.f_AccessInfo, UStr(250, u'\u00e9'));
  Read("<AL>OK</AL><MT>" + std::string(600, '\xe9') + "</MT>", u"CP1251");
  EXPECT_EQ(values.f_AccessInfo, UStr(500, u'\u0439'));
}

TEST_F(AnswerItems, NetworkChangeAnswerReadsRefusalsToo) {
  try {
    // A refusal in the answer throws while the items are read. The MTU text is attached to the
    // exception, the block counter rises, and the flags already read stay set.
    Read("<SEF>1869</SEF><AL>BLOCK</AL><MTU>banned</MTU>");
    FAIL();
  } catch (const EVaqErrorProtocolAnswerBlocked& e) {
    EXPECT_EQ(e.Message(), u"ACCOUNT IS BLOCKED");
    EXPECT_EQ(e.VaqAccessInfo, u"banned");
  }
  EXPECT_EQ(values.f_Errors_Block, 1);
  EXPECT_EQ(values.f_ExtProtoFlagsWork, 1869u);
}

// ---- ListOfSomething on a real socket --------------------------------------------------------

namespace {

// A listening loopback socket with one accepted peer, for feeding raw server bytes.
struct RawPeer {
  RawPeer() {
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back.
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(lfd, 1);
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~RawPeer() {
    if (pfd >= 0) close(pfd);
    close(lfd);
  }
  // Accept must run after the client connects; the backlog of 1 holds that one connection until
  // then.
  void Accept() { pfd = accept(lfd, nullptr, nullptr); }
  void Send(const std::string& s) { ASSERT_EQ(send(pfd, s.data(), s.size(), 0), ssize_t(s.size())); }
  int lfd = -1, pfd = -1, port = 0;
};

}  // namespace

TEST_F(AnswerItems, ListOfSomethingSkipsCountedLines) {
  RawPeer peer;
  conn.ConnectTo(peer.port);
  peer.Accept();
  conn.SetReadTimeoutTicks(2000);
  TVaqProto2012000 handler;
  handler.SetProcessor(&steps);
  // The first line gives the count of lines to skip: two lines are skipped, and the next read
  // returns NEXT.
  peer.Send("2\r\nfirst\r\nsecond\r\nNEXT\r\n");
  handler.ListOfSomething(7);
  EXPECT_EQ(steps.ReadLine(), "NEXT");

  // A count that is not a number, is negative, or is 65536 is rejected. The message shows the
  // argument 0x8C in decimal as 140 and quotes the bad line.
  for (const char* bad : {"x", "-1", "65536"}) {
    peer.Send(std::string(bad) + "\r\n");
    try {
      handler.ListOfSomething(0x8C);
      ADD_FAILURE() << bad;
    } catch (const EVaqErrorInvalidServerResponse& e) {
      EXPECT_EQ(U8(e.Message()),
                std::string("Invalid server response: list of somethings: 140: \"") + bad + "\"");
    }
  }
}

// ---- Markers after the login --------------------------------------------------------------------

TEST_F(LoginFixture, MarkerPayloadsAndKeepAliveAfterLogin) {
  FakeServerProcess srv("markers");
  const std::string script =
      R"({"idle_ms":6000,"steps":[{"op":"accept","timeout_ms":10000},{"op":"expect_login"},)"
      R"({"op":"send","parts":[{"op":"answer"},{"op":"voice","entry":0},)"
      R"({"op":"voice","entry":4,"short":true},{"op":"keepalive2"},{"op":"keepalive"}]},)"
      R"({"op":"expect","match":"RX0","skip":[]},{"op":"sleep","ms":600},{"op":"keepalive"},)"
      R"({"op":"expect","match":"P","skip":[]},{"op":"expect_close"}]})";
  conn.ConnectTo(srv.Start(script));
  RunSteps();
  ASSERT_EQ(values.f_State, PROTO_STATE_LOGIN_SEQ);
  // The confirmed flags decide which marker bytes are known.
  const uint32_t flags = values.f_ExtProtoFlagsWork;

  // Each marker byte is followed at once by its fixed payload; the byte after it is the next
  // marker.
  auto nextMarker = [&]() {
    uint8_t marker = 0xEE;
    // Each marker is a single byte; 0xEE is only an initial value that a failed read would leave
    // unchanged.
    EXPECT_EQ(conn.Read(&marker, 1), 1);
    EXPECT_TRUE(VaqMarkerIsKnown(marker, flags)) << int(marker);
    return marker;
  };
  ASSERT_EQ(nextMarker(), vsm_Sound);
  TVaqProtoRxSoundData sound;
  ASSERT_EQ(conn.Read(&sound, VaqMarkerFixedPayloadSize(vsm_Sound)), 327);
  EXPECT_EQ(VaqGetBE16(&sound.RxData.CRLF_OR_SI), 1);  // entry 0 travels as 1
  ASSERT_EQ(nextMarker(), vsm_SoundShort);
  uint8_t shortSound[67];
  ASSERT_EQ(conn.Read(shortSound, VaqMarkerFixedPayloadSize(vsm_SoundShort)), 67);
  // The short sound's first two bytes carry entry 4 as 5, like the full sound's entry 0 travelling
  // as 1.
  EXPECT_EQ(VaqGetBE16(shortSound), 5);
  ASSERT_EQ(nextMarker(), vsm_KeepAlive2);  // SoundAck confirmed
  ASSERT_EQ(nextMarker(), vsm_KeepAlive);
  // The client wrote "RX0" a moment ago: no keep-alive line yet.
  EXPECT_FALSE(VaqKeepAliveDue(values.f_State, values.f_Last_P_Answer, GetTick()));

  ASSERT_EQ(nextMarker(), vsm_KeepAlive);  // 600 ms later
  const TKwaTick32 now = GetTick();
  // The keep-alive falls due 600 ms after RX0 was written; writing P then stores the current tick
  // in f_Last_P_Answer.
  ASSERT_TRUE(VaqKeepAliveDue(values.f_State, values.f_Last_P_Answer, now));
  steps->WriteLine(VaqLinePing, now);
  EXPECT_EQ(values.f_Last_P_Answer, now);
  // 450 ticks after the ping no keep-alive is due yet.
  EXPECT_FALSE(VaqKeepAliveDue(values.f_State, values.f_Last_P_Answer, now + 450));

  conn.Disconnect();
  ASSERT_EQ(srv.Finish(), 0) << srv.Failures;
  std::vector<std::string> sent;
  for (const ClientUnit& u : srv.Units) sent.push_back(u.kind + ":" + u.bytes);
  // The server saw the ping line P after RX0, and nothing else besides the login and the close.
  EXPECT_EQ(sent, (std::vector<std::string>{"login:" + kLoginLine, "line:RX0", "line:P", "close:"}));
}
