// The manager's settings with their ranges, the radio mode, the DTMF commands and the audio
// timing text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mngr_access.hpp"
#include "vaq/paths.hpp"
#include "vaq/servers.hpp"

namespace {

using A = TMngrTestAccess;

// ---- Ranges -------------------------------------------------------------------------------------

struct TClampRow {
  // Label printed with a failing row, so the failed case can be found in the test output.
  const char* Name;
  // Set takes a double and each lambda casts it to the setter's own type, so one table holds the
  // int32_t settings and the float gain alike.
  std::function<void(TVaqManager&, double)> Set;
  // Get widens the getter's result to double so it can be compared against Out.
  std::function<double(const TVaqManager&)> Get;
  double In;
  double Out;
};

// Each row writes In and reads back Out, the value the manager keeps after its range check. Some
// settings turn a negative or zero input into a fixed value rather than the nearest bound. For
// example, DtmfCommandTimeout keeps 1 for 0 but 15 for -1, and CTCSSWakeTime keeps 1000 for -1 but
// 300 for 300.
TEST(MngrSettings, ClampTable) {
  using M = TVaqManager;
  auto courtesy = [](M& m, double v) { m.SetCourtesyDelay(static_cast<int32_t>(v)); };
  auto courtesyGet = [](const M& m) { return double(m.CourtesyDelay()); };
  // SkipShortTime is kept as a multiple of 40, with halves rounding up: 19 gives 0, 20 gives 40,
  // 59 gives 40 and 60 gives 80.
  auto skip = [](M& m, double v) { m.SetSkipShortTime(static_cast<int32_t>(v)); };
  auto skipGet = [](const M& m) { return double(m.SkipShortTime()); };
  // SkipShortBlocks reads the same setting as a count of 40-wide blocks. The row with 60 expects
  // 2: the 80 it rounds to, divided by 40.
  auto skipBlocks = [](const M& m) { return double(m.SkipShortBlocks()); };
  auto wake = [](M& m, double v) { m.SetCTCSSWakeTime(static_cast<int32_t>(v)); };
  auto wakeGet = [](const M& m) { return double(m.CTCSSWakeTime()); };
  auto recInt = [](M& m, double v) { m.SetServerReconnectInterval(static_cast<int32_t>(v)); };
  auto recIntGet = [](const M& m) { return double(m.ServerReconnectInterval()); };
  auto recCnt = [](M& m, double v) { m.SetServerReconnectCount(static_cast<int32_t>(v)); };
  auto recCntGet = [](const M& m) { return double(m.ServerReconnectCount()); };
  auto sql = [](M& m, double v) { m.SetSquelchSettlingTime(static_cast<int32_t>(v)); };
  auto sqlGet = [](const M& m) { return double(m.SquelchSettlingTime()); };
  auto catchT = [](M& m, double v) { m.SetCarrierCatchTime(static_cast<int32_t>(v)); };
  auto catchGet = [](const M& m) { return double(m.CarrierCatchTime()); };
  auto lost = [](M& m, double v) { m.SetCarrierLostTime(static_cast<int32_t>(v)); };
  auto lostGet = [](const M& m) { return double(m.CarrierLostTime()); };
  auto guard = [](M& m, double v) { m.SetInvalidStaticPasswordGuardTime(static_cast<int32_t>(v)); };
  auto guardGet = [](const M& m) { return double(m.InvalidStaticPasswordGuardTime()); };
  auto deadT = [](M& m, double v) { m.SetAudioDeadTimeout(static_cast<int32_t>(v)); };
  auto deadTGet = [](const M& m) { return double(m.AudioDeadTimeout()); };
  auto deadI = [](M& m, double v) { m.SetAudioDeadInterval(static_cast<int32_t>(v)); };
  auto deadIGet = [](const M& m) { return double(m.AudioDeadInterval()); };
  auto dtmfT = [](M& m, double v) { m.SetDtmfCommandTimeout(static_cast<int32_t>(v)); };
  auto dtmfTGet = [](const M& m) { return double(m.DtmfCommandTimeout()); };
  auto dtmfR = [](M& m, double v) { m.SetDtmfCommandReconnectInterval(static_cast<int32_t>(v)); };
  auto dtmfRGet = [](const M& m) { return double(m.DtmfCommandReconnectInterval()); };
  auto cOrder = [](M& m, double v) { m.SetCaptHPFOrder(static_cast<int32_t>(v)); };
  auto cOrderGet = [](const M& m) { return double(m.CaptHPFOrder()); };
  auto pOrder = [](M& m, double v) { m.SetPlayHPFOrder(static_cast<int32_t>(v)); };
  auto pOrderGet = [](const M& m) { return double(m.PlayHPFOrder()); };
  // The gain is a float. The row just under the floor expects 0.01f, the same float widened to
  // double that the getter returns, so the exact comparison holds.
  auto cGain = [](M& m, double v) { m.SetCaptHPFGain(static_cast<float>(v)); };
  auto cGainGet = [](const M& m) { return double(m.CaptHPFGain()); };

  // Integer rows carry whole numbers only, so the cast in each setter lambda loses nothing.
  const TClampRow rows[] = {
      {"CourtesyDelay above", courtesy, courtesyGet, 5000, 2000},
      {"CourtesyDelay negative", courtesy, courtesyGet, -5, 0},
      {"CourtesyDelay inside", courtesy, courtesyGet, 700, 700},
      {"SkipShortTime 59", skip, skipGet, 59, 40},
      {"SkipShortTime 60", skip, skipGet, 60, 80},
      {"SkipShortTime 20 rounds up", skip, skipGet, 20, 40},
      {"SkipShortTime 19", skip, skipGet, 19, 0},
      {"SkipShortTime above", skip, skipGet, 9000, 5000},
      {"SkipShortTime negative", skip, skipGet, -40, 0},
      {"SkipShortBlocks of 60", skip, skipBlocks, 60, 2},
      {"CTCSSWakeTime negative", wake, wakeGet, -1, 1000},
      {"CTCSSWakeTime above", wake, wakeGet, 1500, 1000},
      {"CTCSSWakeTime inside", wake, wakeGet, 300, 300},
      {"ServerReconnectInterval negative", recInt, recIntGet, -1, 300000},
      {"ServerReconnectInterval below", recInt, recIntGet, 100, 3000},
      {"ServerReconnectInterval above", recInt, recIntGet, 400000, 300000},
      {"ServerReconnectCount below", recCnt, recCntGet, 1, 2},
      {"ServerReconnectCount above", recCnt, recCntGet, 11, 10},
      {"SquelchSettlingTime zero", sql, sqlGet, 0, 1},
      {"SquelchSettlingTime above", sql, sqlGet, 20000, 10000},
      {"CarrierCatchTime negative", catchT, catchGet, -5, 0},
      {"CarrierCatchTime above", catchT, catchGet, 6000, 5000},
      {"CarrierLostTime negative", lost, lostGet, -5, 0},
      {"CarrierLostTime above", lost, lostGet, 6000, 5000},
      {"InvalidStaticPasswordGuardTime zero", guard, guardGet, 0, 20},
      {"InvalidStaticPasswordGuardTime one", guard, guardGet, 1, 2},
      {"InvalidStaticPasswordGuardTime above", guard, guardGet, 200, 120},
      {"AudioDeadTimeout zero", deadT, deadTGet, 0, 5},
      {"AudioDeadTimeout one", deadT, deadTGet, 1, 2},
      {"AudioDeadTimeout above", deadT, deadTGet, 11, 10},
      {"AudioDeadInterval zero", deadI, deadIGet, 0, 25},
      {"AudioDeadInterval below", deadI, deadIGet, 5, 10},
      {"AudioDeadInterval above", deadI, deadIGet, 700, 600},
      {"DtmfCommandTimeout negative", dtmfT, dtmfTGet, -1, 15},
      {"DtmfCommandTimeout zero", dtmfT, dtmfTGet, 0, 1},
      {"DtmfCommandTimeout above", dtmfT, dtmfTGet, 61, 60},
      {"DtmfCommandReconnectInterval negative", dtmfR, dtmfRGet, -1, 2000},
      {"DtmfCommandReconnectInterval below", dtmfR, dtmfRGet, 100, 500},
      {"DtmfCommandReconnectInterval above", dtmfR, dtmfRGet, 400000, 300000},
      {"CaptHPFOrder negative", cOrder, cOrderGet, -1, 40},
      {"CaptHPFOrder below", cOrder, cOrderGet, 3, 5},
      {"CaptHPFOrder above", cOrder, cOrderGet, 50, 40},
      {"PlayHPFOrder below", pOrder, pOrderGet, 3, 5},
      {"CaptHPFGain zero", cGain, cGainGet, 0, 1},
      {"CaptHPFGain below", cGain, cGainGet, 0.001, 0.01f},
      {"CaptHPFGain above", cGain, cGainGet, 1000, 100},
  };
  // A new rig per row, so a value left by one row is never what the next row reads back.
  for (const TClampRow& row : rows) {
    TMngrRig r;
    row.Set(*r, row.In);
    // EXPECT_EQ compares the doubles exactly, which works because both sides went through the same
    // conversions.
    EXPECT_EQ(row.Get(*r), row.Out) << row.Name;
  }
}

// Enabling automatic gain and high-pass filters only sticks when the manager's flags allow it.
// Built with MGRF_NO_AGC and MGRF_NO_HPF, all four switches still read back false after being set.
TEST(MngrSettings, FilterSwitchesFollowTheManagerFlags) {
  TMngrRig plain;
  plain->SetCaptAGCEnabled(true);
  plain->SetPlayAGCEnabled(true);
  plain->SetCaptHPFEnabled(true);
  plain->SetPlayHPFEnabled(true);
  EXPECT_TRUE(plain->CaptAGCEnabled() && plain->PlayAGCEnabled());
  EXPECT_TRUE(plain->CaptHPFEnabled() && plain->PlayHPFEnabled());

  // The second argument carries the manager flags. The first is the same argument the next test
  // sets to false.
  TMngrRig noFilters(true, MGRF_NO_AGC | MGRF_NO_HPF);
  noFilters->SetCaptAGCEnabled(true);
  noFilters->SetPlayAGCEnabled(true);
  noFilters->SetCaptHPFEnabled(true);
  noFilters->SetPlayHPFEnabled(true);
  EXPECT_FALSE(noFilters->CaptAGCEnabled() || noFilters->PlayAGCEnabled());
  EXPECT_FALSE(noFilters->CaptHPFEnabled() || noFilters->PlayHPFEnabled());
}

// A rig built with false has no audio engine behind the manager: the DTMF detector getters answer
// -1, and their setters change nothing.
TEST(MngrSettings, WithoutAnEngineTheEngineSettingsAreEmpty) {
  TMngrRig r(false);
  EXPECT_EQ(r->CaptDtmfSilenceThreshold(), -1);
  EXPECT_EQ(r->CaptDtmfQualityThreshold(), -1);
  EXPECT_EQ(r->CaptDtmfFactor(), -1);
  r->SetCaptDtmfSilenceThreshold(100);  // nothing to write to
  r->SetCaptDtmfQualityThreshold(10);
  r->SetCaptDtmfFactor(3);
  EXPECT_EQ(r->CaptDtmfSilenceThreshold(), -1);
  // Both lists start with an entry, so the test proves the calls empty them rather than leave them
  // untouched.
  TDeviceNamesList in{u"stale"};
  TDeviceNamesList out{u"stale"};
  r->AudioDevicesNamesRefresh();
  r->AudioDevicesNamesListIn(in);
  r->AudioDevicesNamesListOut(out);
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(out.empty());
  // Without an engine, StopAudio reaches nothing, while in PostedSettings the same call logs
  // "A:Stop".
  r->StopAudio();
  EXPECT_EQ(r.Log.Take(), "");
}

TEST(MngrSettings, LinkSettingsWithoutLinkAttributes) {
  // A test manager has no link attributes: the values are still kept.
  TMngrRig r;
  r->SetNetworkName(u"Net1");
  EXPECT_EQ(r->NetworkName(), u"Net1");
  TVaqServer server;
  r->SetServer(&server);
  TVaqLoginInfo* none = nullptr;
  // A null login info is accepted and does not affect the backup mode.
  r->SetLoginInfo(none);
  // With a server set and its BackupMode false, the mode is bm_MAIN.
  EXPECT_EQ(r->FactBackupMode(), bm_MAIN);
  // Flipping the server's flag after SetServer changes the answer, so FactBackupMode reads the
  // server at each call instead of keeping the mode it saw when set.
  server.BackupMode.store(true);
  EXPECT_EQ(r->FactBackupMode(), bm_BACKUP);
  // Without a server the mode falls back to bm_MAIN.
  r->SetServer(nullptr);
  EXPECT_EQ(r->FactBackupMode(), bm_MAIN);
}

// Some setters reach a part at once, while others only queue a record for a later pass.
TEST(MngrSettings, PostedSettings) {
  TMngrRig r;
  r->SetVisibleStatus(vs_Available);
  // Log.Take returns everything logged so far and clears it. The status reaches the call log at
  // once.
  EXPECT_EQ(r.Log.Take(), "P:VisibleStatus");
  // PutDtmfChar does not handle the tone itself. It queues an mqc_Audio_DtmfChar record with the
  // character in mqr_Int1, which the test pulls straight off the queue because no pass runs here.
  r->PutDtmfChar('7');
  auto record = r->QueueForTest().PullData();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mqr_Cmd, mqc_Audio_DtmfChar);
  EXPECT_EQ(record->mqr_Int1, '7');
  r->StopAudio();
  EXPECT_EQ(r.Log.Take(), "A:Stop");
}

