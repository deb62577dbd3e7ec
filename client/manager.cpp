// Construction of the manager, its parts and their order, destruction, the thread start.
#include "client/manager.hpp"

#include <chrono>
#include <thread>

#include "base/tick.hpp"
#include "vaq/errors.hpp"
#include "vaq/paths.hpp"

namespace {

constexpr int32_t kQueueBlock = 128;       // manager queue: linked blocks of 128 records
constexpr int32_t kInfoBlock = 16;         // info FIFO
constexpr int32_t kPoolBuffers = 750;      // audio blocks in flight
constexpr int32_t kPoolBufferSize = 1281;  // two 640-byte blocks and a flag byte
constexpr int32_t kClientListBlock = 16;
constexpr int32_t kRingEvents = 1500;      // received-voice ring
constexpr int32_t kTxFifoBlock = 250;

}  // namespace

// Only copies the parameters. The parts are made later by Create or CreateForTest, so a manager
// built this way has no queue, pool or waiter yet.
TVaqManager::TVaqManager(const TVaqManagerCreateParams& aParams)
    : e_Sync(aParams.Sync),
      f_GetTick(aParams.GetTick),
      p_Cfg(aParams.Cfg),
      e_CharsetsCodeList(aParams.CharsetsCodeList),
      f_MConfigFileName(aParams.ConfigFileName),
      f_ProgramDir(aParams.ProgramDir),
      f_StderrFileName(aParams.StderrFileName),
      f_NoSoundListFileName(aParams.NoSoundListFileName),
      f_MngrFlags(aParams.Flags) {
  if (!e_Sync) {
    static TInlineSync inlineSync;  // stateless: shared by every manager without a main thread
    e_Sync = &inlineSync;
  }
}

std::unique_ptr<TVaqManager> TVaqManager::CreateForTest(const TVaqManagerCreateParams& aParams,
                                                        TVaqManagerTestParts aParts) {
  // The parts are made in the order CreateParts uses. There is no protocol thread or audio engine,
  // and no events are wired.
  std::unique_ptr<TVaqManager> m(new TVaqManager(aParams));
  if (aParams.OnBeforeStartThread) aParams.OnBeforeStartThread(*m);
  m->f_Queue = std::make_unique<TVaqCLIManagerQueue>(kQueueBlock);
  m->f_OnInfo_Fifo = std::make_unique<TFifoStringThreadSafeU>(kInfoBlock);
  m->f_Pool = std::make_unique<TKwaPoolBuffers>(kPoolBufferSize, kPoolBuffers);
  m->f_CLQ = std::make_unique<TVaqClientListQueue>(kClientListBlock);
  // The ring and the transmit FIFO borrow the pool's pointer, so the pool must exist first.
  m->f_Flat = std::make_unique<TVaqQueueFlat>(kRingEvents, m->f_Pool.get());
  m->f_Wait = CreateWaiter2Socket(1);
  m->f_TxProtoBuf = std::make_unique<TKwaPoolFifo>(m->f_Pool.get(), kTxFifoBlock);
  m->f_Signaler = std::make_unique<TVaqSignaler>();
  // The connection maker and the link attributes as a running client has them, so that the
  // settings and the server-activity time-out behave alike in the tests.
  static const TVaqInternetParameters kNoInternet;
  m->f_Attr = std::make_unique<TVaqLinkAttr>();
  m->f_Attr->SetCharsetsCodeList(m->e_CharsetsCodeList);
  m->f_Maker = std::make_unique<TVaqConnectionMaker>(
      m->p_Cfg ? m->p_Cfg->Internet : kNoInternet, m->e_CharsetsCodeList);
  // The test's parts take the ports' place. f_Proto and f_Audio stay empty, so Protocol() and
  // AudioEngine() return null.
  m->f_ProtoPort = std::move(aParts.Protocol);
  m->f_AudioPort = std::move(aParts.Audio);
  // Without a configuration the settings keep their field defaults.
  if (m->p_Cfg) m->ReadSettings();
  m->ResetConnectionState();
  return m;
}

