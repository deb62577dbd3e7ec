#include "console/main.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/sockstart.hpp"
#include "base/text.hpp"
#include "console/setup.hpp"
#include "vaq/backupfile.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/command_line.hpp"
#include "vaq/dynpassfile.hpp"
#include "vaq/halt.hpp"
#include "vaq/help.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/params.hpp"
#include "vaq/paths.hpp"
#include "vaq/scan.hpp"

namespace {

// The about texts of the banner (a site, an origin and a contact address). They are plain
// constants here: nothing is gained by hiding them in the program file.
constexpr char16_t kAboutSite[] = u"www.example.org/";
constexpr char16_t kAboutOrigin[] = u"Vaq console builders";
constexpr char16_t kAboutEMail[] = u"vaqconsole@example.org";

// The probe file of the working directory's write check (the name is the system's own).
constexpr char16_t kWriteCheckFileName[] = u"checking_write_permissinos";
// The single-server file of older versions, moved into the backup-servers file when found.
constexpr char16_t kLegacyBackupServerFileName[] = u"backupserver.dat";

bool PathExists(UView path) {
  int32_t attributes = 0;
  return FileGetAttrNotify(path, attributes) == 0;
}

// The directory of a file for messages: without its trailing separator, the root as "/".
UStr DirOfFile(UView path) {
  const UStr dir = ExtractFilePath(path);
  const UStr bare = ExcludeTrailingBackslash(dir);
  return bare.empty() && !dir.empty() ? UStr(dir.substr(0, 1)) : bare;
}

UStr Quoted(UView text) { return u"\"" + UStr(text) + u"\""; }

}  // namespace

UStr VaqBannerLine() {
  return UStr(u"VaqClient-console (") + kVaqPlatformWords + u") revision " + kVaqRevision;
}

void RaiseHaltException(int32_t haltCode, UView text) {
  throw EVaqHaltException(haltCode, UStr(text));
}

void RaiseConfigError(UView text) {
  throw EVaqHaltException::CreateFmt(vec_Config, u"Config: %s", text);
}

TVaqMainBody::TVaqMainBody(std::vector<TGetoptText> args) : fArgs(std::move(args)) {
  if (fArgs.empty()) fArgs.emplace_back();
}

TVaqMainBody::~TVaqMainBody() = default;

// The lines of the run drop the result of each write: the main output keeps the first failure in
// its WriteError, and CloseMainOutput reports it at the end.
void TVaqMainBody::WriteOemLine(UView text) {
  (void)fMainOut.WriteLine(ConsoleEncodeText(nullptr, text));
}

void TVaqMainBody::WriteConvLine(UView text) {
  (void)fMainOut.WriteLine(ConsoleEncodeText(fConv.get(), text));
}

void TVaqMainBody::WriteErrLine(UView text) {
  (void)fErrOut->WriteLine(ConsoleEncodeText(nullptr, text));
}

void TVaqMainBody::WriteBanner() {
  WriteConvLine(VaqBannerLine());
  WriteConvLine(UStr(u"Site: ") + kAboutSite);
  WriteConvLine(UStr(u"Origin: ") + kAboutOrigin);
  WriteConvLine(UStr(u"E-Mail: ") + kAboutEMail);
}

void TVaqMainBody::RaiseNotAvailable(UView what) const {
  throw EKwaBase(UStr(u"Command \"") + fCmdName + u"\" is not available yet: " + UStr(what) +
                 u" is not implemented in this build");
}

int TVaqMainBody::Execute() {
  fExitCode = kExitUndecided;
  fConsoleSignal = false;
  fAudioDead = false;
  try {
    ProgramStartup();
  } catch (...) {
    const TVaqExitOutcome outcome = VaqExceptionExit();
    WriteOemLine(u"ERROR: " + outcome.exo_Text);
    (void)fMainOut.Flush();  // a failure is kept in WriteError
    SetError(outcome.exo_ExitCode);
  }
  if (fExitCode < 0) {
    try {
      RunCommand();
    } catch (...) {
      const TVaqExitOutcome outcome = VaqExceptionExit();
      WriteErrLine(u"Error: " + outcome.exo_Text);
      SetError(outcome.exo_ExitCode);
    }
  }
  fConv.reset();
  CloseMainOutput();
  return VaqProcessExitCode(fExitCode);
}

