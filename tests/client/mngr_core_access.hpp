// The manager's private side as the tests of its loop, sinks and creation reach it, and a small
// rig: a test manager over the recording stand-ins, with its info lines and events collected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/manager.hpp"
#include "mngr_fakes.hpp"

struct TMngrCoreTestAccess {
  static void WireProtocol(TVaqManager& m, TVaqProtocolEvents& e) { m.WireProtocolEvents(e); }
  static void WireAudio(TVaqManager& m, TVaqAudioPAEvents& e) { m.WireAudioEvents(e); }
  static void WireSignaler(TVaqManager& m) { m.WireSignalerEvents(*m.f_Signaler); }
  static void SetStartPolls(TVaqManager& m, int32_t aCount, int32_t aStepMs) {
    m.f_StartPollCount = aCount;
    m.f_StartPollStepMs = aStepMs;
  }
  static void SetWorkMode(TVaqManager& m, bool aOn) { m.f_WorkMode = aOn; }
  static void SetLoginInfo(TVaqManager& m, TVaqLoginInfo* aInfo) {
    std::lock_guard lock(m.f_SettingsLock);
    m.e_LoginInfo = aInfo;
  }
  static void SetDynamicPasswordMode(TVaqManager& m, TVaqDynamicPasswordMode aMode) {
    std::lock_guard lock(m.f_SettingsLock);
    m.f_DynamicPasswordMode = aMode;
  }
  static void SetConfigNetwork(TVaqManager& m, UView aName) {
    std::lock_guard lock(m.f_SettingsLock);
    m.f_ConfigNetworkName = UStr(aName);
  }
  static void StartSession(TVaqManager& m, int32_t aSeconds, TKwaTick32 aStart) {
    m.f_Initiated = true;
    m.f_SessionTimeCountDown = aSeconds;
    m.f_SessionStartTick = aStart;
  }
  static int32_t SessionLeft(const TVaqManager& m) { return m.f_SessionTimeCountDown; }
  static void StartDtmf(TVaqManager& m, TKwaTick32 aStart) {
    std::lock_guard lock(m.f_SettingsLock);
    m.f_Dtmf_Flag = true;
    m.f_Dtmf_Start_Tick = aStart;
  }
  static bool DtmfCollecting(TVaqManager& m) {
    std::lock_guard lock(m.f_SettingsLock);
    return m.f_Dtmf_Flag;
  }
  static void SetRadioModeField(TVaqManager& m, bool aOn) { m.f_RadioMode = aOn; }
  static TVaqLinkAttr& Attr(TVaqManager& m) { return *m.f_Attr; }
  static TKwaTick32 TxLastTick(const TVaqManager& m) { return m.f_TxLastTick; }
  static bool CosDisabled(const TVaqManager& m) { return m.f_CosDisabled.load(); }
};

// A test manager over the stand-ins; every OnInfo takes all waiting lines into Lines.
struct TMngrCoreRig {
  TMngrCallLog Log;
  TFakeClock Clock;
  TVaqSetupData Cfg;
  TKwaPoolBuffers FakePool{1281, 64};  // the stand-in engine's own blocks
  TFakeMngrProtocol* Proto = nullptr;
  TFakeMngrAudio* Audio = nullptr;
  std::unique_ptr<TVaqManager> M;
  std::vector<std::string> Lines;
  std::vector<std::string> Events;  // names (and arguments) of the events raised

  // aWithAudio false: as without an audio engine.
  void Make(uint32_t aFlags = 0, bool aWithAudio = true) {
    TVaqManagerCreateParams params;
    params.Flags = aFlags;
    params.Cfg = &Cfg;
    params.GetTick = Clock.Fn();
    TVaqManagerTestParts parts;
    auto proto = std::make_unique<TFakeMngrProtocol>(Log);
    Proto = proto.get();
    parts.Protocol = std::move(proto);
    if (aWithAudio) {
      auto audio = std::make_unique<TFakeMngrAudio>(Log, FakePool);
      Audio = audio.get();
      parts.Audio = std::move(audio);
    }
    M = TVaqManager::CreateForTest(params, std::move(parts));
    M->Events().OnInfo = [this] {
      UStr line;
      while (M->GetInfo(line)) Lines.push_back(UToUtf8(line));
    };
  }
  // Posts a bare record of the code.
  void Post(TVaqCLIManagerQueueCommand aCode) {
    M->QueueForTest().PushData(std::make_unique<TVaqCLIManagerQueueRecord>(aCode));
  }
  void Post(TVaqCLIManagerQueueRecordPtr aRecord) { M->QueueForTest().PushData(std::move(aRecord)); }
  // The clock moves on by aMs, then one pass runs.
  void PassAfter(uint32_t aMs, bool aTimedOut = true) {
    Clock.Now += aMs;
    M->RunPassForTest(aTimedOut);
  }
  bool HasLine(const std::string& aLine) const {
    for (const std::string& l : Lines)
      if (l == aLine) return true;
    return false;
  }
  int CountEvent(const std::string& aName) const {
    int n = 0;
    for (const std::string& e : Events)
      if (e == aName) ++n;
    return n;
  }
};
