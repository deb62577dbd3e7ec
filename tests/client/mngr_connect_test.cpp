// The manager's connection cycle: server choice, passwords, login answers, reconnect pauses.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mngr_state_rig.hpp"

namespace {

using Rig = TMngrStateRig;

// One failed connect attempt, reported with a reason text.
void Fail(Rig& r) {
  r.Post(mqc_ProtoOut_ServerConnectError,
         [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Uni1 = u"refused"; });
}

// The last server the protocol was pointed at, or "" if it was never set.
std::string LastServer(const Rig& r) {
  std::string last;
  for (const std::string& call : r.Log.Calls)
    if (call.rfind("P:Server(", 0) == 0) last = call;
  return last;
}

// ---- Server choice ----------------------------------------------------------------------------

struct ServerRow {
  // One server-choice case: the backup setting, an optional backup from the network, a forced
  // server, and where the third attempt must go.
  const char* Name;
  TVaqBackupServerMode Mode;
  const char16_t* Backup;  // the network's backup server ("" none)
  // Forced backup address; "" means none is set.
  const char16_t* Forced;
  int32_t ForcedPort;
  const char16_t* ForcedNetwork;
  std::string ThirdAttempt;  // where the attempt after two failures goes
  std::string Network;       // and with which network
  // Whether the rig's server object is in backup mode after the third attempt.
  bool BackupModeAfter;
};

// Lets gtest print a row by its name rather than as raw bytes.
void PrintTo(const ServerRow& aRow, std::ostream* aOut) { *aOut << aRow.Name; }

class MngrServerChoice : public ::testing::TestWithParam<ServerRow> {};

// The first two attempts always go to the main server on port 1000. What happens after the second
// counted failure depends on the row.
TEST_P(MngrServerChoice, AfterTheCountedFailures) {
  const ServerRow& row = GetParam();
  Rig r([&](TVaqSetupData& c) {
    c.Server.Conn.BackupServerMode = row.Mode;
    c.Server.Conn.ForcedBackupServerAddress = row.Forced;
    c.Server.Conn.ForcedBackupServerPort = row.ForcedPort;
    c.Server.Conn.ForcedBackupServerNetwork = row.ForcedNetwork;
  });
  // *row.Backup is its first character, so the network gets a backup server only when the row
  // names one.
  if (*row.Backup) r.Server.SetBackupServer(row.Backup, 2000);
  r.Start();
  r.SetWork(true);
  EXPECT_EQ(LastServer(r), "P:Server(main.example:1000)");
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTING);
  Fail(r);
  r.AfterPause();
  EXPECT_EQ(LastServer(r), "P:Server(main.example:1000)");
  Fail(r);
  // The log is cleared, so LastServer returns "" and the check fails if the third attempt sets no
  // server.
  r.Take();
  r.AfterPause();
  EXPECT_EQ(LastServer(r), row.ThirdAttempt);
  EXPECT_EQ(UToUtf8(r.Proto->Network), row.Network);
  EXPECT_EQ(r.Server.BackupMode.load(), row.BackupModeAfter);
  // Entering backup mode is announced exactly once, and staying on the main server announces
  // nothing.
  EXPECT_EQ(r.Count(r.Events, "OnBackupModeChanged"), row.BackupModeAfter ? 1 : 0)
      << Joined(r.Events);
}

// bsm_NO never leaves the main server. bsm_YES moves to the network's backup on port 2000 and
// stays on the main when there is none. bsm_FORCED moves to the forced address; a forced port of 0
// takes the main port 1000, and an empty forced network keeps "NET". Without a forced address it
// stays on the main and does not enter backup mode.
const ServerRow kServerRows[] = {
    {"NeverSwitches", bsm_NO, u"backup.example", u"", 0, u"", "P:Server(main.example:1000)",
     "NET", false},
    {"SwitchesToTheBackup", bsm_YES, u"backup.example", u"", 0, u"",
     "P:Server(backup.example:2000)", "NET", true},
    {"NoBackupStaysOnTheMain", bsm_YES, u"", u"", 0, u"", "P:Server(main.example:1000)", "NET",
     false},
    {"ForcedServer", bsm_FORCED, u"backup.example", u"forced.example", 3000, u"FNET",
     "P:Server(forced.example:3000)", "FNET", true},
    {"ForcedPortZeroTakesTheMainPort", bsm_FORCED, u"", u"forced.example", 0, u"",
     "P:Server(forced.example:1000)", "NET", true},
    {"ForcedWithoutAddressStaysOnTheMain", bsm_FORCED, u"backup.example", u"", 3000, u"",
     "P:Server(main.example:1000)", "NET", false},
};

