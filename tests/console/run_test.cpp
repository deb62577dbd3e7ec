// The run driver: its log lines, its start-up checks and the handlers of the manager's events,
// against a test manager (no thread runs) and real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/datetime.hpp"
#include "base/textfile.hpp"
#include "client/manager.hpp"
#include "client/mngr_ports.hpp"
#include "console/run.hpp"
#include "support/tempdir.hpp"
#include "vaq/dynpassfile.hpp"

namespace {

// The protocol thread of the test manager: takes every record and does nothing.
class TQuietProtocol final : public IVaqMngrProtocol {
 public:
  // Each record the manager posts is dropped here, so nothing queued during these tests goes
  // anywhere; the getters below report an empty address, port 0, no connection and a fixed
  // clpr_USER privilege.
  void Post(TVaqCLIManagerQueueRecordPtr) override {}
  void ForceDisconnect() override {}
  void ForgetErrors() override {}
  void TxData() override {}
  void SetServerAddress(UView, int32_t, TVaqUseProxyFlag) override {}
  void SetNetworkNameToConnect(UView) override {}
  UStr ServerAddress() const override { return {}; }
  int32_t ServerPort() const override { return 0; }
  bool Connected() const override { return false; }
  TVaqProtocolStatistic GetStatistic() const override { return {}; }
  UStr FactClientIdU() const override { return {}; }
  TVaqClientPrivilege Privilege() const override { return clpr_USER; }
  UStr AccessInfo() const override { return {}; }
  int32_t ClientVersion() const override { return 0; }
  // An empty pointer: no received message is ever waiting to be taken from this protocol.
  std::unique_ptr<TVaqMessage> GetMessage() override { return {}; }
};

// Builds a date-time from calendar parts; a date that cannot be encoded shows up as a failure of
// the calling test, not as an exception.
TKwaDateTime At(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ms) {
  TKwaDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v));
  return v;
}

// Binary mode hands back the bytes as written, so a stray CR would stay visible; a file with
// nothing in it gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Splits on LF with getline: a final LF adds no empty last entry, and a CR before an LF would stay
// at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines without their 25-byte prefixes (lines shorter than a prefix stay as they are).
std::vector<std::string> Bare(const std::vector<std::string>& lines) {
  std::vector<std::string> bare;
  for (const std::string& l : lines) bare.push_back(l.size() >= 25 ? l.substr(25) : l);
  return bare;
}

// A run driver over a test manager, writing into a log file of a temporary directory.
class RunRig : public ::testing::Test {
 protected:
  // ExeDir and WriteDir point at the temporary directory, so the run's own files land there;
  // dpm_NO is the mode in which the setup report needs no System Manager address.
  void SetUp() override {
    cfg_.System.ExeDir = dir_.u();
    cfg_.System.WriteDir = dir_.u();
    cfg_.Manager.DynPassMode = dpm_NO;
    logPath_ = dir_ / "vaq.log";
  }

  // Each call builds a new run. run_ is reset first because the old run holds out_.get():
  // destroying it before out_ is replaced keeps it from ever writing into a freed file.
  void Make(bool aDebug = false, bool aLight = false) {
    run_.reset();
    out_ = std::make_unique<TTextFile>();
    out_->Assign(logPath_);
    // Append, not truncate, so a second Make in one test adds to the same log; tests that call
    // Make in a loop either look at the newest lines or remove the file first.
    ASSERT_EQ(out_->OpenAppendOrCreate(), 0);
    // A buffered output: LinesWaitForTheFlush shows that WLog lines reach the file only on a
    // flush.
    out_->SetBufferSize(2048);
    TVaqRunParams p;
    p.Cfg = &cfg_;
    p.Out = out_.get();
    p.LogFileName = Utf8ToU(logPath_);
    p.DebugMode = aDebug;
    p.ProgramDir = dir_.u();
    // Returns now_ and then moves it by step_. With step_ at 0 every reading is the same, so each
    // prefix is known in advance.
    p.Clock = [this] {
      const TKwaDateTime v = now_;
      now_ += step_;
      return v;
    };
    // The run's own creation parameters are copied and only the tick source is replaced by a fixed
    // 1000, so tick-based timing does not follow the real clock; the quiet protocol means no
    // network thread is involved.
    p.MakeManager = [this](const TVaqManagerCreateParams& aParams) {
      TVaqManagerCreateParams params = aParams;
      params.GetTick = [] { return TKwaTick32(1000); };
      TVaqManagerTestParts parts;
      parts.Protocol = std::make_unique<TQuietProtocol>();
      return TVaqManager::CreateForTest(params, std::move(parts));
    };
    // Small wait limits, so any waiting the run does on an abort or on radio mode stays short in a
    // test.
    p.AbortWaitMs = 200;
    p.RadioModeWaitMs = 50;
    // A light run starts with a prefix of nines, as PrefixFollowsTheClockAcrossSecondsAndYears
    // checks; the other tests use the full one.
    run_ = aLight ? TVaqRun::CreateLight(std::move(p)) : TVaqRun::Create(std::move(p));
  }

