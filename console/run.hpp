// The run driver: what the main body creates for every command that is not answered at once.
//
// It owns the client manager, wires every manager event to a handler of its own (run_events.cpp),
// writes the log and runs the client (ToRun). It also holds the two checks that the main body runs
// before anything starts: CheckRadioConfig and ShowSetupReport.
//
// Every line goes to one text output (standard output, or the log file when the command logs to a
// file) through the output converter. The handlers run in the main thread only (the manager raises
// them through the run driver's TMainThreadPump while ToRun waits), so the log needs no lock;
// RunnerSignalToAbort and RunnerSignalToReopenLog are the only calls from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/mainsync.hpp"
#include "base/textfile.hpp"
#include "base/types.hpp"
#include "console/setup.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/enums.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/message.hpp"
#include "vaq/records.hpp"
#include "vaq/servers.hpp"
#include "vaq/setup.hpp"

// The manager is declared in client/manager.hpp, which only the run driver's sources include:
// its manager flags share their names with those of the command line (console/cli_options.hpp).
class TVaqManager;
struct TVaqManagerCreateParams;

// The local date and time of a log line.
using TVaqRunClock = std::function<TKwaDateTime()>;
// Makes the manager (TVaqManager::Create in the program; a test manager in the tests).
using TVaqRunManagerFactory =
    std::function<std::unique_ptr<TVaqManager>(const TVaqManagerCreateParams&)>;

// What the protocol reports when a login completes or the server changes the network; read from
// the protocol thread's values by the handler of the event, handed to the line writer.
struct TVaqRunProtoInfo {
  TVaqBackupMode ServerKind = bm_MAIN;
  UStr Address;
  UStr ResolvedAddress;
  int32_t Port = 0;
  UStr Network;
  TVaqClientPrivilege Privilege = clpr_USER;
  uint32_t ExtFlags = 0;
  UStr ClientId;
  int32_t SpeechLimitTime = 0;
  int32_t ManagerMode = -1;
  UStr ServerSoftware;
  int64_t UptimeSeconds = -1;
};

struct TVaqRunParams {
  uint32_t MngrFlags = 0;
  const TVaqSetupData* Cfg = nullptr;  // borrowed
  UStr ConfigFileName;
  TTextFile* Out = nullptr;            // borrowed; none: no output at all
  // The log file behind Out, reopened by name on the reopen request; empty: standard output.
  UStr LogFileName;
  bool DebugMode = false;
  UStr CatchAudioInitStderrFileName;
  UStr ProgramDir;
  TVaqRunClock Clock;                  // empty: the local clock
  TVaqRunManagerFactory MakeManager;   // empty: TVaqManager::Create
  // How long ToRun waits for the manager thread after an abort request (ms).
  int32_t AbortWaitMs = 20000;
  // How long ToRun waits for the radio mode to come on (ms).
  int32_t RadioModeWaitMs = 5000;
};

class TVaqRun {
 public:
  // The full run driver: creates the manager unless MGRF_NO_MANAGER is set (what the creation
  // raises passes on).
  static std::unique_ptr<TVaqRun> Create(TVaqRunParams aParams);
  // The light run driver: no manager, no client list; the prefix holds nines until the first line.
  static std::unique_ptr<TVaqRun> CreateLight(TVaqRunParams aParams);
  ~TVaqRun();
  TVaqRun(const TVaqRun&) = delete;
  TVaqRun& operator=(const TVaqRun&) = delete;

  // ---- Output ---------------------------------------------------------------------------------
  void WLog(UView aInfo);
  void WLogFlush();
  void WLogLine(UView aInfo);
  // Refresh the prefix from the clock / write a line with the prefix last refreshed, so that the
  // lines of one event carry one time.
  void UpdateLogTime();
  void WLogSameTime(UView aInfo);
  // A line through the converter without a prefix, flushed; the second one in UTF-8.
  void WriteOut(UView aText);
  void WriteOutUtf8(UView aText);
  void ShowDebug(UView aInfo);
  void DrainManagerInfo();
  // The 25 bytes of the prefix as last refreshed.
  std::string_view LogPrefix() const { return std::string_view(f_DateTimeText, 25); }

  // ---- Control (any thread) -------------------------------------------------------------------
  void RunnerSignalToAbort(UView aCause);
  void RunnerSignalToReopenLog();
  bool AbortRequested() const { return f_AbortFlag.load(); }

  // ---- The client run (main thread) -----------------------------------------------------------
  void StartVaq();
  [[nodiscard]] bool VerifyConfigData(TSetupWarningsArray& aSetupWarnings);
  void ShowInterfaceStatus();
  void ToRun(TSetupWarningsArray& aSetupWarnings);
  // Sets every event of the manager to its handler (the manager's before-start procedure).
  void WireManagerEvents(TVaqManager& aManager);

  // ---- Start-up checks of the main body -------------------------------------------------------
  [[nodiscard]] static bool CheckRadioConfig(TTextFile& aOut, TAnsiUnicodeConverter* aConv,
                                             const TVaqSetupData& aCfg);
  // aClock: empty for the local clock.
  [[nodiscard]] static bool ShowSetupReport(TTextFile& aOut, TAnsiUnicodeConverter* aConv,
                                            const TVaqSetupData& aCfg,
                                            TSetupWarningsArray& aWarnings,
                                            const TVaqRunClock& aClock = {});