// Test names are the row names, so each row needs a unique name made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MngrServerChoice, ::testing::ValuesIn(kServerRows),
                         [](const ::testing::TestParamInfo<ServerRow>& info) {
                           return std::string(info.param.Name);
                         });

// Without a server, going to work reports the error once in the info lines and never connects.
TEST(MngrConnect, NoServerIsReported) {
  Rig r;
  r.M->SetServer(nullptr);
  r.Start();
  r.SetWork(true);
  EXPECT_EQ(r.Count(r.Infos, "ERROR: Vaq main loop: server is not assigned"), 1)
      << Joined(r.Infos);
  EXPECT_FALSE(r.Log.Has("P:Connect"));
}

// ---- Login answers ----------------------------------------------------------------------------

struct AnswerRow {
  // One login round: the dynamic password setting, the cached dynamic passwords, the refusal
  // posted for each attempt, and what the round must end with.
  const char* Name;
  TVaqDynamicPasswordMode DynMode;
  const char16_t* DynEMailOnly;    // cached dynamic passwords
  const char16_t* DynEMailServer;
  std::vector<TVaqCLIManagerQueueCommand> Answers;  // one per attempt of the round
  // Password expected for each attempt, in order.
  std::vector<std::string> Passwords;  // the password of each attempt
  std::string Final;                   // the text that ends the round
  // Whether the round raises OnManagerError with code 19 once.
  bool ManagerAsked;                   // a new dynamic password is asked for
};

void PrintTo(const AnswerRow& aRow, std::ostream* aOut) { *aOut << aRow.Name; }

class MngrLoginAnswers : public ::testing::TestWithParam<AnswerRow> {};

