// Received and transmitted audio in the manager: ring, playback, capture feed, carrier detector.
#include "client/manager.hpp"

#include <algorithm>
#include <exception>

#include "vaq/cfgnames.hpp"
#include "vaq/voiceblocks.hpp"

namespace {

// At most this many blocks are taken from the ring or the capture FIFO in one step (into arrays
// on the stack, so that no block costs an allocation).
constexpr int32_t kBlocksPerTake = 64;
constexpr int32_t kClientListsPerTake = 16;
constexpr int32_t kBlockSamples = static_cast<int32_t>(std::tuple_size_v<TVaqPCMBlock>);
// The level word of the audio engine's level records: the peak, and the marker of bit 24
// (capture: blocks ready; play: the play buffer ran empty).
constexpr int32_t kLevelMask = 0x00FFFFFF;
constexpr int32_t kLevelMarker = 0x01000000;

int32_t BlockPeak(const TVaqPCMBlock& aBlock) {
  int32_t peak = 0;
  for (const int16_t sample : aBlock) {
    const int32_t a = sample < 0 ? -static_cast<int32_t>(sample) : sample;
    if (a > peak) peak = a;
  }
  return std::min(peak, 32767);
}

// Gives the buffers of taken ring events back to the pool unless they were handed on (cleared).
class TRingBlocksGuard {
 public:
  TRingBlocksGuard(TKwaPoolBuffers& aPool, TVaqQueueFlatCmd* aCmds, int32_t aCount)
      : f_Pool(aPool), f_Cmds(aCmds), f_Count(aCount) {}
  ~TRingBlocksGuard() {
    for (int32_t i = 0; i < f_Count; ++i)
      if (f_Cmds[i].RxData.Data) f_Pool.ReturnBufferToPool(f_Cmds[i].RxData.Data);
  }
  void Release() { f_Count = 0; }
  TRingBlocksGuard(const TRingBlocksGuard&) = delete;
  TRingBlocksGuard& operator=(const TRingBlocksGuard&) = delete;

 private:
  TKwaPoolBuffers& f_Pool;
  TVaqQueueFlatCmd* f_Cmds;
  int32_t f_Count;
};

}  // namespace


void TVaqManager::AudioCaptStart() {
  if (f_AudioPort) f_AudioPort->CaptStart();
}

void TVaqManager::AudioCaptStartBack() {
  if (f_AudioPort) f_AudioPort->CaptStartBack();
}

void TVaqManager::AudioClearBuf() {
  if (f_AudioPort) f_AudioPort->ClearBuf();
}

void TVaqManager::AudioStop() {
  if (f_AudioPort) f_AudioPort->StopAudio();
}

void TVaqManager::AgcOffBoth() {
  f_Audio_CaptAGC.agcpw_Working = false;
  f_Audio_PlayAGC.agcpw_Working = false;
}

void TVaqManager::ResetCarrierDetector() {
  f_ResetCosDetectorOnTxRejectDelayStarted = false;
  f_CarrierDetected = false;
  f_CarrierDetectedShared.store(false);
  f_CarrierPrev = false;
  f_CarrierCatchFlag = false;
  f_CarrierLostFlag = false;
  f_TxRequestError = tre_OK;
}

void TVaqManager::RestartSquelchSettling() {
  std::lock_guard lock(f_SettingsLock);
  f_SqlSettlingTime_WorkTicks = f_SquelchSettlingTicks;
  f_SqlSettlingTime_StartTick = Now();
}

// ---- Received voice --------------------------------------------------------------------------

void TVaqManager::DrainReceivedVoiceRing() {
  DrainClientLists();
  for (;;) {
    if (StateHas(msf_RingHeld)) break;
    switch (f_Sound_Mode) {
      case msm_Service:
      case msm_RadioBOT:
      case msm_Conn:
      case msm_ConnExt:
      case msm_Transit:
        return;  // the sound has the engine; received voice waits for its end
      default:
        break;
    }
    if (!StepReceivedVoiceRing()) break;
  }
}