void TVaqMainBody::CloseMainOutput() {
  // The final flush. Every line of the run (banner, help, answers, error lines) went through the
  // main output, which keeps the first error of any write or flush, so one look covers them all;
  // the close itself is the last step that can fail.
  const int closeErr = fMainOut.Close();
  const int err = fMainOut.WriteError() != 0 ? fMainOut.WriteError() : closeErr;
  if (err == 0) return;
  // The answer did not reach its reader, so a script must not take the run for a success. No entry
  // of the exit-code table names a failed standard output: it is "any other error", 3; a command
  // that failed already keeps its own code. Standard output is what failed: the message goes to
  // standard error.
  // That message is the last resort: should standard error fail too, the exit code still tells.
  TTextFile errOut;
  errOut.AssignStderr();
  (void)errOut.WriteLine(
      ConsoleEncodeText(nullptr, u"Error: " + FormatFileWriteError(err, u"standard output")));
  (void)errOut.Close();
  SetError(vec_OtherError);
}

void TVaqMainBody::ProgramStartup() {
  // Both outputs are standard output.
  fMainOut.AssignStdout();

  // Parse and check the command line.
  int remain = 0;
  bool ok = ParseCommandLineOptions(fArgs, remain, fOpts);
  if (ok) ok = CheckCommandLineCommand(remain, fOpts, fCmd, fFlags, fCmdName);
  if (!ok || fCmd == rrc_UNKNOWN) {
    WriteCommandLineError(*fErrOut, nullptr, VaqBannerLine(), fOpts.cclo_ErrorText,
                          ExtractFileName(GetProgramFileName()));
    Finish(vec_Usage);
    return;
  }

  // What the command needs.
  fLightRun = (fFlags & CMDF_LIGHT_RUN) != 0;
  fNeedConfig = (fFlags & CMDF_NEED_CONFIG) != 0;
  fConfigFile = fOpts.cclo_ConfigIdx > 0 ? fOpts.Par(fOpts.cclo_ConfigIdx) : fOpts.cclo_OptConfig;
  fLogToFile = (fFlags & CMDF_LOG_TO_FILE) != 0;

  // Commands answered at once.
  if (fCmd == rrc_SERVERID) {
    (void)fMainOut.WriteLine(VaqMakeSourceId(UnicodeToAnsiDefault(fOpts.cclo_Par2)));
    Finish(vec_Done);
    return;
  }

  // Manager flags, the program and the directories.
  fManagerFlags = VaqManagerFlagsFromCommandFlags(fFlags);
  if (fCmd == rrc_CHECKRATE) fCheckRateDevice = fOpts.cclo_Par2;
  fProgramFile = GetProgramFileName();
  fProgramDir = GetProgramDir();
  fCurrentDir = GetCurrentDir();

  // The configuration file: the default one beside the program, relative names against the
  // program's directory.
  if (fConfigFile.empty()) fConfigFile = AddTrailingBackslash(fProgramDir) + kVaqDefaultConfigName;
  fConfigFile = ResolveRelativePath(fConfigFile, fProgramDir);

  // Read and check the configuration.
  fHasBackupServer = false;
  fDebugMode = false;
  if (!fNeedConfig) {
    VaqSetupAudioDefaults(fSetup.Audio);
    fSetup.System.ExeDir = fProgramDir;
    fSetup.System.StartDir = fCurrentDir;
  } else {
    ReadConfiguration();
    fConfigRead = true;
    if (fOpts.cclo_Set_ListDelimiter) {
      fSetup.System.sys_LogClientListDelimiter = fOpts.cclo_ListDelimiter;
    }

    // The channel ports need nothing but the configuration.
    if (fCmd == rrc_PORT_COMMAND || fCmd == rrc_PORT_AMPLITUDE) {
      const int32_t port = fCmd == rrc_PORT_COMMAND ? fSetup.stp_Channel.cfg_CmdPort
                                                    : fSetup.stp_Channel.cfg_AmpPort;
      (void)fMainOut.WriteLine(std::to_string(port));
      Finish(vec_Done);
      return;
    }

    if (fFlags & CMDF_CHECK_AUTH) CheckAuth();
    if (!(fFlags & CMDF_SKIP_SERVER_CHECK)) CheckServer();
    if (!(fFlags & CMDF_SKIP_MANAGER_CHECK) &&
        ((fFlags & CMDF_NEED_SYSTEM_MANAGER) || fSetup.Manager.DynPassMode != dpm_NO)) {
      CheckManager();
    }
    if (!(fFlags & CMDF_SKIP_PROXY_CHECK)) CheckProxy();
    if (!(fFlags & CMDF_SKIP_WRITE_CHECK)) CheckWorkDirWritable();
    CheckChannels();
    FindConfiguredBackupServer();
    fDebugMode = PathExists(AddTrailingBackslash(fProgramDir) + u".debug");
  }

  // The log file.
  fLogFileName = VaqLogFileName(fSetup.System);
  if (fLogToFile) CheckLogWritable();
}

