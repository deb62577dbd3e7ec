// The parts' events as the manager takes them: queue records and info lines.
#include "client/manager.hpp"

// STUB: replaced by the real code.
void TVaqManager::WireEvents() {}
void TVaqManager::AudioBeforeStart(TVaqAudioPA&) {}
void TVaqManager::PostRecord(TVaqCLIManagerQueueRecordPtr) {}
void TVaqManager::PostCode(TVaqCLIManagerQueueCommand) {}
void TVaqManager::PostInfoLine(UView) {}
void TVaqManager::RaiseOnInfo() {}