void TVaqManager::DrainClientLists() {
  for (;;) {
    int32_t count = 0;
    const PVaqQueueFlatCmd head = f_Flat->PeekCommand(count);
    if (!head || head->CommandCode != QCMD_CLIENTSLIST) break;
    TVaqQueueFlatCmd lists[kClientListsPerTake];
    const int32_t got = f_Flat->GetCommands(lists, std::min(count, kClientListsPerTake));
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      const TVaqClientsArrayRef& list = lists[i].List.Clients;
      f_ClientsCount = list ? static_cast<int32_t>(list->size()) : 0;
      if (f_Events.OnClientsArray && list) f_CLQ->PushData(list);
    }
  }
  if (f_CLQ->Count() > 0) {
    if (f_Events.OnClientsArray)
      RaiseSync(f_Events.OnClientsArray);
    else
      f_CLQ->Clear();
  }
}

bool TVaqManager::StepReceivedVoiceRing() {
  for (;;) {
    int32_t count = 0;
    const PVaqQueueFlatCmd head = f_Flat->PeekCommand(count);
    if (!head) return false;
    switch (head->CommandCode) {
      case QCMD_CLIENTSLIST:
        DrainClientLists();
        continue;
      case QCMD_NONE:
        f_Flat->SkipCommands(count);
        return true;
      case QCMD_PLAY_START:
        if (!f_Flat->GetCommand(f_LastQCmd)) return false;
        OnRingPlayStart();
        return true;
      case QCMD_PLAY_STOP: {
        // Moves only the statistics: f_LastQCmd keeps the speaker of the reception.
        if (!f_Flat->GetCommand(f_LastQCmd)) return false;
        const TVaqProtocolStatistic& s = f_LastQCmd.RxStopped;
        f_OnRxStop_Statistics.prstat_TotalTicks += s.prstat_TotalTicks;
        f_OnRxStop_Statistics.prstat_SoundTicks += s.prstat_SoundTicks;
        f_OnRxStop_Statistics.prstat_Loops += s.prstat_Loops;
        f_OnRxStop_Statistics.prstat_Waits += s.prstat_Waits;
        OnRingPlayStop();
        if (PlayStartWaits()) continue;
        return true;
      }
      case QCMD_PLAY_DATA:
        OnRingPlayData();
        return true;
      default:
        throw EKwaBase(std::string_view("unknown queue cmd"));
    }
  }
}

bool TVaqManager::PlayStartWaits() { return f_Flat->PeekFirstRxStart() != nullptr; }

void TVaqManager::OnRingPlayStart() {
  if (f_State == MGR_STATE_TX_REQUESTED) PostProto(mqc_ProtoIn_TxStop);
  f_SqlSettlingTime_WorkTicks = 0;
  AudioClearBuf();
  if (f_Sound_Mode != msm_Normal) {
    // No sound player runs in this build, so no reader is there to stop.
    AudioClearBuf();
    f_Sound_Mode = msm_Normal;
    RaiseSync(f_Events.OnExternalSoundAborted);
  }
  if (f_State == MGR_STATE_RX_WAITS_PLAY_STOP || f_State == MGR_STATE_RX) {
    // The next speaker of the same reception: playback goes on with a longer buffer limit.
    SetState(MGR_STATE_RX);
    ResetCarrierDetector();
    StartPlayback(false, f_PttLineStatus.load(), IsLocallyMuted());
    return;
  }
  f_RxStartTick = Now();
  AgcOffBoth();
  AudioStop();
  SetState(MGR_STATE_RX);
  ResetCarrierDetector();
  // The radio BOT sound is disabled in this build (no sound player): the voice plays at once.
  const bool pttWasOn = f_PttLineStatus.load();
  const bool muted = IsLocallyMuted();
  SetPttLine(!muted);
  SetLightLine(false);
  StartPlayback(true, pttWasOn, muted);
}

