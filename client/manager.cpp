// Construction of the manager, its parts and their order, destruction, the thread start.
#include "client/manager.hpp"

#include "base/tick.hpp"

namespace {

constexpr int32_t kQueueBlock = 128;       // manager queue: linked blocks of 128 records
constexpr int32_t kInfoBlock = 16;         // info FIFO
constexpr int32_t kPoolBuffers = 750;      // audio blocks in flight
constexpr int32_t kPoolBufferSize = 1281;  // two 640-byte blocks and a flag byte
constexpr int32_t kClientListBlock = 16;
constexpr int32_t kRingEvents = 1500;      // received-voice ring
constexpr int32_t kTxFifoBlock = 250;

}  // namespace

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
  std::unique_ptr<TVaqManager> m(new TVaqManager(aParams));
  m->f_ForTest = true;
  if (aParams.OnBeforeStartThread) aParams.OnBeforeStartThread(*m);
  m->f_Queue = std::make_unique<TVaqCLIManagerQueue>(kQueueBlock);
  m->f_OnInfo_Fifo = std::make_unique<TFifoStringThreadSafeU>(kInfoBlock);
  m->f_Pool = std::make_unique<TKwaPoolBuffers>(kPoolBufferSize, kPoolBuffers);
  m->f_CLQ = std::make_unique<TVaqClientListQueue>(kClientListBlock);
  m->f_Flat = std::make_unique<TVaqQueueFlat>(kRingEvents, m->f_Pool.get());
  m->f_Wait = CreateWaiter2Socket(1);
  m->f_TxProtoBuf = std::make_unique<TKwaPoolFifo>(m->f_Pool.get(), kTxFifoBlock);
  m->f_Signaler = std::make_unique<TVaqSignaler>();
  m->f_ProtoPort = std::move(aParts.Protocol);
  m->f_AudioPort = std::move(aParts.Audio);
  if (m->p_Cfg) m->ReadSettings();
  m->ResetConnectionState();
  return m;
}

TVaqManager::~TVaqManager() {
  if (f_Thread.joinable()) {
    FatalAbort();
    JoinThread();
  }
  Destroy();
}

TKwaTick32 TVaqManager::Now() const { return f_GetTick ? f_GetTick() : GetTick(); }

void TVaqManager::SetState(TVaqManagerState aState) {
  f_State = aState;
  f_StateShared.store(aState);
}

void TVaqManager::PutInfo(UView aText) { PostInfoLine(aText); }

bool TVaqManager::HasInfo() const { return f_OnInfo_Fifo && f_OnInfo_Fifo->Count() > 0; }

bool TVaqManager::GetInfo(UStr& rInfo) { return f_OnInfo_Fifo && f_OnInfo_Fifo->PullData(rInfo); }

void TVaqManager::InfoNow(UView aText) {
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
    if (f_AbortCause.empty()) f_AbortCause = UStr(aCause);
  }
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

// STUB: the rest is replaced by the real code.
std::unique_ptr<TVaqManager> TVaqManager::Create(const TVaqManagerCreateParams&) { return {}; }
void TVaqManager::WaitForAllThreadsAreStarted() {}
void TVaqManager::JoinThread() {}
UStr TVaqManager::FatalMessage() const { return {}; }
void TVaqManager::FatalAbort() {}
void TVaqManager::SignalToReopenLog() {}
void TVaqManager::Emu_FastCarrier() {}
void TVaqManager::TxRequest() {}
void TVaqManager::TxStop() {}
void TVaqManager::DtmfReset() {}
void TVaqManager::UnRegisterSignalInterface(TVaqIfcSignalType) {}
void TVaqManager::RegisterStaticInterfaces(UView, TVaqIfcErrorList&) {}
void TVaqManager::UnregisterStaticInterfaces() {}
void TVaqManager::SendMessage(std::unique_ptr<TVaqMessage>) {}
void TVaqManager::SendMessageSimpleFromGUI(UView, UView) {}
std::unique_ptr<TVaqMessage> TVaqManager::GetMessage() { return {}; }
TVaqClientsArrayRef TVaqManager::GetClients() { return {}; }
void TVaqManager::SetRadioMode(bool) {}
void TVaqManager::SetWorkMode(bool) {}
void TVaqManager::SetLocalMuteMode(TVaqLocalMuteMode) {}
void TVaqManager::ReadSettings() {}
void TVaqManager::CreateParts() {}
void TVaqManager::StartThread() {}
bool TVaqManager::RegisterSignalInterface(TVaqIfcSignalType, UView, UStr&) { return false; }
void TVaqManager::Destroy() noexcept {}
