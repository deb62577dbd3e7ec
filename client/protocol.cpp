#include "client/protocol.hpp"

#include <exception>
#include <utility>

#include "audio/gsm.hpp"
#include "base/charset.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/errors.hpp"
#include "vaq/sockconn.hpp"

uint8_t VaqRightsOfPrivilege(TVaqClientPrivilege aPrivilege) {
  switch (aPrivilege) {
    case clpr_ADMIN:
      return VaqRightMuteBlock;
    case clpr_NETOWNER:
    case clpr_SERVOWNER:
      return VaqRightMuteBlock | VaqRightAdmins | VaqRightOwner;
    default:
      return 0;
  }
}

TVaqProtocol::TVaqProtocol(IVaqProtocolOwner* aOwner, const TVaqProtocolSettings& aSettings,
                           TVaqConnectionMaker& aMaker, TVaqLinkAttr& aAttr, TVaqQueueFlat& aFlat,
                           TKwaPoolBuffers& aPool, TKwaPoolFifo& aTxFifo)
    : e_Owner(aOwner),
      e_ConnMaker(aMaker),
      e_Attr(aAttr),
      e_Flat(aFlat),
      e_Pool(aPool),
      e_TxPtrs(aTxFifo),
      f_Settings(aSettings),
      f_Comm(aMaker.CreateEmptyConnection(false)),
      f_ProtoQueue(64),
      f_MessageRxQueue(16),
      f_MessageTxQueue(16),
      f_GSM(std::make_unique<TGSM49Processor>()),
      f_Auth(std::make_unique<TAnsiUnicodeConverter>()) {
  f_GetTick = [] { return GetTick(); };
  if (f_Settings.GsmPassMode) f_GsmPassExtractor = std::make_unique<TGsmPassExtractor>();
  f_Login = std::make_unique<TVaqLoginSteps>(*f_Comm, e_Attr, *f_Auth, f_Values);
  f_Login->f_GetTick = [this] { return Now(); };
  // A login answer (and a network change) gives the thread a new client cache.
  f_Login->Events.CreateClientCache = [this](int32_t aEntries) { CreateClientCache(aEntries); };
  // Received private messages ask the loop locker only when auto-replies are protected.
  f_AutoReplyLoopLockerEnabled =
      !f_Settings.PrivateAutoResponse.empty() && f_Settings.LoopProtection;
  if (f_AutoReplyLoopLockerEnabled)
    f_Locker = std::make_unique<TVaqCLILoopLocker>(f_Settings.LoopProtectionTime,
                                                   f_Settings.LoopDetectionTime,
                                                   f_Settings.LoopDetectionCount);
  FastStringGrow(f_Fast, 2064 - 1);
  f_Fast2.reserve(1040);
  // Ids whose voice is not played; a missing file leaves the list empty.
  if (!f_Settings.IdNoSoundListFileName.empty())
    LoadSortedIdList(f_Settings.IdNoSoundListFileName, f_Fast2, f_NoSoundIdList);
}

TVaqProtocol::~TVaqProtocol() { Stop(); }

void TVaqProtocol::SetStateForTest(TVaqProtocolState aState) { SetState(aState); }

void TVaqProtocol::SetState(TVaqProtocolState aState) {
  f_Values.f_State = aState;
  PublishQueueChecks();
  f_StateShared.store(aState);
}

// ---- Line output and input ----

void TVaqProtocol::WriteLine(std::string_view aLine) {
  f_Login->WriteLine(aLine, f_LastLoopTick);
  f_StateShared.store(f_Values.f_State);
}

std::string TVaqProtocol::ReadLnAnsi() {
  std::string line = f_Login->ReadLine();
  f_StateShared.store(f_Values.f_State);
  return line;
}

void TVaqProtocol::ReadLnFast() {
  f_Comm->ReadLnFast(f_Fast, VaqServerLineMax);
  f_Comm->CheckReadTimeout();
}

void TVaqProtocol::ReadFixed(void* aBuffer, int32_t aCount) {
  const int32_t got = f_Comm->Read(aBuffer, aCount);
  f_Comm->CheckReadTimeout();
  // A payload cut short by the end of the connection is a lost connection, not a quiet one.
  if (got != aCount) RaisePeerDisconnected();
}

void TVaqProtocol::SendRxReady() { WriteLine(VaqLineReady(f_Values.f_VisibleStatus)); }

// ---- Markers ----