void TVaqManager::StartPlayback(bool aNewStart, bool aPttWasOn, bool aMuted) {
  f_Sound_Mode = msm_Normal;
  uint32_t wakeTime = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    TakeFilterRestarts();
    wakeTime = f_CTCSS_WakeTime;
    if (f_Audio_PlayHPF_Enabled) {
      HpfDesign(f_HPF, f_Audio_PlayHPFOrder, 1.0f);
      f_Audio_PlayHPFWorking = true;
      f_Audio_CaptHPFWorking = false;
    }
    if (f_Audio_PlayAGC.agcpw_Enabled) {
      VaqAgcSetup(f_AGC, f_Audio_PlayAGC.agcpw_AGCParams);
      f_Audio_PlayAGC.agcpw_Working = true;
      f_Audio_CaptAGC.agcpw_Working = false;
    } else {
      f_Audio_PlayAGC.agcpw_Working = false;
    }
  }
  // The limit grows with the reception: a speaker who follows another within one reception finds
  // the blocks of the first still queued.
  const int64_t limit =
      static_cast<int64_t>(NormalizePlayBufferLimitTime(p_Cfg ? p_Cfg->Audio.aud_PlayBufferLimitTime
                                                              : -1)) +
      TickDiff(f_RxStartTick, Now());
  const int32_t limitMs = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  if (f_AudioPort) {
    if (aNewStart) {
      const int32_t silence = f_RadioMode && !aPttWasOn ? static_cast<int32_t>(wakeTime) : 0;
      f_AudioPort->PlayStart(silence, limitMs, aMuted);
    } else {
      f_AudioPort->SetPlayBufferLimitTime(limitMs);
    }
  }
  const TVaqClientRec& rec = f_LastQCmd.RxStartedRec;
  f_sync_OnRxStarted = rec;
  if (rec.cr_ClientIdU != f_Last_ClientIdU) {
    f_Last_ClientIdU = rec.cr_ClientIdU;
    f_OnRxStop_Statistics = TVaqProtocolStatistic{};
    RaiseSync(f_Events.OnRxStarted, f_sync_OnRxStarted);
  }
}

void TVaqManager::OnRingPlayData() {
  int32_t count = 0;
  const PVaqQueueFlatCmd head = f_Flat->PeekCommand(count);
  if (!head || head->CommandCode != QCMD_PLAY_DATA) return;
  if (f_State != MGR_STATE_RX_WAITS_PLAY_STOP && f_State != MGR_STATE_RX) {
    // Nothing plays: the blocks of the run go straight back to the pool.
    f_Flat->SkipCommands(count);
    return;
  }
  const int32_t want = std::min(count, kBlocksPerTake);
  TVaqQueueFlatCmd cmds[kBlocksPerTake];
  const int32_t got = f_Flat->GetCommands(cmds, want);
  TRingBlocksGuard guard(*f_Pool, cmds, got);
  if (got < want) throw EKwaBase(std::string_view("Got unsynchonous command queue"));
  for (int32_t i = 0; i < got; ++i) {
    const TVaqQueueCommandType code = cmds[i].CommandCode;
    if (code != QCMD_PLAY_DATA || !cmds[i].RxData.Data)
      throw EKwaBase(u"Got " + UStr(VaqQueueCommandTypeNames[code]) +
                     u" queue command instead of PLAY_DATA");
  }
  THPFData* hpf = nullptr;
  TVaqAGCState* agc = nullptr;
  PreparePlayFilters(hpf, agc);
  void* blocks[kBlocksPerTake];
  for (int32_t i = 0; i < got; ++i) {
    TVaqPCMBlock* block = cmds[i].RxData.Data;
    if (hpf || agc)
      VaqFilterBlock(block->data(), kBlockSamples, hpf, agc, f_FilterFloatScratch.data());
    blocks[i] = block;
  }
  guard.Release();
  if (f_AudioPort)
    f_AudioPort->PlayPCMArray(blocks, got);
  else
    (void)f_Pool->ReturnBufferArrayToPool(blocks, got);
}

void TVaqManager::OnRingPlayStop() {
  const bool playing =
      f_AudioPort && f_AudioPort->Mode() == AMODE_PLAY && f_AudioPort->IsPlayingSound();
  if (playing) {
    // The end comes with the empty play buffer (OnPlayLevel, AdvanceSoundMode).
    if (!PlayStartWaits()) SetState(MGR_STATE_RX_WAITS_PLAY_STOP);
    return;
  }
  if (PlayStartWaits()) return;
  // The radio EOT sound is disabled in this build (no sound player).
  tr_PlayStop();
}