// SetRadioModeWithoutThread changes the flag in place, and setting the value it already has leaves
// it as it is.
TEST(MngrSettings, RadioModeWithoutThread) {
  TMngrRig r;
  EXPECT_FALSE(r->RadioMode());
  r->SetRadioModeWithoutThread(true);
  EXPECT_TRUE(r->RadioMode());
  r->SetRadioModeWithoutThread(true);  // unchanged: nothing happens
  EXPECT_TRUE(r->RadioMode());
  r->SetRadioModeWithoutThread(false);
  EXPECT_FALSE(r->RadioMode());
}

// ---- DTMF commands ------------------------------------------------------------------------------

std::vector<std::string> Commands(const TVaqManager& m) {
  // Renders each parsed command back to text, which yields the canonical form with full keywords
  // and upper-case keys. For example, "5:C:..." comes back as "5:CONNECT:...".
  std::vector<std::string> texts;
  for (const TVaqCLIDtmfCommand& c : m.DtmfCommands())
    texts.push_back(UToUtf8(VaqDtmfCommandToText(c)));
  return texts;
}

// Text is parsed as one list. Expected holds the canonical text of each entry kept, in order.
struct TDtmfListRow {
  const char* Name;
  const char16_t* Text;
  std::vector<std::string> Expected;
};