  // The handlers the run installed on its manager; tests call them directly instead of waiting for
  // a protocol event.
  TVaqManagerEvents& Ev() { return run_->Manager()->Events(); }
  // Everything written so far.
  std::string Log() {
    // Lines can wait in the output buffer, so the log is flushed before the file is read.
    run_->WLogFlush();
    return ReadAll(logPath_);
  }
  std::vector<std::string> LogLines() { return Bare(Lines(Log())); }

  testsupport::TempDir dir_;
  std::string logPath_;
  TVaqSetupData cfg_;
  // A clock value of 0 until a test sets one; only tests that compare prefixes need a real date.
  TKwaDateTime now_ = 0;
  // ClientListLinesShareOneTime sets it to 1.0/86400000, one millisecond if the value counts days,
  // to show which lines read the clock.
  TKwaDateTime step_ = 0;  // the clock moves this much at every reading
  // Declared before run_, so members are destroyed in the order run_ then out_: the run never
  // outlives the file it writes to.
  std::unique_ptr<TTextFile> out_;
  std::unique_ptr<TVaqRun> run_;
};

}  // namespace

// ---- Log writer ----------------------------------------------------------------------------------

TEST_F(RunRig, PrefixFollowsTheClockAcrossSecondsAndYears) {
  // A light run, so the prefix it shows before its first line can be checked.
  Make(false, true);
  // A light run writes nines until its first line.
  EXPECT_EQ(run_->LogPrefix(), "9999-99-99 99:99:99.999: ");
  // The rows change only the milliseconds, cross a second, cross a year, and go back a century, so
  // every field of the prefix has to be recomputed from the new reading.
  struct Row {
    TKwaDateTime at;
    std::string prefix;
  } rows[] = {
      {At(2024, 3, 5, 7, 8, 9, 10), "2024-03-05 07:08:09.010: "},
      {At(2024, 3, 5, 7, 8, 9, 11), "2024-03-05 07:08:09.011: "},  // same second, other ms
      {At(2024, 12, 31, 23, 59, 59, 999), "2024-12-31 23:59:59.999: "},
      {At(2025, 1, 1, 0, 0, 0, 0), "2025-01-01 00:00:00.000: "},  // the turn of the year
      {At(2025, 1, 1, 0, 0, 0, 100), "2025-01-01 00:00:00.100: "},
      {At(2025, 1, 1, 0, 0, 1, 100), "2025-01-01 00:00:01.100: "},  // same ms, next second
      {At(1999, 1, 1, 0, 0, 1, 100), "1999-01-01 00:00:01.100: "},  // century changes
  };
  // One line per row, each as its prefix followed by "x" and an LF.
  std::string expected;
  for (const Row& r : rows) {
    // WLog reads the clock once, and LogPrefix then shows the prefix built from that reading.
    now_ = r.at;
    run_->WLog(u"x");
    EXPECT_EQ(run_->LogPrefix(), r.prefix);
    expected += r.prefix + "x\n";
  }
  // LF alone ends a line; nothing else is between the lines.
  EXPECT_EQ(Log(), expected);
}

// No clock step is set here, so both lines read the same time and share one prefix.
TEST_F(RunRig, LinesWaitForTheFlush) {
  Make(false, true);
  now_ = At(2024, 3, 5, 7, 8, 9, 10);
  run_->WLog(u"first");
  // WLog only fills the buffer: the file stays empty until the flush.
  EXPECT_EQ(ReadAll(logPath_), "");  // no flush per line
  run_->WLogFlush();
  EXPECT_EQ(ReadAll(logPath_), "2024-03-05 07:08:09.010: first\n");
  // Unlike WLog, WLogLine leaves its line in the file straight away: no WLogFlush comes between it
  // and the read.
  run_->WLogLine(u"second");
  EXPECT_EQ(ReadAll(logPath_),
            "2024-03-05 07:08:09.010: first\n2024-03-05 07:08:09.010: second\n");
}

// No Out is given, so every write below is dropped.
TEST(Run, WithoutOutputNothingIsWritten) {
  TVaqSetupData cfg;
  TVaqRunParams p;
  p.Cfg = &cfg;
  std::unique_ptr<TVaqRun> run = TVaqRun::CreateLight(std::move(p));
  run->WLog(u"x");
  run->WLogLine(u"y");
  run->WriteOut(u"z");
  run->WLogFlush();
  // The prefix is not even refreshed: there was nothing to write.
  EXPECT_EQ(run->LogPrefix(), "9999-99-99 99:99:99.999: ");
}

// ---- Start-up checks -----------------------------------------------------------------------------

