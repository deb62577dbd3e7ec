#include "client/protocol.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "audio/gsm.hpp"
#include "base/charset.hpp"
#include "base/sockstart.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/errors.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/sockconn.hpp"

namespace {

// The wait of a disconnected thread is cut into periods of this length; the loop locker's expired
// entries are cleared at most once per kLockerCheckPeriod.
constexpr TKwaTick32 kDisconnectedWaitTicks = 10000;
constexpr TKwaTick32 kLockerCheckPeriod = 10000;
// The pause after a pass that raised, so that a repeating fault cannot spin the thread.
constexpr TKwaTick32 kErrorPauseTicks = 200;
// Added to the asynchronous connect's own wait.
constexpr TKwaTick32 kConnectWaitExtraTicks = 15;
// One voice block.
constexpr TKwaTick32 kTxSlotTicks = 40;
// A fresh connection counts as silent for longer than the keep-alive period.
constexpr TKwaTick32 kConnectedKeepAliveLead = 500;

// Ms from aOlder to aNewer across the wrap of the tick. A tick that lies ahead (the login steps
// note activity with the clock of the moment, later than the pass's tick) counts as no time.
uint32_t ElapsedTicks(TKwaTick32 aOlder, TKwaTick32 aNewer) {
  const uint32_t d = TickDiff(aOlder, aNewer);
  return d > 0x80000000u ? 0 : d;
}

}  // namespace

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
  if (f_Settings.GsmPassMode) {
    f_GsmPassExtractor = std::make_unique<TGsmPassExtractor>();
    f_GsmPassExtractor->Reset();  // it takes no block before its first reset
  }
  f_Login = std::make_unique<TVaqLoginSteps>(*f_Comm, e_Attr, *f_Auth, f_Values);
  f_Login->f_GetTick = [this] { return Now(); };
  WireLogin();
  FastStringGrow(f_Fast, 2064 - 1);
  f_Fast2.reserve(1040);
  if (!f_Settings.PrivateAutoResponse.empty() && f_Settings.LoopProtection) {
    f_Locker = std::make_unique<TVaqCLILoopLocker>(f_Settings.LoopProtectionTime,
                                                   f_Settings.LoopDetectionTime,
                                                   f_Settings.LoopDetectionCount);
    f_AutoReplyLoopLockerEnabled = true;
  }
  // A list file that does not exist leaves the list empty; a file that cannot be read raises.
  if (!f_Settings.IdNoSoundListFileName.empty()) {
    std::string lineBuffer;
    LoadSortedIdList(f_Settings.IdNoSoundListFileName, lineBuffer, f_NoSoundIdList);
  }
}

TVaqProtocol::~TVaqProtocol() { Stop(); }

void TVaqProtocol::SetStateForTest(TVaqProtocolState aState) { SetState(aState); }

void TVaqProtocol::SetState(TVaqProtocolState aState) {
  f_Values.f_State = aState;
  SyncState();
}

void TVaqProtocol::SyncState() noexcept {
  // The rights before the state: an operation that finds a session logged in checks the rights
  // of that session.
  f_PrivilegeShared.store(f_Values.f_Privilege);
  f_WorkFlagsShared.store(f_Values.f_ExtProtoFlagsWork);
  f_StateShared.store(f_Values.f_State);
}

// ---- Line output and input ----

void TVaqProtocol::WriteLine(std::string_view aLine) {
  // A failed write sets DISCONNECTING whether it raises or not.
  try {
    f_Login->WriteLine(aLine, f_LastLoopTick);
  } catch (...) {
    SyncState();
    throw;
  }
  SyncState();
}

std::string TVaqProtocol::ReadLnAnsi() {
  std::string line = f_Login->ReadLine();
  SyncState();
  return line;
}

