// The client manager: the thread that owns every part of a running client.
//
// It creates the parts (protocol thread, audio engine, radio lines, queues and pool), follows the
// connection and transmit states on the records the parts post to its queue, moves received voice
// from the protocol's ring into the audio engine and captured voice into the protocol's transmit
// FIFO, keys the radio lines, runs the reconnect cycle and the watchdogs, and publishes its events
// to the owner (client/mngr_events.hpp), which runs them in its main thread.
//
// Every decision takes "now" from one clock (f_GetTick), and the protocol thread and the audio
// engine are reached through two small interfaces (client/mngr_ports.hpp), so that the tests drive
// the whole manager pass by pass without threads, sockets or a sound card (CreateForTest,
// RunPassForTest).
//
// The source is split by concern:
//   manager.cpp         construction, parts, destruction, start of the threads
//   mngr_loop.cpp       the thread body: one pass of timed work, the queue dispatch, shutdown
//   mngr_state.cpp      the connection and transmit state machine
//   mngr_audio.cpp      received and transmitted audio, carrier detector, local mute
//   mngr_connect.cpp    connecting, server choice, passwords, login answers, abort
//   mngr_sinks.cpp      the parts' events turned into queue records and info lines
//   mngr_settings.cpp   properties with their ranges, radio mode, DTMF commands
//   mngr_ports.cpp      the adapters over the real protocol thread and audio engine
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/dtmfcmd.hpp"
#include "audio/engine.hpp"
#include "audio/hpf_agc.hpp"
#include "audio/signaler.hpp"
#include "base/charset.hpp"
#include "base/fifo.hpp"
#include "base/mainsync.hpp"
#include "base/pool.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"
#include "client/mngr_events.hpp"
#include "client/mngr_flags.hpp"
#include "client/mngr_ports.hpp"
#include "client/mngr_queue.hpp"
#include "client/protocol.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/queueflat.hpp"
#include "vaq/queues.hpp"
#include "vaq/servers.hpp"
#include "vaq/setup.hpp"
#include "vaq/sockconn.hpp"

// ---- States --------------------------------------------------------------------------------------

enum TVaqManagerState : uint8_t {
  MGR_STATE_ABORTING,
  MGR_STATE_DISCONNECTED,
  MGR_STATE_DISCONNECTING,
  MGR_STATE_DYN_PASS,
  MGR_STATE_CONNECTING,
  MGR_STATE_CONNECTED,
  MGR_STATE_TX,
  MGR_STATE_TX_WAITS_END_DATA,
  MGR_STATE_TX_REQUESTED,
  MGR_STATE_RX_WAITS_PLAY_STOP,
  MGR_STATE_RX
};
inline constexpr int32_t VaqManagerStateCount = MGR_STATE_RX + 1;
inline constexpr std::array<UView, VaqManagerStateCount> VaqManagerStateNames = {
    u"ABORTING",  u"DISCONNECTED", u"DISCONNECTING",     u"DYN_PASS",
    u"CONNECTING", u"CONNECTED",   u"TX",                u"TX_WAITS_END_DATA",
    u"TX_REQUESTED", u"RX_WAITS_PLAY_STOP", u"RX"};

// Flags of a state (bit k = flag k).
enum TVaqManagerStateFlag : uint32_t {
  msf_Connected = 1u << 0,
  msf_Receiving = 1u << 2,
  msf_Idle = 1u << 3,
  msf_CarrierIgnored = 1u << 5,
  msf_RingHeld = 1u << 6,
  msf_Busy = 1u << 7,
  msf_TxSide = 1u << 8,
  msf_TxFeed = 1u << 9,
};
extern const std::array<uint32_t, VaqManagerStateCount> TVaqManagerStateFlags;
inline bool VaqStateHas(TVaqManagerState aState, uint32_t aFlag) {
  return (TVaqManagerStateFlags[aState] & aFlag) != 0;
}

// The outcome of the last transmit attempt; it picks the status sound.
enum TVaqTxRequestError : uint8_t { tre_OK, tre_NoConnection, tre_Error, tre_Rejected };

enum TVaqDynamicPasswordAbortMode : uint8_t { dpam_No, dpam_Any, dpam_New };

enum TVaqCLIManagerInputMeterMode : uint8_t { fcmimm_AudioLevel, fcmimm_ServerLevel };


// ---- Creation ------------------------------------------------------------------------------------

class TVaqManager;

struct TVaqManagerCreateParams {
  uint32_t Flags = 0;
  const TCharsetsCodeList* CharsetsCodeList = nullptr;  // borrowed
  UStr StderrFileName;          // capture of the audio library's start-up messages
  UStr NoSoundListFileName;     // client ids whose voice is not played (resolved path or empty)
  // Called first, with the new manager, so that the owner sets the events before any part runs.
  std::function<void(TVaqManager&)> OnBeforeStartThread;
  UStr ConfigFileName;          // full name of the configuration file
  UStr ProgramDir;              // relative script names resolve against it
  const TVaqSetupData* Cfg = nullptr;  // borrowed; read at construction
  IMainThreadSync* Sync = nullptr;     // borrowed; where the events run
  std::function<TKwaTick32()> GetTick; // the clock; empty: the monotonic tick
};

