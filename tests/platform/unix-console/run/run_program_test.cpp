// The program at work, from outside: its `run` and `debug` commands with a configuration file
// against the fake Vaq server of tools/ in serving mode, a private PulseAudio server as the sound
// card and FILE control lines as the radio. What is checked is what an operator sees: the log,
// the sound on the card, the control files and what the server receives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/runrig.hpp"
#include "support/sockets.hpp"
#include "support/soundcard.hpp"
#include "support/tempdir.hpp"
#include "support/tools.hpp"

using namespace testsupport;

namespace {

constexpr int kRate = 48000;
const std::vector<std::string> kBannerLines = {
    "VaqClient-console (Linux-amd64) revision 7312", "Site: www.example.org/",
    "Origin: Vaq console builders", "E-Mail: vaqconsole@example.org"};
// Secrets of the configuration: none may show in any output.
constexpr const char* kPassword = "Pw-s3cr3t-XyZ";
constexpr const char* kDynPassword = "Dyn-s3cr3t-QwE";
constexpr const char* kProxyPassword = "Prx-s3cr3t-AsD";

void Sleep(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

bool Exists(const std::string& aPath) {
  struct stat st;
  return ::stat(aPath.c_str(), &st) == 0;
}

double Db(double aRatio) { return 20.0 * std::log10(aRatio); }

// Watches a FILE control line (the file exists while the line is on) and notes each change.
class TLineWatch {
 public:
  explicit TLineWatch(std::string aPath) : fPath(std::move(aPath)) {
    fThread = std::thread([this] {
      bool on = Exists(fPath);
      fInitial = on;
      while (!fStop) {
        const bool now = Exists(fPath);
        if (now != on) {
          on = now;
          fChanges.push_back({SteadyMs(), on});
        }
        Sleep(5);
      }
    });
  }
  ~TLineWatch() { Finish(); }
  // Stops watching; the changes as (steady ms, on) pairs.
  const std::vector<std::pair<int64_t, bool>>& Finish() {
    if (fThread.joinable()) {
      fStop = true;
      fThread.join();
    }
    return fChanges;
  }
  bool Initial() const { return fInitial; }

 private:
  std::string fPath;
  std::atomic<bool> fStop{false};
  bool fInitial = false;
  std::vector<std::pair<int64_t, bool>> fChanges;
  std::thread fThread;
};

class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"python3", "sox", "pulseaudio", "pactl"}) {
      VAQ_REQUIRE_TOOL(tool);
    }
    fProgram = std::make_unique<TRunProgram>(fDir.str());
  }

  // The sound card; false (with a failure) when it does not start.
  bool StartCard() {
    fCard = std::make_unique<TPulseCard>(kRate);
    if (!fCard->Started()) {
      ADD_FAILURE() << fCard->Error();
      return false;
    }
    return true;
  }

  // A serving fake server named aName with further serving options.
  std::unique_ptr<TServingServer> StartServer(const std::string& aName,
                                              const std::vector<std::string>& aArgs = {}) {
    auto server = std::make_unique<TServingServer>(fDir.str(), aName, aArgs);
    if (!server->Started()) ADD_FAILURE() << server->Error();
    return server;
  }

  std::string Cos() const { return fDir / "cos.flag"; }
  std::string Ptt() const { return fDir / "ptt.flag"; }
  std::string LogFile() const { return fDir / "vaqclient.log"; }

  // A configuration for the server's port: the account, the server, the card, the FILE lines.
  TIniText Config(int aPort) const {
    TIniText ini;
    ini.Set("Auth", "Callsign", "N0CALL")
        .Set("Auth", "OperatorName", "Tester")
        .Set("Auth", "EMailAddress", "test@example.org")
        .Set("Auth", "Password", kPassword)
        .Set("Auth", "DynamicPassword", kDynPassword)
        .Set("Auth", "City", "Testtown")
        .Set("Auth", "Country", "Testland")
        .Set("Auth", "BandChannel", "PMR446 CH1")
        .Set("Auth", "Description", "black-box run")
        .Set("Server", "ServerAddress", "127.0.0.1")
        .Set("Server", "ServerPort", std::to_string(aPort))
        .Set("Server", "Network", "TEST")
        .Set("Server", "ProtoListFormat", "VAQ")
        .Set("Server", "ServerReconnectInterval", "3000")
        .Set("Manager", "DynamicPasswordMode", "NO")
        .Set("Internet", "ProxyPassword", kProxyPassword)
        .Set("Audio", "InDevice", "ALSA:vaqcap")
        .Set("Audio", "InSampleRate", std::to_string(kRate))
        .Set("Audio", "OutDevice", "ALSA:vaqplay")
        .Set("Audio", "OutSampleRate", std::to_string(kRate))
        .Set("Radio", "COS", FileLineSpec(Cos()))
        .Set("Radio", "PTT", FileLineSpec(Ptt()))
        .Set("System", "LogFile", LogFile())
        .Set("System", "LogClientList", "FULL")
        .Set("System", "LogTx", "1")
        .Set("System", "LogRx", "1")
        .Set("System", "LogPtt", "1");
    return ini;
  }

  std::string WriteConfig(const TIniText& aIni) const {
    return fDir.Write("test.cfg", aIni.Text());
  }

  std::vector<std::string> Env() const {
    return fCard ? fCard->Environment() : std::vector<std::string>{};
  }

  // Starts `program aCommand test.cfg`; false (with a failure) when it cannot.
  bool Start(const std::string& aCommand, const TIniText& aIni) {
    const std::string cfg = WriteConfig(aIni);
    if (!fProgram->Start({aCommand, cfg}, Env())) {
      ADD_FAILURE() << "the program did not start";
      return false;
    }
    return true;
  }

  // The log of the run: standard output for `debug`, the log file for `run`.
  std::string Log(const std::string& aCommand) const {
    return aCommand == "run" ? ReadFile(LogFile()) : fProgram->Output();
  }
  // Waits for a text in the log; on a time-out a failure that shows the log.
  bool WaitLog(const std::string& aCommand, const std::string& aText, int aMs) {
    const std::string path = aCommand == "run" ? LogFile() : fProgram->OutputFile();
    const int64_t end = SteadyMs() + aMs;
    bool ended = false;
    while (!WaitForText(path, aText, 100)) {
      if (SteadyMs() >= end || (ended = fProgram->Exited())) break;
    }
    if (ReadFile(path).find(aText) != std::string::npos) return true;
    ADD_FAILURE() << "no \"" << aText << "\" within " << aMs << " ms"
                  << (ended ? " (the program ended)" : "") << "; the log:\n"
                  << ReadFile(path) << "\nprogram output:\n"
                  << fProgram->Output();
    return false;
  }
  bool WaitLoggedIn(const std::string& aCommand = "debug", int aMs = 20000) {
    return WaitLog(aCommand, "Vaq protocol is initiated", aMs);
  }

  // Ends the program with a signal; its exit code (-1 when it did not end in 15 s).
  int StopWith(int aSignal) {
    fProgram->Signal(aSignal);
    return fProgram->Wait(15000);
  }

  TempDir fDir;
  std::unique_ptr<TPulseCard> fCard;
  std::unique_ptr<TRunProgram> fProgram;
};