TEST_F(RunRig, CheckRadioConfigReportsEachBadLine) {
  // These files need not exist: the rows that use them still expect the check to pass.
  const std::string file1 = dir_ / "line1";
  const std::string file2 = dir_ / "line2";
  struct Row {
    std::string what;
    std::string ptt, cos, statics;
    bool ok;
    // Only the start is compared, since the text after "ERROR: PTT: " or "ERROR: STATIC[2]: "
    // comes from the interface parser.
    std::string out;  // start of the output
  } rows[] = {
      {"unknown type", "XYZ:dev", "", "", false, "ERROR: PTT: "},
      {"no type at all", "XYZ", "", "", false, "ERROR: PTT: "},
      {"unreadable second static line", "", "", "FILE:" + file1 + ";XYZ:dev", false,
       "ERROR: STATIC[2]: "},
      {"second static line that is no output", "", "", "FILE:" + file1 + ";VOX:300", false,
       "ERROR: STATIC[2]: "},
      {"valid FILE and VOX lines", "FILE:" + file1, "VOX:300", "FILE:" + file2, true, ""},
      {"nothing configured", "", "", "", true, ""},
  };
  // Every row gets a new configuration and a file that is removed and rewritten, so the text read
  // back holds this row's output alone.
  for (const Row& r : rows) {
    TVaqSetupData cfg;
    cfg.Radio.PTTCfg = Utf8ToU(r.ptt);
    cfg.Radio.COSCfg = Utf8ToU(r.cos);
    cfg.Radio.rad_StaticCfg = Utf8ToU(r.statics);
    const std::string path = dir_ / "check.txt";
    std::filesystem::remove(path);
    TTextFile out;
    out.Assign(path);
    ASSERT_EQ(out.Rewrite(), 0);
    const bool ok = TVaqRun::CheckRadioConfig(out, nullptr, cfg);
    ASSERT_EQ(out.Close(), 0);
    const std::string text = ReadAll(path);
    EXPECT_EQ(ok, r.ok) << r.what << ": " << text;
    EXPECT_EQ(text.substr(0, r.out.size()), r.out) << r.what << ": " << text;
    // A passing check writes nothing at all, not even a line of notice.
    if (r.ok) {
      EXPECT_EQ(text, "") << r.what;
    }
  }
}

