// The connection and transmit state machine of the manager.
#include "client/manager.hpp"

#include "base/text.hpp"
#include "vaq/errors.hpp"


void TVaqManager::SetConnectLine(bool aOn) {
  if (f_ConnectLineStatus.load() == aOn) return;
  f_ConnectLineStatus.store(aOn);
  RaiseSync(f_Events.OnConnectStatusChanged);
  f_Signaler->SignalSetValue(ist_CONNECT, aOn, Now());
}

void TVaqManager::SetLightLine(bool aOn) {
  if (f_LightLineStatus.load() == aOn) return;
  f_LightLineStatus.store(aOn);
  RaiseSync(f_Events.OnLightStatusChanged);
  if (f_RadioMode) f_Signaler->SignalSetValue(ist_LIGHT, aOn, Now());
}

void TVaqManager::SetPttLine(bool aOn) {
  if (f_PttLineStatus.load() == aOn) return;
  f_PttLineStatus.store(aOn);
  RaiseSync(f_Events.OnPttStatusChanged);
  if (f_RadioMode) f_Signaler->SignalSetValue(ist_PTT, aOn && f_PttEnabled.load(), Now());
}

void TVaqManager::StartReconnectPause() {
  uint32_t length = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    length = f_DtmfServerChange && f_DtmfDefferedReconnectInterval != 0
                 ? f_DtmfDefferedReconnectInterval
                 : f_Reconnect_Interval;
  }
  f_DtmfServerChange = false;
  f_PasswordCycle = dpc_Static;
  // The tick of the pass, as the loop measures the pause against it: a later tick read now would
  // lie "after" the pass's own and make the pause look over at once.
  f_ReconnectPauseTick = f_IterTick;
  f_ReconnectPause = true;
  f_Reconnect_WorkPauseInterval = length;
  if (p_Cfg && p_Cfg->System.sys_LogReconnectPause)
    InfoNow(u"Reconnect pause (ms): " + IntToStrW(static_cast<int64_t>(length)));
}

const TVaqSystemParameters& TVaqManager::SystemCfg() const {
  static const TVaqSystemParameters kBuiltIn;
  return p_Cfg ? p_Cfg->System : kBuiltIn;
}

void TVaqManager::CaptBackUnlessPlaying() {
  if (f_AudioPort && f_AudioPort->Mode() == AMODE_PLAY) return;
  AudioCaptStartBack();
}

// ---- Common routines -----------------------------------------------------------------------------

void TVaqManager::ResetConnectionState() {
  // Whatever ends the connection, no radio line stays keyed by a reception or transmission that
  // it cut (the usual ways out have released them already).
  if (f_PttLineStatus.load() || f_LightLineStatus.load()) ResetAudioToListen();
  SetConnectLine(false);
  f_ClientIdU.clear();
  f_Initiated = false;
  f_SessionTimeCountDown = 0;
  SetState(MGR_STATE_DISCONNECTED);
  f_Last_ClientIdU.clear();
  f_CLQ->Clear();
}

void TVaqManager::Disconnect() {
  if (f_ProtoPort) f_ProtoPort->ForgetErrors();
  if (f_State == MGR_STATE_DISCONNECTED || f_State == MGR_STATE_DISCONNECTING) return;
  SetState(MGR_STATE_DISCONNECTING);
  SetConnectLine(false);
  f_Initiated = false;
  f_SessionTimeCountDown = 0;
  // The disconnecting step ends with DisconnectProtocol: the protocol is told once.
  _mcmd_ProtoOut_Disconnecting();
  _mcmd_ProtoOut_Disconnected();
}

void TVaqManager::DisconnectProtocol() {
  f_Flat->Clear();
  if (f_State == MGR_STATE_TX || f_State == MGR_STATE_TX_WAITS_END_DATA) _tr_TxStop();
  PostProto(mqc_Disconnect);
}

void TVaqManager::_tr_TxStop() {
  SetState(MGR_STATE_CONNECTED);
  f_TxDataEndedInTransit = false;
  PostProto(mqc_ProtoIn_TxStop);
  ResetAudioToListen();
}

bool TVaqManager::StopTransmitting() {
  switch (f_State) {
    case MGR_STATE_TX:
      EndTransmission();
      return true;
    case MGR_STATE_TX_WAITS_END_DATA:
      // Already ending: the protocol sends the rest of the data.
      return false;
    case MGR_STATE_TX_REQUESTED:
      CancelTxRequest();
      return true;
    default:
      return false;
  }
}