void TVaqProtocol::ReadMarker() {
  uint8_t marker = 0;
  ReadFixed(&marker, 1);
  f_Marker = marker;
  // Every byte the server sends shows that it is alive.
  NoteServerActivity();
  HandleMarker(marker);
  const TVaqProtocolState state = f_Values.f_State;
  if (state >= PROTO_STATE_LOGIN_SEQ &&
      VaqKeepAliveDue(state, f_Values.f_Last_P_Answer, f_LastLoopTick))
    WriteLine("P\r\n");
}

// ---- Queue ----

void TVaqProtocol::Queue(TVaqCLIManagerQueueRecordPtr aRecord) {
  // The push and the interrupt are both thread-safe; the interrupt breaks the thread's wait.
  f_ProtoQueue.PushData(std::move(aRecord));
  f_Comm->WaitSetInterrupt();
}

void TVaqProtocol::QueueCode(TVaqCLIManagerQueueCommand aCode) {
  Queue(std::make_unique<TVaqCLIManagerQueueRecord>(aCode));
}

int32_t TVaqProtocol::HandleQueue() {
  std::array<TVaqCLIManagerQueueRecordPtr, VaqProtocolQueueBatch> batch;
  const int32_t count = f_ProtoQueue.PullDataArray(batch.data(), VaqProtocolQueueBatch);
  // Every record of the batch is handled even when one of them fails: the records after a
  // failing one are requests of their own (a channel command waits for its answer). The first
  // failure goes on to the loop once the batch is done.
  std::exception_ptr first;
  for (int32_t i = 0; i < count; ++i) {
    try {
      HandleRecord(*batch[static_cast<size_t>(i)]);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    batch[static_cast<size_t>(i)].reset();
  }
  if (first) std::rethrow_exception(first);
  return count;
}

void TVaqProtocol::HandleRecord(TVaqCLIManagerQueueRecord& aRecord) {
  const TVaqProtocolState state = f_Values.f_State;
  const bool loggedIn = VaqProtocolStateLoggedIn(state);
  switch (aRecord.mqr_Cmd) {
    case mqc_ProtoIn_ResetTxBuf:
      TxResetEncoding();
      break;
    case mqc_ProtoIn_TxStop:
      TxStopFromManager();
      break;
    case mqc_ProtoIn_TxWaitsEndTxData:
      f_TxWaitsEndStatus = ptwes_WAITING;
      break;
    case mqc_TxRequest:
      if (state == PROTO_STATE_TX) break;
      if (state == PROTO_STATE_TX_REQ_WAITS_APPROVE || state == PROTO_STATE_IDLE) {
        if (aRecord.mqr_Bool1) TxResetEncoding();
        TxPrepare();
        SetState(PROTO_STATE_TX_REQ_WAITS_APPROVE);
        WriteLine(VaqLineTxRequest);
        f_Last_TxRequest = f_LastLoopTick;
      } else {
        // Refused without touching the state: a reception in progress goes on (its play start
        // already went out), and a login or a disconnected thread is no idle session.
        if (Events.OnTxRejected) Events.OnTxRejected();
      }
      break;
    case mqc_Disconnect:
      if (state > PROTO_STATE_DISCONNECTING) SetState(PROTO_STATE_DISCONNECTING);
      break;
    case mqc_RxRequest:
      if (loggedIn) SendRxReady();
      break;
    case mqc_RxEnable:
    case mqc_RxDisable:
      f_RxSetEnabled = aRecord.mqr_Cmd == mqc_RxEnable;
      if (loggedIn) f_RxEffEnabled = f_RxSetEnabled;
      break;
    case mqc_VisibleStatus:
      f_Values.f_VisibleStatus = static_cast<TVaqVisibleStatus>(aRecord.mqr_Int1);
      if (loggedIn) SendVisibleStatus();
      break;
    case mqc_Connect:
      if (state == PROTO_STATE_DISCONNECTED) {
        Reset();
        SetState(PROTO_STATE_CONNECTING);
      }
      break;
    case mqc_AdminAddDel:
      CmdAdmin(aRecord);
      break;
    case mqc_ClientMuteUnmute:
      CmdMuteUnmute(aRecord);
      break;
    case mqc_ClientBlockUnblock:
      CmdBlockUnblock(aRecord);
      break;
    case mqc_NoticeSet:
      CmdNotice(aRecord);
      break;
    case mqc_RightsTalkMarkedOnly:
    case mqc_RightsConnectMarkedOnly:
      CmdMarkedOnly(aRecord);
      break;
    case mqc_RightsEmailAddDel:
    case mqc_RightsEmailMarkUnmark:
      CmdAccess(aRecord);
      break;
    case mqc_MoveClient:
      CmdMoveClient(aRecord);
      break;
    case mqc_SendMessageFromGUI:
      CmdSendMessagesFromGUI();
      break;
    case mqc_MessageToServerFromChannel:
      CmdMessageFromChannel(aRecord);
      break;
    case mqc_GetListOfClientsToChannel:
      CmdClientsToChannel(aRecord);
      break;
    case mqc_ChannelClientMuteUnmute:
    case mqc_ChannelClientBlockUnblock:
    case mqc_ChannelAdminAddDel:
    case mqc_ChannelRightAddDel:
    case mqc_ChannelRightMarkUnmark:
    case mqc_ChannelModeConn:
    case mqc_ChannelModeTalk:
    case mqc_ChannelMoveClient:
    case mqc_ChannelNotice:
      CmdChannel(aRecord);
      break;
    default:
      if (Events.OnError) Events.OnError(u"Unknown protocol queue command");
      break;
  }
}

// ---- Not built yet ----
void TVaqProtocol::Start() {}
void TVaqProtocol::Stop() {}
void TVaqProtocol::Connect() {}
void TVaqProtocol::ProtoQueue_Disconnect() {}
void TVaqProtocol::ForceDisconnect() {}
void TVaqProtocol::ForceAbortThread() {}
void TVaqProtocol::ProtoQueue_TxRequest(bool aResetBuffers) {}
void TVaqProtocol::ProtoQueue_TxStop() {}
void TVaqProtocol::TxWaitForEndOfTxData() {}
void TVaqProtocol::ProtoQueue_ResetTxBuf() {}
void TVaqProtocol::TxData() {}
void TVaqProtocol::ProtoQueue_RxRequest() {}
void TVaqProtocol::ProtoQueue_RxEnable() {}
void TVaqProtocol::ProtoQueue_RxDisable() {}
void TVaqProtocol::ProtoQueuePush(TVaqCLIManagerQueueRecordPtr aRecord) {
  Queue(std::move(aRecord));
}
TVaqProtocolStatistic TVaqProtocol::GetStatistic() const { return {}; }
TKwaTick32 TVaqProtocol::TxTicks() const { return {}; }
UStr TVaqProtocol::NetworkName() const { return {}; }
UStr TVaqProtocol::FactClientIdU() const { return {}; }
UStr TVaqProtocol::ServerIP() const { return {}; }
TVaqClientPrivilege TVaqProtocol::Privilege() const { return {}; }
uint32_t TVaqProtocol::ProtoExtFlagsWork() const { return {}; }
TVaqClientsArray TVaqProtocol::ClientsArray() const { return {}; }
TVaqNetworksArray TVaqProtocol::NetworksArray() const { return {}; }
TVaqAdminsArray TVaqProtocol::AdminsArray() const { return {}; }
TVaqRightsArray TVaqProtocol::RightsArray() const { return {}; }
TVaqBlockMuteArray TVaqProtocol::BlocksArray() const { return {}; }
TVaqBlockMuteArray TVaqProtocol::MutesArray() const { return {}; }
TVaqModesArray TVaqProtocol::ModesArray() const { return {}; }
TVaqNoticesArray TVaqProtocol::NoticesArray() const { return {}; }
UStr TVaqProtocol::AccessInfo() const { return {}; }
int32_t TVaqProtocol::ProtoMaxSpeechLimitTime() const { return {}; }
int32_t TVaqProtocol::FactManagerMode() const { return {}; }
int64_t TVaqProtocol::FactServerUptime() const { return {}; }
UStr TVaqProtocol::FactNetworkName() const { return {}; }
UStr TVaqProtocol::KelvoServerInfo() const { return {}; }
int32_t TVaqProtocol::ProtoCacheSize() const { return {}; }
int32_t TVaqProtocol::ErrorsUnknown() const { return {}; }
int32_t TVaqProtocol::ErrorsBlock() const { return {}; }
int32_t TVaqProtocol::ErrorsWrong() const { return {}; }
int32_t TVaqProtocol::ErrorsResponse() const { return {}; }
int32_t TVaqProtocol::ErrorsHandshake() const { return {}; }
void TVaqProtocol::SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy) {}
void TVaqProtocol::SetNetworkNameToConnect(UView aName) {}
void TVaqProtocol::SetProtocolName(UView aName) {}
bool TVaqProtocol::StateStep() { return {}; }
void TVaqProtocol::Execute() {}
void TVaqProtocol::WaitByState() {}
void TVaqProtocol::StepConnecting() {}
void TVaqProtocol::StepConnectingInProgress() {}
void TVaqProtocol::StepLoggedIn() {}
void TVaqProtocol::Connected_ToHandshaking() {}
void TVaqProtocol::DisconnectPath() {}
void TVaqProtocol::Reset() {}
void TVaqProtocol::PublishShared() {}