// What a test hands in place of the real parts.
struct TVaqManagerTestParts {
  std::unique_ptr<IVaqMngrProtocol> Protocol;
  std::unique_ptr<IVaqMngrAudio> Audio;  // none: as without an audio engine
};

class TVaqManager {
 public:
  // Creates the manager with its parts and starts its thread. What a creation step raises passes
  // on; the parts made so far are freed.
  static std::unique_ptr<TVaqManager> Create(const TVaqManagerCreateParams& aParams);
  // Creates the manager around the given stand-ins; no thread runs (RunPassForTest drives it).
  static std::unique_ptr<TVaqManager> CreateForTest(const TVaqManagerCreateParams& aParams,
                                                    TVaqManagerTestParts aParts);
  // Stops the thread when it still runs (FatalAbort) and frees every part in order.
  ~TVaqManager();
  TVaqManager(const TVaqManager&) = delete;
  TVaqManager& operator=(const TVaqManager&) = delete;

  TVaqManagerEvents& Events() { return f_Events; }

  // ---- Thread and control (any thread unless said) ----------------------------------------------
  void StartVaq() {}
  // Polls up to 500 times, 10 ms apart (pumping the main thread's calls meanwhile), until the
  // manager thread and the threads it owns run; raises "Threads are not started in time".
  void WaitForAllThreadsAreStarted();
  bool MngrThreadIsStarted() const { return f_MngrThreadIsStarted.load(); }
  bool MngrThreadIsStopped() const { return f_MngrThreadIsStopped.load(); }
  // The thread has ended (its last event raised) and can be joined.
  bool ThreadEnded() const { return f_ThreadEnded.load(); }
  void JoinThread();
  // The message of an exception that ended the thread, empty when none did.
  UStr FatalMessage() const;
  void SignalToAbort(UView aCause);
  void FatalAbort();
  UStr AbortCause() const;
  bool Terminated() const { return f_Terminated.load(); }

  void PutInfo(UView aText);
  bool HasInfo() const;
  [[nodiscard]] bool GetInfo(UStr& rInfo);
  void SignalToReopenLog();
  void CarrierOn() { f_CarrierEmulated.store(true); }
  void CarrierOff() { f_CarrierEmulated.store(false); }
  void Emu_FastCarrier();
  void TxRequest();
  void TxStop();    // queued: the manager thread stops the transmission
  void DtmfReset(); // queued: back to the configured network

  // ---- Public operations -------------------------------------------------------------------------
  void SetRadioModeWithoutThread(bool aRadioMode);
  [[nodiscard]] bool RegisterSignalInterface(TVaqIfcSignalType aSignal, UView aConfigStr,
                                             UStr& rError);
  void UnRegisterSignalInterface(TVaqIfcSignalType aSignal);
  void RegisterStaticInterfaces(UView aConfigStr, TVaqIfcErrorList& rErrors);
  void UnregisterStaticInterfaces();
  TVaqSignaler& Signaler() { return *f_Signaler; }
  void SendMessage(std::unique_ptr<TVaqMessage> aMessage);
  void SendMessageSimpleFromGUI(UView aClientIdU, UView aText);
  std::unique_ptr<TVaqMessage> GetMessage();
  TVaqClientsArrayRef GetClients();
  void SetInternetParams(const TVaqInternetParameters& aInternet);
  void CaptParams(const TVaqAudioParams& pParams);
  void PlayParams(const TVaqAudioParams& pParams);
  void StopAudio();
  void PutDtmfChar(char aDtmf);
  void AudioDevicesNamesRefresh();
  void AudioDevicesNamesListIn(TDeviceNamesList& rList);
  void AudioDevicesNamesListOut(TDeviceNamesList& rList);
  TVaqAudioPA* AudioEngine() const { return f_Audio.get(); }
  TVaqProtocol* Protocol() const { return f_Proto.get(); }  // none in a test manager
  static UStr FormatAudioTimingStats(uint32_t aTicks, uint32_t aSoundTicks, int32_t aLoops,
                                     int32_t aWaits);

