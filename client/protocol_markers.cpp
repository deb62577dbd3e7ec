#include "client/protocol.hpp"

// ---- Not built yet ----
void TVaqProtocol::HandleMarker(uint8_t aMarker) {}
void TVaqProtocol::MarkerKeepAlive() {}
void TVaqProtocol::MarkerOwnIndex() {}
void TVaqProtocol::MarkerClientListTag() {}
void TVaqProtocol::MarkerClientListTlv() {}
void TVaqProtocol::MarkerClientCount() {}
void TVaqProtocol::MarkerClientListDelta() {}
void TVaqProtocol::MarkerNetworks() {}
void TVaqProtocol::MarkerAdmins(bool aTlv) {}
void TVaqProtocol::MarkerAccess(bool aTlv) {}
void TVaqProtocol::MarkerBlocksMutes(uint8_t aMarker) {}
void TVaqProtocol::MarkerAccessModes() {}
void TVaqProtocol::MarkerNotices(bool aUtf8) {}
void TVaqProtocol::MarkerMessage(bool aUtf8) {}
void TVaqProtocol::MarkerSpeakerMessengerInfo(bool aSpeaker) {}
void TVaqProtocol::MarkerNetChange() {}
void TVaqProtocol::MarkerCache(uint8_t aMarker) {}
void TVaqProtocol::PublishClients() {}
void TVaqProtocol::CreateClientCache(int32_t aEntries) {}
int32_t TVaqProtocol::ReadListCount(UView aWhat) { return {}; }
