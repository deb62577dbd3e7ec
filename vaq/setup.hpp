// The setup data: the whole configuration as the program reads it once at start-up, one record per
// section. The records are declared here (and in vaq/setup_server.hpp for the sections from
// Server on) so that every part that takes its settings from the configuration can name them; the
// reader itself is the console front end's (console/setup.hpp).
#pragma once

#include <vector>

#include <cstdint>

#include "base/types.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/channel.hpp"
#include "vaq/records.hpp"
#include "vaq/setup_server.hpp"
#include "vaq/sockconn.hpp"

// Section Audio: "Capt..." fields are the capture side (keys "In..."), "Play..." the playback
// side (keys "Out..."). The initialisers are the values without a configuration; the AGC, HPF and
// buffer settings are taken as configured here and normalised by the audio engine.
struct TVaqAudioParams {
  int32_t aud_ThreadPriority = -1;
  UStr CaptDeviceName;
  int32_t CaptSampleRate = 44100;
  TVaqAudioConvertQuality CaptQuality = acq_SUPER;
  int32_t aud_CaptFactor = 2;
  float aud_CaptGainK = 1.0f;
  int32_t CaptMaxTime = 0;                // ms, 0..3000
  int32_t aud_CaptPreCapturedTime = -1;   // ms; the reader gives 0..1000
  bool CaptAfterApproval = false;
  TVaqAGCParamsCfg CaptAGC{-1, -1, -1.0f, -1, -1, 0.0f};
  bool aud_CaptHpfEnabled = false;
  bool aud_CaptHpfEngine = false;
  int32_t aud_CaptHpfOrder = -1;
  float aud_CaptHpfGain = 1.0f;
  bool aud_CaptDTMFEnabled = false;
  int32_t CaptDTMFSilenceThreshold = 800;  // 0..32767
  int32_t CaptDTMFQualityThreshold = 25;   // 5..100
  int32_t CaptDTMFFactor = 1;              // 1..20
  UStr PlayDeviceName;
  int32_t PlaySampleRate = 44100;
  TVaqAudioConvertQuality PlayQuality = acq_SUPER;
  int32_t aud_PlayFactor = 2;
  float aud_PlayGainK = 1.0f;
  TVaqAGCParamsCfg PlayAGC_c{-1, -1, -1.0f, -1, -1, 0.0f};
  bool aud_PlayHpfEnabled = false;
  bool aud_PlayHpfEngine = false;
  int32_t aud_PlayHpfOrder = -1;
  int32_t aud_PlayBufferLimitTime = -1;  // ms
  bool aud_OutDelayLatency = true;
  int32_t aud_OutDelayConst = 1;         // 0..1000
  UStr aud_AudioDeadScript;
  int32_t aud_AudioDeadTimeout = 5;      // s, 2..10
  int32_t aud_AudioDeadInterval = 25;    // s, 10..600
  UStr aud_AudioNotFoundScript;
  int32_t aud_AudioNotFoundGuardTime = 5000;  // ms, 1000..60000
  bool aud_GsmPassMode = false;
  bool aud_ReinitAudioEngine = false;
};

// Section Radio. The five line settings are radio-line texts, parsed when the lines are made.
struct TVaqCfgSection_Radio {
  UStr PTTCfg;
  UStr COSCfg;
  UStr rad_LightCfg;
  UStr rad_StaticCfg;
  UStr rad_ConnectCfg;
  bool rad_PTTEnabled = true;
  bool rad_CosEnabled = true;
  bool rad_ResetCosDetectorOnTxRejectEnabled = false;
  int32_t rad_ResetCosDetectorOnTxRejectDelay = 500;  // ms
  uint32_t rad_CTCSSWakeTime = 0;     // ms, at most 1000
  uint32_t rad_CarrierCatchTime = 0;  // ms, clamped by the run driver
  uint32_t rad_CarrierLostTime = 0;   // ms, clamped by the run driver
  int32_t rad_CourtesyDelay = -1;     // ms, clamped by the manager
  int32_t rad_SquelchSettlingTime = 1;  // ms, 1..10000
  UStr rad_DtmfCommands;
  int32_t rad_DtmfCommandTimeout = 15;             // s, 1..60
  int32_t rad_DtmfCommandReconnectInterval = 2000;  // ms, 500..300000
  int32_t rad_SkipShortTime = 0;                    // ms, a multiple of 40, at most 5000
  UStr rad_IdNoSoundListFileName;
};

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