// Every line of a log carries the prefix "YYYY-MM-DD hh:mm:ss.zzz: "; standard output starts with
// the program's banner, which is no log.
void ExpectLogLines(const std::string& aText, bool aBannerFirst) {
  const std::vector<std::string> lines = SplitLines(aText);
  ASSERT_FALSE(lines.empty());
  std::size_t first = 0;
  if (aBannerFirst) {
    ASSERT_GE(lines.size(), kBannerLines.size());
    for (; first < kBannerLines.size(); ++first) EXPECT_EQ(lines[first], kBannerLines[first]);
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    EXPECT_TRUE(HasLogPrefix(lines[i])) << "line " << i + 1 << ": " << lines[i];
  }
}

std::string LastLine(const std::string& aText) {
  const std::vector<std::string> lines = SplitLines(aText);
  return lines.empty() ? "" : lines.back();
}

bool EndsWith(const std::string& aText, const std::string& aTail) {
  return aText.size() >= aTail.size() &&
         aText.compare(aText.size() - aTail.size(), aTail.size(), aTail) == 0;
}

}  // namespace

// ---- Login, client list, log format -------------------------------------------------------------

TEST_F(RunProgramTest, DebugLogsInAndLogsTheClientList) {
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start("debug", Config(server->Port())));
  ASSERT_TRUE(WaitLoggedIn());
  ASSERT_TRUE(WaitLog("debug", "Client: ", 5000));
  Sleep(300);  // the rest of the list's lines
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  const std::string port = std::to_string(server->Port());
  for (const std::string& text :
       {"Connecting to Vaq Server: 127.0.0.1:" + port + " ...",
        std::string("Connected to Vaq Server: OK"), std::string("Logged in at phase 1 as USER"),
        std::string("Vaq engine started"), std::string("Clients: 4"), std::string("R1ABC, Alice"),
        std::string("DL2XYZ, Bob"), std::string("G3QRP, Carol")}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  ExpectLogLines(log, true);
  EXPECT_TRUE(EndsWith(LastLine(log), ": Aborted [SIGINT]")) << log;
  // the server saw one login with the account's texts
  const auto logins = server->Events("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["items"].TextOf("NT"), "TEST");
  EXPECT_EQ(logins[0]["items"].TextOf("PW"), kPassword);
}

// Both commands end on SIGINT and SIGTERM with exit code 0 and the cause as the last log line;
// `run` writes its log to the log file only.
struct TStopRow {
  const char* command;
  int signal;
  const char* cause;
};

void PrintTo(const TStopRow& aRow, std::ostream* aOut) {
  *aOut << aRow.command << " " << aRow.cause;
}

class RunProgramStopTest : public RunProgramTest, public ::testing::WithParamInterface<TStopRow> {};

TEST_P(RunProgramStopTest, StopsOnSignalWithExitCode0) {
  const TStopRow row = GetParam();
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start(row.command, Config(server->Port())));
  ASSERT_TRUE(WaitLog(row.command, "Vaq engine started", 20000));
  (void)WaitForText(row.command == std::string("run") ? LogFile() : fProgram->OutputFile(),
                    "Vaq protocol is initiated", 10000);  // also when the login does not come
  EXPECT_EQ(StopWith(row.signal), 0);
  const std::string log = Log(row.command);
  EXPECT_EQ(LastLine(log).substr(std::min<std::size_t>(25, LastLine(log).size())),
            std::string("Aborted [") + row.cause + "]")
      << log;
  // both begin with the banner; `run` writes it and its log to the log file only
  ExpectLogLines(log, true);
  if (std::string(row.command) == "run") {
    EXPECT_EQ(fProgram->Output(), "");
  }
  if (!server->Events("logged_in").empty()) {
    EXPECT_TRUE(server->WaitEvents("close", 1, 5000)) << "the connection is closed at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RunProgramStopTest,
    ::testing::Values(TStopRow{"debug", SIGINT, "SIGINT"}, TStopRow{"debug", SIGTERM, "SIGTERM"},
                      TStopRow{"run", SIGINT, "SIGINT"}, TStopRow{"run", SIGTERM, "SIGTERM"}),
    [](const auto& info) { return std::string(info.param.command) + "_" + info.param.cause; });

// ---- Passwords ----------------------------------------------------------------------------------

// Debug mode (".debug" beside the program) shows more, never a password: not the handshake line's,
// not the one a server refuses.
TEST_F(RunProgramTest, NoPasswordInAnyOutputInDebugMode) {
  ASSERT_TRUE(StartCard());
  fProgram->SetDebugMarker(true);
  std::string everything;
  {
    auto refusing = StartServer("refusing", {"--refuse", "-1"});
    ASSERT_TRUE(refusing->Started());
    ASSERT_TRUE(Start("debug", Config(refusing->Port())));
    EXPECT_TRUE(WaitLog("debug", "WRONG AUTH DATA OR PASSWORD", 20000));
    Sleep(500);
    EXPECT_EQ(StopWith(SIGINT), 0);
    everything += fProgram->Output() + ReadFile(LogFile());
  }
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start("run", Config(server->Port())));
  ASSERT_TRUE(WaitLoggedIn("run"));
  EXPECT_EQ(StopWith(SIGTERM), 0);
  everything += fProgram->Output() + ReadFile(LogFile());
  EXPECT_NE(everything.find("Handshake request as 2014004 client version: CT:"), std::string::npos)
      << "debug mode shows the handshake line:\n"
      << everything;
  for (const char* secret : {kPassword, kDynPassword, kProxyPassword}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " shown:\n" << everything;
  }
}

