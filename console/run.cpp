/*
 * Drives one client run. Every log line gets a "YYYY-MM-DD hh:mm:ss.mmm: " prefix that is kept in
 * a fixed buffer and rewritten from the clock only where it changed, and known passwords can be
 * masked out of a text. Create builds the manager unless the flags say not to; CreateLight never
 * does. The static checks write their reports to a given text file, while ToRun verifies the
 * setup, shows the interface status, builds the login info and server record, pushes the settings
 * and then pumps manager events until the thread ends. f_VAQ is swapped only under f_ManagerLock,
 * because signal threads reach it through RunnerSignalToAbort, and the backup server is kept under
 * f_BackupLock.
 */
#include "console/run.hpp"

#include "vaq/halt.hpp"
#include "client/manager.hpp"

#include <cstdio>
#include <cstring>

#include "base/files.hpp"
#include "base/text.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/help.hpp"
#include "vaq/paths.hpp"

namespace {

// The prefix before the first line of a light run.
constexpr char kNinesPrefix[] = "9999-99-99 99:99:99.999: ";
// The template has 10 date characters, a space, 12 time characters and ": ", which makes 25. The
// static_assert also counts the literal's terminating zero.
constexpr size_t kPrefixLength = 25;
static_assert(sizeof(kNinesPrefix) == kPrefixLength + 1);

// The 100 pairs "00" to "99" of the prefix.
struct TDigitPairs {
  // Entry i holds the tens and the ones digit of i, so entry 47 holds '4','7'.
  char p[100][2];
  // The table is built at compile time, so writing a pair is a lookup with no division at run
  // time.
  constexpr TDigitPairs() : p() {
    for (int i = 0; i < 100; ++i) {
      p[i][0] = char('0' + i / 10);
      p[i][1] = char('0' + i % 10);
    }
  }
};
constexpr TDigitPairs kPairs;

// A negative value writes "00", and a value of 100 or more keeps only its last two digits: 2024
// writes "24".
void PutPair(char* at, int32_t value) {
  const int32_t v = value < 0 ? 0 : value % 100;
  at[0] = kPairs.p[v][0];
  at[1] = kPairs.p[v][1];
}

// Each line is flushed as soon as it is written, so start-up messages show at once. Write and
// flush results are not checked here.
void WriteConvLine(TTextFile& aOut, TAnsiUnicodeConverter* aConv, UView aText) {
  (void)aOut.WriteLine(ConsoleEncodeText(aConv, aText));
  (void)aOut.Flush();  // a failure is kept in the file's WriteError
}

UStr YesNo(bool aOn) { return aOn ? u"Yes" : u"No"; }

// A text longer than the 64-byte buffer is cut off by snprintf. "%f" on 1.5 gives "1.500000",
// while "%g" gives "1.5".
UStr FloatText(const char* aFormat, double aValue) {
  char buf[64];
  std::snprintf(buf, sizeof buf, aFormat, aValue);
  return Utf8ToU(buf);
}

// A quality past the end of the names table is shown as its number.
UStr QualityName(TVaqAudioConvertQuality aQuality) {
  return size_t(aQuality) < VaqAudioConvertQualityNames.size()
             ? UStr(VaqAudioConvertQualityNames[aQuality])
             : IntToStrW(aQuality);
}

// Any type at or past the end of the VaqRadioIfcTypes table comes out as "UNKNOWN".
UStr IfcTypeName(TVaqRadioIfcType aType) {
  // The status lines name the types up to CTRL; a later type shows its own name.
  return size_t(aType) < VaqRadioIfcTypes.size() ? UStr(VaqRadioIfcTypes[aType].ritner_Name)
                                                 : UStr(u"UNKNOWN");
}

// Every mode other than wim_INVERTED shows as NORMAL.
UStr InvertedName(TVaqWireInvertedMode aMode) {
  return aMode == wim_INVERTED ? u"INVERTED" : u"NORMAL";
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------------

TVaqRun::TVaqRun(TVaqRunParams aParams, bool aLight)
    : p_Out(aParams.Out),
      f_LogFileName(std::move(aParams.LogFileName)),
      f_Clock(std::move(aParams.Clock)),
      f_MakeManager(std::move(aParams.MakeManager)),
      f_Light(aLight),
      p_Cfg(aParams.Cfg),
      f_DebugMode(aParams.DebugMode),
      f_MngrFlags(aParams.MngrFlags),
      f_Conv(std::make_unique<TAnsiUnicodeConverter>()),
      f_ConfigFileName(std::move(aParams.ConfigFileName)),
      f_CatchAudioInitStderrFileName(std::move(aParams.CatchAudioInitStderrFileName)),
      f_ProgramDir(std::move(aParams.ProgramDir)),
      f_AbortWaitMs(aParams.AbortWaitMs),
      f_RadioModeWaitMs(aParams.RadioModeWaitMs) {
  // The prefix starts as the nines template. Light-run lines written before any clock read
  // therefore show nines, and the separators are never written again.
  std::memcpy(f_DateTimeText, kNinesPrefix, sizeof f_DateTimeText);
  // These placeholders differ from any real year, so the first RefreshPrefix writes the year. A
  // real millisecond value of 999 already matches the "999" in the template.
  f_OptimizedDate = {9999, 99, 99, 99, 99, 99, 999};
  // When no clock is given, local time is used. A test can pass its own clock and its own manager
  // factory.
  if (!f_Clock) f_Clock = [] { return NowLocalDateTime(); };
  if (!f_MakeManager) f_MakeManager = [](const TVaqManagerCreateParams& p) {
    return TVaqManager::Create(p);
  };
  // Without a configuration, no keep-alive setting is taken and no password is noted.
  if (p_Cfg) {
    f_LogKA = p_Cfg->System.LogKeepAlive;
    // The configured passwords are known from the start: no line may show them.
    NoteSecret(p_Cfg->Auth.acc_PasswordStatic);
    NoteSecret(p_Cfg->Auth.acc_PasswordDynamic);
  }
}

// A full run creates its manager at once, unless MGRF_NO_MANAGER is set in the manager flags.
std::unique_ptr<TVaqRun> TVaqRun::Create(TVaqRunParams aParams) {
  std::unique_ptr<TVaqRun> run(new TVaqRun(std::move(aParams), false));
  if (!(run->f_MngrFlags & MGRF_NO_MANAGER)) run->CreateManager();
  return run;
}

// A light run never creates a manager, so every manager-related method does nothing there.
std::unique_ptr<TVaqRun> TVaqRun::CreateLight(TVaqRunParams aParams) {
  return std::unique_ptr<TVaqRun>(new TVaqRun(std::move(aParams), true));
}

// Fills the creation parameters from the run's settings. The no-sound list path is resolved
// against the program directory.
void TVaqRun::CreateManager() {
  TVaqManagerCreateParams params;
  params.Flags = f_MngrFlags;
  params.StderrFileName = f_CatchAudioInitStderrFileName;
  if (p_Cfg && !p_Cfg->Radio.rad_IdNoSoundListFileName.empty()) {
    params.NoSoundListFileName =
        ResolveRelativePath(p_Cfg->Radio.rad_IdNoSoundListFileName, f_ProgramDir);
  }
  // The manager is handed a callback that wires its events to this run's handlers.
  params.OnBeforeStartThread = [this](TVaqManager& m) { WireManagerEvents(m); };
  params.ConfigFileName = f_ConfigFileName;
  params.ProgramDir = f_ProgramDir;
  params.Cfg = p_Cfg;
  // The manager's events are synchronised through f_Pump, which the main thread runs inside
  // PumpUntil.
  params.Sync = &f_Pump;
  std::unique_ptr<TVaqManager> manager = f_MakeManager(params);
  // If the factory returns nothing, the run fails with an exception, and f_VAQ stays empty.
  if (!manager) throw EKwaBase(u"Vaq engine could not be created");
  {
    // The assignment is made under f_ManagerLock because RunnerSignalToAbort reads f_VAQ from
    // other threads under that lock.
    std::lock_guard lock(f_ManagerLock);
    f_VAQ = std::move(manager);
  }
  // Waits for the threads to start only after the lock is released.
  f_VAQ->WaitForAllThreadsAreStarted();
}

TVaqRun::~TVaqRun() {
  // The manager stops and frees all its parts (its last events still run here, through the
  // pump); the server record and the login info it borrows go after it.
  std::unique_ptr<TVaqManager> manager;
  {
    // The lock is held only while the manager is moved out. From then on, signal calls see no
    // manager, and the manager is destroyed outside the lock.
    std::lock_guard lock(f_ManagerLock);
    manager = std::move(f_VAQ);
  }
  manager.reset();
  f_Server.reset();
  f_LoginInfo.reset();
}

bool TVaqRun::HasBackupServer() const {
  // The backup server is read and written under f_BackupLock, since the protocol thread's change
  // callback and the main thread both reach it.
  std::lock_guard lock(f_BackupLock);
  return f_HasBackupServer;
}

UStr TVaqRun::BackupServerAddress() const {
  std::lock_guard lock(f_BackupLock);
  return f_BackupAddress;
}

int32_t TVaqRun::BackupServerPort() const {
  std::lock_guard lock(f_BackupLock);
  return f_BackupPort;
}

// When aHas is false, the address and port are cleared to empty and 0, whatever values were
// passed.
void TVaqRun::SetBackupServer(bool aHas, UView aAddress, int32_t aPort) {
  std::lock_guard lock(f_BackupLock);
  f_HasBackupServer = aHas;
  f_BackupAddress = aHas ? UStr(aAddress) : UStr();
  f_BackupPort = aHas ? aPort : 0;
}

void TVaqRun::SetOutputCharsetName(UView aName) { f_Conv->SetCharsetName(aName); }

// An empty secret is skipped, and a duplicate is kept only once, so MaskSecrets replaces each
// secret in a single pass.
void TVaqRun::NoteSecret(UView aSecret) {
  if (aSecret.empty()) return;
  for (const UStr& s : f_Secrets) {
    if (s == aSecret) return;
  }
  f_Secrets.emplace_back(aSecret);
}

// ---- Output --------------------------------------------------------------------------------------

std::string TVaqRun::U2R(UView aText) { return ConsoleEncodeText(nullptr, aText); }

// Offsets in the buffer are: year 0–3, month 5, day 8, hour 11, minute 14, second 17, milliseconds
// 20–22. For example, 12:34:56.789 writes pairs 12, 34 and 56, then PutPair(t+20, 78) and t[22] =
// '9'.
void TVaqRun::RefreshPrefix(const TKwaDateTimeParts& aNow) {
  char* t = f_DateTimeText;
  // The year and the milliseconds change seldom / in every line: each is written only when it
  // differs; the other pairs cost less to write than to compare.
  if (aNow.Year != f_OptimizedDate.Year) {
    // The year is split into two pairs: 2024 becomes 20 and 24.
    PutPair(t, aNow.Year / 100);
    PutPair(t + 2, aNow.Year % 100);
    f_OptimizedDate.Year = aNow.Year;
  }
  PutPair(t + 5, aNow.Month);
  PutPair(t + 8, aNow.Day);
  PutPair(t + 11, aNow.Hour);
  PutPair(t + 14, aNow.Minute);
  PutPair(t + 17, aNow.Second);
  if (aNow.Milliseconds != f_OptimizedDate.Milliseconds) {
    PutPair(t + 20, aNow.Milliseconds / 10);
    t[22] = char('0' + aNow.Milliseconds % 10);
    f_OptimizedDate.Milliseconds = aNow.Milliseconds;
  }
  f_OptimizedDate.Month = aNow.Month;
  f_OptimizedDate.Day = aNow.Day;
  f_OptimizedDate.Hour = aNow.Hour;
  f_OptimizedDate.Minute = aNow.Minute;
  f_OptimizedDate.Second = aNow.Second;
}

// Reads the clock once. WLogSameTime reuses the prefix, so a block of lines shares one time.
void TVaqRun::UpdateLogTime() { RefreshPrefix(DecodeDateTime(f_Clock())); }

// Copies the 25 prefix bytes without the terminating zero, then appends the already encoded text.
void TVaqRun::WriteLineBytes(std::string_view aBytes) {
  // One write of prefix, text and line end; the output keeps the first error in WriteError.
  std::string line;
  line.reserve(kPrefixLength + aBytes.size());
  line.append(f_DateTimeText, kPrefixLength);
  line.append(aBytes);
  (void)p_Out->WriteLine(line);
}

// Uses the current prefix without reading the clock. Without an output it does nothing.
void TVaqRun::WLogSameTime(UView aInfo) {
  if (!p_Out) return;
  WriteLineBytes(ConsoleEncodeText(f_Conv.get(), aInfo));
}

// Reads the clock for this line. Lines are not flushed; WLogLine or WLogFlush does that.
void TVaqRun::WLog(UView aInfo) {
  if (!p_Out) return;
  UpdateLogTime();
  WLogSameTime(aInfo);
}

void TVaqRun::WLogFlush() {
  if (p_Out) (void)p_Out->Flush();
}

void TVaqRun::WLogLine(UView aInfo) {
  WLog(aInfo);
  WLogFlush();
}

// Writes with no time prefix, through the output charset, and flushes at once.
void TVaqRun::WriteOut(UView aText) {
  if (!p_Out) return;
  (void)p_Out->WriteLine(ConsoleEncodeText(f_Conv.get(), aText));
  WLogFlush();
}

// Writes the raw UTF-8 bytes and bypasses the charset converter.
void TVaqRun::WriteOutUtf8(UView aText) {
  if (!p_Out) return;
  (void)p_Out->WriteLine(UToUtf8(aText));
  WLogFlush();
}

void TVaqRun::ShowDebug(UView aInfo) { WriteOut(u"DEBUG: " + UStr(aInfo)); }

// Copies every queued manager info line into the log. There is a single flush at the end, and only
// if at least one line was written.
void TVaqRun::DrainManagerInfo() {
  if (!f_VAQ) return;
  bool any = false;
  UStr line;
  while (f_VAQ->GetInfo(line)) {
    WLog(line);
    any = true;
  }
  if (any) WLogFlush();
}

// For example, "<PW>abc</PW>" becomes "<PW>" + mask + "</PW>". A tag that is never closed has
// everything after it masked.
UStr TVaqRun::MaskSecrets(UView aText) const {
  UStr text(aText);
  // The value of every password tag, then the UTF-8 items as a whole (they hold the password
  // again, and their length prefixes would tell its length).
  const auto maskTag = [&text](UView open, UView close) {
    size_t from = 0;
    while ((from = text.find(open, from)) != UStr::npos) {
      const size_t start = from + open.size();
      const size_t end = text.find(close, start);
      if (end == UStr::npos) {
        text.replace(start, UStr::npos, VaqPasswordMask);
        return;
      }
      text.replace(start, end - start, VaqPasswordMask);
      // The search goes on past the mask and the closing tag, so the same tag is not found again.
      from = start + VaqPasswordMask.size() + close.size();
    }
  };
  maskTag(u"<PW>", u"</PW>");
  maskTag(u"<U8TF>", u"</U8TF>");
  for (const UStr& secret : f_Secrets) {
    size_t at = 0;
    while ((at = text.find(secret, at)) != UStr::npos) {
      text.replace(at, secret.size(), VaqPasswordMask);
      // Skips past the inserted mask, so the mask is never searched again for the secret.
      at += VaqPasswordMask.size();
    }
  }
  return text;
}

// ---- Control -------------------------------------------------------------------------------------

void TVaqRun::RunnerSignalToAbort(UView aCause) {
  // The flag is set first, so WaitManagerEnd's condition sees the abort even when no manager
  // exists yet.
  f_AbortFlag.store(true);
  {
    std::lock_guard lock(f_ManagerLock);
    if (f_VAQ) f_VAQ->SignalToAbort(aCause);
  }
  // Waking the pump makes a PumpUntil that is waiting check its condition at once, instead of
  // after the next poll.
  f_Pump.Wake();
}

// The request is forwarded only when a manager exists; otherwise it is dropped.
void TVaqRun::RunnerSignalToReopenLog() {
  std::lock_guard lock(f_ManagerLock);
  if (f_VAQ) f_VAQ->SignalToReopenLog();
}

// Does nothing in a run without a manager. Neither this method nor AbortManager takes
// f_ManagerLock.
void TVaqRun::StartVaq() {
  if (f_VAQ) f_VAQ->StartVaq();
}

void TVaqRun::AbortManager(UView aCause) {
  if (f_VAQ) f_VAQ->SignalToAbort(aCause);
}

// ---- Start-up checks -----------------------------------------------------------------------------

bool TVaqRun::CheckRadioConfig(TTextFile& aOut, TAnsiUnicodeConverter* aConv,
                               const TVaqSetupData& aCfg) {
  // Tries each configured signal line on a local signaler that belongs to no manager. Every
  // failure is reported, not just the first, and the result is false if any line failed.
  bool ok = true;
  TVaqSignaler signaler;
  const TVaqCfgSection_Radio& radio = aCfg.Radio;
  const struct {
    TVaqIfcSignalType Signal;
    const UStr& Spec;
    UView Prefix;
  } lines[] = {{ist_PTT, radio.PTTCfg, u"ERROR: PTT: "},
               {ist_COS, radio.COSCfg, u"ERROR: COS: "},
               {ist_LIGHT, radio.rad_LightCfg, u"ERROR: LIGHT: "},
               {ist_CONNECT, radio.rad_ConnectCfg, u"ERROR: CONNECT: "}};
  for (const auto& line : lines) {
    if (line.Spec.empty()) continue;
    UStr error;
    try {
      // A refusal prints the signaler's error. A thrown exception prints the text of
      // VaqExceptionExit instead.
      if (!signaler.RegisterSignalInterface(nullptr, nullptr, line.Signal, line.Spec, error)) {
        WriteConvLine(aOut, aConv, UStr(line.Prefix) + error);
        ok = false;
      }
    } catch (...) {
      WriteConvLine(aOut, aConv, UStr(line.Prefix) + VaqExceptionExit().exo_Text);
      ok = false;
    }
  }
  // The static list yields one record per entry, and only the records with a non-empty error are
  // reported.
  if (!radio.rad_StaticCfg.empty()) {
    TVaqIfcErrorList errors;
    try {
      signaler.RegisterStaticInterfaces(nullptr, nullptr, radio.rad_StaticCfg, errors);
    } catch (...) {
      // A line text that cannot be read ends the list; the entries before it have their
      // records, so the bad one is named by the next number.
      WriteConvLine(aOut, aConv,
                    u"ERROR: STATIC[" + IntToStrW(int64_t(errors.size()) + 1) + u"]: " +
                        VaqExceptionExit().exo_Text);
      ok = false;
    }
    // Entries are numbered from 1, so errors[1] is shown as STATIC[2].
    for (size_t i = 0; i < errors.size(); ++i) {
      if (errors[i].Error.empty()) continue;
      WriteConvLine(aOut, aConv,
                    u"ERROR: STATIC[" + IntToStrW(int64_t(i) + 1) + u"]: " + errors[i].Error);
      ok = false;
    }
  }
  // Unregisters everything, so the check leaves no interface registered.
  signaler.UnregisterAll();
  return ok;
}

bool TVaqRun::ShowSetupReport(TTextFile& aOut, TAnsiUnicodeConverter* aConv,
                              const TVaqSetupData& aCfg, TSetupWarningsArray& aWarnings,
                              const TVaqRunClock& aClock) {
  // Warnings are printed once and then cleared, so a later report cannot repeat them.
  for (const UStr& warning : aWarnings) WriteConvLine(aOut, aConv, u"WARNING: " + warning);
  aWarnings.clear();

  // With a dynamic password mode, a missing manager address or a port below 1 ends the report with
  // false before any setup line is printed.
  if (aCfg.Manager.DynPassMode != dpm_NO) {
    if (aCfg.Manager.mng_ManagerAddress.empty()) {
      WriteConvLine(aOut, aConv, u"Error: VaqSystemManager address is empty");
      return false;
    }
    if (aCfg.Manager.mng_ManagerPort < 1) {
      WriteConvLine(aOut, aConv, u"Error: VaqSystemManager port is invalid");
      return false;
    }
  }

  // Reads the clock for each line. Without a clock, local time is used.
  const auto line = [&](UView text) {
    const TKwaDateTime now = aClock ? aClock() : NowLocalDateTime();
    WriteConvLine(aOut, aConv, DateTimeToTextMs(now) + u": " + UStr(text));
  };
  const UStr& exeDir = aCfg.System.ExeDir;
  if (!aCfg.Msg.msg_AutoReply.empty()) {
    line(u"Private messages auto response: \"" + aCfg.Msg.msg_AutoReply + u"\"");
  }
  if (!aCfg.Msg.msg_HookScript.empty()) {
    line(u"Messages hook script: " + ResolveRelativePath(aCfg.Msg.msg_HookScript, exeDir));
  }
  if (!aCfg.Server.Work.spw_RxTxHookScript.empty()) {
    line(u"RX/TX hook script: " + ResolveRelativePath(aCfg.Server.Work.spw_RxTxHookScript, exeDir));
  }
  if (!aCfg.Radio.rad_IdNoSoundListFileName.empty()) {
    line(u"NoSoundIdList file: " +
         ResolveRelativePath(aCfg.Radio.rad_IdNoSoundListFileName, exeDir));
  }
  const TVaqVisibleStatus status = aCfg.Server.Conn.VisibleStatus;
  line(u"Visible status: " + (size_t(status) < VaqVisibleStatusNames.size()
                                  ? UStr(VaqVisibleStatusNames[status])
                                  : IntToStrW(status)));

  const TVaqAudioParams& a = aCfg.Audio;
  const auto agcLines = [&](UView dir, const TVaqAGCParamsCfg& agc) {
    // AGC counts as enabled only when the value is greater than 0. The level and the maximum gain
    // are shown only then, and normalised first.
    const bool on = agc.agcpcfg_Enabled > 0;
    line(UStr(dir) + u" audio AGC enabled: " + YesNo(on));
    if (on) {
      line(UStr(dir) + u" audio AGC level (%): " + IntToStrW(NormalizeAgcLevel(agc.agcpcfg_Level)));
      line(UStr(dir) + u" audio AGC max gain (dB): " +
           FloatText("%g", NormalizeAgcMaxGain(agc.agcpcfg_MaxGain)));
    }
  };
  line(u"Input audio device name: " + QuoteConfigValue(ConfigMarkerToEmpty(a.CaptDeviceName)));
  line(u"Input audio sample rate (Hz): " + IntToStrW(uint32_t(a.CaptSampleRate)));
  // 8000 Hz needs no conversion; 44100, for example, prints "(44100->8000) quality".
  if (a.CaptSampleRate != 8000) {
    line(u"Input audio sample rate conversion (" + IntToStrW(uint32_t(a.CaptSampleRate)) +
         u"->8000) quality: " + QualityName(a.CaptQuality));
  }
  line(u"Input audio factor: " + IntToStrW(NormalizeAudioFactor(a.aud_CaptFactor)));
  // The gain is shown only when it is not exactly 1.0.
  if (a.aud_CaptGainK != 1.0f) line(u"Input audio gain K: " + FloatText("%f", a.aud_CaptGainK));
  if (a.aud_CaptPreCapturedTime > 0) {
    // The value shown is capped at 1000: a setting of 1500 shows 1000.
    line(u"Input audio precaptured time (ms): " +
         IntToStrW(a.aud_CaptPreCapturedTime > 1000 ? 1000 : a.aud_CaptPreCapturedTime));
  }
  agcLines(u"Input", a.CaptAGC);
  line(u"Input audio HPF enabled: " + YesNo(a.aud_CaptHpfEnabled));
  if (a.aud_CaptHpfEnabled) {
    line(u"Input audio HPF order: " + IntToStrW(NormalizeHpfOrder(a.aud_CaptHpfOrder)));
    const float gain = NormalizeHpfGain(a.aud_CaptHpfGain);
    if (gain != 1.0f) line(u"Input audio HPF gain: " + FloatText("%g", gain));
  }
  line(u"Input DTMF decoder enabled: " + YesNo(a.aud_CaptDTMFEnabled));

  line(u"Output audio device name: " + QuoteConfigValue(ConfigMarkerToEmpty(a.PlayDeviceName)));
  line(u"Output audio sample rate (Hz): " + IntToStrW(uint32_t(a.PlaySampleRate)));
  if (a.PlaySampleRate != 8000) {
    line(u"Output audio sample rate conversion (8000->" + IntToStrW(uint32_t(a.PlaySampleRate)) +
         u") quality: " + QualityName(a.PlayQuality));
  }
  line(u"Output audio factor: " + IntToStrW(NormalizeAudioFactor(a.aud_PlayFactor)));
  agcLines(u"Output", a.PlayAGC_c);
  line(u"Output audio HPF enabled: " + YesNo(a.aud_PlayHpfEnabled));
  if (a.aud_PlayHpfEnabled) {
    line(u"Output audio HPF order: " + IntToStrW(NormalizeHpfOrder(a.aud_PlayHpfOrder)));
  }
  // Once the manager check has passed, the report always ends with true.
  return true;
}

// ---- The client run ------------------------------------------------------------------------------

bool TVaqRun::VerifyConfigData(TSetupWarningsArray& /*aSetupWarnings*/) {
  // Fails without a manager or a configuration. The lines are registered on the manager's own
  // signaler, and the errors are not printed here: CheckRadioConfig is the one that reports them.
  if (!f_VAQ || !p_Cfg) return false;
  const TVaqCfgSection_Radio& radio = p_Cfg->Radio;
  bool ok = true;
  try {
    const struct {
      TVaqIfcSignalType Signal;
      const UStr& Spec;
    } lines[] = {{ist_PTT, radio.PTTCfg},
                 {ist_COS, radio.COSCfg},
                 {ist_LIGHT, radio.rad_LightCfg},
                 {ist_CONNECT, radio.rad_ConnectCfg}};
    for (const auto& line : lines) {
      if (line.Spec.empty()) continue;
      UStr error;
      if (!f_VAQ->RegisterSignalInterface(line.Signal, line.Spec, error)) ok = false;
    }
    if (!radio.rad_StaticCfg.empty()) {
      TVaqIfcErrorList errors;
      f_VAQ->RegisterStaticInterfaces(radio.rad_StaticCfg, errors);
      for (const TVaqIfcErrorRec& e : errors) {
        if (!e.Error.empty()) ok = false;
      }
    }
  } catch (...) {
    // An exception from any registration makes the whole check fail.
    ok = false;
  }
  // The manager address and port are checked only if the interfaces registered; each failing check
  // is logged.
  if (ok && p_Cfg->Manager.DynPassMode != dpm_NO) {
    if (p_Cfg->Manager.mng_ManagerAddress.empty()) {
      WLogLine(u"Error: VaqSystemManager address is empty");
      ok = false;
    }
    if (p_Cfg->Manager.mng_ManagerPort == 0) {
      WLogLine(u"Error: VaqSystemManager port is invalid");
      ok = false;
    }
  }
  return ok;
}

// The whole block is written under a single time prefix and flushed once at the end.
void TVaqRun::ShowInterfaceStatus() {
  if (!f_VAQ) return;
  TVaqSignaler& sig = f_VAQ->Signaler();
  UpdateLogTime();
  WLogSameTime(u"Radio interface status:");
  // The wire is shown by the name the line holds (as configured, in the case the device uses),
  // the device by its shown name.
  for (TVaqIfcSignalType s : {ist_PTT, ist_COS, ist_LIGHT, ist_CONNECT}) {
    const UStr name(VaqIfcSignalTypeNames[s]);
    if (!sig.AssignedSignal(s)) {
      WLogSameTime(u"  " + name + u": not used");
      continue;
    }
    TVaqSignalInfo info;
    sig.SignalInfo(s, info);
    WLogSameTime(u"  " + name + u": " + IfcTypeName(info.IfcType) + u":" + info.DeviceNameShow +
                 u":" + info.WireName + u":" + InvertedName(info.WireInvertedMode) + u": " +
                 (info.Opened ? u"ON" : u"OFF"));
  }
  // With no static signals, a single "not used" line is written. Otherwise the entries are
  // numbered from 1 and show the device name as configured.
  const int32_t count = sig.GetStaticSignalsCount();
  if (count == 0) WLogSameTime(u"  STATIC: not used");
  for (int32_t i = 0; i < count; ++i) {
    TVaqSignalInfo info;
    sig.StaticSignalInfo(i, info);
    WLogSameTime(u"  STATIC[" + IntToStrW(i + 1) + u"]: " + IfcTypeName(info.IfcType) + u":" +
                 info.DeviceNameCfg + u":" + info.WireName + u":" +
                 InvertedName(info.WireInvertedMode) + u": " + (info.Opened ? u"ON" : u"OFF"));
  }
  WLogFlush();
}

// Needs f_VAQ, p_Cfg and f_Server; ToRun sets them up before calling this.
void TVaqRun::PushSettings() {
  const TVaqSetupData& c = *p_Cfg;
  TVaqManager& m = *f_VAQ;
  m.SetVisibleStatus(c.Server.Conn.VisibleStatus);
  m.SetClientVersion(c.Server.Conn.PretendAsVersion);
  m.SetNetworkName(c.Server.Work.spw_ServerNetwork);
  m.SetServer(f_Server.get());
  m.SetServerReconnectCount(c.Server.Conn.ReconnectCount);
  m.SetServerReconnectInterval(int32_t(c.Server.Conn.ReconnectInterval));
  m.SetInvalidStaticPasswordGuardTime(c.Server.Conn.ser_InvalidStaticPasswordGuardTime);
  m.SetTxStartGap(c.Server.Work.TxStartGap);
  m.SetInternetParams(c.Internet);
  m.SetPttEnabled(c.Radio.rad_PTTEnabled);
  m.SetCosDisabled(!c.Radio.rad_CosEnabled);
  m.SetDtmfCommandsText(c.Radio.rad_DtmfCommands);
  m.SetDtmfCommandTimeout(c.Radio.rad_DtmfCommandTimeout);
  m.SetDtmfCommandReconnectInterval(c.Radio.rad_DtmfCommandReconnectInterval);
  m.SetResetCosDetectorOnTxRejectEnabled(c.Radio.rad_ResetCosDetectorOnTxRejectEnabled);
  m.SetResetCosDetectorOnTxRejectDelay(c.Radio.rad_ResetCosDetectorOnTxRejectDelay);
  m.SetCourtesyDelay(c.Radio.rad_CourtesyDelay);
  m.SetSquelchSettlingTime(c.Radio.rad_SquelchSettlingTime);
  m.SetCTCSSWakeTime(int32_t(c.Radio.rad_CTCSSWakeTime));
  // The carrier times are unsigned in the setup: a huge value is clamped, never negative.
  const auto carrierTime = [](uint32_t ms) {
    return NormalizeCarrierTime(ms > 5000 ? 5000 : int32_t(ms));
  };
  m.SetCarrierCatchTime(carrierTime(c.Radio.rad_CarrierCatchTime));
  m.SetCarrierLostTime(carrierTime(c.Radio.rad_CarrierLostTime));
  m.SetSkipShortTime(c.Radio.rad_SkipShortTime);
  m.SetDynamicPasswordMode(c.Manager.DynPassMode);
  m.SetDynamicPasswordInterval(int32_t(c.Manager.DynPassInterval));
  m.SetManagerAddress(c.Manager.mng_ManagerAddress);
  m.SetManagerPort(c.Manager.mng_ManagerPort);
  m.SetManagerLatency(NormalizeDynPassLatency(c.Manager.DynPassLatency));
}

namespace {
// The longest gap between checks while the main thread waits idle for the manager.
constexpr int32_t kIdlePollMs = 250;
}  // namespace

// The pump's result is taken as whether the manager thread ended within aMs.
bool TVaqRun::WaitManagerEndBounded(int32_t aMs) {
  return f_Pump.PumpUntil([this] { return f_VAQ->ThreadEnded(); }, aMs);
}

bool TVaqRun::WaitManagerEnd() {
  // Until the thread ends or an abort is asked for; from the request on the wait is bounded, so
  // that a manager that does not stop is reported instead of hanging the process unseen.
  // Both ends wake the pump (the manager at its end, RunnerSignalToAbort), so the idle main
  // thread looks only every quarter second.
  f_Pump.PumpUntil([this] { return f_VAQ->ThreadEnded() || f_AbortFlag.load(); }, -1,
                   kIdlePollMs);
  // If the thread ended, the wait stops here. Otherwise an abort was asked for, and the wait is
  // limited to f_AbortWaitMs. Integer division makes 2500 ms print as "2 s".
  if (f_VAQ->ThreadEnded()) return true;
  if (WaitManagerEndBounded(f_AbortWaitMs)) return true;
  WLogLine(u"ERROR: Vaq engine did not stop within " + IntToStrW(f_AbortWaitMs / 1000) +
           u" s after the abort request");
  return false;
}

void TVaqRun::LogRunEnd() {
  // The fatal message and the abort cause are each logged only when they are not empty.
  const UStr fatal = f_VAQ->FatalMessage();
  if (!fatal.empty()) WLog(u"Vaq engine terminated with fatal exception: " + fatal);
  const UStr cause = f_VAQ->AbortCause();
  if (!cause.empty()) WLog(u"Aborted [" + cause + u"]");
  WLogFlush();
}

// The order matters: verify, enter radio mode and show the status, give the login info and server
// record to the manager, push the settings, start radio mode, start work, then wait.
void TVaqRun::ToRun(TSetupWarningsArray& aSetupWarnings) {
  if (!f_VAQ || !p_Cfg) {
    WLogLine(u"ERROR: Vaq engine is not created");
    return;
  }
  // If verification fails, no status is shown and no settings are pushed: the manager is aborted,
  // the wait is limited, radio mode is cleared and the end of the run is logged.
  if (!VerifyConfigData(aSetupWarnings)) {
    f_VAQ->SignalToAbort(u"Configuration error");
    // The thread is asked to stop already: the whole wait is bounded.
    if (!WaitManagerEndBounded(f_AbortWaitMs)) {
      WLogLine(u"ERROR: Vaq engine did not stop within " + IntToStrW(f_AbortWaitMs / 1000) +
               u" s after the abort request");
    }
    f_VAQ->SetRadioMode(false);
    LogRunEnd();
    return;
  }
  // Radio mode is set directly here, so the interface status is read with the interfaces in place.
  f_VAQ->SetRadioModeWithoutThread(true);
  ShowInterfaceStatus();

  // The login info: the dynamic password is looked up for a server when one is chosen.
  f_LoginInfo = std::make_unique<TVaqLoginInfo>(p_Cfg->Auth);
  // Clears the server the dynamic password was looked up for, so a lookup is made when a server is
  // chosen.
  f_LoginInfo->li_ServerAddressDynamicPasswordFor.clear();
  f_LoginInfo->li_ServerPortDymamicPasswordFor = 0;
  f_VAQ->SetLoginInfo(f_LoginInfo.get());

  f_Server = std::make_unique<TVaqServer>();
  f_Server->SetMainServerAddress(p_Cfg->Server.Work.spw_ServerAddress);
  f_Server->SetMainServerPort(p_Cfg->Server.Work.spw_ServerPort);
  f_Server->SetMainServerUseProxy(p_Cfg->Server.Conn.MainServerUseProxyFlag);
  f_Server->SetBackupServerUseProxy(p_Cfg->Server.Conn.BackupServerUseProxyFlag);
  // The backup server known from the configuration goes in before the change callback is set.
  if (HasBackupServer()) f_Server->SetBackupServer(BackupServerAddress(), BackupServerPort());
  // Set after the known backup server went in: only a change announced later is saved.
  f_Server->SetOnChangeBackupServer(
      [this](const UStr& aMain, const UStr& aBackup, int32_t aBackupPort, int32_t aMainPort) {
        // The protocol thread changes the record; the manager outlives it. The line reaches the
        // log through the manager's info lines (the main thread writes them).
        const UStr line = SaveBackupServerInfo(aMain, aBackup, aMainPort, aBackupPort);
        if (f_VAQ) f_VAQ->PutInfo(line);
      });

  // The server record must already exist: PushSettings hands it to the manager.
  PushSettings();

  const TVaqCLIDtmfCommands& dtmf = f_VAQ->DtmfCommands();
  if (!dtmf.empty()) {
    WLog(u"DTMF commands:");
    for (const TVaqCLIDtmfCommand& cmd : dtmf) WLog(u" " + VaqDtmfCommandToText(cmd));
    WLogFlush();
  }

  // Radio mode is switched on only if the manager is not already in it.
  if (!f_VAQ->RadioMode()) {
    f_VAQ->SetRadioMode(true);
    // Bounded: a manager thread that ended (or never comes to it) must not hold the run here.
    f_Pump.PumpUntil([this] { return f_VAQ->RadioMode() || f_VAQ->ThreadEnded(); },
                     f_RadioModeWaitMs);
  }

  WLogLine(u"Vaq engine started");
  // Whether the client connects straight away is taken from the ConnectOnStart setting.
  f_VAQ->SetWorkMode(p_Cfg->Server.Work.spw_ConnectOnStart);

  const bool ended = WaitManagerEnd();
  // Radio mode is cleared only when the thread really ended. After a timed-out abort it is left as
  // it is.
  if (ended) f_VAQ->SetRadioModeWithoutThread(false);
  LogRunEnd();
}