void TVaqMainBody::ReadConfiguration() {
  uint32_t readFlags = 0;
  if (fFlags & CMDF_KEEP_AUTH_CHARSET) readFlags |= VaqSetupKeepAuthCharset;
  if (fFlags & CMDF_KEEP_SYSTEM_CHARSET) readFlags |= VaqSetupKeepSystemCharset;
  try {
    VaqSetupLoad(fConfigFile, fSetup, fCurrentDir, fWarnings, readFlags, nullptr, fProgramDir);
  } catch (...) {
    // Whatever the reader raises is a configuration error: exit code 2 with its own message.
    SetError(vec_Config);
    throw;
  }
}

void TVaqMainBody::CheckAuth() {
  TVaqAccount& auth = fSetup.Auth;
  TAnsiUnicodeConverter conv;
  conv.SetCharsetName(auth.acc_CharsetName);
  TVaqAccountFieldTexts texts;
  VaqAccountFieldsClean(texts, auth, conv);
  auth.acc_Callsign = texts[vaf_Callsign];
  auth.acc_OperatorName = texts[vaf_OperatorName];
  auth.acc_EMailAddress = texts[vaf_EMailAddress];
  auth.acc_City = texts[vaf_City];
  auth.acc_CityPart = texts[vaf_CityPart];
  auth.acc_Country = texts[vaf_Country];
  auth.acc_PasswordStatic = texts[vaf_PasswordStatic];
  auth.acc_PasswordDynamic = texts[vaf_PasswordDynamic];
  auth.acc_Description = texts[vaf_Description];
  auth.acc_BandChannel = texts[vaf_BandChannel];

  const auto check = [](UView value, UView text) {
    if (CountWordChars(value) < 1) RaiseConfigError(UStr(text) + Quoted(value));
  };
  check(VaqCallsignOpnameClean(auth.acc_Callsign, auth.acc_OperatorName),
        u"Effective [Auth].Callsign & [Auth].OperatorName: "
        u"Callsign and operator name are empty or wrong: ");
  check(VaqCityCityPartClean(auth.acc_City, auth.acc_CityPart),
        u"Effective [Auth].City & [Auth].CityPart: City and city part are empty or wrong: ");
  check(VaqCountryClean(auth.acc_Country),
        u"Effective [Auth].Country: Country is empty or wrong: ");
  check(VaqEMailClean(auth.acc_EMailAddress),
        u"Effective [Auth].EMailAddress: E-mail address is empty or wrong: ");
  // The password itself never goes into any output: an empty one is shown as "", any other
  // one that fails is not shown at all.
  const UStr password = VaqPasswordClean(auth.acc_PasswordStatic);
  if (CountWordChars(password) < 1) {
    RaiseConfigError(UStr(u"Effective [Auth].Password: static password is empty or wrong: ") +
                     (password.empty() ? UStr(u"\"\"") : UStr(u"(not shown)")));
  }
  check(VaqAccountBandChannel(auth),
        u"Effective [Auth].BandChannel: Band & Channel is empty or wrong: ");
}

