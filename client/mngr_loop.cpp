// The manager thread: one pass of timed work, the queue dispatch and the shutdown of the parts.
#include "client/manager.hpp"

#include <chrono>
#include <thread>

#include "audio/srcbind.hpp"
#include "base/text.hpp"

namespace {

constexpr TKwaTick32 kLoopWaitTicks = 130;     // the longest sleep of a pass
constexpr TKwaTick32 kLinePushTicks = 500;     // radio lines are written again this often
constexpr TKwaTick32 kShortWaitTicks = 10;     // a wait while the parts stop
constexpr int32_t kEndSleepMs = 5;             // before the last event of the thread

}  // namespace

// ---- Thread body ---------------------------------------------------------------------------------

void TVaqManager::Execute() {
  f_ThreadId.store(std::this_thread::get_id());
  f_MngrThreadIsStarted.store(true);
  bool fatal = false;
  try {
    BeforeLoop();
    f_WaitTimedOut = false;
    while (!f_Terminated.load()) {
      RunPass(f_WaitTimedOut);
      f_WaitTimedOut = f_Wait->WaitFor(kLoopWaitTicks) == wr_Timeout;
    }
  } catch (const std::exception& e) {
    fatal = true;
    std::lock_guard lock(f_AbortLock);
    f_FatalMessage = ExceptionText(e);
  } catch (...) {
    fatal = true;
    std::lock_guard lock(f_AbortLock);
    f_FatalMessage = u"unknown exception";
  }
  // The closing steps run on every way out: a keyed transmitter and running parts must never
  // outlive the loop, whatever ended it.
  try {
    AfterLoop();
  } catch (const std::exception& e) {
    std::lock_guard lock(f_AbortLock);
    if (!fatal) f_FatalMessage = ExceptionText(e);
  } catch (...) {
    std::lock_guard lock(f_AbortLock);
    if (!fatal) f_FatalMessage = u"unknown exception";
  }
  CloseManagerThreadCalls();
  f_MngrThreadIsStopped.store(true);
  f_MngrThreadIsStarted.store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(kEndSleepMs));
  RaiseSync(f_Events.OnThreadTerminated);
  f_ThreadEnded.store(true);
  e_Sync->Wake();  // an owner that waits for the end need not poll for it
}

void TVaqManager::BeforeLoop() {
  const TKwaTick32 now = Now();
  f_IterTick = now;
  {
    std::lock_guard lock(f_SettingsLock);
    f_Dtmf_Flag = false;
    f_Dtmf_Start_Tick = now;
  }
  f_Audio_LastAliveTick = now;
  f_LastUptimeTick = now;
  f_LastPushStaticTick = now;
  f_LastPushPttTick = now;
  f_LastPushLightTick = now;
  f_LastPushConnectTick = now;
  RestartSquelchSettling();
  AudioCaptStartBack();
  f_WaitTimedOut = false;
}

void TVaqManager::RunPass(bool aWaitTimedOut) {
  try {
    f_WaitTimedOut = aWaitTimedOut;
    RunPassSteps();
  } catch (const std::exception& e) {
    // One line per failing pass; the loop goes on with the next pass.
    if (f_Events.OnInfo) InfoNow(u"ERROR: Vaq main loop: " + ExceptionText(e));
  }
}

void TVaqManager::RunPassSteps() {
  f_IterTick = Now();
  ServeManagerThreadCalls();
  ServeAsyncRequests();

  // DTMF digits not completed in time are forgotten.
  {
    std::lock_guard lock(f_SettingsLock);
    if (f_Dtmf_Flag && TickDiff(f_Dtmf_Start_Tick, f_IterTick) >= f_DtmfCommandTimeoutTicks)
      f_Dtmf_Flag = false;
  }

  // Uptime in whole seconds; the fraction carries over to the next count.
  const uint32_t sinceUptime = TickDiff(f_LastUptimeTick, f_IterTick);
  if (sinceUptime >= 1000) {
    const uint32_t seconds = sinceUptime / 1000;
    f_ClientUptime.fetch_add(seconds);
    f_LastUptimeTick += seconds * 1000;
  }

  if (f_Flat->UsedCount() > 0) DrainReceivedVoiceRing();
  if (f_Queue->Count() > 0) DispatchQueue();

  // While levels arrive they re-send the lines; otherwise only a quiet pass does.
  if (f_WaitTimedOut) ResendLines();

  f_Signaler->PingAll(f_IterTick);

  if (f_WorkMode) {
    if (f_State == MGR_STATE_DISCONNECTED) {
      if (f_ReconnectPause &&
          TickDiff(f_ReconnectPauseTick, f_IterTick) >= f_Reconnect_WorkPauseInterval)
        f_ReconnectPause = false;
      if (!f_ReconnectPause) {
        ChooseConnectPassword();
        ConnectToServer();
      }
    }
    CheckServerActivity();
  }

  CheckAudioDead();
  CountDownSession();
}