// ---- Receiving ----------------------------------------------------------------------------------

// A transmission from the server is played on the card with the tone's frequency and level, and
// the PTT line is on exactly while it plays.
TEST_F(RunProgramTest, PlaysAReceivedTransmissionWithPttOnWhileItPlays) {
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start("debug", Config(server->Port())));
  ASSERT_TRUE(WaitLoggedIn());
  Sleep(500);
  ASSERT_TRUE(fCard->StartRecording("vaqout.monitor", kRate));
  TLineWatch ptt(Ptt());
  const int64_t toneAsked = SteadyMs();
  server->Command("tone");
  ASSERT_TRUE(server->WaitEvents("tone_end", 1, 15000)) << server->Output();
  const int64_t toneSent = SteadyMs();
  EXPECT_TRUE(WaitLog("debug", "RX is stopped", 5000));
  Sleep(2000);  // what is still buffered plays out; PTT falls
  const std::vector<int16_t> played = fCard->FinishRecording();
  const auto changes = ptt.Finish();
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  EXPECT_NE(log.find("RX is started: R1ABC, Alice"), std::string::npos) << log;

  std::vector<int16_t> reference;
  ASSERT_EQ(DecodeWithSox(server->ToneWav(), kRate, reference), "");
  const TToneSpan want = FindTone(reference, kRate);
  const TToneSpan got = FindTone(played, kRate);
  ASSERT_TRUE(want.found);
  ASSERT_TRUE(got.found) << "nothing played; " << played.size() << " samples recorded\n" << log;
  EXPECT_NEAR(got.frequency, want.frequency, want.frequency * 0.01);
  EXPECT_NEAR(Db(got.rms / want.rms), 0.0, 1.5) << got.rms << " against " << want.rms;
  EXPECT_NEAR(got.VoicedSeconds(kRate), want.VoicedSeconds(kRate), 0.25);

  // PTT: off before, on once while the tone plays, off after
  EXPECT_FALSE(ptt.Initial());
  ASSERT_EQ(changes.size(), 2u) << "PTT changes: " << changes.size() << "\n" << log;
  EXPECT_TRUE(changes[0].second);
  EXPECT_FALSE(changes[1].second);
  EXPECT_GE(changes[0].first, toneAsked);
  const double onSeconds = (changes[1].first - changes[0].first) / 1000.0;
  EXPECT_NEAR(onSeconds, want.Seconds(kRate), 0.6) << "PTT on for " << onSeconds << " s";
  EXPECT_GT(changes[1].first, toneSent) << "PTT falls only after the last frame";
  EXPECT_FALSE(Exists(Ptt()));
  EXPECT_NE(log.find("PTT: ON"), std::string::npos) << log;
  EXPECT_NE(log.find("PTT: OFF"), std::string::npos) << log;
}

