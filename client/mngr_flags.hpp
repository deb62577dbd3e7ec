// Manager flags: what the command line switches off in the client manager.
#pragma once

#include <cstdint>

inline constexpr uint32_t MGRF_NO_AUDIO_ENGINE = 0x01;   // no audio engine, no audio-dead check
inline constexpr uint32_t MGRF_NO_MANAGER = 0x02;        // the run driver makes no manager
inline constexpr uint32_t MGRF_NO_ABORT_INFO = 0x04;     // no closing line "Aborting ..."
inline constexpr uint32_t MGRF_NO_HOURS_INFORMER = 0x08; // no informer, no hour announcements
inline constexpr uint32_t MGRF_NO_DTMF = 0x10;           // the audio engine decodes no DTMF
inline constexpr uint32_t MGRF_NO_AGC = 0x20;            // gain control forced off
inline constexpr uint32_t MGRF_NO_HPF = 0x40;            // high-pass filter forced off
inline constexpr uint32_t MGRF_LISTENER_QUIET = 0x80;    // no start/stop lines of the listener