void TVaqManager::tr_PlayStop() { PlayStopSteps(true); }

void TVaqManager::PlayStopSteps(bool aNotifyRx) {
  AgcOffBoth();
  if (f_AudioPort) f_AudioPort->PlayStop();
  SetPttLine(false);
  SetLightLine(false);
  switch (f_Sound_Mode) {
    case msm_Normal:
      if (aNotifyRx && StateHas(msf_Receiving)) NotifyRxStopped();
      break;
    case msm_Service:
    case msm_RadioEOT:
      f_Sound_Mode = msm_Normal;
      (void)ExecuteDeferredDtmf();
      break;
    case msm_RadioBOT:
      break;
    case msm_Conn:
      f_Sound_Mode = msm_Normal;
      break;
    case msm_Transit:
      throw EKwaBase(u"TVaqManager.tr_PlayStop: f_Sound_Mode=" +
                     UStr(VaqSoundModeNames[f_Sound_Mode]));
    default:
      f_Audio_IgnoreEmptyBufferUntilFirstNotEmpty = true;
      f_Sound_Mode = msm_Normal;
      if (f_Sound_Mode_Ack) RaiseSync(f_Events.OnExternalSoundStop);
      break;
  }
  f_Sound_Mode_Ack = false;
  RestartSquelchSettling();
  AudioCaptStartBack();
  if (f_State == MGR_STATE_RX_WAITS_PLAY_STOP || f_State == MGR_STATE_RX)
    SetState(MGR_STATE_CONNECTED);
}

void TVaqManager::NotifyRxStopped() {
  f_Last_ClientIdU.clear();
  f_Signaler->ResetEmulatedSignal(ist_COS);
  const TVaqProtocolStatistic s = f_OnRxStop_Statistics;
  RaiseSync(f_Events.OnRxStopped, s.prstat_TotalTicks, s.prstat_SoundTicks, s.prstat_Loops,
            s.prstat_Waits);
  f_OnRxStop_Statistics = TVaqProtocolStatistic{};
}

void TVaqManager::ResetAudioToListen() {
  if (f_AudioPort && f_AudioPort->Mode() == AMODE_PLAY) {
    AgcOffBoth();
    AudioStop();
  }
  SetPttLine(false);
  SetLightLine(false);
  RestartSquelchSettling();
  f_Sound_Mode = msm_Normal;
  AudioCaptStartBack();
  f_Flat->Clear();
}

void TVaqManager::OnRxAborted() {
  bool stopTaken = false;
  for (;;) {
    int32_t count = 0;
    const PVaqQueueFlatCmd head = f_Flat->PeekCommand(count);
    if (!head) break;
    const TVaqQueueCommandType code = head->CommandCode;
    if (code == QCMD_NONE || code == QCMD_PLAY_DATA) {
      f_Flat->SkipCommands(count);
    } else if (code == QCMD_CLIENTSLIST) {
      DrainClientLists();
    } else if (code == QCMD_PLAY_START) {
      // A start at the head belongs to the aborted reception (its stop follows): dropped, so
      // that the walk goes on to that stop.
      f_Flat->SkipCommands(1);
    } else {
      (void)StepReceivedVoiceRing();  // the first PLAY_STOP ends the walk
      stopTaken = true;
      break;
    }
  }
  // No stop came for the reception that was playing: it ends here, so that the radio is not left
  // keyed.
  if (!stopTaken && (f_State == MGR_STATE_RX || f_State == MGR_STATE_RX_WAITS_PLAY_STOP))
    tr_PlayStop();
  if (p_Cfg && p_Cfg->System.LogRx) RaiseSync(f_Events.OnRxAborted);
  f_OnRxStop_Statistics = TVaqProtocolStatistic{};
}

