// The setup data: the whole configuration as the program reads it once at start-up, one record per
// section. The records are declared here (and in vaq/setup_server.hpp for the sections from
// Server on) so that every part that takes its settings from the configuration can name them; the
// reader itself is the console front end's (console/setup.hpp).
#pragma once

#include <vector>

#include "base/types.hpp"
#include "vaq/channel.hpp"
#include "vaq/records.hpp"
#include "vaq/setup_server.hpp"
#include "vaq/sockconn.hpp"

// Section Audio.
struct TVaqAudioParams {};

// Section Radio.
struct TVaqCfgSection_Radio {};

// Warnings of the reader and the main body, shown by the setup report.
using TSetupWarningsArray = std::vector<UStr>;

struct TVaqSetupData {
  TVaqAccount Auth;
  TVaqAudioParams Audio;
  TVaqCfgSection_Radio Radio;
  TVaqInternetParameters Internet;
  TSection_Manager Manager;
  TVaqServerParameters Server;
  TSection_Message Msg;
  TVaqSystemParameters System;
  TVaqSoundParameters Sounds;
  TVaqHoursParameters Hours;
  TVaqInformerCfgParams Informer;
  TVaqWriterCfgParams stp_Recorder;
  TVaqCommandChannelParams stp_Channel;
};