// ---- Transmitting -------------------------------------------------------------------------------

// The carrier (COS on a FILE line) starts a transmission and its end ends it; the captured tone
// reaches the server paced at one voice line of five blocks per 200 ms.
TEST_F(RunProgramTest, TransmitsTheCapturedToneWhileTheCarrierIsOn) {
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start("debug", Config(server->Port())));
  ASSERT_TRUE(WaitLoggedIn());
  const std::string tone = fDir / "tone800.raw";
  ASSERT_EQ(MakeToneFile(tone, kRate, 800, 3.0, 0.3, 0.3), "");
  std::vector<int16_t> input = ReadRawSamples(tone);
  const TToneSpan sent = FindTone(input, kRate);
  ASSERT_TRUE(sent.found);

  Sleep(500);
  std::ofstream(Cos()).close();
  EXPECT_TRUE(server->WaitEvents("tx_request", 1, 5000)) << "the carrier asks to transmit";
  const ProgramRun play = fCard->Play(tone, kRate);
  EXPECT_EQ(play.code, 0) << play.err;
  ASSERT_EQ(::unlink(Cos().c_str()), 0);
  ASSERT_TRUE(server->WaitEvents("tx_end", 1, 10000)) << "the carrier's end ends it\n"
                                                      << fProgram->Output();
  Sleep(300);
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  std::size_t at = 0;
  for (const char* text : {"Carrier ON", "TX is requested", "TX is approved and started",
                           "Carrier OFF", "TX is stopped"}) {
    const std::size_t found = log.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << " (in this order)\n" << log;
    if (found != std::string::npos) at = found;
  }

  const auto request = server->Events("tx_request");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_TRUE(request[0]["approved"].BoolValue);
  const auto voice = server->Events("voice");
  ASSERT_GE(voice.size(), 14u) << "3 s of tone is 15 voice lines";
  std::vector<double> gaps;
  for (std::size_t i = 1; i < voice.size(); ++i) {
    EXPECT_EQ(voice[i].TextOf("cmd"), "TX1");
    EXPECT_EQ(voice[i]["blocks"].NumberValue, 5);
    gaps.push_back(voice[i]["t_ms"].NumberValue - voice[i - 1]["t_ms"].NumberValue);
  }
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 200.0, 20.0) << "median gap between voice lines";
  const double mean = (voice.back()["t_ms"].NumberValue - voice.front()["t_ms"].NumberValue) /
                      static_cast<double>(voice.size() - 1);
  EXPECT_NEAR(mean, 200.0, 20.0) << "mean gap between voice lines";

  const auto end = server->Events("tx_end");
  ASSERT_EQ(end.size(), 1u);
  std::vector<int16_t> received;
  ASSERT_EQ(DecodeWithSox(end[0].TextOf("wav"), 8000, received), "");
  const TToneSpan got = FindTone(received, 8000);
  ASSERT_TRUE(got.found);
  EXPECT_NEAR(got.frequency, 800.0, 8.0);
  EXPECT_NEAR(got.VoicedSeconds(8000), 3.0, 0.4);
  EXPECT_NEAR(Db(got.rms / sent.rms), 0.0, 3.0) << got.rms << " against " << sent.rms;
  EXPECT_FALSE(Exists(Ptt())) << "no PTT for an own transmission";
}