void TVaqManager::OnPlayLevel(int32_t aWord) {
  const int32_t level = aWord & kLevelMask;
  RaiseSync(f_Events.OnPlayMax, level);
  if ((aWord & kLevelMarker) != 0) {
    RaiseSync(f_Events.OnPlayBufferIsEmpty);
    if (!f_Audio_IgnoreEmptyBufferUntilFirstNotEmpty) AdvanceSoundMode();
  } else {
    f_Audio_IgnoreEmptyBufferUntilFirstNotEmpty = false;
  }
}

void TVaqManager::AdvanceSoundMode() {
  switch (f_Sound_Mode) {
    case msm_Normal:
      if (f_State != MGR_STATE_RX_WAITS_PLAY_STOP) return;
      if (!PlayStartWaits()) {
        // The radio EOT sound is disabled in this build: the reception ends here.
        NotifyRxStopped();
        PlayStopSteps(false);
        return;
      }
      // The next reception waits behind the drained one: take it up (the state leaves
      // RX_WAITS_PLAY_STOP with its PLAY_START), then drain as usual.
      while (f_State == MGR_STATE_RX_WAITS_PLAY_STOP && StepReceivedVoiceRing()) {
      }
      DrainReceivedVoiceRing();
      return;
    case msm_Transit:
      f_Sound_Mode = msm_Normal;
      return;
    default:
      // The other modes play a sound of the sound player, which this build does not have; none
      // of them is ever entered.
      return;
  }
}

// ---- Captured audio and the carrier detector ---------------------------------------------------

void TVaqManager::OnCaptureLevel(int32_t aWord) {
  f_CaptLevel = aWord & kLevelMask;
  TVaqCLIManagerInputMeterMode meterMode = fcmimm_AudioLevel;
  uint32_t settlingTicks = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    meterMode = f_InputAudioMeterMode;
  }
  settlingTicks = f_SqlSettlingTime_WorkTicks;
  if (StateHas(msf_CarrierIgnored) || (f_Sound_Mode != msm_Normal && f_Sound_Mode != msm_Transit)) {
    ResetCarrierDetector();
  } else if (f_RadioMode && settlingTicks != 0) {
    if (TickDiff(f_SqlSettlingTime_StartTick, Now()) < settlingTicks) {
      ResetCarrierDetector();
    } else {
      f_SqlSettlingTime_WorkTicks = 0;
      _CheckCos(f_CaptLevel);
    }
  } else {
    _CheckCos(f_CaptLevel);
  }
  bool fed = false;
  if ((aWord & kLevelMarker) != 0 && StateHas(msf_TxFeed) && f_Sound_Mode != msm_Transit) {
    FeedCapturedBlocks();
    fed = true;
  }
  // After a feed the level is already that of the filtered blocks; metering then would throw
  // away captured blocks that the transmission still needs.
  if (meterMode == fcmimm_ServerLevel && !fed) MeterCapturedBlocks();
  RaiseSync(f_Events.OnCaptMax, f_CaptLevel);
}

int32_t TVaqManager::FilterCapturedBlocks(TKwaPoolBufferPtr* aBlocks, int32_t aCount) {
  THPFData* hpf = nullptr;
  TVaqAGCState* agc = nullptr;
  PrepareCaptFilters(hpf, agc);
  if (!hpf && !agc) return -1;
  int32_t peak = 0;
  for (int32_t i = 0; i < aCount; ++i) {
    auto* block = static_cast<TVaqPCMBlock*>(aBlocks[i].get());
    VaqFilterBlock(block->data(), kBlockSamples, hpf, agc, f_FilterFloatScratch.data());
    peak = std::max(peak, BlockPeak(*block));
  }
  return peak;
}

void TVaqManager::FeedCapturedBlocks() {
  if (!f_AudioPort) return;
  TKwaPoolBufferPtr blocks[kBlocksPerTake];
  const int32_t got = f_AudioPort->CaptureFifo().PullDataArray(blocks, kBlocksPerTake);
  if (got <= 0) return;
  const int32_t peak = FilterCapturedBlocks(blocks, got);
  if (peak >= 0) f_CaptLevel = peak;
  for (int32_t i = 0; i < got; ++i) f_TxProtoBuf->PushData(std::move(blocks[i]));
  f_ProtoPort->TxData();
}