TVaqManager::~TVaqManager() {
  // FatalAbort already joins. The second JoinThread then returns at once, because the thread is no
  // longer joinable.
  if (f_Thread.joinable()) {
    FatalAbort();
    JoinThread();
  }
  // Destroy runs only after the thread has been joined, so no pass can touch a part while it is
  // freed.
  Destroy();
}

// A test clock replaces the monotonic tick, so every decision in a test pass follows the test's
// time.
TKwaTick32 TVaqManager::Now() const { return f_GetTick ? f_GetTick() : GetTick(); }

void TVaqManager::SetState(TVaqManagerState aState) {
  // f_State is the manager thread's own copy. Other threads read f_StateShared through State() and
  // IsConnected().
  f_State = aState;
  f_StateShared.store(aState);
}

void TVaqManager::PutInfo(UView aText) { PostInfoLine(aText); }

// Before the parts exist, or after Destroy, a missing FIFO reads as empty.
bool TVaqManager::HasInfo() const { return f_OnInfo_Fifo && f_OnInfo_Fifo->Count() > 0; }

bool TVaqManager::GetInfo(UStr& rInfo) { return f_OnInfo_Fifo && f_OnInfo_Fifo->PullData(rInfo); }

void TVaqManager::InfoNow(UView aText) {
  // Without an OnInfo handler nobody pulls the lines, so the FIFO is emptied instead of growing
  // without end.
  if (!f_Events.OnInfo) {
    f_OnInfo_Fifo->Clear();
    return;
  }
  f_OnInfo_Fifo->PushData(UStr(aText));
  RaiseSync(f_Events.OnInfo);
}

void TVaqManager::PostProto(TVaqCLIManagerQueueCommand aCode, bool aBool1) {
  auto record = std::make_unique<TVaqCLIManagerQueueRecord>(aCode);
  record->mqr_Bool1 = aBool1;
  f_ProtoPort->Post(std::move(record));
}

void TVaqManager::SignalToAbort(UView aCause) {
  {
    std::lock_guard lock(f_AbortLock);
    // Only the first cause is kept. Later causes are dropped even when they differ.
    if (f_AbortCause.empty()) f_AbortCause = UStr(aCause);
  }
  // The exchange lets only the call that first sets the flag interrupt the waiter. After
  // FatalAbort has set the flag, this call only records the cause.
  if (!f_Terminated.exchange(true) && f_Wait) f_Wait->SetInterrupt();
}

UStr TVaqManager::AbortCause() const {
  std::lock_guard lock(f_AbortLock);
  return f_AbortCause;
}

int32_t TVaqManager::BufferPoolCount() const {
  return f_Pool ? f_Pool->CanGetBuffersFromPool() : 0;
}

void TVaqManager::BeforeLoopForTest() { BeforeLoop(); }
void TVaqManager::RunPassForTest(bool aWaitTimedOut) { RunPass(aWaitTimedOut); }
void TVaqManager::AfterLoopForTest() { AfterLoop(); }

// ---- Creation ------------------------------------------------------------------------------------

std::unique_ptr<TVaqManager> TVaqManager::Create(const TVaqManagerCreateParams& aParams) {
  // ReadSettings and CreateParts dereference p_Cfg, so a real manager refuses a missing
  // configuration, unlike CreateForTest.
  if (aParams.Cfg == nullptr) throw EVaqError(u"The manager has no configuration");
  // A step that raises leaves the partly built manager to its destructor, which frees what
  // exists (Destroy).
  std::unique_ptr<TVaqManager> m(new TVaqManager(aParams));
  // The owner's hook runs before any part exists, so it can set the events before anything can
  // raise them.
  if (aParams.OnBeforeStartThread) aParams.OnBeforeStartThread(*m);
  m->ReadSettings();
  // CreateParts needs the values ReadSettings stored. WireEvents needs the parts. The thread
  // starts last, so it never sees a half-built manager.
  m->CreateParts();
  m->WireEvents();
  m->ResetConnectionState();
  m->StartThread();
  return m;
}