// ---- Connection cycle ---------------------------------------------------------------------------

TEST_F(RunProgramTest, ReconnectsAfterTheServerDrops) {
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main", {"--drop-after", "3"});
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(Start("debug", Config(server->Port())));
  EXPECT_TRUE(server->WaitEvents("logged_in", 2, 30000)) << fProgram->Output();
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  std::size_t first = log.find("Vaq protocol is initiated");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("Vaq protocol is initiated", first + 1), std::string::npos) << log;
}

// With the main server gone the client turns to the backup server after ServerReconnectCount
// failed attempts: the forced one of the configuration, or the one the main server named.
TEST_F(RunProgramTest, FallsBackToTheForcedBackupServer) {
  ASSERT_TRUE(StartCard());
  auto backup = StartServer("backup");
  ASSERT_TRUE(backup->Started());
  const int closedPort = blocksock_test::FreePort();
  TIniText ini = Config(closedPort);
  ini.Set("Server", "ServerReconnectCount", "2")
      .Set("Server", "BackupServerMode", "FORCED")
      .Set("Server", "ForcedBackupServerAddress", "127.0.0.1")
      .Set("Server", "ForcedBackupServerPort", std::to_string(backup->Port()));
  ASSERT_TRUE(Start("debug", ini));
  EXPECT_TRUE(backup->WaitEvents("logged_in", 1, 40000)) << fProgram->Output();
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  EXPECT_NE(log.find("Error of connecting to Vaq Server"), std::string::npos) << log;
  EXPECT_NE(log.find("Backup server mode: ON"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1:" + std::to_string(backup->Port())), std::string::npos) << log;
}

TEST_F(RunProgramTest, FallsBackToTheBackupServerTheMainServerNamed) {
  ASSERT_TRUE(StartCard());
  auto backup = StartServer("backup");
  ASSERT_TRUE(backup->Started());
  auto main = StartServer(
      "main", {"--backup", "127.0.0.1:" + std::to_string(backup->Port()), "--stop-after", "6"});
  ASSERT_TRUE(main->Started());
  TIniText ini = Config(main->Port());
  ini.Set("Server", "ServerReconnectCount", "2");
  ASSERT_TRUE(Start("debug", ini));
  EXPECT_TRUE(main->WaitEvents("logged_in", 1, 20000)) << fProgram->Output();
  EXPECT_TRUE(backup->WaitEvents("logged_in", 1, 45000)) << fProgram->Output();
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  EXPECT_NE(log.find("New Backup server: 127.0.0.1:" + std::to_string(backup->Port())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Backup server mode: ON"), std::string::npos) << log;
}

// ---- DTMF ---------------------------------------------------------------------------------------

// The keys 1 and 2 in the captured audio (sox-made tone pairs), keyed while the carrier is on as
// on a radio, run the command "12" when the carrier drops: a move to the network OTHER, which the
// server sees as a new login to that network.
TEST_F(RunProgramTest, DtmfCommandInCapturedAudioMovesToAnotherNetwork) {
  ASSERT_TRUE(StartCard());
  auto server = StartServer("main");
  ASSERT_TRUE(server->Started());
  TIniText ini = Config(server->Port());
  ini.Set("Audio", "InDtmfEnabled", "1").Set("Radio", "DtmfCommands", "12:NET:OTHER");
  ASSERT_TRUE(Start("debug", ini));
  ASSERT_TRUE(WaitLoggedIn());
  Sleep(1000);
  // each key 150 ms of its two tones, then 150 ms of silence
  std::vector<int16_t> keys;
  const struct { int low, high; } pairs[] = {{697, 1209}, {697, 1336}};
  for (const auto& pair : pairs) {
    const std::string raw = fDir / ("key" + std::to_string(pair.high) + ".raw");
    const ProgramRun sox = RunProgram({"sox",
                                       "-D",
                                       "-n",
                                       "-r",
                                       std::to_string(kRate),
                                       "-c",
                                       "1",
                                       "-b",
                                       "16",
                                       "-e",
                                       "signed",
                                       "-t",
                                       "raw",
                                       raw,
                                       "synth",
                                       "0.15",
                                       "sine",
                                       std::to_string(pair.low),
                                       "synth",
                                       "0.15",
                                       "sine",
                                       "mix",
                                       std::to_string(pair.high),
                                       "vol",
                                       "0.4"});
    ASSERT_EQ(sox.code, 0) << sox.err;
    const std::vector<int16_t> key = ReadRawSamples(raw);
    keys.insert(keys.end(), key.begin(), key.end());
    keys.insert(keys.end(), kRate * 150 / 1000, 0);
  }
  keys.insert(keys.end(), kRate / 2, 0);
  ASSERT_TRUE(WriteRawSamples(fDir / "keys.raw", keys));
  std::ofstream(Cos()).close();
  const ProgramRun play = fCard->Play(fDir / "keys.raw", kRate);
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_TRUE(WaitLog("debug", "Detected DTMF command: 12:NETWORK:OTHER", 5000));
  ASSERT_EQ(::unlink(Cos().c_str()), 0);
  EXPECT_TRUE(WaitLog("debug", "Execute deffered DTMF command: 12:NETWORK:OTHER", 5000));
  EXPECT_TRUE(server->WaitEvents("logged_in", 2, 30000)) << fProgram->Output();
  EXPECT_EQ(StopWith(SIGINT), 0);
  const std::string log = fProgram->Output();
  EXPECT_NE(log.find("DTMF tone: 1"), std::string::npos) << log;
  EXPECT_NE(log.find("DTMF tone: 2"), std::string::npos) << log;
  const auto logins = server->Events("logged_in");
  ASSERT_GE(logins.size(), 2u);
  EXPECT_EQ(logins[1].TextOf("network"), "OTHER");
}