// Both bad entries appear: the check goes on after the first error instead of stopping there.
TEST_F(RunRig, CheckRadioConfigNamesTheTypeAndTheStaticIndex) {
  TVaqSetupData cfg;
  cfg.Radio.PTTCfg = u"XYZ:dev";
  cfg.Radio.rad_StaticCfg = Utf8ToU("FILE:" + (dir_ / "s1") + ";XYZ:dev");
  TTextFile out;
  out.Assign(dir_ / "check.txt");
  ASSERT_EQ(out.Rewrite(), 0);
  EXPECT_FALSE(TVaqRun::CheckRadioConfig(out, nullptr, cfg));
  ASSERT_EQ(out.Close(), 0);
  const std::vector<std::string> lines = Lines(ReadAll(dir_ / "check.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: PTT: Invalid radio interface type: \"XYZ\"");
  // Static entries are split on ";" and counted from 1, so the second entry, "XYZ:dev", is
  // reported as STATIC[2].
  EXPECT_EQ(lines[1].substr(0, 17), "ERROR: STATIC[2]:");
}

// The report takes its warnings out of the array: shown once, they are gone for the next report.
TEST_F(RunRig, SetupReportWarnsOnceAndShowsTheAudioSettings) {
  TVaqSetupData cfg;
  cfg.Manager.DynPassMode = dpm_NO;
  cfg.Audio.CaptSampleRate = 44100;
  cfg.Audio.PlaySampleRate = 8000;
  cfg.Audio.aud_CaptGainK = 1.0f;
  TSetupWarningsArray warnings = {u"first warning", u"second warning"};
  const std::string path = dir_ / "report.txt";
  TTextFile out;
  out.Assign(path);
  ASSERT_EQ(out.Rewrite(), 0);
  // A fixed clock: every line of the report carries "2024-03-05 07:08:09.010".
  const TVaqRunClock clock = [] { return At(2024, 3, 5, 7, 8, 9, 10); };
  EXPECT_TRUE(TVaqRun::ShowSetupReport(out, nullptr, cfg, warnings, clock));
  EXPECT_TRUE(warnings.empty());
  // A second report has no warnings left to show.
  EXPECT_TRUE(TVaqRun::ShowSetupReport(out, nullptr, cfg, warnings, clock));
  ASSERT_EQ(out.Close(), 0);
  const std::string text = ReadAll(path);
  const std::vector<std::string> lines = Lines(text);
  // The warnings come first without a time, then the first timestamped line, the visible status.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARNING: first warning");
  EXPECT_EQ(lines[1], "WARNING: second warning");
  EXPECT_EQ(lines[2], "2024-03-05 07:08:09.010: Visible status: AVAILABLE");
  // The first copy starts at offset 0; searching from offset 10 finds a second copy only if the
  // second report printed the warnings again.
  EXPECT_EQ(text.find("WARNING: first warning", 10), std::string::npos);
  // Capture at 44100 Hz differs from 8000 Hz, so a conversion line is written; playback at 8000 Hz
  // gets none.
  EXPECT_NE(text.find(": Input audio sample rate conversion (44100->8000) quality: SUPER\n"),
            std::string::npos);
  // 8000 Hz needs no conversion; a gain of 1 is not shown.
  EXPECT_EQ(text.find("(8000->8000)"), std::string::npos);
  EXPECT_EQ(text.find("Output audio sample rate conversion"), std::string::npos);
  EXPECT_EQ(text.find("gain K"), std::string::npos);
  // A gain other than 1 gets its own line, printed with six decimals: 2.5 becomes 2.500000.
  cfg.Audio.aud_CaptGainK = 2.5f;
  TTextFile out2;
  out2.Assign(dir_ / "report2.txt");
  ASSERT_EQ(out2.Rewrite(), 0);
  EXPECT_TRUE(TVaqRun::ShowSetupReport(out2, nullptr, cfg, warnings, clock));
  ASSERT_EQ(out2.Close(), 0);
  EXPECT_NE(ReadAll(dir_ / "report2.txt").find(": Input audio gain K: 2.500000\n"),
            std::string::npos);
}

// With dpm_NO the System Manager is not needed; with dpm_YES an empty address fails, and with
// dpm_SOFT port 0 fails even though an address is given.
TEST_F(RunRig, SetupReportNeedsTheSystemManagerOnlyForDynamicPasswords) {
  struct Row {
    TVaqDynamicPasswordMode mode;
    std::string address;
    int32_t port;
    bool ok;
    std::string line;
  } rows[] = {
      {dpm_NO, "", 0, true, ""},
      {dpm_YES, "", 10025, false, "Error: VaqSystemManager address is empty\n"},
      {dpm_SOFT, "m.example.org", 0, false, "Error: VaqSystemManager port is invalid\n"},
  };
  for (const Row& r : rows) {
    TVaqSetupData cfg;
    cfg.Manager.DynPassMode = r.mode;
    cfg.Manager.mng_ManagerAddress = Utf8ToU(r.address);
    cfg.Manager.mng_ManagerPort = r.port;
    TSetupWarningsArray warnings;
    TTextFile out;
    out.Assign(dir_ / "r.txt");
    ASSERT_EQ(out.Rewrite(), 0);
    EXPECT_EQ(TVaqRun::ShowSetupReport(out, nullptr, cfg, warnings), r.ok);
    ASSERT_EQ(out.Close(), 0);
    const std::string text = ReadAll(dir_ / "r.txt");
    if (r.ok) {
      EXPECT_NE(text.find("Visible status"), std::string::npos);
    } else {
      // On failure the error line is the whole output: the report stops before the visible status
      // line.
      EXPECT_EQ(text, r.line);
    }
  }
}

// PTT, COS and LIGHT are registered and CONNECT is not, so CONNECT is reported as "not used"; one
// static line is added through its own call.
TEST_F(RunRig, InterfaceStatusShowsEveryLine) {
  Make();
  const std::string ptt = dir_ / "ptt";
  TVaqSignaler& sig = run_->Manager()->Signaler();
  UStr error;
  ASSERT_TRUE(sig.RegisterSignalInterface(nullptr, nullptr, ist_PTT, Utf8ToU("FILE:" + ptt),
                                          error));
  ASSERT_TRUE(sig.RegisterSignalInterface(nullptr, nullptr, ist_COS, u"VOX:300", error));
  ASSERT_TRUE(sig.RegisterSignalInterface(nullptr, nullptr, ist_LIGHT,
                                          Utf8ToU("FILE:" + (dir_ / "light") + "::INVERTED"),
                                          error));
  TVaqIfcErrorList errors;
  // The error list is not checked: the FILE line is expected to register, and the expected output
  // below would fail if it did not.
  sig.RegisterStaticInterfaces(nullptr, nullptr, Utf8ToU("FILE:" + (dir_ / "st")), errors);
  now_ = At(2024, 3, 5, 7, 8, 9, 10);
  run_->ShowInterfaceStatus();
  const std::vector<std::string> all = Lines(Log());
  // step_ is 0, so every status line has the same prefix.
  for (const std::string& l : all) EXPECT_EQ(l.substr(0, 25), "2024-03-05 07:08:09.010: ");
  // The wire by the name the line holds (a file line's wire is its file, a VOX line's "VOX");
  // the device of a signal line by its shown name, of a static line as configured.
  const std::string p = ptt, l = dir_ / "light", st = dir_ / "st";
  // Each line is the name, the configured text, the wire, the polarity and the current state; the
  // LIGHT line's "::INVERTED" comes out as polarity INVERTED.
  const std::vector<std::string> expected = {
      "Radio interface status:",
      "  PTT: FILE:" + p + ":" + p + ":NORMAL: OFF",
      "  COS: VOX:300:VOX:NORMAL: OFF",
      "  LIGHT: FILE:" + l + ":" + l + ":INVERTED: OFF",
      "  CONNECT: not used",
      "  STATIC[1]: FILE:" + st + ":" + st + ":NORMAL: OFF",
  };
  EXPECT_EQ(Bare(all), expected);
}

// ---- Handlers ------------------------------------------------------------------------------------

TEST_F(RunRig, HandlersWriteTheirLines) {
  // Timing off, so the stop handlers below write bare "RX is stopped" and "TX is stopped" lines.
  cfg_.System.LogTiming = false;
  Make();
  TVaqClientRec speaker;
  speaker.cr_CallsignOpname = u"TE5T, Tester";
  speaker.cr_CityCityPart = u"Town";
  speaker.cr_BandChannel = u"PMR";
  speaker.cr_Description = u"desc";
  speaker.cr_Country = u"Land";
  speaker.cr_ClientIdU = u"ID1";
  // Each row fires one handler and lists the lines it must add to the log, prefixes removed.
  struct Row {
    std::function<void()> fire;
    std::vector<std::string> lines;
  } rows[] = {
      {[&] { Ev().OnProxyConnected(); }, {"Connected to proxy-server: OK"}},
      {[&] { Ev().OnProxyConnectError(VAQ_PROXY_TYPE_HTTP, u"refused"); },
       {"Error of connecting to proxy-server: refused"}},
      {[&] { Ev().OnManagerStart(); }, {"Start request to Vaq System manager"}},
      {[&] { Ev().OnManagerConnecting(u"m.example.org", 10025); },
       {"Connecting to Vaq System Manager: m.example.org:10025 ..."}},
      {[&] { Ev().OnManagerConnected(); }, {"Connected to Vaq System Manager: OK"}},
      {[&] { Ev().OnManagerError(14, u"wrong", u"detail"); }, {"Vaq System Manager error: wrong"}},
      {[&] { Ev().OnManagerWrongStaticPassword(u"pw"); },
       {"Vaq System Manager error: invalid static password"}},
      {[&] { Ev().OnGotDynamicPassword(u"pw", false); }, {"Got dynamic password"}},
      {[&] { Ev().OnServerProtocolError(3, u"bad", u"detail"); },
       {"Vaq server protocol error: bad"}},
      {[&] { Ev().OnServerProtocolError(3, u"", u""); }, {"Vaq server protocol error"}},
      {[&] { Ev().OnServerAnswerWrong(dpc_DynEMailServer, u"pw", u"msg"); },
       {"Vaq server answer: WRONG AUTH DATA OR PASSWORD: Dynamic/Server"}},
      {[&] { Ev().OnServerAnswerBlock(u"blocked"); }, {"Vaq server answer: blocked"}},
      {[&] { Ev().OnServerAnswerDupl(u"dupl"); }, {"Vaq server answer: dupl"}},
      {[&] { Ev().OnConnected(); }, {"Connected to Vaq Server: OK"}},
      {[&] { Ev().OnConnectError(u"Connection refused"); },
       {"Error of connecting to Vaq Server: Connection refused"}},
      {[&] { Ev().OnPeerDisconnected(); }, {"Peer disconnected"}},
      {[&] { Ev().OnDisconnecting(); }, {"Disconnecting ..."}},
      {[&] { Ev().OnDisconnected(); }, {"Disconnected OK"}},
      {[&] { Ev().OnHandshaking(2014004, u"CT:<PW>x</PW>"); },
       {"Handshake request as 2014004 client version"}},
      {[&] { Ev().OnHandshaked(2014004, 2015001, u"answer"); },
       {"Handshaked: client last version 2014004; server version 2015001"}},
      {[&] { Ev().OnLoggingIn1(); }, {"Login phase 1 ..."}},
      {[&] { Ev().OnLoggedIn1(clpr_NETOWNER); }, {"Logged in at phase 1 as NETOWNER"}},
      {[&] { Ev().OnLogin2(); }, {"Login phase 2 ..."}},
      {[&] { Ev().OnLogged2(); }, {"Logged in at phase 2"}},
      {[&] { Ev().OnLogin3(); }, {"Login phase 3 ..."}},
      {[&] { Ev().OnLogged3(); }, {"Logged in at phase 3"}},
      {[&] { Ev().OnUnknownMarker(77); }, {"Unknown marker 77"}},
      {[&] { Ev().OnRxStarted(speaker); }, {"RX is started: TE5T, Tester; Town; PMR; desc; Land; ID1"}},
      {[&] { Ev().OnRxStopped(1, 2, 3, 4); }, {"RX is stopped"}},
      {[&] { Ev().OnRxAborted(); }, {"RX is aborted"}},
      {[&] { Ev().OnRxBufferPoolUnderflow(); }, {"RX: Buffer pool underflow"}},
      {[&] { Ev().OnAudioBufferPoolUnderflow(); }, {"Audio: Buffer pool underflow"}},
      {[&] { Ev().OnServerTimeout(); }, {"Server timed out"}},
      {[&] { Ev().OnServerTimeoutHard(); }, {"Server timeout HARD"}},
      {[&] { Ev().OnSessionExpired(); }, {"Session expired"}},
      {[&] { Ev().OnProtoRxSkipTime(120); }, {"PROTO: RX time align: skipped audio: 120"}},
      {[&] { Ev().OnTxRequested(); }, {"TX is requested"}},
      {[&] { Ev().OnTxRequestDiscarded(); }, {"TX request is discarded"}},
      {[&] { Ev().OnTxRejected(); }, {"TX is rejected"}},
      {[&] { Ev().OnTxApproved(); }, {"TX is approved and started"}},
      {[&] { Ev().OnTxStopped(1, 2, 3, 4); }, {"TX is stopped"}},
      {[&] { Ev().OnTxAbortedByServer(1, 2, 3, 4); }, {"TX have been aborted by server"}},
      {[&] { Ev().OnTxDataEnded(); }, {"TX data ended"}},
      {[&] { Ev().OnWorkModeChanged(true); }, {"Work: Started"}},
      {[&] { Ev().OnWorkModeChanged(false); }, {"Work: Stopped"}},
      {[&] { Ev().OnCarrierOn(); }, {"Carrier ON"}},
      {[&] { Ev().OnCarrierOff(); }, {"Carrier OFF"}},
      {[&] { Ev().OnServiceSoundStarted(csnd_RadioEOT); },
       {"Service sound is started: ROGER (RADIO EOT) [INTERNAL]"}},
      {[&] { Ev().OnServiceSoundStopped(csnd_RadioEOT); }, {"Service sound is stopped"}},
      {[&] { Ev().OnExternalSoundStop(); }, {"External sound is stopped"}},
      {[&] { Ev().OnExternalSoundAborted(); }, {"External sound is aborted"}},
      {[&] { Ev().OnAudioHardwareTimeout(); },
       {"FATAL: Audio is not responding: check your sound card or power supply"}},
  };
  // done counts the lines already seen; only the tail added by the current row is compared, so one
  // row's extra line cannot hide in another's.
  size_t done = 0;
  for (const Row& r : rows) {
    r.fire();
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), done + r.lines.size());
    const std::vector<std::string> got(lines.begin() + done, lines.end());
    EXPECT_EQ(got, r.lines);
    done = lines.size();
  }
}