void TVaqManager::ReadSettings() {
  const TVaqSetupData& cfg = *p_Cfg;
  const TVaqSystemParameters& sys = cfg.System;
  f_LogExec = sys.sys_LogExec;
  f_LogPtt = sys.sys_LogPtt;
  f_LogCommands = sys.sys_LogChannelCommands;
  f_LogAudioStreamStartStop = sys.sys_LogAudioStreamStartStop;

  {
    std::lock_guard lock(f_SettingsLock);
    f_ManagerAddress = cfg.Manager.mng_ManagerAddress;
    f_ManagerPort = cfg.Manager.mng_ManagerPort;
    f_DynamicPasswordMode = cfg.Manager.DynPassMode;
    f_DynamicPasswordLatency = cfg.Manager.DynPassLatency;
    f_DynamicPasswordInterval = static_cast<int32_t>(cfg.Manager.DynPassInterval);
  }

  SetAudioDeadTimeout(5);
  SetAudioDeadInterval(25);
  SetAudioDeadTimeout(cfg.Audio.aud_AudioDeadTimeout);
  SetAudioDeadInterval(cfg.Audio.aud_AudioDeadInterval);

  const TVaqServerParametersConn& conn = cfg.Server.Conn;
  UStr hookScript = cfg.Server.Work.spw_RxTxHookScript;
  UStr invalidPasswordScript = conn.ser_InvalidStaticPasswordScript;
  // Scripts are run by absolute path: a relative name means the program's directory.
  if (!hookScript.empty()) hookScript = ResolveRelativePath(hookScript, f_ProgramDir);
  if (!invalidPasswordScript.empty())
    invalidPasswordScript = ResolveRelativePath(invalidPasswordScript, f_ProgramDir);
  {
    std::lock_guard lock(f_SettingsLock);
    // Taken as they are; the owner pushes them later through the clamping setters.
    f_ReconnectMaxCount = conn.ReconnectCount;
    f_Reconnect_Interval = conn.ReconnectInterval;
    f_RxTx_HookScript = hookScript;
    f_Invalid_StaticPasswordScript = invalidPasswordScript;
    // Clamped before narrowing so that the cast never wraps. For example, -5 gives 0 and
    // 3000000000 gives 2147483647.
    f_SessionMaxTime = static_cast<int32_t>(
        conn.ser_SessionMaxTime < 0 ? 0
                                    : (conn.ser_SessionMaxTime > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                            : conn.ser_SessionMaxTime));
  }
  // Written without the lock: ReadSettings runs before StartThread, when no other thread reads
  // these fields.
  f_MainServerUseProxyFlag = conn.MainServerUseProxyFlag;
  f_BackupServerUseProxyFlag = conn.BackupServerUseProxyFlag;
  f_BackupServerMode = conn.BackupServerMode;
  f_ForcedBackupServerAddress = conn.ForcedBackupServerAddress;
  f_ForcedBackupServerPort = conn.ForcedBackupServerPort;
  f_ForcedBackupServetNetwork = conn.ForcedBackupServerNetwork;
  f_ForcedBackupServerUseProxyFlag = conn.ForcedBackupServerProxyUseFlag;
  SetInvalidStaticPasswordGuardTime(conn.ser_InvalidStaticPasswordGuardTime);
}