// Each refusal is posted while the manager is still CONNECTING, and the password of that attempt
// is recorded before the post. After the last answer the round is over: the manager is
// DISCONNECTED, a reconnect pause runs, and the last OnServerProtocolError carries the round's
// combined text.
TEST_P(MngrLoginAnswers, Round) {
  const AnswerRow& row = GetParam();
  Rig r([&](TVaqSetupData& c) { c.Manager.DynPassMode = row.DynMode; });
  r.Login.f_PassDynEMailOnly = row.DynEMailOnly;
  r.Login.f_PassDynEMailServer = row.DynEMailServer;
  r.Start();
  r.SetWork(true);
  std::vector<std::string> passwords;
  for (size_t i = 0; i < row.Answers.size(); ++i) {
    ASSERT_EQ(r.M->State(), MGR_STATE_CONNECTING) << "attempt " << i;
    passwords.push_back(UToUtf8(r.Login.li_PasswordToConnect));
    // The refusal carries password-like text, so the check of the info lines below also catches a
    // refused password that leaks into the log.
    r.Post(row.Answers[i], [](TVaqCLIManagerQueueRecord& rec) {
      rec.mqr_Uni1 = u"refused-password";
      rec.mqr_Uni2 = u"server says no";
    });
  }
  EXPECT_EQ(Joined(passwords), Joined(row.Passwords));
  EXPECT_EQ(r.Count(r.Log.Calls, "P:Connect"), static_cast<int32_t>(row.Answers.size()));
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  ASSERT_FALSE(r.Events.empty());
  std::string last;
  for (const std::string& e : r.Events)
    if (e.rfind("OnServerProtocolError", 0) == 0) last = e;
  // The error number is -1 and the third field is empty.
  EXPECT_EQ(last, "OnServerProtocolError(-1," + row.Final + ",)");
  EXPECT_EQ(r.Count(r.Events, "OnManagerError(19,"), row.ManagerAsked ? 1 : 0)
      << Joined(r.Events);
  // No password reaches a line for the log.
  for (const std::string& line : r.Infos) {
    EXPECT_EQ(line.find("static-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("refused-password"), std::string::npos) << line;
  }
  // The next round begins with the static password.
  r.AfterPause();
  EXPECT_EQ(UToUtf8(r.Login.li_PasswordToConnect), "static-pw");
}

// With dpm_NO there is one attempt, using the static password. With dpm_YES the static password is
// tried first and then the cached dynamic passwords. Both being refused gives "Static & Dynamic",
// while an error then a refusal gives "Dynamic" and asks for a new password. A block or duplicate
// answer anywhere in the round wins over a refusal.
const AnswerRow kAnswerRows[] = {
    {"StaticWrong", dpm_NO, u"", u"", {mqc_ProtoOut_AnswerWrong}, {"static-pw"},
     "WRONG AUTH DATA OR PASSWORD: Static", false},
    {"OnlyErrors", dpm_NO, u"", u"", {mqc_ProtoOut_AnswerError}, {"static-pw"},
     "UNKNOWN SERVER ERROR", false},
    {"Duplicate", dpm_NO, u"", u"", {mqc_ProtoOut_AnswerDupl}, {"static-pw"},
     "ACCOUNT IS ALREADY CONNECTED", false},
    {"BothWrong", dpm_YES, u"dyn-1", u"", {mqc_ProtoOut_AnswerWrong, mqc_ProtoOut_AnswerWrong},
     {"static-pw", "dyn-1"}, "WRONG AUTH DATA OR PASSWORD: Static & Dynamic", false},
    {"ErrorThenDynamicWrong", dpm_YES, u"dyn-1", u"dyn-1",
     {mqc_ProtoOut_AnswerError, mqc_ProtoOut_AnswerWrong}, {"static-pw", "dyn-1"},
     "WRONG AUTH DATA OR PASSWORD: Dynamic", true},
    {"BlockWinsOverWrong", dpm_YES, u"dyn-1", u"dyn-2",
     {mqc_ProtoOut_AnswerWrong, mqc_ProtoOut_AnswerBlock, mqc_ProtoOut_AnswerWrong},
     {"static-pw", "dyn-1", "dyn-2"}, "ACCOUNT IS BLOCKED", false},
    {"BlockInTheLastCycle", dpm_YES, u"dyn-1", u"",
     {mqc_ProtoOut_AnswerError, mqc_ProtoOut_AnswerBlock}, {"static-pw", "dyn-1"},
     "ACCOUNT IS BLOCKED", false},
    {"DuplicateWinsOverWrong", dpm_YES, u"dyn-1", u"",
     {mqc_ProtoOut_AnswerDupl, mqc_ProtoOut_AnswerWrong}, {"static-pw", "dyn-1"},
     "ACCOUNT IS ALREADY CONNECTED", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, MngrLoginAnswers, ::testing::ValuesIn(kAnswerRows),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) {
                           return std::string(info.param.Name);
                         });

// After two failures the third attempt reaches the backup server, where a wrong static password
// gives its own text. The refusal counts as a failure, so one more connect failure sends the next
// attempt back to the main server.
TEST(MngrConnect, WrongStaticPasswordOnTheBackupServer) {
  Rig r([](TVaqSetupData& c) { c.Server.Conn.BackupServerMode = bsm_YES; });
  r.Server.SetBackupServer(u"backup.example", 2000);
  r.Start();
  r.SetWork(true);
  Fail(r);
  r.AfterPause();
  Fail(r);
  r.AfterPause();
  ASSERT_EQ(LastServer(r), "P:Server(backup.example:2000)");
  r.Take();
  r.Post(mqc_ProtoOut_AnswerWrong);
  EXPECT_EQ(r.Count(r.Events, "OnServerProtocolError(-1,ACCOUNT IS BLOCKED or INVALID PASSWORD,)"),
            1)
      << Joined(r.Events);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  // The refusal counted: one more failure goes back to the main server.
  r.AfterPause();
  Fail(r);
  r.AfterPause();
  EXPECT_EQ(LastServer(r), "P:Server(main.example:1000)");
}

// The first round ends blocked. The second round has only errors and must end with the error text,
// so the block of the first round does not carry over.
TEST(MngrConnect, AnswersOfAnEarlierRoundAreForgotten) {
  Rig r([](TVaqSetupData& c) { c.Manager.DynPassMode = dpm_YES; });
  r.Login.f_PassDynEMailOnly = u"dyn-1";
  r.Start();
  r.SetWork(true);
  r.Post(mqc_ProtoOut_AnswerBlock);
  r.Post(mqc_ProtoOut_AnswerBlock);  // the round ends blocked
  r.AfterPause();
  r.Take();
  r.Post(mqc_ProtoOut_AnswerError);
  r.Post(mqc_ProtoOut_AnswerError);
  std::string last;
  for (const std::string& e : r.Events)
    if (e.rfind("OnServerProtocolError", 0) == 0) last = e;
  EXPECT_EQ(last, "OnServerProtocolError(-1,UNKNOWN SERVER ERROR,)");
}

// ---- A pause after every failure --------------------------------------------------------------

struct FailureRow {
  // Display name of the row, which is also used as the test name.
  const char* Name;
  TVaqCLIManagerQueueCommand Code;
};

void PrintTo(const FailureRow& aRow, std::ostream* aOut) { *aOut << aRow.Name; }

class MngrFailurePause : public ::testing::TestWithParam<FailureRow> {};

// Every failure kind leaves the manager DISCONNECTED with a pause of 3000. A pass at 2999 must not
// connect, and the pass at exactly 3000 must.
TEST_P(MngrFailurePause, NextAttemptWaits) {
  Rig r;
  r.Start();
  r.SetWork(true);
  ASSERT_EQ(r.M->State(), MGR_STATE_CONNECTING);
  r.Take();
  r.Post(GetParam().Code, [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Uni1 = u"why"; });
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  EXPECT_EQ(r.Count(r.Infos, "Reconnect pause (ms): 3000"), 1) << Joined(r.Infos);
  r.Clock.Now += 2999;
  r.Pass();
  EXPECT_FALSE(r.Log.Has("P:Connect")) << Joined(r.Log.Calls);
  r.Clock.Now += 1;
  r.Pass();
  EXPECT_TRUE(r.Log.Has("P:Connect")) << Joined(r.Log.Calls);
}

// The same with a clock that moves on while a pass runs: the pause is measured from the pass's own
// tick, so a refusal handled late in a pass still holds the next attempt back for the whole pause.
TEST_P(MngrFailurePause, HoldsWhileTheClockRunsWithinAPass) {
  Rig r;
  r.Start();
  r.SetWork(true);
  ASSERT_EQ(r.M->State(), MGR_STATE_CONNECTING);
  // Every clock read now moves the clock on by 1, so the time changes during each pass. 20 passes
  // add far less than 3000, and the attempt must still wait.
  r.Clock.StepPerRead = 1;
  r.Take();
  r.Post(GetParam().Code, [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Uni1 = u"why"; });
  for (int i = 0; i < 20; ++i) r.Pass();
  EXPECT_FALSE(r.Log.Has("P:Connect")) << Joined(r.Log.Calls);
  r.Clock.Now += 3000;
  r.Pass();
  EXPECT_TRUE(r.Log.Has("P:Connect")) << Joined(r.Log.Calls);
}

// The connection, protocol and login failures, and the failures of the dynamic password service.
const FailureRow kFailureRows[] = {
    {"ConnectError", mqc_ProtoOut_ServerConnectError},
    {"ProxyError", mqc_ProtoOut_ProxyConnectError},
    {"ProtocolError", mqc_ProtoOut_ProtocolError},
    {"ReadTimeOut", mqc_ProtoOut_ServerTimedout},
    {"PeerDisconnected", mqc_ProtoOut_PeerDisconnected},
    {"LinkLost", mqc_ProtoOut_Disconnected},
    {"AnswerWrong", mqc_ProtoOut_AnswerWrong},
    {"AnswerBlock", mqc_ProtoOut_AnswerBlock},
    {"AnswerDupl", mqc_ProtoOut_AnswerDupl},
    {"AnswerError", mqc_ProtoOut_AnswerError},
    {"ManagerError", mqc_DynPass_ManagerError},
    {"ManagerProxyError", mqc_DynPass_ProxyConnectError},
    {"StaticPasswordRefused", mqc_DynPass_InvalidStaticPassword},
};

INSTANTIATE_TEST_SUITE_P(Rows, MngrFailurePause, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                           return std::string(info.param.Name);
                         });

// A server that never answers before the login is retried once per pause, and the silent
// attempts count towards the backup server.
TEST(MngrConnect, SilentServerCountsTowardsTheBackup) {
  // Two timeouts before any answer count like connect errors: the third attempt goes to the backup
  // server, and each attempt makes exactly one P:Connect.
  Rig r([](TVaqSetupData& c) { c.Server.Conn.BackupServerMode = bsm_YES; });
  r.Server.SetBackupServer(u"backup.example", 2000);
  r.Start();
  r.SetWork(true);
  r.Post(mqc_ProtoOut_ServerTimedout);
  r.AfterPause();
  r.Post(mqc_ProtoOut_ServerTimedout);
  r.AfterPause();
  EXPECT_EQ(LastServer(r), "P:Server(backup.example:2000)");
  EXPECT_EQ(r.Count(r.Log.Calls, "P:Connect"), 3);
}

TEST(MngrConnect, DynamicPasswordRequestFailsWithoutASystemManager) {
  // Static error then dynamic refusal makes the manager ask for a new dynamic password. The
  // request starts and then fails with code 19, naming the manager's address and port. The round
  // still ends DISCONNECTED with exactly one reconnect pause.
  Rig r([](TVaqSetupData& c) {
    c.Manager.DynPassMode = dpm_YES;
    c.Manager.mng_ManagerAddress = u"sm.example";
    c.Manager.mng_ManagerPort = 10025;
  });
  r.Login.f_PassDynEMailOnly = u"dyn-1";
  r.Start();
  r.SetWork(true);
  r.Post(mqc_ProtoOut_AnswerError);
  r.Post(mqc_ProtoOut_AnswerWrong);
  EXPECT_TRUE(InOrder(r.Events,
                      {"OnManagerStart",
                       "OnManagerError(19,CONNECT: System Manager requests are not available in "
                       "this build,sm.example:10025)"}))
      << Joined(r.Events);
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  EXPECT_EQ(r.Count(r.Infos, "Reconnect pause (ms):"), 1) << Joined(r.Infos);
}

// ---- Main server back -------------------------------------------------------------------------

TEST(MngrConnect, MainServerBackLeavesTheBackupServer) {
  // After two failures the manager logs in on the backup server. A report that the main server is
  // online leaves backup mode, disconnects with a pause, and sends the next attempt to the main
  // server.
  Rig r([](TVaqSetupData& c) { c.Server.Conn.BackupServerMode = bsm_YES; });
  r.Server.SetBackupServer(u"backup.example", 2000);
  r.Start();
  r.SetWork(true);
  Fail(r);
  r.AfterPause();
  Fail(r);
  r.AfterPause();
  r.Post(mqc_ProtoOut_VaqProtocolInitiated);
  ASSERT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  ASSERT_TRUE(r.Server.BackupMode.load());
  r.Take();
  r.Post(mqc_Checker_ServerOnline, [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Int1 = fcst_MAIN; });
  EXPECT_TRUE(InOrder(r.Events, {"OnBackupModeChanged(0)", "OnDisconnected"})) << Joined(r.Events);
  EXPECT_EQ(r.Count(r.Log.Calls, "P:Disconnect"), 1);
  EXPECT_FALSE(r.Server.BackupMode.load());
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_TRUE(r.M->ReconnectPauseForTest());
  r.AfterPause();
  EXPECT_EQ(LastServer(r), "P:Server(main.example:1000)");
}

// Outside backup mode the same report only disconnects: there is no mode change and no reconnect
// pause.
TEST(MngrConnect, MainServerReportOutsideBackupModeOnlyDisconnects) {
  Rig r;
  r.Start();
  r.SetWork(true);
  r.Post(mqc_ProtoOut_VaqProtocolInitiated);
  r.Take();
  r.Post(mqc_Checker_ServerOnline, [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Int1 = fcst_MAIN; });
  EXPECT_EQ(r.Count(r.Events, "OnBackupModeChanged"), 0);
  EXPECT_TRUE(r.Log.Has("P:Disconnect"));
  EXPECT_FALSE(r.M->ReconnectPauseForTest());
}

// A report for the backup type changes nothing and calls nothing. A type value the manager does
// not know logs one error and leaves the connection up.
TEST(MngrConnect, ServerOnlineReportsOfOtherTypes) {
  Rig r;
  r.Start();
  r.LogIn();
  r.Take();
  r.Post(mqc_Checker_ServerOnline,
         [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Int1 = fcst_BACKUP; });
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  EXPECT_TRUE(r.Log.Calls.empty()) << Joined(r.Log.Calls);
  r.Post(mqc_Checker_ServerOnline, [](TVaqCLIManagerQueueRecord& rec) { rec.mqr_Int1 = 7; });
  EXPECT_EQ(r.M->State(), MGR_STATE_CONNECTED);
  EXPECT_EQ(r.Count(r.Infos,
                    "ERROR: Vaq main loop: Invalid server type for \"Server online\" event"),
            1)
      << Joined(r.Infos);
}

// ---- Work mode ---------------------------------------------------------------------------------

TEST(MngrConnect, WorkModeOffDisconnectsWithoutAPause) {
  // Turning work mode off disconnects with the events in that order and drops the connect line.
  // Even after 100000 no new attempt is made, so no reconnect pause is armed.
  Rig r;
  r.Start();
  r.SetWork(true);
  r.Post(mqc_ProtoOut_VaqProtocolInitiated);
  ASSERT_TRUE(r.M->ConnectLineStatus());
  r.Take();
  r.SetWork(false);
  EXPECT_TRUE(InOrder(r.Events, {"OnWorkModeChanged(0)", "OnDisconnecting", "OnDisconnected"}))
      << Joined(r.Events);
  EXPECT_EQ(r.M->State(), MGR_STATE_DISCONNECTED);
  EXPECT_FALSE(r.M->ConnectLineStatus());
  EXPECT_EQ(r.Count(r.Log.Calls, "P:Disconnect"), 1);
  r.Clock.Now += 100000;
  r.Pass();
  EXPECT_FALSE(r.Log.Has("P:Connect"));
}

}  // namespace