std::string_view TVaqProtocol::ReadLnFast() {
  f_Comm->ReadLnFast(f_Fast, VaqServerLineMax);
  f_Comm->CheckReadTimeout();
  return f_Fast.View();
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
  // Every byte the server sends shows that it is alive.
  NoteServerActivity();
  HandleMarker(marker);
  const TVaqProtocolState state = f_Values.f_State;
  if (state >= PROTO_STATE_LOGIN_SEQ &&
      VaqKeepAliveDue(state, f_Values.f_Last_P_Answer, f_LastLoopTick))
    WriteLine("P\r\n");
  // What the marker changed is readable at once (the loop publishes after each pass as well).
  PublishShared();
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

// ---- Thread --------------------------------------------------------------------------------

void TVaqProtocol::Start() {
  if (f_Thread.joinable()) return;
  WireLogin();
  f_StartCalled.store(true);
  f_Thread = std::thread([this] {
    f_ThreadBegun.store(true);
    Execute();
    f_ThreadEnded.store(true);
  });
}

void TVaqProtocol::Stop() {
  if (!f_Thread.joinable()) return;
  // The loop sees the flag at its next pass and takes the disconnect path before it ends; the
  // stop breaks a read or write in progress, the interrupt a wait.
  f_Terminated.store(true);
  f_Comm->StopOperations();
  f_Comm->WaitSetInterrupt();
  f_Thread.join();
}

void TVaqProtocol::Execute() {
  f_LastLockerCheckTick = Now();
  // Nothing to do before the owner's first request.
  if (f_Values.f_State == PROTO_STATE_DISCONNECTED && f_ProtoQueue.Count() == 0 &&
      !f_Terminated.load()) {
    f_WaitCount.fetch_add(1);
    (void)f_Comm->WaitFor(kWaitInfinite);
  }
  while (!f_Terminated.load() || f_Values.f_State != PROTO_STATE_DISCONNECTED) {
    try {
      f_LastLoopTick = Now();
      if (f_ClearErrorsAsked.exchange(false)) f_Values.ClearErrors();
      if (f_Terminated.load()) {
        // Termination disconnects first; requests still queued are not started any more.
        if (f_Values.f_State > PROTO_STATE_DISCONNECTING) SetState(PROTO_STATE_DISCONNECTING);
      } else if (f_ProtoQueue.Count() > 0) {
        (void)HandleQueue();
      }
      if (VaqProtocolStateTransmitting(f_Values.f_State)) TxPacing();
      ++f_Stat_Loops;
      const bool wait = StateStep();
      SyncState();
      PublishShared();
      if (wait) WaitByState();
    } catch (const std::exception& e) {
      SyncState();
      try {
        PublishShared();
        if (Events.OnError)
          Events.OnError(u"Proto thread execute: " + ExceptionClassName(e) + u": " +
                         ExceptionText(e));
      } catch (...) {
        // An owner that cannot take the report any more has nothing to be told.
      }
      PauseAfterError();
    } catch (...) {
      SyncState();
      try {
        if (Events.OnError) Events.OnError(u"Proto thread execute: unknown exception");
      } catch (...) {
      }
      PauseAfterError();
    }
  }
  try {
    f_Comm->Disconnect();
    f_Comm->StopOperations();
  } catch (...) {
    // The connection is closed as far as it can be; the thread ends either way.
  }
  // The last chance for a play stop that still waits for room.
  RxFlushPendingStop();
  SyncState();
  PublishShared();
}

void TVaqProtocol::PauseAfterError() {
  // The real clock: the pause is about this machine's time, whatever clock the decisions use.
  const TKwaTick32 start = GetTick();
  while (!f_Terminated.load()) {
    const uint32_t passed = TickDiff(start, GetTick());
    if (passed >= kErrorPauseTicks) return;
    f_WaitCount.fetch_add(1);
    (void)f_Comm->WaitFor(kErrorPauseTicks - passed);
  }
}

void TVaqProtocol::ClearLockerIfDue(TKwaTick32 aTick) {
  if (!f_Locker) return;
  if (TickDiff(f_LastLockerCheckTick, aTick) < kLockerCheckPeriod) return;
  f_LastLockerCheckTick += kLockerCheckPeriod;
  f_Locker->ClearCache(aTick);
}

void TVaqProtocol::WaitByState() {
  // A record pushed while a read of this pass used up the interrupt, or a termination: no wait.
  if (f_ProtoQueue.Count() > 0 || f_Terminated.load()) return;
  const TVaqProtocolState state = f_Values.f_State;
  switch (state) {
    case PROTO_STATE_DISCONNECTED:
      for (;;) {
        // A play stop that waits for room in the ring is retried by the next pass, one block
        // later: the consumer that makes the room does not wake this thread.
        const bool stopWaits = f_RxStopPending;
        f_WaitCount.fetch_add(1);
        const int32_t w = f_Comm->WaitFor(stopWaits ? kTxSlotTicks : kDisconnectedWaitTicks);
        ClearLockerIfDue(Now());
        if (stopWaits || w != kVaqWaitTimeout || f_Terminated.load() || f_ProtoQueue.Count() > 0)
          return;
      }
    case PROTO_STATE_DISCONNECTING:
    case PROTO_STATE_CONNECTING:
    case PROTO_STATE_HANDSHAKING:
    case PROTO_STATE_LOGIN_P1:
    case PROTO_STATE_LOGIN_P2:
      return;
    case PROTO_STATE_CONNECTING_IN_PROGRESS: {
      f_WaitCount.fetch_add(1);
      try {
        const TKwaTick32 own = f_Comm->ConnectAsyncWaitTicks();
        const TKwaTick32 ticks = own >= kWaitMaxTimeout - kConnectWaitExtraTicks
                                     ? kWaitMaxTimeout
                                     : own + kConnectWaitExtraTicks;
        const int32_t w = f_Comm->WaitForFlags(ticks, f_Comm->ConnectAsyncWaitFlags());
        switch (w) {
          case kVaqWaitReady:
            f_Comm->ConnectAsyncActionOnNextStep(fcansa_DoProcess);
            break;
          case kVaqWaitInterrupted:
            f_Comm->ConnectAsyncActionOnNextStep(fcansa_DoCheckTimeOut);
            break;
          case kVaqWaitTimeout:
            // The socket measures the connect with the real clock.
            if (f_Comm->ConnectAsyncCheckTimeout(GetTick()) == sar_Error) {
              const int32_t code = f_Comm->LastError();
              f_Comm->ConnectAsyncError(code);
              f_Comm->Disconnect();
              ReportConnectError(SocketErrorMessageSys(code));
              Reset();
            } else {
              f_Comm->ConnectAsyncActionOnNextStep(fcansa_DoCheckTimeOut);
            }
            break;
          default:
            f_Comm->ConnectAsyncEnd();
            SetState(PROTO_STATE_DISCONNECTING);
            break;
        }
      } catch (const std::exception& e) {
        ConnectFailed(e);
      }
      return;
    }
    case PROTO_STATE_TX_REQ_WAITS_APPROVE:
    case PROTO_STATE_TX: {
      ++f_Stat_Waits;
      f_WaitCount.fetch_add(1);
      TKwaTick32 ticks = kTxSlotTicks;
      if (!f_WaitTxFirstFrameLock) {
        // Until the next block is due: the next 40 ms boundary counted from f_LastTxTick, or
        // f_LastTxTick itself when it lies ahead.
        const int32_t ahead = static_cast<int32_t>(f_LastTxTick - Now());
        ticks = ahead > 0 ? static_cast<TKwaTick32>(ahead)
                          : kTxSlotTicks - static_cast<TKwaTick32>(-static_cast<int64_t>(ahead)) %
                                               kTxSlotTicks;
      }
      (void)f_Comm->WaitForRead(ticks);
      return;
    }
    default: {
      // LOGIN_SEQ, RX and IDLE: sleep until the server sends something, a request comes, or the
      // server has been silent for the activity time-out.
      ++f_Stat_Waits;
      f_WaitCount.fetch_add(1);
      const TKwaTick32 now = Now();
      ClearLockerIfDue(now);
      const uint32_t heard = ElapsedTicks(f_Values.f_Last_ServerActivity, now);
      const TKwaTick32 limit = f_Comm->ReadTimeoutTicks();
      if (heard >= limit) {
        if (Events.OnServerTimeout) Events.OnServerTimeout();
        SetState(PROTO_STATE_DISCONNECTING);
        (void)StateStep();
        return;
      }
      // A waiting play stop is retried one block later (see DISCONNECTED).
      (void)f_Comm->WaitForRead(f_RxStopPending ? std::min<TKwaTick32>(limit - heard, kTxSlotTicks)
                                                : limit - heard);
      return;
    }
  }
}

// ---- State step ----------------------------------------------------------------------------

bool TVaqProtocol::StateStep() {
  // Before anything of this pass goes into the ring: a play stop that found it full.
  RxFlushPendingStop();
  switch (f_Values.f_State) {
    case PROTO_STATE_DISCONNECTED:
      return true;
    case PROTO_STATE_DISCONNECTING:
      if (Events.OnDisconnecting) Events.OnDisconnecting();
      DisconnectPath();
      return false;
    case PROTO_STATE_CONNECTING:
    case PROTO_STATE_CONNECTING_IN_PROGRESS: {
      if (f_Values.f_State == PROTO_STATE_CONNECTING)
        StepConnecting();
      else
        StepConnectingInProgress();
      const TVaqProtocolState now = f_Values.f_State;
      return now == PROTO_STATE_CONNECTING_IN_PROGRESS || now == PROTO_STATE_DISCONNECTED;
    }
    case PROTO_STATE_HANDSHAKING:
    case PROTO_STATE_LOGIN_P1:
    case PROTO_STATE_LOGIN_P2:
      // The owner's login events as they stand when this attempt's handshake begins.
      if (f_Values.f_State == PROTO_STATE_HANDSHAKING) WireLogin();
      try {
        f_Login->Step(f_LastLoopTick);
      } catch (...) {
        SyncState();
        throw;
      }
      SyncState();
      return false;
    case PROTO_STATE_LOGIN_SEQ:
    case PROTO_STATE_RX:
    case PROTO_STATE_TX_REQ_WAITS_APPROVE:
    case PROTO_STATE_TX:
    case PROTO_STATE_IDLE:
      return StepLoggedIn();
  }
  return true;
}

void TVaqProtocol::WireLogin() {
  TVaqLoginEvents events = Events.Login;
  events.OnTxDataWritten = [this] {
    if (Events.OnTxDataWritten) Events.OnTxDataWritten();
  };
  events.QueueDisconnect = [this] { QueueCode(mqc_Disconnect); };
  events.ResetThread = [this] { ResetThreadValues(); };
  events.CreateClientCache = [this](int32_t aEntries) { CreateClientCache(aEntries); };
  f_Login->Events = std::move(events);
}

void TVaqProtocol::WireConnectionEvents() {
  f_Comm->SetOnConnecting([this](const UStr& aAddress, int32_t aPort) {
    if (Events.OnConnecting) Events.OnConnecting(aAddress, aPort);
  });
  f_Comm->SetOnProxyConnecting([this](TVaqProxyType aType, const UStr& aAddress, int32_t aPort) {
    if (Events.OnProxyConnecting) Events.OnProxyConnecting(aType, aAddress, aPort);
  });
  f_Comm->SetOnProxyConnected([this] {
    if (Events.OnProxyConnected) Events.OnProxyConnected();
  });
  f_Comm->SetOnConnected([this] {
    if (!f_MarkedToDisconnect.load() && Events.OnConnected) Events.OnConnected();
  });
  // The socket reports every socket error here, also one that ends a session long logged in
  // (a reset by the peer): only the connect and login steps report connect errors; later the
  // read's or write's exception ends the session and is reported as its end.
  f_Comm->SetOnConnectError([this](const UStr& aText) {
    const TVaqProtocolState state = f_Values.f_State;
    if (state < PROTO_STATE_CONNECTING || state >= PROTO_STATE_LOGIN_SEQ) return;
    ReportConnectError(aText);
  });
}

void TVaqProtocol::ReportConnectError(const UStr& aText) {
  if (f_Values.f_ConnectError) return;
  f_Values.f_ConnectError = true;
  if (Events.Login.ProtoOnConnectError) Events.Login.ProtoOnConnectError(aText);
}

void TVaqProtocol::ConnectFailed(const std::exception& aError) {
  if (const auto* proxy = dynamic_cast<const EVaqErrorConnectionProxy*>(&aError)) {
    if (Events.OnProxyConnectError) Events.OnProxyConnectError(proxy->ProxyType, proxy->Message());
  } else {
    ReportConnectError(ExceptionText(aError));
  }
  Reset();
}

void TVaqProtocol::StepConnecting() {
  try {
    UStr address;
    int32_t port = 0;
    TVaqUseProxyFlag useProxy{};
    {
      std::lock_guard<std::mutex> guard(f_SharedLock);
      address = f_ServerAddress;
      port = f_ServerPort;
      useProxy = f_ServerProxyUseFlag;
      f_Values.f_NetworkNameToConnect = f_NetworkNameToConnectShared;
    }
    f_ServerIPText.clear();
    f_Comm->SetConnectAddress(address);
    f_Comm->SetConnectPort(port);
    TVaqConnectionMaker::ApplyConnectionParams(*f_Comm, e_ConnMaker, useProxy);
    f_Comm->SetFastEOF(false);
    WireConnectionEvents();
    f_Values.f_ConnectError = false;
    f_Comm->WaitResetInterrupt();
    const int32_t r = f_Comm->ConnectAsyncStart();
    if (r == sar_Ready) {
      Connected_ToHandshaking();
    } else if (r == sar_Wait) {
      SetState(PROTO_STATE_CONNECTING_IN_PROGRESS);
    } else {
      const int32_t code = f_Comm->LastError();
      f_Comm->ConnectAsyncEnd();
      ReportConnectError(SocketErrorMessageSys(code));
      Reset();
    }
  } catch (const std::exception& e) {
    ConnectFailed(e);
  }
}

void TVaqProtocol::StepConnectingInProgress() {
  try {
    // The socket measures the connect with the real clock.
    const int32_t r = f_Comm->ConnectAsyncStep(GetTick());
    if (r == sar_Ready) {
      f_Comm->ConnectAsyncEnd();
      Connected_ToHandshaking();
    } else if (r == sar_Error) {
      const int32_t code = f_Comm->LastError();
      ReportConnectError(SocketErrorMessageSys(code));
      f_Comm->ConnectAsyncEnd();
      f_Comm->Disconnect();
      Reset();
    }
  } catch (const std::exception& e) {
    ConnectFailed(e);
  }
}

void TVaqProtocol::Connected_ToHandshaking() {
  f_Values.f_Last_P_Answer = Now() - kConnectedKeepAliveLead;
  f_ServerIPText = f_Comm->ServerIP();
  // The asynchronous connect of the socket connection reports no OnConnected of its own (only
  // its blocking connect does), so the thread tells its owner here.
  if (!f_MarkedToDisconnect.load() && Events.OnConnected) Events.OnConnected();
  SetState(PROTO_STATE_HANDSHAKING);
}

bool TVaqProtocol::StepLoggedIn() {
  if (!f_Comm->Connected()) {
    Reset();
    if (e_Writer) e_Writer->WriterClose();
    if (Events.OnDisconnected) Events.OnDisconnected();
    return true;
  }
  if (ElapsedTicks(f_Values.f_Last_ServerActivity, f_LastLoopTick) >= f_Comm->ReadTimeoutTicks()) {
    f_LastLoopTick = Now();
    if (Events.OnServerTimeout) Events.OnServerTimeout();
    DisconnectPath();
    return false;
  }
  try {
    if (f_Comm->CanReadBytes() <= 0) return true;
    ReadMarker();
  } catch (const EVaqErrorPeerDisconnected&) {
    // The server closed the link (also in the middle of a marker's payload).
    Reset();
    if (e_Writer) e_Writer->WriterClose();
    if (Events.OnPeerDisconnected) Events.OnPeerDisconnected();
    return true;
  } catch (const std::exception& e) {
    // A marker that cannot be handled ends the connection; the owner hears of the error and of
    // the disconnection at once rather than from the activity time-out.
    const UStr text = ExceptionText(e);
    if (Events.OnError) Events.OnError(text);
    Reset();
    if (e_Writer) e_Writer->WriterClose();
    if (Events.OnDisconnected) Events.OnDisconnected();
    return true;
  }
  return false;
}

// ---- Disconnect and reset ------------------------------------------------------------------

void TVaqProtocol::DisconnectPath() {
  const TVaqProtocolState was = f_Values.f_State;
  if (was == PROTO_STATE_DISCONNECTED) return;
  try {
    SetState(PROTO_STATE_DISCONNECTING);
    f_MarkedToDisconnect.store(true);
    f_Comm->Disconnect();
    f_Comm->StopOperations();
    switch (was) {
      case PROTO_STATE_RX:
        if (e_Writer) e_Writer->WriterClose();
        if (!f_RxActiveBlackListed) {
          RxQueueStop();
          if (Events.OnRxAborted) Events.OnRxAborted();
        }
        break;
      case PROTO_STATE_TX_REQ_WAITS_APPROVE:
        TxRejectedCleanup();
        break;
      case PROTO_STATE_TX:
        // The transmit stop without its "RX0": the link is gone.
        TxResetEncoding();
        if (e_Writer) e_Writer->WriterClose();
        break;
      default:
        break;
    }
    if (f_Comm->Connected()) f_Comm->Disconnect();
    Reset();
    if (e_Writer) e_Writer->WriterClose();
    if (Events.OnDisconnected) Events.OnDisconnected();
  } catch (...) {
    try {
      f_Comm->Disconnect();
    } catch (...) {
    }
    SetState(PROTO_STATE_DISCONNECTING);
    // The loop reports it and runs the path again after its pause.
    throw;
  }
}

void TVaqProtocol::Reset() {
  f_Values.ResetAnswer();
  f_Comm->Disconnect();
  ResetThreadValues();
}

void TVaqProtocol::ResetThreadValues() {
  {
    std::lock_guard<std::mutex> guard(f_SharedLock);
    f_ClientsArray.clear();
    f_NetworksArray.clear();
    f_BlocksArray.clear();
    f_MutesArray.clear();
    f_AdminsArray.clear();
    f_RightsArray.clear();
    f_ModesArray.clear();
    f_NoticesArray.clear();
    f_Cache.clear();
  }
  f_CacheLastSpeakerIdx = -1;
  f_CacheLastMessengerIdx = -1;
  // A reception cut off here (peer gone, marker error, disconnect request, time-out) still ends
  // in the ring: its consumer has had the play start and must get the stop.
  if (f_RxStartQueued || f_RxDropping) RxQueueStop();
  f_RxActiveClientIdU.clear();
  f_RxActiveBlackListed = false;
  f_SpeakerInfoSet = false;
  f_MessengerInfoSet = false;
  f_MarkedToDisconnect.store(false);
  f_RxEffEnabled = false;
  f_MovingFromNetToNet = false;
  f_ModeConnOnlyMarked = false;
  f_ModeTalkOnlyMarked = false;
  TxResetEncoding();
  // The events that follow a reset (OnDisconnected and the like) find the reset values.
  PublishShared();
}

// ---- Calls of the owner --------------------------------------------------------------------

void TVaqProtocol::Connect() {
  if (State() != PROTO_STATE_DISCONNECTED) return;
  // The link attributes must name a server record, and the owner must have set its address.
  if (e_Attr.Server() == nullptr) throw EVaqError(u"connect attributes server not provided");
  {
    std::lock_guard<std::mutex> guard(f_SharedLock);
    if (f_ServerAddress.empty()) throw EVaqError(u"server not provided");
  }
  QueueCode(mqc_Connect);
}

void TVaqProtocol::ProtoQueue_Disconnect() { QueueCode(mqc_Disconnect); }

void TVaqProtocol::ForceDisconnect() {
  f_MarkedToDisconnect.store(true);
  if (e_Writer) e_Writer->WriterClose();
  QueueCode(mqc_Disconnect);
}

void TVaqProtocol::ForceAbortThread() {
  if (e_Writer) e_Writer->WriterClose();
  f_MarkedToDisconnect.store(true);
  f_Terminated.store(true);
  QueueCode(mqc_Disconnect);
}

void TVaqProtocol::ProtoQueue_TxRequest(bool aResetBuffers) {
  auto record = std::make_unique<TVaqCLIManagerQueueRecord>(mqc_TxRequest);
  record->mqr_Bool1 = aResetBuffers;
  Queue(std::move(record));
}

void TVaqProtocol::ProtoQueue_TxStop() { QueueCode(mqc_ProtoIn_TxStop); }
void TVaqProtocol::TxWaitForEndOfTxData() { QueueCode(mqc_ProtoIn_TxWaitsEndTxData); }
void TVaqProtocol::ProtoQueue_ResetTxBuf() { QueueCode(mqc_ProtoIn_ResetTxBuf); }
void TVaqProtocol::TxData() { f_Comm->WaitSetInterrupt(); }
void TVaqProtocol::ProtoQueue_RxRequest() { QueueCode(mqc_RxRequest); }
void TVaqProtocol::ProtoQueue_RxEnable() { QueueCode(mqc_RxEnable); }
void TVaqProtocol::ProtoQueue_RxDisable() { QueueCode(mqc_RxDisable); }
void TVaqProtocol::ClearErrors() noexcept { f_ClearErrorsAsked.store(true); }
void TVaqProtocol::ProtoQueuePush(TVaqCLIManagerQueueRecordPtr aRecord) {
  Queue(std::move(aRecord));
}

void TVaqProtocol::SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy) {
  std::lock_guard<std::mutex> guard(f_SharedLock);
  f_ServerAddress = UStr(aAddress);
  f_ServerPort = aPort;
  f_ServerProxyUseFlag = aUseProxy;
}

