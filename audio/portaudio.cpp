// Stub: built by the runtime work.
#include "audio/palib.hpp"
#include "audio/pa_kwa.hpp"

std::shared_ptr<IVaqAudioLibrary> VaqPortAudioLibrary() { return nullptr; }