// Entries are split on ';' and fields on ':'. An unknown or incomplete entry is dropped alone, and
// the rest still parse. Keywords may be cut short (R, RES, N, S, C, E), and blanks and empty
// entries are skipped. An entry is refused when its digits lie within an earlier entry's digits or
// end with them, as 12 after 123, or 21 after 1.
TEST(MngrDtmf, ListParsingTable) {
  // EXEC keeps its script resolved against /opt/vaq, so the expected text is built with the same
  // call.
  const std::string script = UToUtf8(ResolveRelativePath(u"dtmf.sh", u"/opt/vaq"));
  const TDtmfListRow rows[] = {
      {"a part of an earlier entry", u"123:RESET;12:NETWORK:Net1", {"123:RESET"}},
      {"an earlier entry inside", u"1:RESET;21:R", {"1:RESET"}},
      {"CONNECT with port 0", u"5:CONNECT:host:0:Net", {}},
      {"CONNECT complete", u"5:C:host:8100:Net", {"5:CONNECT:host:8100:Net"}},
      {"CONNECT without network", u"5:CONNECT:host:8100", {}},
      {"STATUS", u"9:STATUS", {"9:STATUS"}},
      {"blanks, case and empty entries", u" 1a : n : Net ; ; *#:sta ",
       {"1A:NETWORK:Net", "*#:STATUS"}},
      {"unknown keyword", u"2:bogus;3:RES", {"3:RESET"}},
      {"a key outside the keypad", u"12X:RESET;E5:R;4:R", {"4:RESET"}},
      {"NETWORK without network", u"1:NETWORK;2:N:  ", {}},
      {"EXEC resolves its script", u"7:EXEC:dtmf.sh", {"7:EXECUTE:" + script}},
      {"EXEC without script", u"7:E", {}},
      {"empty digits", u":RESET;  :S", {}},
      {"empty text", u"", {}},
  };
  for (const TDtmfListRow& row : rows) {
    TMngrRig r;
    // A first list is set so each row also shows that a second call replaces it: the empty-text
    // row expects nothing, not "0:RESET".
    r->SetDtmfCommandsText(u"0:RESET");  // replaced, not added to
    r->SetDtmfCommandsText(row.Text);
    EXPECT_EQ(Commands(*r), row.Expected) << row.Name;
  }
}