void TVaqMainBody::CheckServer() const {
  const TVaqServerParameters& server = fSetup.Server;
  if (server.Work.spw_ServerAddress.empty()) {
    RaiseConfigError(u"[Server].ServerAddress: Vaq server address is not defined");
  }
  if (server.Work.spw_ServerPort < 1) {
    RaiseConfigError(u"[Server].ServerPort: Vaq server port is not defined");
  }
  if (server.Conn.BackupServerMode == bsm_FORCED) {
    if (server.Conn.ForcedBackupServerAddress.empty()) {
      RaiseConfigError(
          u"[Server].ForcedBackupServerAddress: Forced backup server address is not defined");
    }
    if (server.Conn.ForcedBackupServerPort < 1) {
      RaiseConfigError(
          u"[Server].ForcedBackupServerPort: Forced backup server port is not defined");
    }
  }
}

void TVaqMainBody::CheckManager() const {
  // The System Manager has no built-in host: a configuration that needs it must name it.
  if (fSetup.Manager.mng_ManagerAddress.empty()) {
    RaiseConfigError(u"[Manager]." + UStr(VaqKeyManagerAddress) +
                     u": VaqSystemManager address is not defined");
  }
  if (fSetup.Manager.mng_ManagerPort < 1) {
    RaiseConfigError(u"[Manager]." + UStr(VaqKeyManagerPort) +
                     u": VaqSystemManager port is not defined");
  }
}

void TVaqMainBody::CheckProxy() const {
  const TVaqInternetParameters& internet = fSetup.Internet;
  if (internet.int_ProxyType != VAQ_PROXY_TYPE_HTTP &&
      internet.int_ProxyType != VAQ_PROXY_TYPE_SOCKS4 &&
      internet.int_ProxyType != VAQ_PROXY_TYPE_SOCKS5) {
    return;
  }
  if (internet.int_ProxyAddress.empty()) {
    RaiseConfigError(u"[Internet]: Proxy server address is not defined");
  }
  if (internet.int_ProxyPort < 1) RaiseConfigError(u"[Internet]: Proxy server port is not defined");
}

void TVaqMainBody::CheckWorkDirWritable() const {
  UStr reason;
  bool ok = CheckFileWritable(ExpandWorkFileName(kWriteCheckFileName, fSetup.System), reason);
  const UStr workDir = GetWorkDir(fSetup.System);
  if (ok) ok = CheckDirWritable(workDir, reason);
  if (!ok) {
    RaiseHaltException(vec_NoWritePermission,
                       u"Checking write permissions for working directory " + Quoted(workDir) +
                           u": " + reason);
  }
}

void TVaqMainBody::CheckChannels() {
  TVaqCommandChannelParams& channel = fSetup.stp_Channel;
  if ((fFlags & CMDF_NEED_CHANNEL) && !channel.cfg_CmdEnabled) {
    RaiseHaltException(vec_ChannelSettings,
                       u"Command channel is disabled in section [Command] of configuration file " +
                           Quoted(fConfigFile));
  }
  if (fFlags & CMDF_NO_CHANNELS) {
    channel.cfg_CmdEnabled = false;
    channel.cfg_AmpEnabled = false;
  }
  if (fFlags & CMDF_CHECK_PORTS) {
    if (channel.cfg_CmdEnabled && channel.cfg_CmdPort < 1) {
      RaiseHaltException(vec_ChannelSettings, u"Invalid command port value in section [Command]");
    }
    if (channel.cfg_AmpEnabled && channel.cfg_AmpPort < 1) {
      RaiseHaltException(vec_ChannelSettings,
                         u"Invalid amplitude port value in section [Command]");
    }
    if (channel.cfg_CmdEnabled && channel.cfg_AmpEnabled &&
        channel.cfg_CmdPort == channel.cfg_AmpPort) {
      RaiseHaltException(vec_ChannelSettings,
                         u"Command port and amplitude port are equal in section [Command]");
    }
  }
}

