// The main body of the console program: one run is one command. It reads the command line, runs the
// start-up checks that the command's flags ask for, chooses the output charset and then answers at
// once, edits the configuration, sends a request to a running instance or runs the client or one of
// the diagnostic tools. It ends with the process exit code.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "base/getopt.hpp"
#include "base/textfile.hpp"
#include "base/types.hpp"
#include "console/cli_options.hpp"
#include "console/exitcode.hpp"
#include "console/run.hpp"
#include "vaq/exitcodes.hpp"
#include "vaq/setup.hpp"

// Platform words of this build, the banner and the default configuration file name.
#ifdef _WIN32
inline constexpr char16_t kVaqPlatformWords[] = u"Win32";
inline constexpr char16_t kVaqDefaultConfigName[] = u"vaqconsole.cfg.win";
#else
inline constexpr char16_t kVaqPlatformWords[] = u"Linux-amd64";
inline constexpr char16_t kVaqDefaultConfigName[] = u"vaqconsole.cfg.unix";
#endif
inline constexpr char16_t kVaqRevision[] = u"7312";

// Size of the main output's text buffer (the run driver writes its log through the same size).
inline constexpr size_t kVaqOutputBufferSize = 2048;

// "VaqClient-console (<platform>) revision 7312"
UStr VaqBannerLine();

// Ends the command with an exit code and a text: raises EVaqHaltException, which the main body
// reports behind its error prefix ("ERROR: " at start-up, "Error: " in the command stage).
[[noreturn]] void RaiseHaltException(int32_t haltCode, UView text);
// A configuration error: EVaqHaltException with exit code 2 and the message "Config: " + text.
[[noreturn]] void RaiseConfigError(UView text);

class TVaqMainBody {
 public:
  // args[0] is the program path, args[1..] the command line words as the system passed them.
  explicit TVaqMainBody(std::vector<TGetoptText> args);
  virtual ~TVaqMainBody();
  TVaqMainBody(const TVaqMainBody&) = delete;
  TVaqMainBody& operator=(const TVaqMainBody&) = delete;

  // The whole run; returns the process exit code.
  int Execute();

  // Requests of the platform's signal or console-event handling, from any thread. An abort
  // sets the console-signal flag and reaches the run driver; one that comes before the run
  // driver exists is handed to it when it is created.
  void SignalAbort(UView aCause);
  void SignalReopenLog();

 protected:
  // The start-up stage: finishes the command (sets the exit code) or leaves the exit code below 0
  // and the state ready for RunCommand.
  void ProgramStartup();
  // The command stage.
  virtual void RunCommand();
  // Installs the platform's handling of signals or console events (the command and the setup
  // are known; no other thread runs yet). Nothing by default.
  virtual void InstallSignals() {}
  // The process id handed to the run driver (scripts get it); the platform's main body knows it.
  virtual int64_t ProcessId() const { return 0; }
  // The command stage: opens the log file for the commands that log to a file; false when it
  // cannot be opened (exit code 6).
  [[nodiscard]] bool OpenLogFile();
  // Creates the run driver and runs the client.
  void RunClient();
  TVaqRunParams RunParams();

  // Steps of the start-up that need the setup; each raises the halt of its failure.
  void ReadConfiguration();
  void CheckAuth();
  void CheckServer() const;
  void CheckManager() const;
  void CheckProxy() const;
  void CheckWorkDirWritable() const;
  void CheckChannels();
  // The backup server of the configured main server, from the backup-servers file or, once, from
  // the older single-server file, which is then moved into it.
  void FindConfiguredBackupServer();
  [[nodiscard]] bool TakeLegacyBackupServer();
  void CheckLogWritable() const;
  // The final flush of the main output; output that could not be written ends the run with an
  // error.
  void CloseMainOutput();

  void SetError(int32_t code) { fExitCode = VaqNextExitCode(fExitCode, TVaqExitEvent::Error, code); }
  void Finish(int32_t code) { fExitCode = VaqNextExitCode(fExitCode, TVaqExitEvent::Finish, code); }

  // A line in the console charset on the main output / on the error output.
  void WriteOemLine(UView text);
  void WriteErrLine(UView text);
  // A line through the output converter on the main output.
  void WriteConvLine(UView text);
  void WriteBanner();
  [[noreturn]] void RaiseNotAvailable(UView what) const;

  std::vector<TGetoptText> fArgs;
  int32_t fExitCode = kExitUndecided;
  std::atomic<bool> fConsoleSignal{false};
  std::atomic<bool> fAudioDead{false};

  TVaqCLICommandLineOptions fOpts;
  TVaqCommandLineCommand fCmd = rrc_UNKNOWN;
  TVaqCommandFlags fFlags = 0;
  UStr fCmdName;
  uint32_t fManagerFlags = 0;
  bool fLightRun = false;
  bool fNeedConfig = false;
  bool fLogToFile = false;
  bool fConfigRead = false;
  bool fDebugMode = false;
  UStr fConfigFile;
  UStr fProgramFile;
  UStr fProgramDir;
  UStr fCurrentDir;
  UStr fCheckRateDevice;

  // The setup read from the configuration file and the warnings of the reader and the start-up.
  TVaqSetupData fSetup;
  TSetupWarningsArray fWarnings;
  UStr fLogFileName;
  bool fHasBackupServer = false;
  UStr fBackupAddress;
  int32_t fBackupPort = 0;

  // Main output and error output: both are standard output (scripts that drive the program read
  // everything there), and both become the log file when the command logs to a file.
  TTextFile fMainOut;
  TTextFile* fErrOut = &fMainOut;
  std::unique_ptr<TAnsiUnicodeConverter> fConv;

  // The run driver of this run; the signal handling reaches it under fRunLock.
  std::mutex fRunLock;
  std::unique_ptr<TVaqRun> fRun;
  UStr fPendingAbortCause;  // under fRunLock
  bool fAbortPending = false;  // under fRunLock
  // Made by the run driver's test seam (empty: the real manager).
  TVaqRunManagerFactory fMakeManager;
};