void TVaqManager::CancelTxRequest() {
  SetState(MGR_STATE_CONNECTED);
  PostProto(mqc_ProtoIn_TxStop);
}

void TVaqManager::RequestTransmission() {
  if (!StateHas(msf_Connected)) {
    f_TxRequestError = tre_NoConnection;
    return;
  }
  if (!StateHas(msf_Idle)) {
    f_TxRequestError = tre_Rejected;
    return;
  }
  f_TxRequestError = tre_Error;  // until the server approves
  f_Dtmf_Flag = false;
  // No server BOT sound precedes the voice: the transmit FIFO keeps only what the engine captured
  // before the carrier counted.
  f_TxProtoBuf->KeepLast(f_AudioPort ? f_AudioPort->PreCaptureBlocks() : 0);
  SetState(MGR_STATE_TX_REQUESTED);
  PostProto(mqc_TxRequest, false);
  f_Audio_CaptHPFWorking = false;
  f_Audio_CaptAGC.agcpw_Working = false;
  if (f_AudioPort) f_AudioPort->SkipExtraBlocks();
  if (f_Sound_Mode != msm_Transit) FeedCapturedBlocks();
  if (LogTxOn()) RaiseSync(f_Events.OnTxRequested);
}

void TVaqManager::EndTransmission() {
  if (f_State != MGR_STATE_TX) return;
  if (f_Sound_Mode != msm_Transit) FeedCapturedBlocks();
  // No server EOT sound follows the voice (no sound player).
  PostProto(mqc_ProtoIn_TxWaitsEndTxData);
  AudioCaptStartBack();
  SetState(MGR_STATE_TX_WAITS_END_DATA);
  if (LogTxOn() && SystemCfg().LogTxStartedWaitDataEnded)
    InfoNow(u"TX started wait end of TX data");
}

void TVaqManager::StartTxIfConnected() {
  if (f_State == MGR_STATE_CONNECTED && f_Initiated) {
    f_TxRequestNotApproved = false;
    RequestTransmission();
    return;
  }
  f_TxRequestError = tre_NoConnection;
  CaptBackUnlessPlaying();
}

// ---- Carrier --------------------------------------------------------------------------------------

void TVaqManager::CarrierRaised() {
  RaiseSync(f_Events.OnCarrierOn);
  StartTxIfConnected();
}

void TVaqManager::CarrierDropped() {
  RaiseSync(f_Events.OnCarrierOff);
  switch (f_State) {
    case MGR_STATE_TX:
      EndTransmission();
      return;
    case MGR_STATE_TX_WAITS_END_DATA:
      return;
    case MGR_STATE_TX_REQUESTED: {
      const bool notApproved = f_TxRequestNotApproved;
      PostProto(mqc_ProtoIn_TxStop);
      (void)StopTransmitting();
      if (notApproved) {
        StartStatusSound(csnd_Reject);
        (void)ExecuteDeferredDtmf();
      } else {
        // The capture for the request ends here too, not only when a sound would follow.
        CaptBackUnlessPlaying();
        if (LogTxOn()) RaiseSync(f_Events.OnTxRequestDiscarded);
      }
      return;
    }
    default:
      StartStatusSound(StateHas(msf_Connected) ? StatusSoundOf(f_TxRequestError)
                                               : csnd_NoConnection);
      (void)ExecuteDeferredDtmf();
      return;
  }
}

TVaqServiceSound TVaqManager::StatusSoundOf(TVaqTxRequestError aError) {
  switch (aError) {
    case tre_NoConnection: return csnd_NoConnection;
    case tre_Error: return csnd_Error;
    case tre_Rejected: return csnd_Reject;
    case tre_OK: break;
  }
  return csnd_RadioEOT;
}

TVaqServiceSound TVaqManager::TxEndSound() const {
  // With more than one client the courtesy sound; in an empty network its own sound would be
  // chosen when enabled, and no service sound is enabled in this build.
  if (f_TxRequestError == tre_OK) return csnd_Courtesy;
  return StatusSoundOf(f_TxRequestError);
}