// Digits are matched against the end of what was typed, so after 2, *, 1 the last two form "*1". A
// STATUS match is deferred and posts RxDisable. Running the deferred command posts RxEnable and
// succeeds only once.
TEST(MngrDtmf, DetectionMatchesTheLastDigits) {
  TMngrRig r;
  r->SetDtmfCommandsText(u"*1:STATUS");
  A::DtmfChar(*r, '2');
  A::DtmfChar(*r, '*');
  // "2*" ends with no command's digits, so nothing is deferred or posted yet.
  EXPECT_FALSE(A::DtmfDeferred(*r));
  EXPECT_EQ(r.Log.Take(), "");
  A::DtmfChar(*r, '1');
  EXPECT_TRUE(A::DtmfDeferred(*r));
  EXPECT_EQ(r.Log.Take(), "P:RxDisable");
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"DTMF tone: 2", "DTMF tone: *", "DTMF tone: 1",
                                               "Detected DTMF command: *1:STATUS",
                                               "Deffered DTMF command: *1:STATUS"}));
  r.Lines.clear();

  // A deferred STATUS switches reception back on and changes no server.
  EXPECT_TRUE(A::ExecuteDeferredDtmf(*r));
  EXPECT_EQ(r.Log.Take(), "P:RxEnable");
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"Execute deffered DTMF command: *1:STATUS"}));
  // Nothing is deferred any more, so a second run returns false and posts nothing.
  EXPECT_FALSE(A::ExecuteDeferredDtmf(*r));
  EXPECT_EQ(r.Log.Take(), "");
}