void TVaqManager::MeterCapturedBlocks() {
  if (!f_AudioPort) return;
  TKwaPoolBufferPtr blocks[kBlocksPerTake];  // back to the pool when they go out of scope
  const int32_t got = f_AudioPort->CaptureFifo().PullDataArray(blocks, kBlocksPerTake);
  if (got <= 0) return;
  const int32_t peak = FilterCapturedBlocks(blocks, got);
  if (peak >= 0) f_CaptLevel = peak;
}

void TVaqManager::SetCarrierDetected(bool aOn) {
  f_CarrierDetected = aOn;
  f_CarrierDetectedShared.store(aOn);
}

void TVaqManager::_CheckCos(int32_t aLevel) {
  const TKwaTick32 now = Now();
  uint32_t catchTime = 0;
  uint32_t lostTime = 0;
  bool rejectEnabled = false;
  uint32_t rejectDelay = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    catchTime = static_cast<uint32_t>(f_CarrierCatchTime);
    lostTime = static_cast<uint32_t>(f_CarrierLostTime);
    rejectEnabled = f_ResetCosDetectorOnTxRejectEnabled;
    rejectDelay = static_cast<uint32_t>(std::max(f_ResetCosDetectorOnTxRejectDelay, 0));
  }
  bool carrier = false;
  if (f_CosDisabled.load())
    carrier = false;
  else if (!f_RadioMode || f_CarrierEmulationMode.load())
    carrier = f_CarrierEmulated.load();
  else
    carrier = f_Signaler->GetSignal(ist_COS, aLevel, now);

  // A rejected request is repeated once its delay has passed while the carrier stays.
  if (carrier && rejectEnabled && f_ResetCosDetectorOnTxRejectDelayStarted &&
      TickDiff(f_ResetCosDetectorOnTxRejectDelayTick, now) >= rejectDelay) {
    f_CarrierCatchFlag = false;
    f_ResetCosDetectorOnTxRejectDelayStarted = false;
    SetCarrierDetected(true);
    CarrierRaised();
    return;
  }

  if (carrier != f_CarrierPrev) {
    f_CarrierPrev = carrier;
    if (carrier) {
      f_CarrierLostFlag = false;
      if (f_CarrierDetected) return;
      try {
        AudioCaptStart();
      } catch (const std::exception& e) {
        throw EKwaBase(u"_CheckCos: " + ExceptionText(e));
      }
      if (f_RadioMode && catchTime > 0) {
        f_CarrierCatchFlag = true;
        f_CarrierCatchTick = now;
        return;
      }
      SetCarrierDetected(true);
      f_ResetCosDetectorOnTxRejectDelayStarted = false;
      CarrierRaised();
    } else {
      f_CarrierCatchFlag = false;
      if (!f_CarrierDetected) {
        AudioCaptStartBack();
        return;
      }
      if (f_RadioMode && lostTime > 0) {
        f_CarrierLostFlag = true;
        f_CarrierLostTick = now;
        return;
      }
      SetCarrierDetected(false);
      f_ResetCosDetectorOnTxRejectDelayStarted = false;
      CarrierDropped();
    }
    return;
  }

  if (!carrier && f_CarrierDetected && f_CarrierLostFlag &&
      TickDiff(f_CarrierLostTick, now) >= lostTime) {
    f_CarrierLostFlag = false;
    f_ResetCosDetectorOnTxRejectDelayStarted = false;
    SetCarrierDetected(false);
    CarrierDropped();
  } else if (carrier && !f_CarrierDetected && f_CarrierCatchFlag &&
             TickDiff(f_CarrierCatchTick, now) >= catchTime) {
    f_CarrierCatchFlag = false;
    f_ResetCosDetectorOnTxRejectDelayStarted = false;
    SetCarrierDetected(true);
    CarrierRaised();
  }
}

// ---- Filters -----------------------------------------------------------------------------------