// Without a sound player every service sound is disabled: what follows a disabled sound runs at
// once (the callers add the deferred DTMF command where it follows the sound).
void TVaqManager::StartStatusSound(TVaqServiceSound /*aSound*/) {
  RestartSquelchSettling();
  CaptBackUnlessPlaying();
}

void TVaqManager::AfterTxSound() {
  StartStatusSound(TxEndSound());
  (void)ExecuteDeferredDtmf();
}

// ---- Connection records ---------------------------------------------------------------------------

void TVaqManager::On_ServerConnected() {
  f_Flat->Clear();
  f_ClientsCount = 0;
  RaiseSync(f_Events.OnConnected);
}

void TVaqManager::On_Handshaked(TVaqCLIManagerQueueRecord& aRecord) {
  if (f_State != MGR_STATE_CONNECTING) return;
  RaiseSync(f_Events.OnHandshaked, aRecord.mqr_Int1, aRecord.mqr_Int2, aRecord.mqr_Uni1);
}

void TVaqManager::On_LoggedIn1(TVaqCLIManagerQueueRecord& aRecord) {
  RaiseSync(f_Events.OnLoggedIn1, static_cast<TVaqClientPrivilege>(aRecord.mqr_Int1));
}

void TVaqManager::On_ProtocolInitiated() {
  // Only the attempt that runs logs in: a report that arrives after a disconnect is stale.
  if (f_State != MGR_STATE_CONNECTING) return;
  f_ReconnectCounter = ReconnectMaxCount();
  SetConnectLine(true);
  f_Initiated = true;
  f_ClientIdU = f_ProtoPort->FactClientIdU();
  f_ConnectFlagForDisconnectSound = true;
  int32_t sessionMax = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    sessionMax = f_SessionMaxTime;
  }
  f_SessionTimeCountDown = sessionMax >= 1 ? sessionMax : 0;
  f_SessionStartTick = f_IterTick;  // the loop counts the session against the pass's tick
  SetState(MGR_STATE_CONNECTED);
  RaiseSync(f_Events.OnProtocolInitiated);
  if (!f_ProtoPort->AccessInfo().empty()) RaiseSync(f_Events.OnProtocolAccessInfo);
  // No connect sound: voice is accepted at once.
  PostProto(mqc_RxEnable);
  if (f_CarrierDetected) StartTxIfConnected();
}

void TVaqManager::On_ServerConnectError(const UStr& aText) {
  RaiseSync(f_Events.OnConnectError, aText);
  if (f_State == MGR_STATE_DISCONNECTED) return;
  ResetConnectionState();
  CountFailureAndPause();
}

void TVaqManager::On_ProxyConnectError(TVaqCLIManagerQueueRecord& aRecord) {
  ResetConnectionState();
  RaiseSync(f_Events.OnProxyConnectError, static_cast<TVaqProxyType>(aRecord.mqr_Int1),
            aRecord.mqr_Uni1);
  StartReconnectPause();
}

void TVaqManager::On_ProtocolError(TVaqCLIManagerQueueRecord& aRecord) {
  if (f_State <= MGR_STATE_CONNECTING) {
    On_ServerConnectError(aRecord.mqr_Uni1);
    return;
  }
  // No disconnect sound: the radio side goes back to listening (PTT and LIGHT released).
  f_ConnectFlagForDisconnectSound = false;
  f_TxRequestError = tre_NoConnection;
  f_TxDataEndedInTransit = false;
  ResetAudioToListen();
  ResetConnectionState();
  RaiseSync(f_Events.OnServerProtocolError, aRecord.mqr_Int1, aRecord.mqr_Uni1, aRecord.mqr_Uni2);
  StartReconnectPause();
}

void TVaqManager::_mcmd_ProtoOut_Disconnecting() {
  f_TxRequestError = tre_NoConnection;
  if (f_State == MGR_STATE_DISCONNECTED || f_State == MGR_STATE_DYN_PASS) return;
  RaiseSync(f_Events.OnDisconnecting);
  switch (f_Sound_Mode) {
    case msm_Normal:
    case msm_Transit:
      ResetAudioToListen();
      break;
    case msm_Conn:
    case msm_ConnExt:
      AudioClearBuf();
      ResetAudioToListen();
      break;
    default:
      break;
  }
  DisconnectProtocol();
}