void TVaqManager::CreateParts() {
  const TVaqSetupData& cfg = *p_Cfg;
  // Destroy frees these in a fixed order that keeps each borrowed pointer valid while its user
  // lives: users of the pool before the pool, and the protocol before its maker, attributes, ring
  // and FIFO.
  f_Queue = std::make_unique<TVaqCLIManagerQueue>(kQueueBlock);
  f_OnInfo_Fifo = std::make_unique<TFifoStringThreadSafeU>(kInfoBlock);
  f_Pool = std::make_unique<TKwaPoolBuffers>(kPoolBufferSize, kPoolBuffers);
  f_CLQ = std::make_unique<TVaqClientListQueue>(kClientListBlock);
  f_Flat = std::make_unique<TVaqQueueFlat>(kRingEvents, f_Pool.get());

  const TVaqServerParametersConn& conn = cfg.Server.Conn;
  f_Attr = std::make_unique<TVaqLinkAttr>();
  f_Attr->SetProtoListFormat(conn.ser_ProtoListFormat);
  f_Attr->SetProtoSoundAck(conn.ser_ProtoSoundAck);
  f_Attr->SetProtoUnicode(conn.ser_ProtoUnicode);
  f_Attr->Set_attr_ProtoShortFrames(conn.ser_ProtoShortFrames);
  f_Attr->Set_attr_ProtoMessagesFromServer(conn.ser_ProtoMessagesFromServer);
  f_Attr->Set_attr_ProtoSpeakerInfo(conn.ser_ProtoSpeakerInfo);
  f_Attr->Set_attr_ProtoTempMuteBlock(conn.ser_ProtoTempMuteBlock);
  f_Attr->Set_attr_ProtoNetChangeInfo(conn.ser_ProtoNetChangeInfo);
  f_Attr->Set_attr_ProtoMoveClient(conn.ser_ProtoMoveClient);
  f_Attr->SetCharsetsCodeList(e_CharsetsCodeList);

  f_Maker = std::make_unique<TVaqConnectionMaker>(cfg.Internet, e_CharsetsCodeList);
  f_Wait = CreateWaiter2Socket(1);
  f_TxProtoBuf = std::make_unique<TKwaPoolFifo>(f_Pool.get(), kTxFifoBlock);

  TVaqProtocolSettings ps;
  ps.Zadrot = conn.ser_Zadrot;
  ps.GsmPassMode = cfg.Audio.aud_GsmPassMode;
  ps.RxAlignEnabled = cfg.Server.Work.RxAlignEnabled;
  ps.RxAlignTime = cfg.Server.Work.RxAlignTime;
  ps.IdNoSoundListFileName = f_NoSoundListFileName;
  ps.PrivateAutoResponse = cfg.Msg.msg_AutoReply;
  ps.LoopProtection = cfg.Msg.msg_LoopProtection;
  ps.LoopProtectionTime = cfg.Msg.msg_LoopProtectionTime;
  ps.LoopDetectionTime = cfg.Msg.msg_LoopDetectionTime;
  ps.LoopDetectionCount = cfg.Msg.msg_LoopDetectionCount;
  // No command thread exists in this build, so nothing asks the protocol for channel answers.
  f_Proto = std::make_unique<TVaqProtocol>(nullptr, ps, *f_Maker, *f_Attr, *f_Flat, *f_Pool,
                                           *f_TxProtoBuf);

  f_Signaler = std::make_unique<TVaqSignaler>();
  WireSignalerEvents(*f_Signaler);  // before any line exists: the devices copy the sinks

  SetDtmfCommandTimeout(15);

  const TVaqAudioParams& audio = cfg.Audio;
  // The MGRF_NO_AGC and MGRF_NO_HPF flags override the configuration: with a flag set, that filter
  // stays off whatever the configuration says.
  const bool agcAllowed = (f_MngrFlags & MGRF_NO_AGC) == 0;
  const bool hpfAllowed = (f_MngrFlags & MGRF_NO_HPF) == 0;
  f_Audio_CaptAGC.agcpw_Working = false;
  AgcParamsFromCfg(agcAllowed, f_Audio_CaptAGC, audio.CaptAGC);
  f_Audio_CaptHPFWorking = false;
  f_Audio_CaptHPF_Enabled = hpfAllowed && audio.aud_CaptHpfEnabled;
  f_Audio_CaptHPFOrder = NormalizeHpfOrder(audio.aud_CaptHpfOrder);
  f_Audio_CaptHPFGain = NormalizeHpfGain(audio.aud_CaptHpfGain);
  f_Audio_PlayAGC.agcpw_Working = false;
  AgcParamsFromCfg(agcAllowed, f_Audio_PlayAGC, audio.PlayAGC_c);
  f_Audio_PlayHPFWorking = false;
  f_Audio_PlayHPF_Enabled = hpfAllowed && audio.aud_PlayHpfEnabled;
  f_Audio_PlayHPFOrder = NormalizeHpfOrder(audio.aud_PlayHpfOrder);

  if ((f_MngrFlags & MGRF_NO_AUDIO_ENGINE) == 0) {
    // MGRF_NO_DTMF is passed to the engine as flag 1. With MGRF_NO_AUDIO_ENGINE, f_Audio and
    // f_AudioPort stay empty.
    const uint32_t audioFlags = (f_MngrFlags & MGRF_NO_DTMF) != 0 ? 1u : 0u;
    f_Audio = TVaqAudioPA::Create(audioFlags, f_StderrFileName, f_Pool.get(), audio,
                                  [this](TVaqAudioPA& aAudio) { AudioBeforeStart(aAudio); });
  }

  f_ProtoPort = VaqMngrProtocolOf(*f_Proto);
  // The audio port wraps the engine, so it exists only when the engine does.
  if (f_Audio) f_AudioPort = VaqMngrAudioOf(*f_Audio);
}