  // ---- Properties (mngr_settings.cpp) -----------------------------------------------------------
  uint32_t ClientUptime() const { return f_ClientUptime.load(); }
  UStr ConfigFileName() const { return f_MConfigFileName; }
  bool IsConnected() const { return VaqStateHas(f_StateShared.load(), msf_Connected); }
  TVaqManagerState State() const { return f_StateShared.load(); }
  bool PttLineStatus() const { return f_PttLineStatus.load(); }
  bool LightLineStatus() const { return f_LightLineStatus.load(); }
  bool ConnectLineStatus() const { return f_ConnectLineStatus.load(); }
  bool CarrierDetected() const { return f_CarrierDetectedShared.load(); }
  bool RadioMode() const { return f_RadioModeShared.load(); }
  void SetRadioMode(bool aOn);            // queued
  bool WorkMode() const { return f_WorkModeShared.load(); }
  void SetWorkMode(bool aOn);             // queued
  void SetLocalMuteMode(TVaqLocalMuteMode aMode);  // queued
  TVaqBackupMode FactBackupMode() const;
  int32_t BufferPoolCount() const;
  const TVaqCLIDtmfCommands& DtmfCommands() const { return f_DtmfCommands; }

  // The settings the run driver pushes before it switches the work mode on. They are stored under
  // f_SettingsLock, and the manager thread reads them there (so the push never races a pass).
  void SetVisibleStatus(TVaqVisibleStatus aStatus);
  void SetClientVersion(int32_t aVersion);
  void SetNetworkName(UView aName);
  UStr NetworkName() const;
  void SetServer(TVaqServer* aServer);
  void SetLoginInfo(TVaqLoginInfo* aLoginInfo);
  void SetServerReconnectCount(int32_t aCount);
  int32_t ServerReconnectCount() const;
  void SetServerReconnectInterval(int32_t aMs);
  int32_t ServerReconnectInterval() const;
  void SetInvalidStaticPasswordGuardTime(int32_t aMinutes);
  int32_t InvalidStaticPasswordGuardTime() const;
  void SetTxStartGap(int32_t aGap);
  void SetPttEnabled(bool aOn);
  bool PttEnabled() const { return f_PttEnabled.load(); }
  void SetCosDisabled(bool aOn) { f_CosDisabled.store(aOn); }
  bool CosDisabled() const { return f_CosDisabled.load(); }
  void SetChannelCarrier(bool aOn) { f_ChannelCarrier.store(aOn); }
  bool ChannelCarrier() const { return f_ChannelCarrier.load(); }
  void SetCarrierEmulationMode(bool aOn) { f_CarrierEmulationMode.store(aOn); }
  void SetDtmfCommandsText(UView aText);
  void SetDtmfCommandTimeout(int32_t aSeconds);
  int32_t DtmfCommandTimeout() const;
  void SetDtmfCommandReconnectInterval(int32_t aMs);
  int32_t DtmfCommandReconnectInterval() const;
  void SetResetCosDetectorOnTxRejectEnabled(bool aOn);
  void SetResetCosDetectorOnTxRejectDelay(int32_t aMs);
  void SetCourtesyDelay(int32_t aMs);
  int32_t CourtesyDelay() const;
  void SetSquelchSettlingTime(int32_t aMs);
  int32_t SquelchSettlingTime() const;
  void SetCTCSSWakeTime(int32_t aMs);
  int32_t CTCSSWakeTime() const;
  void SetCarrierCatchTime(int32_t aMs);
  int32_t CarrierCatchTime() const;
  void SetCarrierLostTime(int32_t aMs);
  int32_t CarrierLostTime() const;
  void SetSkipShortTime(int32_t aMs);
  int32_t SkipShortTime() const;
  int32_t SkipShortBlocks() const;
  void SetDynamicPasswordMode(TVaqDynamicPasswordMode aMode);
  TVaqDynamicPasswordMode DynamicPasswordMode() const;
  void SetDynamicPasswordInterval(int32_t aValue);
  void SetManagerAddress(UView aAddress);
  UStr ManagerAddress() const;
  void SetManagerPort(int32_t aPort);
  int32_t ManagerPort() const;
  void SetManagerLatency(int32_t aMs);
  int32_t ManagerLatency() const;
  void SetAudioDeadTimeout(int32_t aSeconds);
  int32_t AudioDeadTimeout() const;
  void SetAudioDeadInterval(int32_t aSeconds);
  int32_t AudioDeadInterval() const;
  void SetCaptAGCEnabled(bool aOn);
  bool CaptAGCEnabled() const;
  void SetPlayAGCEnabled(bool aOn);
  bool PlayAGCEnabled() const;
  void SetCaptHPFEnabled(bool aOn);
  bool CaptHPFEnabled() const;
  void SetPlayHPFEnabled(bool aOn);
  bool PlayHPFEnabled() const;
  void SetCaptHPFOrder(int32_t aOrder);
  int32_t CaptHPFOrder() const;
  void SetPlayHPFOrder(int32_t aOrder);
  int32_t PlayHPFOrder() const;
  void SetCaptHPFGain(float aGain);
  float CaptHPFGain() const;
  void SetInputAudioMeterMode(TVaqCLIManagerInputMeterMode aMode);
  // The audio engine's DTMF decoder settings; -1, and writes do nothing, without an engine.
  int32_t CaptDtmfSilenceThreshold() const;
  void SetCaptDtmfSilenceThreshold(int32_t aValue);
  int32_t CaptDtmfQualityThreshold() const;
  void SetCaptDtmfQualityThreshold(int32_t aValue);
  int32_t CaptDtmfFactor() const;
  void SetCaptDtmfFactor(int32_t aValue);
  bool LogExec() const { return f_LogExec; }
  bool LogPtt() const { return f_LogPtt; }