void TVaqManager::_mcmd_ProtoOut_Disconnected() {
  f_ConnectFlagForDisconnectSound = false;
  f_TxRequestError = tre_NoConnection;
  if (f_State == MGR_STATE_DISCONNECTED || f_State == MGR_STATE_DYN_PASS) return;
  if (f_Sound_Mode > msm_Transit) throw EVaqError(u"Unknown sound mode (6)");
  // No disconnect sound in any mode.
  ResetAudioToListen();
  // The protocol ended a connection on its own (link lost, a marker it could not read): that
  // attempt failed, and the next one waits its pause.
  const bool ownDisconnect = f_State == MGR_STATE_DISCONNECTING;
  f_TxDataEndedInTransit = false;
  ResetConnectionState();
  if (!ownDisconnect) StartReconnectPause();
  RaiseSync(f_Events.OnDisconnected);
}

void TVaqManager::_mcmd_ProtoOut_PeerDisconnected() {
  if (f_State == MGR_STATE_DYN_PASS) return;
  f_ConnectFlagForDisconnectSound = false;
  f_TxRequestError = tre_NoConnection;
  StartReconnectPause();
  switch (f_Sound_Mode) {
    case msm_Normal:
    case msm_Transit:
      ResetAudioToListen();
      break;
    case msm_Conn:
    case msm_ConnExt:
      AudioClearBuf();
      if (f_Sound_Mode_Ack) {
        if (f_Sound_Mode == msm_Conn)
          RaiseSync(f_Events.OnServiceSoundStopped, csnd_Connect);
        else
          RaiseSync(f_Events.OnExternalSoundAborted);
      }
      ResetAudioToListen();
      break;
    default:
      if (f_Sound_Mode > msm_Transit) throw EVaqError(u"Unknown sound mode (5)");
      break;
  }
  const bool wasDisconnecting = f_State == MGR_STATE_DISCONNECTING;
  f_TxDataEndedInTransit = false;
  ResetConnectionState();
  if (wasDisconnecting)
    RaiseSync(f_Events.OnDisconnected);
  else
    RaiseSync(f_Events.OnPeerDisconnected);
}

void TVaqManager::On_ServerTimedOut() {
  f_TxRequestError = tre_NoConnection;
  if (StateHas(msf_Connected)) {
    _tr_Timeout();
    StartReconnectPause();
    return;
  }
  // A server that falls silent before the login ends: the attempt failed like a connect error
  // (it counts towards the backup server), and the next one waits its pause.
  if (f_State == MGR_STATE_CONNECTING) {
    _tr_Timeout();
    CountFailureAndPause();
  }
}

// ---- Transmit records -----------------------------------------------------------------------------

void TVaqManager::On_TxApproved() {
  if (!f_CarrierDetected) {
    PostProto(mqc_ProtoIn_TxStop);
    if (LogTxOn()) RaiseSync(f_Events.OnTxRequestDiscarded);
    CaptBackUnlessPlaying();
    return;
  }
  if (f_State == MGR_STATE_TX) return;
  if (f_State != MGR_STATE_TX_REQUESTED) {
    PostProto(mqc_ProtoIn_TxStop);
    if (LogTxOn()) RaiseSync(f_Events.OnTxRequestDiscarded);
    return;
  }
  if (f_ClientIdU.empty()) f_ClientIdU = f_ProtoPort->FactClientIdU();
  f_TxRequestError = tre_OK;
  SetState(MGR_STATE_TX);
  SetPttLine(false);
  SetLightLine(true);
  if (p_Cfg && p_Cfg->Audio.CaptAfterApproval) AudioClearBuf();
  AudioCaptStart();
  if (LogTxOn()) RaiseSync(f_Events.OnTxApproved);
}

void TVaqManager::On_TxNotApproved() {
  if (f_State != MGR_STATE_TX_REQUESTED) return;
  f_TxRequestNotApproved = true;
  if (f_CarrierDetected) {
    if (f_AudioPort) f_AudioPort->SkipExtraBlocks();
    RequestTransmission();  // in TX_REQUESTED: only the outcome "rejected"
    return;
  }
  f_Audio_CaptHPFWorking = false;
  f_Audio_CaptAGC.agcpw_Working = false;
  if (f_AudioPort) f_AudioPort->SkipExtraBlocks();
  if (f_Sound_Mode != msm_Transit) FeedCapturedBlocks();
}