  // ---- Values ---------------------------------------------------------------------------------
  int32_t HaltCode() const { return f_HaltCode; }
  void SetHaltCode(int32_t aCode) { f_HaltCode = aCode; }
  bool HasBackupServer() const;
  UStr BackupServerAddress() const;
  int32_t BackupServerPort() const;
  void SetBackupServer(bool aHas, UView aAddress, int32_t aPort);
  void SetOutputCharsetName(UView aName);
  bool ManagerErrorDoesStop() const { return f_ManagerErrorDoesStop; }
  void SetManagerErrorDoesStop(bool aOn) { f_ManagerErrorDoesStop = aOn; }
  TVaqManager* Manager() const { return f_VAQ.get(); }
  TMainThreadPump& Pump() { return f_Pump; }
  const std::vector<UStr>& Clients() const { return f_Clients; }

  UStr DynPassFileName;
  UStr vCfgFileName;
  UStr vExeFileName;
  UStr vRunCommand;
  int64_t vPid = 0;
  std::function<void()> OnAudioDetectedDead;

  // ---- Line writers of the handlers that take their values from the manager (public, so that
  // the tests hand them the values) ---------------------------------------------------------------
  void WriteClientsArray(const TVaqClientsArray& aClients);
  void WriteReceivedMessage(TVaqMessage& aMessage);
  void WriteProtocolInitiated(const TVaqRunProtoInfo& aInfo);
  void WriteProtocolNetChanged(const TVaqRunProtoInfo& aInfo);
  // The server record's backup-server change: stores and saves the new backup server and logs
  // it. SaveBackupServerInfo does the work and returns the line (it runs in the protocol thread,
  // which hands the line to the manager's info lines).
  void WriteBackupServerInfo(const UStr& aMainServerAddress, const UStr& aBackupServerAddress,
                             int32_t aMainServerPort, int32_t aBackupServerPort);
  UStr SaveBackupServerInfo(const UStr& aMainServerAddress, const UStr& aBackupServerAddress,
                            int32_t aMainServerPort, int32_t aBackupServerPort);
  // Debug texts of the handshake and the System Manager requests as they may be shown: every
  // password field and every password this run knows replaced by the fixed mask.
  UStr MaskSecrets(UView aText) const;

 private:
  TVaqRun(TVaqRunParams aParams, bool aLight);
  void CreateManager();
  std::string U2R(UView aText);
  void WriteLineBytes(std::string_view aBytes);
  void RefreshPrefix(const TKwaDateTimeParts& aNow);
  // Waits for the manager thread to end while serving its events; an abort request bounds the
  // rest of the wait. Returns whether the thread ended.
  bool WaitManagerEnd();
  bool WaitManagerEndBounded(int32_t aMs);
  void LogRunEnd();
  void PushSettings();
  void NoteSecret(UView aSecret);
  void WriteDynamicPasswordInfo(const UStr& aEMail, const UStr& aServer, const UStr& aPassword);
  void RunScript(UView aName);
  void AbortManager(UView aCause);
  TVaqRunProtoInfo ReadProtoInfo() const;

  // Handlers (run_events.cpp).
  void OnReopenLog();
  void OnProxyConnectError(TVaqProxyType aProxyType, const UStr& aConnectError);
  void OnManagerError(int32_t aCode, const UStr& aText, const UStr& aDetail);
  void OnGotNewDynamicPassword(const UStr& aEMail, const UStr& aServer, const UStr& aPassword,
                               bool aAbort);
  void OnReadDynPass(const UStr& aEMail, const UStr& aServer, TVaqLoginInfo& aLoginInfo);
  void OnReceivedMessage();
  void OnBackMessage(std::unique_ptr<TVaqMessage> aMessage);
  void OnAudioHardwareTimeout();
  UStr ClientFields(const TVaqClientRec& aRec, UChar aDelimiter, UView aPattern) const;
  UStr RxPattern() const;

  // The prefix "YYYY-MM-DD hh:mm:ss.zzz: " and a zero byte.
  char f_DateTimeText[26];
  TKwaDateTimeParts f_OptimizedDate;
  TTextFile* p_Out = nullptr;
  UStr f_LogFileName;
  TVaqRunClock f_Clock;
  TVaqRunManagerFactory f_MakeManager;
  TMainThreadPump f_Pump;
  // Guards f_VAQ against the threads that ask for an abort or a reopen while the main thread
  // creates or frees the manager.
  mutable std::mutex f_ManagerLock;
  std::unique_ptr<TVaqManager> f_VAQ;
  bool f_Light = false;
  TVaqClientPrivilege f_Privilege = clpr_USER;
  std::unique_ptr<TVaqServer> f_Server;
  std::unique_ptr<TVaqLoginInfo> f_LoginInfo;
  const TVaqSetupData* p_Cfg = nullptr;
  std::atomic<bool> f_AbortFlag{false};
  // The backup server: changed by the protocol thread while the client runs.
  mutable std::mutex f_BackupLock;
  bool f_HasBackupServer = false;
  UStr f_BackupAddress;
  int32_t f_BackupPort = 0;
  bool f_DebugMode = false;
  bool f_KA = false;
  bool f_LogKA = false;
  bool f_ManagerErrorDoesStop = false;
  int32_t f_HaltCode = -1;
  uint32_t f_MngrFlags = 0;
  std::vector<UStr> f_Clients;
  std::unique_ptr<TAnsiUnicodeConverter> f_Conv;
  UStr f_ConfigFileName;
  UStr f_CatchAudioInitStderrFileName;
  UStr f_ProgramDir;
  int32_t f_AbortWaitMs = 20000;
  int32_t f_RadioModeWaitMs = 5000;
  // Passwords seen in this run (configured, found, got): never shown in any line.
  std::vector<UStr> f_Secrets;
};