void TVaqManager::ChooseConnectPassword() {
  std::lock_guard lock(f_SettingsLock);
  if (!e_LoginInfo) return;  // ConnectToServer reports the missing parts
  e_LoginInfo->li_PasswordToConnect = f_DynamicPasswordMode == dpm_NO
                                          ? e_LoginInfo->li_PasswordStatic()
                                          : e_LoginInfo->PassDynEMailOnly();
}

void TVaqManager::CheckServerActivity() {
  if (!StateHas(msf_Connected) || !f_Maker) return;
  if (TickDiff(f_TxLastTick, f_IterTick) < f_Maker->ServerActivityTimeoutTicks()) return;
  f_TxLastTick = f_IterTick;
  RaiseSync(f_Events.OnServerTimeoutHard);
  f_ProtoPort->ForceDisconnect();
  _tr_Timeout();
  f_PasswordCycle = dpc_Static;
  StartReconnectPause();
}

void TVaqManager::CheckAudioDead() {
  // Without an engine there is nothing to watch.
  if ((f_MngrFlags & MGRF_NO_AUDIO_ENGINE) != 0 || !f_AudioPort) return;
  uint32_t timeoutTicks = 0;
  uint32_t intervalTicks = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    timeoutTicks = f_Audio_DeadTimeoutTicks;
    intervalTicks = f_Audio_DeadIntervalTicks;
  }
  const uint32_t silent = TickDiff(f_Audio_LastAliveTick, f_IterTick);
  if (f_Audio_DeadInterval_Flag) {
    // After a detection the engine gets the dead interval before the watchdog is armed again.
    if (silent >= intervalTicks) {
      f_Audio_LastAliveTick = f_IterTick;
      f_Audio_DeadInterval_Flag = false;
    }
    return;
  }
  if (silent < timeoutTicks) return;
  ReleasePttLine();
  f_AudioPort->SetDead(true);
  f_Audio_DeadInterval_Flag = true;
  RaiseSync(f_Events.OnAudioHardwareTimeout);
}

void TVaqManager::CountDownSession() {
  if (!f_Initiated || f_SessionTimeCountDown <= 0) return;
  const uint32_t since = TickDiff(f_SessionStartTick, f_IterTick);
  if (since < 1000) return;
  const uint32_t seconds = since / 1000;
  f_SessionStartTick += seconds * 1000;
  f_SessionTimeCountDown -= static_cast<int32_t>(seconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : seconds);
  if (f_SessionTimeCountDown > 0) return;
  f_SessionTimeCountDown = 0;
  _tr_SessionExpired();
  Disconnect();
  f_PasswordCycle = dpc_Static;
  StartReconnectPause();
}

void TVaqManager::AfterLoop() {
  ReleasePttLine();
  if ((f_MngrFlags & MGRF_NO_ABORT_INFO) == 0) InfoNow(u"Aborting ...");
  f_Signaler->DownAll(Now());
  StopParts();
  f_Signaler->DownAll(Now());
  f_Signaler->UnregisterAll();
}

// ---- Radio lines -----------------------------------------------------------------------------------

void TVaqManager::ResendLines() {
  // Each line due is written once per call and its schedule moves on by one period (not to now),
  // so the lines keep their 500 ms grid and catch up after a stall one period per call.
  if (TickDiff(f_LastPushStaticTick, f_IterTick) >= kLinePushTicks) {
    f_LastPushStaticTick += kLinePushTicks;
    f_Signaler->PushStaticLines();
  }
  if (TickDiff(f_LastPushPttTick, f_IterTick) >= kLinePushTicks) {
    f_LastPushPttTick += kLinePushTicks;
    f_Signaler->PushSignalValue(ist_PTT);
  }
  if (TickDiff(f_LastPushLightTick, f_IterTick) >= kLinePushTicks) {
    f_LastPushLightTick += kLinePushTicks;
    f_Signaler->PushSignalValue(ist_LIGHT);
  }
  if (TickDiff(f_LastPushConnectTick, f_IterTick) >= kLinePushTicks) {
    f_LastPushConnectTick += kLinePushTicks;
    f_Signaler->PushSignalValue(ist_CONNECT);
  }
}