void TVaqManager::TakeFilterRestarts() {
  // Under f_SettingsLock.
  const uint32_t bits = f_FilterRestart;
  f_FilterRestart = 0;
  if (bits & kFilterRestartCaptHpf) f_Audio_CaptHPFWorking = false;
  if (bits & kFilterRestartPlayHpf) f_Audio_PlayHPFWorking = false;
  if (bits & kFilterRestartCaptAgc) f_Audio_CaptAGC.agcpw_Working = false;
  if (bits & kFilterRestartPlayAgc) f_Audio_PlayAGC.agcpw_Working = false;
}

// Capture and play share one filter state and one gain state (they never run at once): the
// direction that starts designs its state anew and marks the other direction's state as not
// working.
void TVaqManager::PrepareCaptFilters(THPFData*& rHpf, TVaqAGCState*& rAgc) {
  std::lock_guard lock(f_SettingsLock);
  TakeFilterRestarts();
  rHpf = nullptr;
  rAgc = nullptr;
  if (f_Audio_CaptHPF_Enabled) {
    if (!f_Audio_CaptHPFWorking) {
      HpfDesign(f_HPF, f_Audio_CaptHPFOrder, f_Audio_CaptHPFGain);
      f_Audio_CaptHPFWorking = true;
      f_Audio_PlayHPFWorking = false;
    }
    rHpf = &f_HPF;
  }
  if (f_Audio_CaptAGC.agcpw_Enabled) {
    if (!f_Audio_CaptAGC.agcpw_Working) {
      VaqAgcSetup(f_AGC, f_Audio_CaptAGC.agcpw_AGCParams);
      f_Audio_CaptAGC.agcpw_Working = true;
      f_Audio_PlayAGC.agcpw_Working = false;
    }
    rAgc = &f_AGC;
  }
}

void TVaqManager::PreparePlayFilters(THPFData*& rHpf, TVaqAGCState*& rAgc) {
  std::lock_guard lock(f_SettingsLock);
  TakeFilterRestarts();
  rHpf = nullptr;
  rAgc = nullptr;
  if (f_Audio_PlayHPF_Enabled) {
    if (!f_Audio_PlayHPFWorking) {
      HpfDesign(f_HPF, f_Audio_PlayHPFOrder, 1.0f);
      f_Audio_PlayHPFWorking = true;
      f_Audio_CaptHPFWorking = false;
    }
    rHpf = &f_HPF;
  }
  if (f_Audio_PlayAGC.agcpw_Enabled) {
    if (!f_Audio_PlayAGC.agcpw_Working) {
      VaqAgcSetup(f_AGC, f_Audio_PlayAGC.agcpw_AGCParams);
      f_Audio_PlayAGC.agcpw_Working = true;
      f_Audio_CaptAGC.agcpw_Working = false;
    }
    rAgc = &f_AGC;
  }
}

// ---- Local mute --------------------------------------------------------------------------------

bool TVaqManager::IsLocallyMuted() const {
  switch (f_LocalMuteMode) {
    case flmm_MuteAll:
      return true;
    case flmm_MuteServer:
      return StateHas(msf_Receiving) || f_Sound_Mode == msm_RadioBOT ||
             f_Sound_Mode == msm_RadioEOT;
    default:
      return false;
  }
}

void TVaqManager::ApplyLocalMute(TVaqLocalMuteMode aMode) {
  if (aMode == f_LocalMuteMode) return;
  f_LocalMuteMode = aMode;
  const bool plays = f_AudioPort && f_AudioPort->Mode() == AMODE_PLAY;
  switch (aMode) {
    case flmm_MuteAll:
      if (f_AudioPort) f_AudioPort->SetMuted(true);
      SetPttLine(false);
      SetLightLine(false);
      break;
    case flmm_MuteServer:
      if (!plays) break;
      if (IsLocallyMuted()) {
        f_AudioPort->SetMuted(true);
        SetPttLine(false);
      } else {
        SetPttLine(true);
        f_AudioPort->SetMuted(false);
      }
      break;
    default:
      if (plays) SetPttLine(true);
      if (f_AudioPort) f_AudioPort->SetMuted(false);
      break;
  }
}
