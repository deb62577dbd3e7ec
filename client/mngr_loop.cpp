// The manager thread: one pass of timed work, the queue dispatch and the shutdown of the parts.
#include "client/manager.hpp"

// STUB: replaced by the real code.
void TVaqManager::Execute() {}
void TVaqManager::BeforeLoop() {}
void TVaqManager::RunPass(bool) {}
void TVaqManager::AfterLoop() {}
void TVaqManager::ResendLines() {}
void TVaqManager::ReleasePttLine() {}
void TVaqManager::DispatchQueue() {}
void TVaqManager::HandleRecord(TVaqCLIManagerQueueRecordPtr&) {}
void TVaqManager::StopParts() {}
void TVaqManager::Pump() {}
void TVaqManager::WaitShort() {}