void TVaqMainBody::FindConfiguredBackupServer() {
  const TVaqServerParametersWork& work = fSetup.Server.Work;
  // Without a main server there is nothing to look up (and no file is touched).
  if (work.spw_ServerAddress.empty()) return;
  fHasBackupServer = FindBackupServer(fSetup.System, work.spw_ServerAddress, work.spw_ServerPort,
                                      fBackupAddress, fBackupPort);
  if (!fHasBackupServer) fHasBackupServer = TakeLegacyBackupServer();
}

bool TVaqMainBody::TakeLegacyBackupServer() {
  // Three lines: the main server as host:port, the backup address, the backup port.
  const UStr legacy = ExpandWorkFileName(kLegacyBackupServerFileName, fSetup.System);
  if (!PathExists(legacy)) return false;
  std::string lines[3];
  {
    TTextFile f;
    TextOpenReadOrRaise(f, legacy);
    for (std::string& line : lines) {
      if (!TextReadLineOrRaise(f, line)) break;
    }
    (void)f.Close();  // read only: nothing is lost when the close fails
  }
  const TVaqServerParametersWork& work = fSetup.Server.Work;
  if (Utf8ToU(TrimA(lines[0])) != HostPortToText(work.spw_ServerAddress, work.spw_ServerPort)) {
    return false;
  }
  const UStr backupAddress = Utf8ToU(TrimA(lines[1]));
  int32_t backupPort = 0;
  if (backupAddress.empty() || !ParsePortA(lines[2], backupPort)) return false;
  SaveBackupServer(fSetup.System, work.spw_ServerAddress, work.spw_ServerPort, backupAddress,
                   backupPort);
  // The entry is safe in the backup-servers file; a file that cannot be deleted is read again
  // at the next start and gives the same entry.
  (void)DeleteFileNotify(legacy);
  fBackupAddress = backupAddress;
  fBackupPort = backupPort;
  return true;
}

void TVaqMainBody::CheckLogWritable() const {
  UStr reason;
  if (!CheckFileWritable(fLogFileName, reason)) {
    RaiseHaltException(vec_LogFile, u"Checking write permissions for LOG directory: " +
                                        DirOfFile(fLogFileName) + u": " + reason);
  }
  TTextFile log;
  TextOpenAppendOrRaise(log, fLogFileName);
  const int rc = TextCloseNotify(log);
  if (rc != 0) RaiseFileWriteError(rc, fLogFileName);
}

void TVaqMainBody::SignalAbort(UView aCause) {
  fConsoleSignal = true;
  std::lock_guard lock(fRunLock);
  if (fRun) {
    fRun->RunnerSignalToAbort(aCause);
  } else if (!fAbortPending) {
    // Not lost: the run driver gets it as soon as it exists.
    fAbortPending = true;
    fPendingAbortCause = UStr(aCause);
  }
}

void TVaqMainBody::SignalReopenLog() {
  std::lock_guard lock(fRunLock);
  if (fRun) fRun->RunnerSignalToReopenLog();
}

bool TVaqMainBody::OpenLogFile() {
  // The file is tried first on its own, so that a failure leaves standard output in place for
  // the error line.
  {
    TTextFile probe;
    const int rc = TextOpenAppend(probe, fLogFileName);
    if (rc != 0) {
      WriteErrLine(u"Error: " + FormatFileOpenError(rc, fLogFileName));
      return false;
    }
    if (probe.Close() != 0) {
      WriteErrLine(u"Error: " + FormatFileWriteError(probe.WriteError(), fLogFileName));
      return false;
    }
  }
  (void)fMainOut.Flush();
  (void)fMainOut.Close();  // standard output: the descriptor stays open
  const int rc = TextOpenAppend(fMainOut, fLogFileName);
  if (rc != 0) {
    (void)fMainOut.AssignStdout();
    WriteErrLine(u"Error: " + FormatFileOpenError(rc, fLogFileName));
    return false;
  }
  return true;
}