void TVaqManager::StartThread() {
  // The protocol thread starts before the manager thread, so the first pass already finds it
  // running.
  f_Proto->Start();
  f_Thread = std::thread([this] { Execute(); });
}

// ---- Destruction ---------------------------------------------------------------------------------

void TVaqManager::StopWorkersForDestroy() noexcept {
  // Normally the manager thread has stopped them already (StopParts); after a failed creation or
  // a thread that never ran they may still run and post into the queue.
  if (f_Proto) {
    f_Proto->Stop();
    // After Stop, the protocol's events are emptied, so a late event posts into nothing rather
    // than into a queue that is about to be freed.
    f_Proto->Events = TVaqProtocolEvents{};
  }
  // The port wraps the engine, so it goes before the engine.
  f_AudioPort.reset();
  // An engine whose thread does not stop is left to that thread (it reports OnAudioDead here);
  // a released engine sends no event any more.
  f_Audio.reset();
}

void TVaqManager::Destroy() noexcept {
  try {
    if (f_Signaler) f_Signaler->DownAll(Now());
  } catch (...) {
    // Freeing goes on: the lines are released again when the signaler goes.
  }
  // The workers stop before any part is freed, so nothing they post can reach freed memory.
  StopWorkersForDestroy();
  // The lines are freed while the queue and the info FIFO still take their devices' reports.
  try {
    if (f_Signaler) f_Signaler->UnregisterAll();
  } catch (...) {
  }
  f_Queue.reset();
  f_DtmfCommands.clear();
  f_DtmfDeffered = false;
  // The protocol port wraps f_Proto and is reset before it. The pool goes after the ring and the
  // FIFO that borrow it.
  f_ProtoPort.reset();
  f_Proto.reset();
  f_TxProtoBuf.reset();
  f_Signaler.reset();
  f_Wait.reset();
  f_Maker.reset();
  f_Attr.reset();
  f_Flat.reset();
  f_CLQ.reset();
  f_Pool.reset();
  f_OnInfo_Fifo.reset();
}

// ---- Thread control -------------------------------------------------------------------------------

