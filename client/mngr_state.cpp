// The connection and transmit state machine of the manager.
#include "client/manager.hpp"

#include "base/text.hpp"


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
  f_ReconnectPauseTick = Now();
  f_ReconnectPause = true;
  f_Reconnect_WorkPauseInterval = length;
  if (p_Cfg && p_Cfg->System.sys_LogReconnectPause)
    InfoNow(u"Reconnect pause (ms): " + IntToStrW(static_cast<int64_t>(length)));
}

// STUB: the rest is replaced by the real code.
void TVaqManager::ResetConnectionState() {}
void TVaqManager::Disconnect() {}
void TVaqManager::DisconnectProtocol() {}
void TVaqManager::_tr_TxStop() {}
bool TVaqManager::StopTransmitting() { return {}; }
void TVaqManager::CancelTxRequest() {}
void TVaqManager::RequestTransmission() {}
void TVaqManager::EndTransmission() {}
void TVaqManager::StartTxIfConnected() {}
void TVaqManager::CarrierRaised() {}
void TVaqManager::CarrierDropped() {}
void TVaqManager::StartStatusSound(TVaqServiceSound) {}
void TVaqManager::AfterTxSound() {}
void TVaqManager::On_ServerConnected() {}
void TVaqManager::On_Handshaked(TVaqCLIManagerQueueRecord&) {}
void TVaqManager::On_LoggedIn1(TVaqCLIManagerQueueRecord&) {}
void TVaqManager::On_ProtocolInitiated() {}
void TVaqManager::On_ServerConnectError(const UStr&) {}
void TVaqManager::On_ProxyConnectError(TVaqCLIManagerQueueRecord&) {}
void TVaqManager::On_ProtocolError(TVaqCLIManagerQueueRecord&) {}
void TVaqManager::_mcmd_ProtoOut_Disconnecting() {}
void TVaqManager::_mcmd_ProtoOut_Disconnected() {}
void TVaqManager::_mcmd_ProtoOut_PeerDisconnected() {}
void TVaqManager::On_ServerTimedOut() {}
void TVaqManager::On_TxApproved() {}
void TVaqManager::On_TxNotApproved() {}
void TVaqManager::On_TxRejected() {}
void TVaqManager::On_TxDataEnded() {}
void TVaqManager::On_TxAbortedByServer() {}
void TVaqManager::On_NetChanged() {}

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
