#include "console/main.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/command_line.hpp"
#include "vaq/halt.hpp"
#include "vaq/help.hpp"
#include "vaq/params.hpp"
#include "vaq/paths.hpp"

namespace {

// The about texts of the banner (a site, an origin and a contact address). They are plain
// constants here: nothing is gained by hiding them in the program file.
constexpr char16_t kAboutSite[] = u"www.example.org/";
constexpr char16_t kAboutOrigin[] = u"Vaq console builders";
constexpr char16_t kAboutEMail[] = u"vaqconsole@example.org";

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
  fDebugMode = false;
  if (fNeedConfig) RaiseNotAvailable(u"reading the configuration file");
}

void TVaqMainBody::RunCommand() {
  // The main output writes through a text buffer of 2048 bytes.
  fMainOut.SetBufferSize(kVaqOutputBufferSize);

  // The output charset: without a configuration the console's, or the one the options chose.
  fConv = std::make_unique<TAnsiUnicodeConverter>();
  fConv->SetCharsetName(fOpts.cclo_Charset == ccs_UTF8 ? UStr(u"UTF-8")
                                                       : Utf8ToU(ConsoleCharsetName()));
  // The banner.
  if (fFlags & CMDF_BANNER) WriteBanner();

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
    default:
      break;
  }
  // Everything else needs the run driver.
  RaiseNotAvailable(u"the run driver");
}
