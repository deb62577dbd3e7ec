// Construction of the manager, its parts and their order, destruction, the thread start.
#include "client/manager.hpp"

// STUB: replaced by the real code.
std::unique_ptr<TVaqManager> TVaqManager::Create(const TVaqManagerCreateParams&) { return {}; }
std::unique_ptr<TVaqManager> TVaqManager::CreateForTest(const TVaqManagerCreateParams&, TVaqManagerTestParts) { return {}; }
TVaqManager::~TVaqManager() = default;
void TVaqManager::WaitForAllThreadsAreStarted() {}
void TVaqManager::JoinThread() {}
UStr TVaqManager::FatalMessage() const { return {}; }
void TVaqManager::SignalToAbort(UView) {}
void TVaqManager::FatalAbort() {}
UStr TVaqManager::AbortCause() const { return {}; }
void TVaqManager::PutInfo(UView) {}
bool TVaqManager::HasInfo() const { return {}; }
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
int32_t TVaqManager::BufferPoolCount() const { return {}; }
void TVaqManager::BeforeLoopForTest() {}
void TVaqManager::RunPassForTest(bool) {}
void TVaqManager::AfterLoopForTest() {}
TVaqManager::TVaqManager(const TVaqManagerCreateParams&) {}
TKwaTick32 TVaqManager::Now() const { return {}; }
void TVaqManager::SetState(TVaqManagerState) {}
void TVaqManager::InfoNow(UView) {}
void TVaqManager::PostProto(TVaqCLIManagerQueueCommand, bool) {}
void TVaqManager::ReadSettings() {}
void TVaqManager::CreateParts() {}
void TVaqManager::StartThread() {}
bool TVaqManager::RegisterSignalInterface(TVaqIfcSignalType, UView, UStr&) { return false; }
bool TVaqManager::GetInfo(UStr&) { return false; }
void TVaqManager::Destroy() noexcept {}
