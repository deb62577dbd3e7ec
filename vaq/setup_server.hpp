// The setup records of the sections Server, Manager, Message, System, Sounds, Hours, Informer and
// Recorder (see vaq/setup.hpp).
#pragma once

struct TSection_Manager {};
struct TVaqServerParameters {};
struct TSection_Message {};
struct TVaqSystemParameters {};
struct TVaqSoundParameters {};
struct TVaqHoursParameters {};
struct TVaqInformerCfgParams {};
struct TVaqWriterCfgParams {};
