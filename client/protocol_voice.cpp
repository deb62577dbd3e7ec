#include "client/protocol.hpp"

// ---- Not built yet ----
void TVaqProtocol::MarkerSound(bool aShort) {}
void TVaqProtocol::RxStart(const TVaqClientRec& aSpeaker) {}
void TVaqProtocol::RxEnd() {}
void TVaqProtocol::RxQueueStop() {}
void TVaqProtocol::TxPrepare() {}
void TVaqProtocol::TxApprove() {}
void TVaqProtocol::TxNotApproved() {}
void TVaqProtocol::TxRejectedCleanup() {}
void TVaqProtocol::TxAbortedByServer() {}
void TVaqProtocol::TxStopFromManager() {}
void TVaqProtocol::TxResetEncoding() {}
void TVaqProtocol::TxSendFrame() {}