void TVaqManager::WaitForAllThreadsAreStarted() {
  const auto allStarted = [this] {
    // A thread that started and has already stopped counts as not started, so a thread that dies
    // at once makes the wait fail.
    if (!f_MngrThreadIsStarted.load() || f_MngrThreadIsStopped.load()) return false;
    if (f_Proto && (!f_Proto->ThreadStarted() || f_Proto->ThreadStopped())) return false;
    if (f_Audio && (!f_Audio->AudioThreadIsRunning() || f_Audio->AudioThreadIsStopped()))
      return false;
    return true;
  };
  // With the defaults this is 500 polls 10 ms apart, about 5 s, plus one last check after the
  // final wait.
  for (int32_t i = 0; i < f_StartPollCount; ++i) {
    if (allStarted()) return;
    // Serving the main thread's calls here keeps a manager thread that raises a synchronous event
    // from blocking on this waiting thread.
    e_Sync->ServeFor(f_StartPollStepMs);
  }
  if (allStarted()) return;
  throw EVaqError(u"Threads are not started in time");
}

void TVaqManager::JoinThread() {
  // From the manager thread itself a join would never return, so it is skipped.
  if (!f_Thread.joinable() || InManagerThread()) return;
  // The thread's last events need the main thread: serve them while waiting.
  while (!f_ThreadEnded.load()) e_Sync->ServeFor(10);
  f_Thread.join();
}

UStr TVaqManager::FatalMessage() const {
  std::lock_guard lock(f_AbortLock);
  return f_FatalMessage;
}

void TVaqManager::FatalAbort() {
  // Unlike SignalToAbort, no cause is recorded and the interrupt always fires.
  f_Terminated.store(true);
  if (f_Wait) f_Wait->SetInterrupt();
  JoinThread();
}

void TVaqManager::SignalToReopenLog() { PostCode(mqc_ReopenLog); }
void TVaqManager::Emu_FastCarrier() { PostCode(mqc_Emu_FastCarrier); }
void TVaqManager::TxRequest() { PostCode(mqc_TxRequest); }

void TVaqManager::TxStop() {
  // Only a flag and an interrupt are set here. The stop runs in the manager thread at its next
  // pass, so only that thread touches the state machine.
  f_TxStopAsked.store(true);
  f_Wait->SetInterrupt();
}

void TVaqManager::DtmfReset() {
  f_DtmfResetAsked.store(true);
  f_Wait->SetInterrupt();
}

void TVaqManager::ServeAsyncRequests() {
  // The exchange clears the flag, so each request is served once. Two TxStop calls before one pass
  // give a single stop.
  if (f_TxStopAsked.exchange(false)) (void)StopTransmitting();  // nothing to stop is fine
  if (f_DtmfResetAsked.exchange(false)) {
    // Back to the configured network: the next connect joins it.
    UStr network;
    {
      std::lock_guard lock(f_SettingsLock);
      network = f_ConfigNetworkName;
    }
    if (f_Attr) f_Attr->Set_attr_NetworkName(network);
    PostProto(mqc_Disconnect);
  }
}

// ---- Calls handed to the manager thread -----------------------------------------------------------

void TVaqManager::RunInManagerThread(const std::function<void()>& aCall) {
  if (!InManagerThread() && f_Thread.joinable()) {
    // call lives on the caller's stack. It stays valid because this caller does not return until
    // the manager thread has set Done.
    TManagerThreadCall call;
    call.Fn = &aCall;
    bool queued = false;
    {
      std::lock_guard lock(f_CallsLock);
      // Once CloseManagerThreadCalls has run, nothing is queued and aCall runs below in this
      // thread.
      if (!f_CallsClosed) {
        f_Calls.push_back(&call);
        queued = true;
      }
    }
    if (queued) {
      // Wakes the manager thread from its wait so the call is served without waiting for a
      // timeout.
      f_Wait->SetInterrupt();
      for (;;) {
        {
          std::lock_guard lock(f_CallsLock);
          if (call.Done) break;
        }
        // The main thread's calls are served while waiting, since the manager thread may be
        // waiting on this thread for a synchronous event.
        e_Sync->ServeFor(5);
      }
      // An exception raised in the manager thread reaches the caller as if aCall had run here.
      if (call.Error) std::rethrow_exception(call.Error);
      return;
    }
  }
  aCall();
}