// Switched-off categories leave their handlers empty instead of installing handlers that write
// nothing; OnConnected has no switch here and stays installed.
TEST_F(RunRig, SwitchesThatAreOffWireNothing) {
  cfg_.System.LogTx = false;
  cfg_.System.LogRx = false;
  cfg_.System.LogCarrier = false;
  cfg_.System.LogGotEmptyBuffer = false;
  cfg_.System.LogBackupServerMode = false;
  Make();
  // Not a single TX line, "TX is requested" included.
  EXPECT_FALSE(Ev().OnTxRequested);
  EXPECT_FALSE(Ev().OnTxApproved);
  EXPECT_FALSE(Ev().OnTxStopped);
  EXPECT_FALSE(Ev().OnTxDataEnded);
  EXPECT_FALSE(Ev().OnRxStarted);
  EXPECT_FALSE(Ev().OnCarrierOn);
  EXPECT_FALSE(Ev().OnPlayBufferIsEmpty);
  EXPECT_FALSE(Ev().OnBackupModeChanged);
  EXPECT_TRUE(Ev().OnConnected);
}

// Both passes write into the same appended log, so only its last two lines are compared.
TEST_F(RunRig, TimingTextFollowsTheSwitch) {
  for (bool timing : {false, true}) {
    cfg_.System.LogTiming = timing;
    Make();
    Ev().OnRxStopped(1000, 900, 3, 4);
    Ev().OnTxStopped(1000, 900, 3, 4);
    // The expected timing text comes from the manager's own formatter, added after ": " only when
    // timing is on.
    const std::string t =
        timing ? ": " + UToUtf8(TVaqManager::FormatAudioTimingStats(1000, 900, 3, 4)) : "";
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "RX is stopped" + t);
    EXPECT_EQ(lines.back(), "TX is stopped" + t);
  }
}