UStr TVaqProtocol::ServerAddress() const {
  std::lock_guard<std::mutex> guard(f_SharedLock);
  return f_ServerAddress;
}

int32_t TVaqProtocol::ServerPort() const {
  std::lock_guard<std::mutex> guard(f_SharedLock);
  return f_ServerPort;
}

void TVaqProtocol::SetNetworkNameToConnect(UView aName) {
  std::lock_guard<std::mutex> guard(f_SharedLock);
  f_NetworkNameToConnectShared = UStr(aName);
}

void TVaqProtocol::SetProtocolName(UView aName) {
  std::lock_guard<std::mutex> guard(f_SharedLock);
  f_ProtocolName = UStr(aName);
}

// ---- Reads of other threads ----------------------------------------------------------------

void TVaqProtocol::PublishShared() {
  // A network change answers with a new privilege and work flags.
  SyncState();
  std::lock_guard<std::mutex> guard(f_SharedLock);
  TPublished& p = f_Published;
  const TVaqHandshakeState& v = f_Values;
  p.Statistic.prstat_TotalTicks = TickDiff(f_StatStartTick, f_StatEndTick);
  p.Statistic.prstat_SoundTicks = static_cast<uint32_t>(f_StatBlocks) * kTxSlotTicks;
  p.Statistic.prstat_Loops = f_Stat_Loops;
  p.Statistic.prstat_Waits = f_Stat_Waits;
  p.TxTicks = TickDiff(f_TxApprovedTick, f_LastLoopTick);
  // Assignments keep the strings' storage: no allocation once the values have settled.
  p.FactNetworkName = v.f_FactNetworkName;
  p.FactClientIdU = v.f_FactClientIDFromServerU;
  p.ServerIP = f_ServerIPText;
  p.AccessInfo = v.f_AccessInfo;
  p.KelvoServerInfo = v.f_KelvoServerInfo;
  p.SpeechLimitTime = v.f_SpeechLimitTime;
  p.ManagerMode = v.f_FactManagerMode;
  p.ServerUptime = v.f_FactServUptime;
  p.CacheSize = static_cast<int32_t>(f_Cache.size());
  p.ErrorsUnknown = v.f_Errors_Unknown;
  p.ErrorsBlock = v.f_Errors_Block;
  p.ErrorsWrong = v.f_Errors_Wrong;
  p.ErrorsResponse = v.f_Errors_Response;
  p.ErrorsHandshake = v.f_Errors_Handshake;
}