void TVaqManager::ServeManagerThreadCalls() {
  // Calls are served in the order they were queued. The lock is released while a call runs, so
  // other threads can queue more meanwhile.
  for (;;) {
    TManagerThreadCall* call = nullptr;
    {
      std::lock_guard lock(f_CallsLock);
      if (f_Calls.empty()) return;
      call = f_Calls.front();
      f_Calls.erase(f_Calls.begin());
    }
    try {
      (*call->Fn)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    std::lock_guard lock(f_CallsLock);
    // After Done is set, call must not be touched again: its owner may return at once and free it.
    call->Done = true;
  }
}

void TVaqManager::CloseManagerThreadCalls() {
  {
    std::lock_guard lock(f_CallsLock);
    // Calls queued before the close are still served here, so no caller waits for ever.
    f_CallsClosed = true;
  }
  ServeManagerThreadCalls();
}

// ---- Public operations ------------------------------------------------------------------------------

bool TVaqManager::RegisterSignalInterface(TVaqIfcSignalType aSignal, UView aConfigStr,
                                          UStr& rError) {
  bool ok = false;
  // ok and rError are written in whichever thread runs the call. The caller reads them only after
  // it has finished.
  RunInManagerThread([&] {
    ok = f_Signaler->RegisterSignalInterface(this, &f_CarrierSource, aSignal, aConfigStr, rError);
  });
  return ok;
}

void TVaqManager::UnRegisterSignalInterface(TVaqIfcSignalType aSignal) {
  RunInManagerThread([&] { f_Signaler->UnRegisterSignalInterface(aSignal); });
}

void TVaqManager::RegisterStaticInterfaces(UView aConfigStr, TVaqIfcErrorList& rErrors) {
  RunInManagerThread([&] {
    f_Signaler->RegisterStaticInterfaces(this, &f_CarrierSource, aConfigStr, rErrors);
  });
}

void TVaqManager::UnregisterStaticInterfaces() {
  RunInManagerThread([&] { f_Signaler->UnregisterStaticInterfaces(); });
}

void TVaqManager::SendMessage(std::unique_ptr<TVaqMessage> aMessage) {
  // Not connected: the message is dropped with its pointer.
  if (!aMessage || !IsConnected() || !f_ProtoPort) return;
  auto record = NewRecord(mqc_SendMessageFromGUI);
  record->mqr_Obj1 = std::move(aMessage);
  f_ProtoPort->Post(std::move(record));
}

void TVaqManager::SendMessageSimpleFromGUI(UView aClientIdU, UView aText) {
  SendMessage(TVaqMessage::CreateTextMessage(fms_OutGUI, aClientIdU, aText));
}

std::unique_ptr<TVaqMessage> TVaqManager::GetMessage() {
  // Without a protocol port, before the parts exist or after Destroy, there is no message.
  return f_ProtoPort ? f_ProtoPort->GetMessage() : nullptr;
}

TVaqClientsArrayRef TVaqManager::GetClients() {
  TVaqClientsArrayRef clients;
  f_CLQ->PullLastData(clients);
  return clients;
}

void TVaqManager::SetRadioMode(bool aOn) {
  // Queued: the setting takes effect only when the manager thread handles the record.
  auto record = NewRecord(mqc_Cmd_RadioMode);
  record->mqr_Bool1 = aOn;
  PostRecord(std::move(record));
}

void TVaqManager::SetWorkMode(bool aOn) {
  auto record = NewRecord(mqc_Cmd_WorkMode);
  record->mqr_Bool1 = aOn;
  PostRecord(std::move(record));
}

void TVaqManager::SetLocalMuteMode(TVaqLocalMuteMode aMode) {
  auto record = NewRecord(mqc_Cmd_LocalMute);
  record->mqr_Int1 = static_cast<int32_t>(aMode);
  PostRecord(std::move(record));
}