  // ---- Tests ------------------------------------------------------------------------------------
  // The steps before the loop, one pass (as after a wait that timed out or not), the steps after
  // the loop. Only for a manager of CreateForTest.
  void BeforeLoopForTest();
  void RunPassForTest(bool aWaitTimedOut);
  void AfterLoopForTest();
  TVaqCLIManagerQueue& QueueForTest() { return *f_Queue; }
  TVaqQueueFlat& RingForTest() { return *f_Flat; }
  TKwaPoolBuffers& PoolForTest() { return *f_Pool; }
  TKwaPoolFifo& TxFifoForTest() { return *f_TxProtoBuf; }
  void SetStateForTest(TVaqManagerState aState) { SetState(aState); }
  // A test manager runs no thread; this makes it count as started (for its owner's start wait).
  void MarkStartedForTest() { f_MngrThreadIsStarted.store(true); }
  bool ReconnectPauseForTest() const { return f_ReconnectPause; }

 private:
  explicit TVaqManager(const TVaqManagerCreateParams& aParams);
  TKwaTick32 Now() const;
  void SetState(TVaqManagerState aState);
  TVaqManagerState StateNow() const { return f_State; }
  bool StateHas(uint32_t aFlag) const { return VaqStateHas(f_State, aFlag); }
  // Runs an event in the main thread when it is set.
  template <class F, class... A>
  void RaiseSync(const F& aEvent, A&&... aArgs) {
    if (aEvent) e_Sync->Invoke([&] { aEvent(std::forward<A>(aArgs)...); });
  }
  // A line of the manager itself: pushed and raised with OnInfo at once (the FIFO is cleared when
  // OnInfo is not set).
  void InfoNow(UView aText);
  // A record for the protocol thread.
  void PostProto(TVaqCLIManagerQueueCommand aCode, bool aBool1 = false);

  // ==== manager.cpp: construction, parts, destruction ============================================
  void ReadSettings();
  void CreateParts();
  void Destroy() noexcept;
  void StartThread();
  // Stops the threads that still run (protocol, audio engine) and drops every sink they post to,
  // so that nothing posts into the parts that Destroy frees after them.
  void StopWorkersForDestroy() noexcept;
  // Runs aCall in the manager thread while that thread runs (the caller waits and serves the
  // main thread's calls meanwhile), else at once in the caller's thread: the signaler has no
  // locks and the manager thread drives it on every pass. What aCall raises reaches the caller.
  void RunInManagerThread(const std::function<void()>& aCall);
  void ServeManagerThreadCalls();  // manager thread
  void CloseManagerThreadCalls();  // manager thread, at its end: later calls run at once
  bool InManagerThread() const { return std::this_thread::get_id() == f_ThreadId.load(); }
  // The requests of TxStop and DtmfReset, run by the manager thread at the start of a pass.
  void ServeAsyncRequests();
  // The channel carrier as the control devices of the radio lines read it.
  class TChannelCarrierOfManager final : public TVaqChannelCarrierSource {
   public:
    explicit TChannelCarrierOfManager(TVaqManager& aOwner) : e_Owner(aOwner) {}
    bool ChannelCarrier() const override { return e_Owner.f_ChannelCarrier.load(); }
    void ClearChannelCarrier() override { e_Owner.f_ChannelCarrier.store(false); }

   private:
    TVaqManager& e_Owner;
  };
  struct TManagerThreadCall {
    const std::function<void()>* Fn = nullptr;
    bool Done = false;    // under f_CallsLock
    std::exception_ptr Error;
  };
  friend struct TMngrCoreTestAccess;

