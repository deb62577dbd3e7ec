// Adapters over the real protocol thread and audio engine for the manager.
#include "client/mngr_ports.hpp"

// STUB: replaced by the real code.
std::unique_ptr<IVaqMngrProtocol> VaqMngrProtocolOf(TVaqProtocol&) { return nullptr; }
std::unique_ptr<IVaqMngrAudio> VaqMngrAudioOf(TVaqAudioPA&) { return nullptr; }