void TVaqManager::ReleasePttLine() {
  if (f_PttLineStatus.exchange(false)) RaiseSync(f_Events.OnPttStatusChanged);
  // The line itself goes down even when the status already said so: releasing is never wrong.
  if (f_RadioMode) f_Signaler->SignalSetValue(ist_PTT, false, Now());
}

// ---- Queue -----------------------------------------------------------------------------------------

void TVaqManager::DispatchQueue() {
  class THandler final : public IVaqManagerQueueHandler {
   public:
    explicit THandler(TVaqManager& aOwner) : e_Owner(aOwner) {}
    bool ProtocolConnected() override { return e_Owner.f_ProtoPort->Connected(); }
    // No command thread exists in this build: no request can be current.
    void AnswerChannelCode(int32_t, TVaqCLICommandThread*, int32_t) override {}
    void HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord) override {
      e_Owner.HandleRecord(rRecord);
    }

   private:
    TVaqManager& e_Owner;
  };
  THandler handler(*this);
  (void)VaqDispatchManagerQueue(*f_Queue, handler);  // the count is of no use here
}

void TVaqManager::HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord) {
  TVaqCLIManagerQueueRecord& r = *rRecord;
  const auto tick = static_cast<TKwaTick32>(r.mqr_Int1);
  switch (r.mqr_Cmd) {
    case mqc_TxRequest:
      f_TxRequestNotApproved = false;
      RequestTransmission();
      break;
    case mqc_Disconnect:
      Disconnect();
      StartReconnectPause();
      break;
    case mqc_BackMessageFromChannelToGUI:
      // The handler owns the message; without one the record's disposal frees it.
      if (f_Events.OnBackMessageFromChannelToGUI && r.mqr_Obj1)
        RaiseSync(f_Events.OnBackMessageFromChannelToGUI, std::move(r.mqr_Obj1));
      break;
    case mqc_ReopenLog:
      if (p_Cfg && p_Cfg->System.sys_LogReopenLog) InfoNow(u"Reopen log file");
      RaiseSync(f_Events.OnReopenLog);
      break;
    case mqc_Audio_CaptMax:
      NoteAudioAlive();
      ResendLines();
      OnCaptureLevel(r.mqr_Int1);
      break;
    case mqc_Audio_PlayMax:
      NoteAudioAlive();
      ResendLines();
      OnPlayLevel(r.mqr_Int1);
      break;
    case mqc_Audio_StreamStarted:
      RestartSquelchSettling();
      if (f_LogAudioStreamStartStop)
        InfoNow(u"Audio stream started: " +
                UStr(AudioModeText(static_cast<TVaqAudioMode>(r.mqr_Int2))));
      break;
    case mqc_Audio_StreamStopped:
      if (f_LogAudioStreamStartStop)
        InfoNow(u"Audio stream stopped: " +
                UStr(AudioModeText(static_cast<TVaqAudioMode>(r.mqr_Int2))));
      break;
    case mqc_Audio_PoolUnderflow:
      AudioClearBuf();
      RaiseSync(f_Events.OnAudioBufferPoolUnderflow);
      break;
    case mqc_Audio_DtmfChar:
      OnDtmfChar(static_cast<char>(r.mqr_Int1));
      break;
    case mqc_Audio_Alive:
      NoteAudioAlive();
      break;
    case mqc_Audio_ReinitAudioLibrary:
      RaiseSync(f_Events.OnReinitAudioLibrary);
      break;
    case mqc_Checker_ServerOnline:
      OnMainServerOnline(r.mqr_Int1);
      break;
    case mqc_Checker_Verify:
      RaiseSync(f_Events.OnServerVerify, static_cast<TVaqCheckedServerType>(r.mqr_Int1),
                r.mqr_Uni1, r.mqr_Int2, r.mqr_Bool1, r.mqr_Uni2);
      break;
    case mqc_DynPass_ProxyConnectError:
    case mqc_DynPass_ManagerConnecting:
    case mqc_DynPass_ManagerConnected:
    case mqc_DynPass_ManagerError:
    case mqc_DynPass_PasswordRequested:
    case mqc_DynPass_StaticPasswordOK:
    case mqc_DynPass_GotDynamicPassword:
    case mqc_DynPass_InvalidStaticPassword:
      On_DynPassRecord(r);
      break;
    case mqc_Emu_FastCarrier:
      CarrierRaised();
      CarrierDropped();
      break;
    case mqc_Cmd_CosEnableDisable:
      f_CosDisabled.store(!r.mqr_Bool1);
      break;
    case mqc_Cmd_LocalMute:
      ApplyLocalMute(static_cast<TVaqLocalMuteMode>(r.mqr_Int1));
      break;
    case mqc_Cmd_RadioMode:
      ApplyRadioMode(r.mqr_Bool1);
      break;
    case mqc_Cmd_WorkMode:
      ApplyWorkMode(r.mqr_Bool1);
      break;
    case mqc_ProtoOut_BufferPoolUnderflow:
      RaiseSync(f_Events.OnRxBufferPoolUnderflow);
      break;
    case mqc_ProtoOut_ProxyConnecting:
      RaiseSync(f_Events.OnProxyConnecting, static_cast<TVaqProxyType>(r.mqr_Int1), r.mqr_Uni1,
                r.mqr_Int2);
      break;
    case mqc_ProtoOut_ProxyConnectError:
      On_ProxyConnectError(r);
      break;
    case mqc_ProtoOut_ProxyConnected:
      RaiseSync(f_Events.OnProxyConnected);
      break;
    case mqc_ProtoOut_ProtocolError:
      On_ProtocolError(r);
      break;
    case mqc_ProtoOut_Disconnecting:
      _mcmd_ProtoOut_Disconnecting();
      break;
    case mqc_ProtoOut_Disconnected:
      _mcmd_ProtoOut_Disconnected();
      break;
    case mqc_ProtoOut_PeerDisconnected:
      _mcmd_ProtoOut_PeerDisconnected();
      break;
    case mqc_ProtoOut_Handshaking:
      RaiseSync(f_Events.OnHandshaking, r.mqr_Int1, r.mqr_Uni1);
      break;
    case mqc_ProtoOut_Handshaked:
      On_Handshaked(r);
      break;
    case mqc_ProtoOut_ServerConnecting:
      RaiseSync(f_Events.OnConnecting, r.mqr_Uni1, r.mqr_Int1);
      break;
    case mqc_ProtoOut_ServerConnected:
      On_ServerConnected();
      break;
    case mqc_ProtoOut_ServerTimedout:
      On_ServerTimedOut();
      break;
    case mqc_ProtoOut_ServerConnectError:
      On_ServerConnectError(r.mqr_Uni1);
      break;
    case mqc_ProtoOut_AnswerError:
      HandleLoginAnswer(0, r);
      break;
    case mqc_ProtoOut_AnswerBlock:
      HandleLoginAnswer(1, r);
      break;
    case mqc_ProtoOut_AnswerWrong:
      HandleLoginAnswer(2, r);
      break;
    case mqc_ProtoOut_AnswerDupl:
      HandleLoginAnswer(3, r);
      break;
    case mqc_ProtoOut_KeepAlive:
      RaiseSync(f_Events.OnKeepalive);
      break;
    case mqc_ProtoOut_TxRejected:
      On_TxRejected();
      break;
    case mqc_ProtoOut_TxApproved:
      On_TxApproved();
      break;
    case mqc_ProtoOut_MessageFromServer:
      RaiseSync(f_Events.OnReceivedMessage);
      break;
    case mqc_ProtoOut_BlocksArray:
      RaiseSync(f_Events.OnBlocksArray, tick);
      break;
    case mqc_ProtoOut_MutesArray:
      RaiseSync(f_Events.OnMutesArray, tick);
      break;
    case mqc_ProtoOut_AdminsArray:
      RaiseSync(f_Events.OnAdminsArray, tick);
      break;
    case mqc_ProtoOut_RightsArray:
      RaiseSync(f_Events.OnRightsArray, tick);
      break;
    case mqc_ProtoOut_ModesArray:
      RaiseSync(f_Events.OnModesArray, tick);
      break;
    case mqc_ProtoOut_NoticesArray:
      RaiseSync(f_Events.OnNoticesArray, tick);
      break;
    case mqc_ProtoOut_LoggingIn1:
      RaiseSync(f_Events.OnLoggingIn1);
      break;
    case mqc_ProtoOut_LoggedIn1:
      On_LoggedIn1(r);
      break;
    case mqc_ProtoOut_LoggingIn2:
      RaiseSync(f_Events.OnLogin2);
      break;
    case mqc_ProtoOut_LoggedIn2:
      RaiseSync(f_Events.OnLogged2);
      break;
    case mqc_ProtoOut_LoggingIn3:
      RaiseSync(f_Events.OnLogin3);
      break;
    case mqc_ProtoOut_LoggedIn3:
      RaiseSync(f_Events.OnLogged3);
      break;
    case mqc_ProtoOut_VaqProtocolInitiated:
      On_ProtocolInitiated();
      break;
    case mqc_ProtoOut_NetworksArray:
      RaiseSync(f_Events.OnNetworksArray, tick);
      break;
    case mqc_ProtoOut_UnknownMarker:
      RaiseSync(f_Events.OnUnknownMarker, r.mqr_Int1);
      break;
    case mqc_ProtoOut_RxAborted:
      OnRxAborted();
      break;
    case mqc_ProtoOut_NetChanged:
      On_NetChanged();
      break;
    case mqc_ProtoOut_RxQueue:
      DrainReceivedVoiceRing();
      break;
    case mqc_ProtoOut_RxSkipTime:
      RaiseSync(f_Events.OnProtoRxSkipTime, r.mqr_Int1);
      break;
    case mqc_ProtoOut_TxDataWritten:
      f_TxLastTick = f_IterTick;
      break;
    case mqc_ProtoOut_TxAbortedByServer:
      On_TxAbortedByServer();
      break;
    case mqc_ProtoOut_TxDataEnded:
      On_TxDataEnded();
      break;
    case mqc_ProtoOut_TxNotApproved:
      On_TxNotApproved();
      break;
    case mqc_Info:
      RaiseOnInfo();
      break;
    default:
      // The command channel, the sound reader, the external files and the hour announcements
      // are not part of this build: their records are never posted, and one that arrives all
      // the same is disposed of with the batch.
      break;
  }
}