// With SetDtmfCommandTimeout(2), a 2000-tick gap between digits breaks the sequence and drops the
// "1". A 1999-tick gap keeps it, so "12" matches.
TEST(MngrDtmf, TimeOutStartsANewSequence) {
  TMngrRig r;
  r->SetDtmfCommandTimeout(2);
  r->SetDtmfCommandsText(u"12:STATUS");
  A::DtmfChar(*r, '1');
  r.Clock.Now += 2000;
  A::DtmfChar(*r, '2');  // "1" has timed out: this "2" starts anew
  EXPECT_FALSE(A::DtmfDeferred(*r));
  A::DtmfChar(*r, '1');
  r.Clock.Now += 1999;
  A::DtmfChar(*r, '2');
  EXPECT_TRUE(A::DtmfDeferred(*r));
}

// Every command here has a one-digit code, so each digit completes a command on its own.
TEST(MngrDtmf, CommandsByCode) {
  TMngrRig r;
  TVaqServer server;
  server.SetMainServerAddress(u"main.example");
  server.SetMainServerPort(8100);
  r->SetServer(&server);
  r->SetDtmfCommandsText(u"1:RESET;2:NETWORK:Net2;3:CONNECT:other.example:9000:Net3;4:EXEC:x.sh");
  // Tone lines are off, so Lines later holds only command lines.
  r.Cfg.System.LogDtmfTones = false;

  A::DtmfChar(*r, '1');  // RESET ends the collection only
  EXPECT_FALSE(A::DtmfDeferred(*r));
  EXPECT_EQ(r.Log.Take(), "");

  // NETWORK defers a connect to the current server's main address and port with the new network
  // name, and posts RxDisable.
  A::DtmfChar(*r, '2');
  EXPECT_EQ(r.Log.Take(), "P:RxDisable");
  EXPECT_EQ(A::DtmfDeferredServer(*r), u"main.example");
  EXPECT_EQ(A::DtmfDeferredPort(*r), 8100);
  EXPECT_EQ(A::DtmfDeferredNetwork(*r), u"Net2");

  A::DtmfChar(*r, '3');  // a later command replaces the deferred one
  EXPECT_EQ(A::DtmfDeferredServer(*r), u"other.example");
  EXPECT_EQ(A::DtmfDeferredPort(*r), 9000);
  EXPECT_EQ(A::DtmfDeferredNetwork(*r), u"Net3");
  // Lines and log are cleared so that only the EXEC output is checked below.
  r.Lines.clear();
  r.Log.Take();

  // EXEC logs its resolved script and an error line, posts nothing and leaves the deferred CONNECT
  // in place.
  A::DtmfChar(*r, '4');  // no script ever runs in this build
  EXPECT_EQ(r.Log.Take(), "");
  EXPECT_EQ(r.Lines, (std::vector<std::string>{
                         "Detected DTMF command: 4:EXECUTE:" +
                             UToUtf8(ResolveRelativePath(u"x.sh", u"/opt/vaq")),
                         "ERROR: EXEC: DTMF command scripts are not available in this build"}));

  r.Lines.clear();
  EXPECT_TRUE(A::ExecuteDeferredDtmf(*r));  // the server change itself is the connect cycle's
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.front(), "Execute deffered DTMF command: 3:CONNECT:other.example:9000:Net3");
  // After the run, nothing is left deferred.
  EXPECT_FALSE(A::DtmfDeferred(*r));
}

