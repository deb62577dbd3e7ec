#include "client/protocol.hpp"

// ---- Not built yet ----
bool TVaqProtocol::LinkAlive() { return {}; }
void TVaqProtocol::CheckCanQueue(uint8_t aRight) const {}
void TVaqProtocol::CmdAdmin(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdMuteUnmute(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdBlockUnblock(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdNotice(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdMarkedOnly(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdAccess(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdMoveClient(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdSendMessagesFromGUI() {}
void TVaqProtocol::CmdMessageFromChannel(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdClientsToChannel(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::CmdChannel(TVaqCLIManagerQueueRecord& aRecord) {}
void TVaqProtocol::SendTextMessage(std::unique_ptr<TVaqMessage> aMessage) {}
void TVaqProtocol::SendVisibleStatus() {}
void TVaqProtocol::AnswerChannel(TVaqCLIManagerQueueRecord& aRecord, TVaqChannelCommandAnswer aCode) {}