// ---- Shutdown ------------------------------------------------------------------------------------

void TVaqManager::Pump() {
  ServeManagerThreadCalls();
  if (f_Queue->Count() > 0) DispatchQueue();
  if (f_OnInfo_Fifo->Count() > 0) {
    if (f_Events.OnInfo)
      RaiseSync(f_Events.OnInfo);
    else
      f_OnInfo_Fifo->Clear();
  }
}

void TVaqManager::WaitShort() { (void)f_Wait->WaitFor(kShortWaitTicks); }  // woken or not

void TVaqManager::StopParts() {
  StopProtocolPart();
  StopAudioPart();
  f_Flat->Clear();
}

void TVaqManager::StopProtocolPart() {
  if (!f_Proto) return;
  try {
    f_Proto->ForceDisconnect();
    f_Proto->ForceAbortThread();
  } catch (...) {
    return;  // a part that cannot be asked to stop is passed over
  }
  try {
    while (!f_Proto->ThreadStopped()) {
      Pump();
      WaitShort();
    }
    Pump();
  } catch (...) {
    // Pumping failed: the waiting for this part ends here (Destroy still joins the thread).
  }
}

void TVaqManager::StopAudioPart() {
  if (!f_Audio) return;
  try {
    f_Audio->ForceAbortThread();
  } catch (...) {
    return;
  }
  // An engine whose thread hangs in the driver never reports its stop: after the engine's own
  // release limit it is left to its releaser, which reports it dead and does not wait for it.
  const TKwaTick32 start = GetTick();
  try {
    while (!f_Audio->AudioThreadIsStopped() && !f_Audio->Dead() &&
           TickDiff(start, GetTick()) < kAudioDestroyWaitTicks) {
      Pump();
      WaitShort();
    }
    Pump();
  } catch (...) {
  }
}
