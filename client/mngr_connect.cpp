// Connection cycle: connecting, server choice, passwords, login answers, reconnect pause.
#include "client/manager.hpp"

// STUB: replaced by the real code.
void TVaqManager::ApplyWorkMode(bool) {}
void TVaqManager::ConnectToServer() {}
void TVaqManager::SelectServer() {}
void TVaqManager::RequestDynamicPassword() {}
void TVaqManager::HandleLoginAnswer(int32_t, TVaqCLIManagerQueueRecord&) {}
void TVaqManager::OnMainServerOnline(int32_t) {}
void TVaqManager::_tr_Timeout() {}
void TVaqManager::_tr_SessionExpired() {}
void TVaqManager::ChangeServerAndReconnect(UView, int32_t, UView) {}
void TVaqManager::On_DynPassRecord(TVaqCLIManagerQueueRecord&) {}