// Three clients: NONE writes nothing, NUMBER only the count, FULL and ID the count plus one line
// per client.
TEST_F(RunRig, ClientListLinesShareOneTime) {
  TVaqClientsArray clients(3);
  clients[0].cr_CallsignOpname = u"A1";
  clients[1].cr_CallsignOpname = u"B2";
  clients[2].cr_CallsignOpname = u"C3";
  clients[2].cr_ClientIdU = u"ID3";
  struct Row {
    TVaqClientListShowMode mode;
    size_t lines;
  } rows[] = {{clsm_NONE, 0}, {clsm_NUMBER, 1}, {clsm_FULL, 4}, {clsm_ID, 4}};
  for (const Row& r : rows) {
    // Each mode starts from an empty log, so the line count covers this mode alone.
    std::filesystem::remove(logPath_);
    cfg_.System.sys_LogClientListMode = r.mode;
    cfg_.System.sys_LogClientListDelimiter = u'|';
    Make();
    // The clock moves at every reading: all lines keep the time of the first.
    now_ = At(2024, 3, 5, 7, 8, 9, 10);
    // The clock now moves at every reading, so if each line read it their prefixes would differ by
    // a step; equal prefixes show that one reading serves the whole list.
    step_ = 1.0 / 86400000;
    run_->WriteClientsArray(clients);
    // Back to a still clock before the log is read.
    step_ = 0;
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), r.lines) << int(r.mode);
    for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 25), lines[0].substr(0, 25));
    if (r.lines == 0) continue;
    EXPECT_EQ(lines[0].substr(25), "Clients: 3");
    // FULL shows the callsign of the third client without its id; ID adds the id after the "|"
    // delimiter.
    if (r.mode == clsm_FULL) {
      EXPECT_EQ(lines[3].substr(25).find("ID3"), std::string::npos) << lines[3];
      EXPECT_NE(lines[3].substr(25).find("C3"), std::string::npos) << lines[3];
    }
    if (r.mode == clsm_ID) {
      EXPECT_NE(lines[3].find("|ID3"), std::string::npos) << lines[3];
    }
  }
}