// With tone, command and execute logging all off, detection and the deferred run still happen but
// write no line.
TEST(MngrDtmf, LogSwitches) {
  TMngrRig r;
  r.Cfg.System.LogDtmfTones = false;
  r.Cfg.System.LogDtmfCommands = false;
  // The execute log switch is set through the test access, not through the configuration.
  A::SetLogExec(*r, false);
  r->SetDtmfCommandsText(u"5:S;6:E:x.sh");
  A::DtmfChar(*r, '5');
  A::DtmfChar(*r, '6');
  EXPECT_TRUE(A::ExecuteDeferredDtmf(*r));
  EXPECT_TRUE(r.Lines.empty());
}

// ---- Audio timing text --------------------------------------------------------------------------

TEST(MngrSettings, FormatAudioTimingStats) {
  // Elapsed ticks, sound, loop count, wait count and the expected text.
  struct TRow {
    uint32_t Ticks, Sound;
    int32_t Loops, Waits;
    const char16_t* Text;
  };
  // From the rows: LP is Loops*1000/Ticks and WT is Waits*1000/Ticks, each with one decimal. PT is
  // Ticks/1000 with three decimals, and ST is Sound/1000 with two. For 3000, 2000, 10, 1 that
  // gives LP 3.3, WT 0.3, PT 3.000 and ST 2.00. Zero ticks makes both rates INF, while PT stays
  // 0.000.
  const TRow rows[] = {
      {0, 0, 0, 0, u"LP=INF; WT=INF; PT=0.000; ST=0.00"},
      {0, 1840, 5, 1, u"LP=INF; WT=INF; PT=0.000; ST=1.84"},
      {1, 40, 3, 0, u"LP=3000.0; WT=0.0; PT=0.001; ST=0.04"},
      {2000, 1840, 100, 4, u"LP=50.0; WT=2.0; PT=2.000; ST=1.84"},
      {3000, 2000, 10, 1, u"LP=3.3; WT=0.3; PT=3.000; ST=2.00"},
  };
  // Failures are labelled by Ticks, and the first two rows both show 0.
  for (const TRow& row : rows)
    EXPECT_EQ(TVaqManager::FormatAudioTimingStats(row.Ticks, row.Sound, row.Loops, row.Waits),
              row.Text)
        << row.Ticks;
}

}  // namespace