#define VAQ_PUBLISHED_READ(aType, aName, aExpr)        \
  aType TVaqProtocol::aName() const {                   \
    std::lock_guard<std::mutex> guard(f_SharedLock);    \
    return aExpr;                                       \
  }

VAQ_PUBLISHED_READ(TVaqProtocolStatistic, GetStatistic, f_Published.Statistic)
VAQ_PUBLISHED_READ(TKwaTick32, TxTicks, f_Published.TxTicks)
VAQ_PUBLISHED_READ(UStr, NetworkName,
                   Connected() ? f_Published.FactNetworkName : f_NetworkNameToConnectShared)
VAQ_PUBLISHED_READ(UStr, FactClientIdU, Connected() ? f_Published.FactClientIdU : UStr())
VAQ_PUBLISHED_READ(UStr, ServerIP, f_Published.ServerIP)
VAQ_PUBLISHED_READ(TVaqClientsArray, ClientsArray, f_ClientsArray)
VAQ_PUBLISHED_READ(TVaqNetworksArray, NetworksArray, f_NetworksArray)
VAQ_PUBLISHED_READ(TVaqAdminsArray, AdminsArray, f_AdminsArray)
VAQ_PUBLISHED_READ(TVaqRightsArray, RightsArray, f_RightsArray)
VAQ_PUBLISHED_READ(TVaqBlockMuteArray, BlocksArray, f_BlocksArray)
VAQ_PUBLISHED_READ(TVaqBlockMuteArray, MutesArray, f_MutesArray)
VAQ_PUBLISHED_READ(TVaqModesArray, ModesArray, f_ModesArray)
VAQ_PUBLISHED_READ(TVaqNoticesArray, NoticesArray, f_NoticesArray)
VAQ_PUBLISHED_READ(UStr, AccessInfo, f_Published.AccessInfo)
VAQ_PUBLISHED_READ(int32_t, ProtoMaxSpeechLimitTime, f_Published.SpeechLimitTime)
VAQ_PUBLISHED_READ(int32_t, FactManagerMode, f_Published.ManagerMode)
VAQ_PUBLISHED_READ(int64_t, FactServerUptime, f_Published.ServerUptime)
VAQ_PUBLISHED_READ(UStr, FactNetworkName, f_Published.FactNetworkName)
VAQ_PUBLISHED_READ(UStr, KelvoServerInfo, f_Published.KelvoServerInfo)
VAQ_PUBLISHED_READ(int32_t, ProtoCacheSize, f_Published.CacheSize)
VAQ_PUBLISHED_READ(int32_t, ErrorsUnknown, f_Published.ErrorsUnknown)
VAQ_PUBLISHED_READ(int32_t, ErrorsBlock, f_Published.ErrorsBlock)
VAQ_PUBLISHED_READ(int32_t, ErrorsWrong, f_Published.ErrorsWrong)
VAQ_PUBLISHED_READ(int32_t, ErrorsResponse, f_Published.ErrorsResponse)
VAQ_PUBLISHED_READ(int32_t, ErrorsHandshake, f_Published.ErrorsHandshake)

#undef VAQ_PUBLISHED_READ