// A private message gives a header line and one "> " line per message line, all with the first
// line's time; client fields left empty show up as empty "; " slots.
TEST_F(RunRig, ReceivedMessageOfTwoLines) {
  Make();
  TVaqMessage message(fms_In);
  message.PrivateMessage = true;
  message.ClientFromRec.cr_CallsignOpname = u"TE5T";
  message.ClientFromRec.cr_CityCityPart = u"Town";
  message.AddLine(u"hello");
  message.AddLine(u"world");
  run_->WriteReceivedMessage(message);
  const std::vector<std::string> all = Lines(Log());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].substr(0, 25), all[2].substr(0, 25));
  EXPECT_EQ(Bare(all), (std::vector<std::string>{"Private message from: TE5T; Town; ; ; ; ",
                                                  "> hello", "> world"}));
}

// The hook name is looked up in the temporary directory. While it is missing the error names its
// path; once it exists the run still refuses it, and no "started" file appears.
TEST_F(RunRig, HookScriptIsNeverStarted) {
  cfg_.Msg.msg_HookScript = u"hook.sh";
  Make();
  TVaqMessage message(fms_In);
  message.AddLine(u"hi");
  run_->WriteReceivedMessage(message);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(lines.back(), "ERROR: EXEC: \"" + (dir_ / "hook.sh") + "\" not found");
  std::ofstream(dir_ / "hook.sh") << "#!/bin/sh\ntouch started\n";
  run_->WriteReceivedMessage(message);
  lines = LogLines();
  EXPECT_EQ(lines.back(), "ERROR: EXEC: scripts are not available in this build");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

// Every handler that carries a password, in debug mode: neither the password nor a run of
// asterisks of its length reaches the log.
TEST_F(RunRig, PasswordsNeverReachTheLog) {
  // A secret of 10 characters and a configured static password; debug mode is on so the detailed
  // lines are written too.
  const std::string secret = "S3cr3t-XYZ";
  const UStr s = Utf8ToU(secret);
  cfg_.Auth.acc_PasswordStatic = u"Conf1gured-Static";
  Make(true);
  Ev().OnManagerWrongStaticPassword(s);
  Ev().OnGotDynamicPassword(s, false);
  Ev().OnGotNewDynamicPassword(u"a@b.c", u"srv", s, false);
  TVaqLoginInfo login(cfg_.Auth);
  Ev().OnReadDynPass(u"a@b.c", u"srv", login);
  EXPECT_EQ(login.f_PassDynEMailServer, s);
  Ev().OnServerAnswerWrong(dpc_Static, s, u"refused " + s);
  // The password sits both in a PW tag and inside the U8TF field, so the log must hide it in both
  // places.
  Ev().OnHandshaking(2014004, u"CT:<EA>a@b.c</EA><PW>" + s + u"</PW><U8TF>0\x05" u"a@b.c1\x0a" +
                                  s + u"</U8TF>");
  Ev().OnManagerDynamicPassRequested(u"DP:<EA>a@b.c</EA><PW>" + s + u"</PW>");
  Ev().OnManagerStaticPassRequested(u"RG:<PW>Conf1gured-Static</PW>");
  Ev().OnManagerError(14, u"wrong", u"answer for " + s);
  Ev().OnServerProtocolError(3, u"bad", u"detail " + s);
  const std::string log = Log();
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  EXPECT_EQ(log.find("Conf1gured"), std::string::npos) << log;
  // The masks in the log are 8 asterisks, not 10, so even the length of the secret stays out of
  // the log.
  EXPECT_EQ(log.find(std::string(secret.size(), '*')), std::string::npos) << log;
  // The debug details are there, masked.
  EXPECT_NE(log.find("Got dynamic password: ********\n"), std::string::npos) << log;
  EXPECT_NE(log.find("New dynamic password is saved: ********\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Search for dynamic password: [a@b.c/srv]: found: ********, ********\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("<PW>********</PW>"), std::string::npos) << log;
}

// A lookup first misses, then the save, then a lookup that fills both dynamic password fields with
// the saved value.
TEST_F(RunRig, DynamicPasswordCacheLookup) {
  Make();
  TVaqLoginInfo login(cfg_.Auth);
  Ev().OnReadDynPass(u"a@b.c", u"srv", login);
  EXPECT_EQ(LogLines().back(), "Search for dynamic password: not found");
  Ev().OnGotNewDynamicPassword(u"a@b.c", u"srv", u"dynpw", false);
  EXPECT_EQ(LogLines().back(), "New dynamic password is saved");
  Ev().OnReadDynPass(u"a@b.c", u"srv", login);
  EXPECT_EQ(LogLines().back(), "Search for dynamic password: found");
  EXPECT_EQ(login.f_PassDynEMailServer, u"dynpw");
  EXPECT_EQ(login.f_PassDynEMailOnly, u"dynpw");
}

// halt is -1 in the rows where no halt code should be set; cause is the abort cause the manager
// must then hold, empty when none is given.
TEST_F(RunRig, ErrorsStopTheRunOnlyWhenAsked) {
  struct Row {
    std::string what;
    std::function<void(TVaqManagerEvents&)> fire;
    bool stop;
    int32_t halt;   // halt code afterwards
    bool aborts;
    std::string cause;
  } rows[] = {
      {"manager error", [](auto& e) { e.OnManagerError(14, u"x", u""); }, false, -1, false, ""},
      {"manager error", [](auto& e) { e.OnManagerError(14, u"x", u""); }, true, 14, true,
       "Internal error"},
      {"negative code", [](auto& e) { e.OnManagerError(-1, u"x", u""); }, true, -1, true,
       "Internal error"},
      {"wrong static password", [](auto& e) { e.OnManagerWrongStaticPassword(u"p"); }, true, 15,
       true, "Internal error"},
      {"proxy", [](auto& e) { e.OnProxyConnectError(VAQ_PROXY_TYPE_HTTP, u"x"); }, false, -1,
       false, ""},
      {"proxy", [](auto& e) { e.OnProxyConnectError(VAQ_PROXY_TYPE_HTTP, u"x"); }, true, 19,
       true, "Proxy connect error"},
      {"static password sent", [](auto& e) { e.OnManagerStaticPass_OK(); }, true, 0, true, ""},
      {"static password sent", [](auto& e) { e.OnManagerStaticPass_OK(); }, false, -1, false,
       ""},
      {"dynamic password, any", [](auto& e) { e.OnGotDynamicPassword(u"p", true); }, true, -1,
       true, ""},
      {"dynamic password, no abort", [](auto& e) { e.OnGotDynamicPassword(u"p", false); }, true,
       -1, false, ""},
      {"new dynamic password", [](auto& e) { e.OnGotNewDynamicPassword(u"a", u"s", u"p", true); },
       true, -1, true, ""},
  };
  for (const Row& r : rows) {
    // A fresh run for each row, so an abort or halt code from an earlier row cannot carry over.
    Make();
    // With stopping off, a manager or proxy error is only logged; with it on, the error code
    // becomes the halt code, -1 stays -1, and the manager is aborted.
    run_->SetManagerErrorDoesStop(r.stop);
    r.fire(Ev());
    EXPECT_EQ(run_->HaltCode(), r.halt) << r.what << " " << r.stop;
    EXPECT_EQ(run_->Manager()->Terminated(), r.aborts) << r.what << " " << r.stop;
    EXPECT_EQ(UToUtf8(run_->Manager()->AbortCause()), r.cause) << r.what << " " << r.stop;
  }
}

// After the rename the old file keeps "before" and the reopen creates a new file under the old
// name for "after".
TEST_F(RunRig, ReopenLogStartsANewFileAndKeepsTheOldOneOnFailure) {
  Make();
  run_->WLogLine(u"before");
  // Rotated away: the reopen starts a new file under the old name.
  std::filesystem::rename(logPath_, dir_ / "vaq.log.1");
  Ev().OnReopenLog();
  run_->WLogLine(u"after");
  EXPECT_EQ(Bare(Lines(ReadAll(dir_ / "vaq.log.1"))), std::vector<std::string>{"before"});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"after"});
  // The name cannot be opened (a directory stands there): the old output stays in use.
  std::filesystem::rename(logPath_, dir_ / "vaq.log.2");
  // A directory now stands at the log name, so reopening fails; the error and later lines go into
  // the file that was open before, which makes three lines: "after", the error and "still here".
  std::filesystem::create_directory(logPath_);
  Ev().OnReopenLog();
  run_->WLogLine(u"still here");
  run_->WLogFlush();
  const std::vector<std::string> lines = Bare(Lines(ReadAll(dir_ / "vaq.log.2")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 19), "ERROR: Reopen log: ");
  EXPECT_EQ(lines[2], "still here");
}

// The backup server's address and port, not the main ones, are logged and stored.
TEST_F(RunRig, BackupServerChangeIsSavedAndLogged) {
  Make();
  run_->WriteBackupServerInfo(u"main.example.org", u"backup.example.org", 47001, 47002);
  EXPECT_EQ(LogLines().back(), "New Backup server: backup.example.org:47002");
  EXPECT_TRUE(run_->HasBackupServer());
  EXPECT_EQ(run_->BackupServerAddress(), u"backup.example.org");
  EXPECT_EQ(run_->BackupServerPort(), 47002);
}

// The join makes sure the request from the other thread is done before its effects are checked.
TEST_F(RunRig, AbortRequestFromAnotherThreadReachesTheManager) {
  Make();
  std::thread t([this] { run_->RunnerSignalToAbort(u"SIGTERM"); });
  t.join();
  EXPECT_TRUE(run_->AbortRequested());
  EXPECT_TRUE(run_->Manager()->Terminated());
  EXPECT_EQ(run_->Manager()->AbortCause(), u"SIGTERM");
}