  // ==== mngr_loop.cpp: thread body, pass, dispatch, shutdown =====================================
  void Execute();
  void BeforeLoop();
  void RunPass(bool aWaitTimedOut);
  void AfterLoop();
  void ResendLines();
  void NoteAudioAlive() { f_Audio_LastAliveTick = f_IterTick; }
  void ReleasePttLine();        // status off, OnPttStatusChanged, line 0 (radio mode on)
  void DispatchQueue();
  void HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord);
  void StopParts();
  void Pump();                  // queue records and info lines while the parts stop
  void WaitShort();             // 10 ms on the waiter
  void RunPassSteps();          // the steps of one pass (RunPass catches their errors)
  void ChooseConnectPassword();
  void CheckServerActivity();
  void CheckAudioDead();
  void CountDownSession();
  void StopProtocolPart();
  void StopAudioPart();

  // ==== mngr_state.cpp: state machine ============================================================
  void ResetConnectionState();
  void Disconnect();
  void DisconnectProtocol();
  void _tr_TxStop();
  bool StopTransmitting();
  void CancelTxRequest();
  void RequestTransmission();
  void EndTransmission();
  void StartTxIfConnected();
  void CarrierRaised();
  void CarrierDropped();
  void SetConnectLine(bool aOn);
  void SetLightLine(bool aOn);
  void SetPttLine(bool aOn);    // keys with PttEnabled; status and OnPttStatusChanged on change
  void StartStatusSound(TVaqServiceSound aSound);  // no sound player: the disabled path
  void AfterTxSound();          // the courtesy or status sound after a transmission
  void StartReconnectPause();
  void On_ServerConnected();
  void On_Handshaked(TVaqCLIManagerQueueRecord& aRecord);
  void On_LoggedIn1(TVaqCLIManagerQueueRecord& aRecord);
  void On_ProtocolInitiated();
  void On_ServerConnectError(const UStr& aText);
  void On_ProxyConnectError(TVaqCLIManagerQueueRecord& aRecord);
  void On_ProtocolError(TVaqCLIManagerQueueRecord& aRecord);
  void _mcmd_ProtoOut_Disconnecting();
  void _mcmd_ProtoOut_Disconnected();
  void _mcmd_ProtoOut_PeerDisconnected();
  void On_ServerTimedOut();
  void On_TxApproved();
  void On_TxNotApproved();
  void On_TxRejected();
  void On_TxDataEnded();
  void On_TxAbortedByServer();
  void On_NetChanged();
  // Switches of section System (their built-in values without a configuration).
  const TVaqSystemParameters& SystemCfg() const;
  bool LogTxOn() const { return SystemCfg().LogTx; }
  // Background capture, unless the engine plays: a background start in playback would empty the
  // play queue of a reception that runs.
  void CaptBackUnlessPlaying();
  // The end of a transmission whose data the protocol has sent (TX_WAITS_END_DATA).
  void FinishTransmission();
  // Called when the sound mode msm_Transit ends: a transmission whose data ended meanwhile ends.
  void TxTransitEnded();
  // The status sound of a transmit outcome, and the sound after a finished transmission.
  static TVaqServiceSound StatusSoundOf(TVaqTxRequestError aError);
  TVaqServiceSound TxEndSound() const;

  // ==== mngr_audio.cpp: received and transmitted audio ===========================================
  void DrainReceivedVoiceRing();
  void DrainClientLists();
  bool StepReceivedVoiceRing();
  void OnRingPlayStart();
  void StartPlayback(bool aNewStart, bool aPttWasOn, bool aMuted);
  void OnRingPlayData();
  void OnRingPlayStop();
  void tr_PlayStop();
  void NotifyRxStopped();
  void ResetAudioToListen();
  void OnRxAborted();
  void OnPlayLevel(int32_t aWord);
  void OnCaptureLevel(int32_t aWord);
  void FeedCapturedBlocks();
  void MeterCapturedBlocks();
  void ResetCarrierDetector();
  void _CheckCos(int32_t aLevel);
  void RestartSquelchSettling();
  bool IsLocallyMuted() const;
  void ApplyLocalMute(TVaqLocalMuteMode aMode);
  void AgcOffBoth();            // gain control of both directions not working
  void AudioCaptStart();        // each does nothing without an audio engine
  void AudioCaptStartBack();
  void AudioClearBuf();
  void AudioStop();
  void AdvanceSoundMode();      // no sound player: ends the modes that need one
  // The steps of tr_PlayStop; aNotifyRx false when the caller has already reported the end of the
  // reception (so that OnRxStopped comes once).
  void PlayStopSteps(bool aNotifyRx);
  void SetCarrierDetected(bool aOn);
  // A PLAY_START event waits in the received-voice ring.
  bool PlayStartWaits();
  // The filters of one direction, designed or initialised on first use (and again after their
  // settings changed); null for a filter that is off.
  void PrepareCaptFilters(THPFData*& rHpf, TVaqAGCState*& rAgc);
  void PreparePlayFilters(THPFData*& rHpf, TVaqAGCState*& rAgc);
  // Takes the settings' requests to design the filters anew (f_FilterRestart).
  void TakeFilterRestarts();
  // Filters up to 64 captured blocks in place; the highest peak of the filtered blocks, or -1 when
  // no filter is on (the level stays that of the raw read).
  int32_t FilterCapturedBlocks(TKwaPoolBufferPtr* aBlocks, int32_t aCount);
  // The tests reach the audio paths and the settings directly (tests/client/mngr_access.hpp).
  friend class TMngrTestAccess;

  // ==== mngr_connect.cpp: connection cycle and passwords =========================================
  void ApplyWorkMode(bool aOn);
  void ConnectToServer();
  void SelectServer();
  void RequestDynamicPassword();
  void HandleLoginAnswer(int32_t aAnswer, TVaqCLIManagerQueueRecord& aRecord);
  void OnMainServerOnline(int32_t aServerType);
  void _tr_Timeout();
  void _tr_SessionExpired();
  void ChangeServerAndReconnect(UView aServer, int32_t aPort, UView aNetwork);
  void On_DynPassRecord(TVaqCLIManagerQueueRecord& aRecord);  // codes 59 to 66
  // The next attempt of the running round (the next password); ConnectToServer called otherwise
  // begins a new round.
  void ConnectInRound();
  // Settings that the owner pushes, read under f_SettingsLock.
  TVaqServer* ServerRef() const;
  TVaqLoginInfo* LoginInfoRef() const;
  bool DynamicMode() const;
  int32_t ReconnectMaxCount() const;
  // The network in use (the link attributes'; a test manager without them uses the configured
  // one).
  UStr LinkNetworkName() const;
  void SetLinkNetworkName(UView aName);
  TVaqBackupMode BackupModeOf(const TVaqServer& aServer) const;
  // A failed attempt that counts towards the switch to the other server, then the pause.
  void CountFailureAndPause();
  void SystemManagerError(int32_t aExitCode, const UStr& aText, const UStr& aDebug);

  // ==== mngr_sinks.cpp: inbound events ===========================================================
  void WireEvents();            // protocol and signaler (at construction)
  void AudioBeforeStart(TVaqAudioPA& aAudio);
  void WireProtocolEvents(TVaqProtocolEvents& rEvents);
  void WireAudioEvents(TVaqAudioPAEvents& rEvents);
  void WireSignalerEvents(TVaqSignaler& aSignaler);
  // A record with its code; the caller fills the fields and posts it.
  static TVaqCLIManagerQueueRecordPtr NewRecord(TVaqCLIManagerQueueCommand aCode);
  void PostRecord(TVaqCLIManagerQueueRecordPtr aRecord);   // any thread
  void PostCode(TVaqCLIManagerQueueCommand aCode);         // any thread
  void PostInfoLine(UView aText);                          // any thread: FIFO + mqc_Info
  void RaiseOnInfo();           // mqc_Info: OnInfo when set and lines wait

  // ==== mngr_settings.cpp: settings, radio mode, DTMF ============================================
  void ApplyRadioMode(bool aRadioMode);
  void OnDtmfChar(char aDigit);
  bool ExecuteDeferredDtmf();
  // Rebuilds the DTMF command table from its text (entries ";", fields ":").
  static TVaqCLIDtmfCommands ParseDtmfCommands(UView aText, UView aProgramDir);
  static constexpr uint32_t kFilterRestartCaptHpf = 0x1;
  static constexpr uint32_t kFilterRestartPlayHpf = 0x2;
  static constexpr uint32_t kFilterRestartCaptAgc = 0x4;
  static constexpr uint32_t kFilterRestartPlayAgc = 0x8;
  // Marks filters to be designed anew (under f_SettingsLock).
  void RequestFilterRestart(uint32_t aBits) { f_FilterRestart |= aBits; }

  // ---- Fields: identity, parts and shared state --------------------------------------------------
  TVaqManagerEvents f_Events;
  IMainThreadSync* e_Sync = nullptr;
  std::function<TKwaTick32()> f_GetTick;
  const TVaqSetupData* p_Cfg = nullptr;
  const TCharsetsCodeList* e_CharsetsCodeList = nullptr;
  UStr f_MConfigFileName;
  UStr f_ProgramDir;
  UStr f_StderrFileName;
  UStr f_NoSoundListFileName;
  uint32_t f_MngrFlags = 0;

  // Parts, in creation order.
  std::unique_ptr<TVaqCLIManagerQueue> f_Queue;
  std::unique_ptr<TFifoStringThreadSafeU> f_OnInfo_Fifo;
  std::unique_ptr<TKwaPoolBuffers> f_Pool;
  std::unique_ptr<TVaqClientListQueue> f_CLQ;
  std::unique_ptr<TVaqQueueFlat> f_Flat;
  std::unique_ptr<TVaqLinkAttr> f_Attr;
  std::unique_ptr<TVaqConnectionMaker> f_Maker;
  std::unique_ptr<TWaiter2Base> f_Wait;
  std::unique_ptr<TKwaPoolFifo> f_TxProtoBuf;
  std::unique_ptr<TVaqProtocol> f_Proto;
  std::unique_ptr<TVaqSignaler> f_Signaler;
  TVaqAudioPA::TPtr f_Audio;
  std::unique_ptr<IVaqMngrProtocol> f_ProtoPort;
  std::unique_ptr<IVaqMngrAudio> f_AudioPort;  // none without an audio engine
  THPFData f_HPF{};
  TVaqAGCState f_AGC{};

  // Thread.
  std::thread f_Thread;
  std::atomic<bool> f_Terminated{false};
  std::atomic<bool> f_MngrThreadIsStarted{false};
  std::atomic<bool> f_MngrThreadIsStopped{false};
  std::atomic<bool> f_ThreadEnded{false};
  mutable std::mutex f_AbortLock;
  UStr f_AbortCause;            // under f_AbortLock
  UStr f_FatalMessage;          // under f_AbortLock

  // Values other threads read (atomics).
  std::atomic<TVaqManagerState> f_StateShared{MGR_STATE_ABORTING};
  std::atomic<uint32_t> f_ClientUptime{0};
  std::atomic<bool> f_PttLineStatus{false};
  std::atomic<bool> f_LightLineStatus{false};
  std::atomic<bool> f_ConnectLineStatus{false};
  std::atomic<bool> f_CarrierDetectedShared{false};
  std::atomic<bool> f_RadioModeShared{false};
  std::atomic<bool> f_WorkModeShared{false};
  std::atomic<bool> f_PttEnabled{true};
  std::atomic<bool> f_CosDisabled{false};
  std::atomic<bool> f_CarrierEmulated{false};
  std::atomic<bool> f_ChannelCarrier{false};
  std::atomic<bool> f_CarrierEmulationMode{false};

  // Settings the owner pushes from its thread; the manager thread reads them under the lock.
  mutable std::mutex f_SettingsLock;

  // Log switches (read at construction).
  bool f_LogExec = true;
  bool f_LogPtt = false;
  bool f_LogAudioStreamStartStop = false;
  bool f_LogCommands = false;

  // ---- Fields of the loop (mngr_loop.cpp) ------------------------------------------------------
  TVaqManagerState f_State = MGR_STATE_ABORTING;
  TKwaTick32 f_IterTick = 0;
  TKwaTick32 f_LastUptimeTick = 0;
  TKwaTick32 f_LastPushStaticTick = 0;
  TKwaTick32 f_LastPushPttTick = 0;
  TKwaTick32 f_LastPushLightTick = 0;
  TKwaTick32 f_LastPushConnectTick = 0;
  TKwaTick32 f_TxLastTick = 0;
  TKwaTick32 f_Audio_LastAliveTick = 0;
  uint32_t f_Audio_DeadTimeoutTicks = 5000;
  uint32_t f_Audio_DeadIntervalTicks = 25000;
  bool f_Audio_DeadInterval_Flag = false;
  int32_t f_SessionTimeCountDown = 0;
  TKwaTick32 f_SessionStartTick = 0;
  bool f_WaitTimedOut = false;
  // Polls of WaitForAllThreadsAreStarted and their distance (ms).
  int32_t f_StartPollCount = 500;
  int32_t f_StartPollStepMs = 10;
  std::atomic<bool> f_TxStopAsked{false};
  std::atomic<bool> f_DtmfResetAsked{false};
  std::atomic<std::thread::id> f_ThreadId{};
  std::mutex f_CallsLock;
  std::vector<TManagerThreadCall*> f_Calls;  // under f_CallsLock
  bool f_CallsClosed = false;                // under f_CallsLock
  TChannelCarrierOfManager f_CarrierSource{*this};

  // ---- Fields of the state machine (mngr_state.cpp) --------------------------------------------
  TVaqTxRequestError f_TxRequestError = tre_OK;
  bool f_TxRequestNotApproved = false;
  bool f_Initiated = false;
  bool f_ConnectFlagForDisconnectSound = false;
  UStr f_ClientIdU;             // given at login
  TVaqProtocolStatistic f_OnTxStop_Statistic;
  bool f_TxDataEndedInTransit = false;  // [118] came while a server sound was still sent

  // ---- Fields of the audio paths (mngr_audio.cpp) ----------------------------------------------
  // The switches, orders, gain and AGC parameters of the filters are settings (under
  // f_SettingsLock); the "working" flags, f_HPF and f_AGC belong to the manager thread alone.
  TVaqAGCParamsWork f_Audio_CaptAGC{};
  TVaqAGCParamsWork f_Audio_PlayAGC{};
  bool f_Audio_CaptHPF_Enabled = false;
  bool f_Audio_CaptHPFWorking = false;
  int32_t f_Audio_CaptHPFOrder = 40;
  float f_Audio_CaptHPFGain = 1.0f;
  bool f_Audio_PlayHPF_Enabled = false;
  bool f_Audio_PlayHPFWorking = false;
  int32_t f_Audio_PlayHPFOrder = 40;
  TVaqLocalMuteMode f_LocalMuteMode = flmm_MuteNo;
  bool f_RadioMode = false;
  TVaqSoundMode f_Sound_Mode = msm_Normal;
  bool f_Sound_Mode_Ack = false;
  TKwaTick32 f_RxStartTick = 0;
  uint32_t f_SqlSettlingTime_WorkTicks = 0;
  TKwaTick32 f_SqlSettlingTime_StartTick = 0;
  bool f_Audio_IgnoreEmptyBufferUntilFirstNotEmpty = false;
  TVaqQueueFlatCmd f_LastQCmd;
  TVaqClientRec f_sync_OnRxStarted;
  UStr f_Last_ClientIdU;
  TVaqProtocolStatistic f_OnRxStop_Statistics;
  int32_t f_ClientsCount = 0;
  bool f_CarrierDetected = false;
  bool f_CarrierPrev = false;
  bool f_CarrierCatchFlag = false;
  TKwaTick32 f_CarrierCatchTick = 0;
  bool f_CarrierLostFlag = false;
  TKwaTick32 f_CarrierLostTick = 0;
  bool f_ResetCosDetectorOnTxRejectDelayStarted = false;
  TKwaTick32 f_ResetCosDetectorOnTxRejectDelayTick = 0;
  TVaqCLIManagerInputMeterMode f_InputAudioMeterMode = fcmimm_AudioLevel;  // f_SettingsLock
  int32_t f_CaptLevel = 0;
  // The chained filter's float block (the filter feeds the gain control through it).
  std::array<float, 320> f_FilterFloatScratch{};

  // ---- Fields of the connection cycle (mngr_connect.cpp) ---------------------------------------
  bool f_WorkMode = false;
  int32_t f_ReconnectCounter = 2;
  bool f_ReconnectPause = false;
  TKwaTick32 f_ReconnectPauseTick = 0;
  uint32_t f_Reconnect_WorkPauseInterval = 3000;
  TVaqBackupServerMode f_BackupServerMode = bsm_YES;
  TVaqUseProxyFlag f_MainServerUseProxyFlag = fupf_DEFAULT;
  TVaqUseProxyFlag f_BackupServerUseProxyFlag = fupf_DEFAULT;
  TVaqUseProxyFlag f_ForcedBackupServerUseProxyFlag = fupf_DEFAULT;
  UStr f_ForcedBackupServerAddress;
  int32_t f_ForcedBackupServerPort = 0;
  UStr f_ForcedBackupServetNetwork;
  TVaqPasswordCycle f_PasswordCycle = dpc_Static;
  std::array<int32_t, 3> f_Pass_Answers{-1, -1, -1};
  TVaqDynamicPasswordAbortMode f_DynPassAbortMode = dpam_No;
  bool f_OneShotPasswordRequest = false;
  UStr f_ConfigNetworkName;
  bool f_DtmfServerChange = false;  // the next pause is the DTMF reconnect interval
  bool f_ConnectInRound = false;    // ConnectToServer continues the round (next password)

  // ---- Fields of the settings (mngr_settings.cpp); under f_SettingsLock where pushed ---------------
  TVaqServer* e_Server = nullptr;
  TVaqLoginInfo* e_LoginInfo = nullptr;
  int32_t f_ReconnectMaxCount = 2;
  uint32_t f_Reconnect_Interval = 3000;
  int32_t f_InvalidStaticPasswordGuardTime = 20;
  int32_t f_CourtesyDelay = 0;
  uint32_t f_SquelchSettlingTicks = 1;
  uint32_t f_CTCSS_WakeTime = 0;
  int32_t f_CarrierCatchTime = 0;
  int32_t f_CarrierLostTime = 0;
  int32_t f_SkipShortTime = 0;
  int32_t f_SkipShortBlocks = 0;
  bool f_ResetCosDetectorOnTxRejectEnabled = false;
  int32_t f_ResetCosDetectorOnTxRejectDelay = 500;
  TVaqDynamicPasswordMode f_DynamicPasswordMode = dpm_NO;
  int32_t f_DynamicPasswordInterval = 0;
  int32_t f_DynamicPasswordLatency = 0;
  UStr f_ManagerAddress;
  int32_t f_ManagerPort = 0;
  int32_t f_AudioDeadTimeout = 5;
  int32_t f_AudioDeadInterval = 25;
  int32_t f_SessionMaxTime = 0;  // s
  UStr f_RxTx_HookScript;
  UStr f_Invalid_StaticPasswordScript;
  TVaqCLIDtmfCommands f_DtmfCommands;
  bool f_Dtmf_Flag = false;
  TKwaTick32 f_Dtmf_Start_Tick = 0;
  std::string f_Dtmf_Cmd;
  int32_t f_DtmfCommandTimeout = 15;
  uint32_t f_DtmfCommandTimeoutTicks = 15000;
  bool f_DtmfDeffered = false;
  UStr f_DtmfDefferedText;
  TVaqCLIDtmfCommandCode f_DtmfDefferedCmd = fcdc_Reset;
  UStr f_DtmfDefferedServer;
  int32_t f_DtmfDefferedPort = 0;
  UStr f_DtmfDefferedNetwork;
  uint32_t f_DtmfDefferedReconnectInterval = 2000;
  // Requests of the setters (bits kFilterRestart*): a filter or a gain control whose settings
  // changed is designed or initialised anew by the manager thread at its next use.
  uint32_t f_FilterRestart = 0;
};