void TVaqManager::On_TxRejected() {
  if (f_State != MGR_STATE_TX_REQUESTED) return;
  f_TxRequestError = tre_Rejected;
  bool resetEnabled = false;
  int32_t resetDelay = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    resetEnabled = f_ResetCosDetectorOnTxRejectEnabled;
    resetDelay = f_ResetCosDetectorOnTxRejectDelay;
  }
  if (resetEnabled) {
    if (resetDelay > 0) {
      // The carrier detector repeats the request when the carrier still stands after the delay.
      f_ResetCosDetectorOnTxRejectDelayStarted = true;
      f_ResetCosDetectorOnTxRejectDelayTick = Now();
    } else {
      ResetCarrierDetector();
    }
  }
  SetState(MGR_STATE_CONNECTED);
  if (LogTxOn()) RaiseSync(f_Events.OnTxRejected);
  StartStatusSound(csnd_Reject);
}

void TVaqManager::On_TxDataEnded() {
  if (SystemCfg().LogTxDataEnded) RaiseSync(f_Events.OnTxDataEnded);
  if (f_State != MGR_STATE_TX_WAITS_END_DATA) return;
  if (f_Sound_Mode == msm_Transit) {
    // The server EOT sound is still being sent: the transmission ends with it.
    f_TxDataEndedInTransit = true;
    return;
  }
  if (f_Sound_Mode != msm_Normal) return;
  FinishTransmission();
}

void TVaqManager::TxTransitEnded() {
  if (!f_TxDataEndedInTransit) return;
  f_TxDataEndedInTransit = false;
  if (f_State == MGR_STATE_TX_WAITS_END_DATA && f_Sound_Mode == msm_Normal) FinishTransmission();
}

void TVaqManager::FinishTransmission() {
  f_TxDataEndedInTransit = false;
  PostProto(mqc_ProtoIn_TxStop);
  SetLightLine(false);
  RestartSquelchSettling();
  f_OnTxStop_Statistic = f_ProtoPort->GetStatistic();
  SetState(MGR_STATE_CONNECTED);
  if (LogTxOn()) {
    const TVaqProtocolStatistic& s = f_OnTxStop_Statistic;
    RaiseSync(f_Events.OnTxStopped, s.prstat_TotalTicks, s.prstat_SoundTicks, s.prstat_Loops,
              s.prstat_Waits);
  }
  AfterTxSound();
}

void TVaqManager::On_TxAbortedByServer() {
  f_TxRequestError = tre_Rejected;
  if (StateHas(msf_TxSide)) SetState(MGR_STATE_CONNECTED);
  f_TxDataEndedInTransit = false;
  f_OnTxStop_Statistic = f_ProtoPort->GetStatistic();
  if (f_Sound_Mode == msm_Normal || f_Sound_Mode == msm_Transit) ResetAudioToListen();
  if (LogTxOn()) {
    const TVaqProtocolStatistic& s = f_OnTxStop_Statistic;
    RaiseSync(f_Events.OnTxAbortedByServer, s.prstat_TotalTicks, s.prstat_SoundTicks,
              s.prstat_Loops, s.prstat_Waits);
  }
}

void TVaqManager::On_NetChanged() {
  RaiseSync(f_Events.OnProtocolNetChanged);
  if (!f_ProtoPort->AccessInfo().empty()) RaiseSync(f_Events.OnProtocolAccessInfo);
}

// The flags of each state, in the order of TVaqManagerState.
const std::array<uint32_t, VaqManagerStateCount> TVaqManagerStateFlags = {
    msf_CarrierIgnored | msf_Busy,                                             // ABORTING
    0,                                                                         // DISCONNECTED
    0,                                                                         // DISCONNECTING
    0,                                                                         // DYN_PASS
    0,                                                                         // CONNECTING
    msf_Connected | msf_Idle,                                                  // CONNECTED
    msf_Connected | msf_Busy | msf_TxSide | msf_TxFeed,                        // TX
    msf_Connected | msf_CarrierIgnored | msf_Busy | msf_TxSide,                // TX_WAITS_END_DATA
    msf_Connected | msf_Busy | msf_TxSide | msf_TxFeed,                        // TX_REQUESTED
    msf_Connected | msf_Receiving | msf_CarrierIgnored | msf_RingHeld | msf_Busy,  // RX_WAITS_...
    msf_Connected | msf_Receiving | msf_CarrierIgnored | msf_Busy,             // RX
};