void TVaqMainBody::RunCommand() {
  InstallSignals();
  // Every line of a command that logs to a file goes to the log file, its errors too.
  if (fLogToFile && !OpenLogFile()) {
    Finish(vec_LogFile);
    return;
  }
  // The main output writes through a text buffer of 2048 bytes.
  fMainOut.SetBufferSize(kVaqOutputBufferSize);

  // The output charset: the one the options chose, else the system charset of the configuration
  // when it was read, else the console's.
  fConv = std::make_unique<TAnsiUnicodeConverter>();
  if (fOpts.cclo_Charset == ccs_UTF8) {
    fConv->SetCharsetName(u"UTF-8");
  } else if (fConfigRead && !fSetup.System.SystemCharsetName.empty()) {
    try {
      fConv->SetCharsetName(fSetup.System.SystemCharsetName);
    } catch (const EAnsiUnicodeConverterInvalidCharsetName&) {
      // A command that reads the configuration without checking that name (the file-name
      // commands) does not fail on it: it answers in the console's charset.
      if (!(fFlags & CMDF_KEEP_SYSTEM_CHARSET)) throw;
      fConv->SetCharsetName(Utf8ToU(ConsoleCharsetName()));
    }
  } else {
    fConv->SetCharsetName(Utf8ToU(ConsoleCharsetName()));
  }
  // The banner.
  if (fFlags & CMDF_BANNER) WriteBanner();

  if (fConfigRead) {
    if ((fFlags & CMDF_CHECK_RADIO) && !TVaqRun::CheckRadioConfig(fMainOut, fConv.get(), fSetup)) {
      Finish(vec_Config);
      return;
    }
    // A no-sound id list that is named but missing is worth a warning before anything runs.
    if ((fFlags & CMDF_CHECK_NOSOUND_LIST) && !fSetup.Radio.rad_IdNoSoundListFileName.empty()) {
      const UStr path = ResolveRelativePath(fSetup.Radio.rad_IdNoSoundListFileName, fProgramDir);
      if (!PathExists(path)) {
        VaqSetupAddWarning(fWarnings, u"NoSoundIdList file not found: " + path);
      }
    }
    if ((fFlags & CMDF_SETUP_REPORT) &&
        !TVaqRun::ShowSetupReport(fMainOut, fConv.get(), fSetup, fWarnings)) {
      Finish(vec_Config);
      return;
    }
  }

  // Dispatch by the command.
  switch (fCmd) {
    case rrc_HELP:
      ShowHelp(fMainOut, fConv.get(), ExtractFileName(fProgramFile));
      Finish(vec_Done);
      return;
    case rrc_PARAM_GET:
    case rrc_PARAM_SET:
    case rrc_PARAM_CLEAR:
    case rrc_PARAM_DEL:
    case rrc_SETAUTHPASS:
    case rrc_SETMANAGER: {
      // The parameter commands: their result (vec_Done or vec_Config) is the exit code. A
      // configuration file that does not exist raises from the set, clear and delete forms and
      // is reported by Execute.
      UStr text;
      int rc = vec_Config;
      switch (fCmd) {
        case rrc_PARAM_GET:
          rc = ConfigGetParameter(fConfigFile, fOpts.cclo_Par2, fOpts.cclo_Par3, text);
          if (rc == vec_Done && !text.empty()) WriteConvLine(text);
          break;
        case rrc_PARAM_SET:
          rc = ConfigSetParameter(fConfigFile, fOpts.cclo_Par2, fOpts.cclo_Par3, text, fOpts.cclo_Par4);
          break;
        case rrc_PARAM_CLEAR:
          rc = ConfigSetParameter(fConfigFile, fOpts.cclo_Par2, fOpts.cclo_Par3, text, u"");
          break;
        case rrc_PARAM_DEL:
          rc = ConfigDeleteParameter(fConfigFile, fOpts.cclo_Par2, fOpts.cclo_Par3, text);
          break;
        case rrc_SETAUTHPASS:
          rc = ConfigSetParameter(fConfigFile, VaqSectionAuth, u"Password", text, fOpts.cclo_Par2);
          break;
        default: {
          // Address and port go into the file together, so that a failure never leaves the new
          // address with the old port.
          const TConfigParameterValue manager[] = {{UStr(VaqKeyManagerAddress), fOpts.cclo_Par2},
                                                   {UStr(VaqKeyManagerPort), fOpts.cclo_Par3}};
          rc = ConfigSetParameters(fConfigFile, VaqSectionManager, manager, text);
          break;
        }
      }
      if (rc != vec_Done && !text.empty()) WriteOemLine(u"ERROR: " + text);
      Finish(rc);
      return;
    }
    // The paths the configuration resolves to: the log file against the program directory,
    // the two data files against the working directory.
    case rrc_LOGFILENAME:
      WriteOemLine(fLogFileName);
      Finish(vec_Done);
      return;
    case rrc_DYNPASSFILENAME:
      WriteOemLine(GetDynamicPasswordFilePath(fSetup.System));
      Finish(vec_Done);
      return;
    case rrc_BACKUPFILENAME:
      WriteOemLine(GetBackupServersFilePath(fSetup.System));
      Finish(vec_Done);
      return;
    case rrc_RUN:
    case rrc_DEBUG:
      RunClient();
      return;
    default:
      break;
  }
  // The diagnostic tools and the commands to a running instance are not in this build yet.
  RaiseNotAvailable(u"this command");
}

