#include "mngr_fakes.hpp"

#include <cstring>

#include "base/types.hpp"
#include "vaq/voiceblocks.hpp"

namespace {

// The names of the codes the manager posts to the protocol thread.
std::string ProtoCodeName(TVaqCLIManagerQueueCommand aCode) {
  // Unnamed codes still show in the log as "code" plus their number, so a code the manager should
  // not post is visible rather than lost.
  switch (aCode) {
    case mqc_ProtoIn_ResetTxBuf: return "ResetTxBuf";
    case mqc_ProtoIn_TxStop: return "TxStop";
    case mqc_ProtoIn_TxWaitsEndTxData: return "TxWaitsEndTxData";
    case mqc_TxRequest: return "TxRequest";
    case mqc_Disconnect: return "Disconnect";
    case mqc_RxRequest: return "RxRequest";
    case mqc_RxEnable: return "RxEnable";
    case mqc_RxDisable: return "RxDisable";
    case mqc_VisibleStatus: return "VisibleStatus";
    case mqc_Connect: return "Connect";
    case mqc_SendMessageFromGUI: return "SendMessageFromGUI";
    default: return "code" + std::to_string(static_cast<int>(aCode));
  }
}

}  // namespace

std::string TMngrCallLog::Take() {
  std::string text;
  for (const std::string& call : Calls) {
    // The separator goes only between entries. ["P:TxData", "A:Stop"] gives "P:TxData;A:Stop", and
    // an empty log gives "".
    if (!text.empty()) text += ';';
    text += call;
  }
  Calls.clear();
  return text;
}

bool TMngrCallLog::Has(const std::string& aPrefix) const {
  for (const std::string& call : Calls)
    if (call.rfind(aPrefix, 0) == 0) return true;
  return false;
}

void TFakeMngrProtocol::Post(TVaqCLIManagerQueueRecordPtr aRecord) {
  // A null record is ignored, so it is neither counted in Posted nor logged.
  if (!aRecord) return;
  Posted.push_back(aRecord->mqr_Cmd);
  std::string call = "P:" + ProtoCodeName(aRecord->mqr_Cmd);
  // Only TxRequest carries its flag in the text, e.g. "P:TxRequest(1)". Other codes log the bare
  // name even if mqr_Bool1 is set.
  if (aRecord->mqr_Cmd == mqc_TxRequest) call += aRecord->mqr_Bool1 ? "(1)" : "(0)";
  f_Log.Add(call);
}

void TFakeMngrProtocol::SetServerAddress(UView aAddress, int32_t aPort,
                                         TVaqUseProxyFlag aUseProxy) {
  Address = UStr(aAddress);
  Port = aPort;
  UseProxy = aUseProxy;
  f_Log.Add("P:Server(" + UToUtf8(aAddress) + ":" + std::to_string(aPort) + ")");
}

void TFakeMngrProtocol::SetNetworkNameToConnect(UView aName) {
  // The name is stored without a log entry, so it never appears in Take.
  Network = UStr(aName);
}

TFakeMngrAudio::TFakeMngrAudio(TMngrCallLog& aLog, TKwaPoolBuffers& aPool)
    : f_Log(aLog), f_Pool(aPool), f_Capture(&aPool, 250) {}

void TFakeMngrAudio::CaptStart() {
  ModeValue = AMODE_CAPT;
  f_Log.Add("A:CaptStart");
}

void TFakeMngrAudio::CaptStartBack() {
  ModeValue = AMODE_CAPT_BACK;
  f_Log.Add("A:CaptStartBack");
}

void TFakeMngrAudio::PlayStart(int32_t aSilenceTime, int32_t aPlayBufferLimitTime, bool aMuted) {
  ModeValue = AMODE_PLAY;
  Muted = aMuted;
  f_Log.Add("A:PlayStart(" + std::to_string(aSilenceTime) + "," +
            std::to_string(aPlayBufferLimitTime) + "," + (aMuted ? "1" : "0") + ")");
}

void TFakeMngrAudio::PlayStop() {
  ModeValue = AMODE_STOP;
  // PlayStop and StopAudio change the same state; only their log text tells them apart.
  Playing = false;
  f_Log.Add("A:PlayStop");
}

void TFakeMngrAudio::StopAudio() {
  ModeValue = AMODE_STOP;
  Playing = false;
  f_Log.Add("A:Stop");
}

void TFakeMngrAudio::PlayPCMArray(void* const* aPointers, int32_t aCount) {
  // The count is kept as a running total across calls, not reset per call.
  PlayedBlocks += aCount;
  (void)f_Pool.ReturnBufferArrayToPool(aPointers, aCount);  // the pool takes back what it lent
  f_Log.Add("A:Play(" + std::to_string(aCount) + ")");
}

void TFakeMngrAudio::SetDead(bool aDead) {
  Dead = aDead;
  f_Log.Add(aDead ? "A:SetDead(1)" : "A:SetDead(0)");
}

void TFakeMngrAudio::SetMuted(bool aMuted) {
  Muted = aMuted;
  f_Log.Add(aMuted ? "A:Mute(1)" : "A:Mute(0)");
}

void TFakeMngrAudio::SetPlayBufferLimitTime(int32_t aMs) {
  f_Log.Add("A:PlayLimit(" + std::to_string(aMs) + ")");
}

void TFakeMngrAudio::PushCaptured(int32_t aCount, int16_t aSample) {
  for (int32_t i = 0; i < aCount; ++i) {
    // Each block is filled in every sample with aSample. Own then gives the FIFO ownership of the
    // block before it is pushed.
    auto* block = static_cast<TVaqPCMBlock*>(f_Pool.GetBufferFromPool());
    for (auto& sample : *block) sample = aSample;
    f_Capture.PushData(f_Capture.Own(block));
  }
}
