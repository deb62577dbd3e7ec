// The parts' events as the manager takes them: queue records and info lines.
#include "client/manager.hpp"


void TVaqManager::PostRecord(TVaqCLIManagerQueueRecordPtr aRecord) {
  VaqPostManagerQueueRecord(*f_Queue, std::move(aRecord), f_Wait.get());
}

void TVaqManager::PostCode(TVaqCLIManagerQueueCommand aCode) {
  PostRecord(std::make_unique<TVaqCLIManagerQueueRecord>(aCode));
}

void TVaqManager::PostInfoLine(UView aText) {
  f_OnInfo_Fifo->PushData(UStr(aText));
  PostCode(mqc_Info);
}

void TVaqManager::RaiseOnInfo() {
  // One record per line, but the handler takes every waiting line: later records find none.
  if (f_OnInfo_Fifo->Count() > 0) RaiseSync(f_Events.OnInfo);
}

// STUB: the rest is replaced by the real code.
void TVaqManager::WireEvents() {}
void TVaqManager::AudioBeforeStart(TVaqAudioPA&) {}