TVaqRunParams TVaqMainBody::RunParams() {
  TVaqRunParams params;
  params.MngrFlags = fManagerFlags;
  params.Cfg = &fSetup;
  params.ConfigFileName = fConfigFile;
  params.Out = &fMainOut;
  if (fLogToFile) params.LogFileName = fLogFileName;
  params.DebugMode = fDebugMode;
  params.CatchAudioInitStderrFileName = fOpts.cclo_CatchAudioInit_FileName;
  params.ProgramDir = fProgramDir;
  params.MakeManager = fMakeManager;
  return params;
}

void TVaqMainBody::RunClient() {
  std::unique_ptr<TVaqRun> run;
  try {
    run = fLightRun ? TVaqRun::CreateLight(RunParams()) : TVaqRun::Create(RunParams());
  } catch (...) {
    // A run driver that cannot be made ends the command with its message and exit code 1.
    const TVaqExitOutcome outcome = VaqExceptionExit();
    WriteOemLine(outcome.exo_Text);
    (void)fMainOut.Flush();
    Finish(vec_Usage);
    return;
  }
  run->SetOutputCharsetName(fConv->CharsetName());
  run->OnAudioDetectedDead = [this] { fAudioDead = true; };
  run->vCfgFileName = fConfigFile;
  run->vExeFileName = fProgramFile;
  run->vRunCommand = fCmdName;
  run->vPid = ProcessId();
  run->DynPassFileName = fSetup.System.sys_DynamicPasswordFileName;
  {
    std::lock_guard lock(fRunLock);
    fRun = std::move(run);
    if (fAbortPending) fRun->RunnerSignalToAbort(fPendingAbortCause);
  }
  TVaqRun& r = *fRun;
  if (!fLightRun) r.StartVaq();
  r.SetBackupServer(fHasBackupServer, fBackupAddress, fBackupPort);
  r.ToRun(fWarnings);

  r.WLogFlush();
  fExitCode = VaqNextExitCode(fExitCode, TVaqExitEvent::HaltCode, r.HaltCode());
  {
    std::unique_ptr<TVaqRun> done;
    {
      std::lock_guard lock(fRunLock);
      done = std::move(fRun);
    }
    done.reset();  // frees the manager and all its threads
  }
  if (fAudioDead) {
    // The audio engine could not be stopped: nothing more is safe to wait for.
    (void)fMainOut.Flush();
    std::_Exit(vec_RunEnded);
  }
  fExitCode = VaqNextExitCode(fExitCode, TVaqExitEvent::RunEnded, fConsoleSignal ? 1 : 0);
}
