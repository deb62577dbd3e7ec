// A test manager with recording stand-ins, and direct access to the steps of its audio paths and
// DTMF commands (the records that reach them in a running client are dispatched by the pass).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/pool.hpp"
#include "client/manager.hpp"
#include "mngr_fakes.hpp"
#include "vaq/setup.hpp"
#include "vaq/voiceblocks.hpp"

// Each static member reaches one private step or field of TVaqManager, so a test can call it
// directly and read the result back.
class TMngrTestAccess {
 public:
  static void SetAudio(TVaqManager& m, std::unique_ptr<IVaqMngrAudio> aAudio) {
    m.f_AudioPort = std::move(aAudio);
  }
  static void DrainRing(TVaqManager& m) { m.DrainReceivedVoiceRing(); }
  static void RxAborted(TVaqManager& m) { m.OnRxAborted(); }
  static void PlayLevel(TVaqManager& m, int32_t aWord) { m.OnPlayLevel(aWord); }
  static void CaptLevel(TVaqManager& m, int32_t aWord) { m.OnCaptureLevel(aWord); }
  static void LocalMute(TVaqManager& m, TVaqLocalMuteMode aMode) { m.ApplyLocalMute(aMode); }
  static void ResetAudioToListen(TVaqManager& m) { m.ResetAudioToListen(); }
  static void RestartSquelchSettling(TVaqManager& m) { m.RestartSquelchSettling(); }
  static void SetPttLine(TVaqManager& m, bool aOn) { m.SetPttLine(aOn); }
  static void DtmfChar(TVaqManager& m, char aDigit) { m.OnDtmfChar(aDigit); }
  static bool ExecuteDeferredDtmf(TVaqManager& m) { return m.ExecuteDeferredDtmf(); }
  // These four read back the deferred DTMF target, so a test can check the stored state before and
  // after ExecuteDeferredDtmf.
  static bool DtmfDeferred(const TVaqManager& m) { return m.f_DtmfDeffered; }
  static UStr DtmfDeferredServer(const TVaqManager& m) { return m.f_DtmfDefferedServer; }
  static int32_t DtmfDeferredPort(const TVaqManager& m) { return m.f_DtmfDefferedPort; }
  static UStr DtmfDeferredNetwork(const TVaqManager& m) { return m.f_DtmfDefferedNetwork; }
  static int32_t ClientsCount(const TVaqManager& m) { return m.f_ClientsCount; }
  static void SetLogExec(TVaqManager& m, bool aOn) { m.f_LogExec = aOn; }
  // Returns a copy of the capture AGC parameters; changing it leaves the manager unchanged.
  static TVaqAGCParams CaptAgcParams(const TVaqManager& m) {
    return m.f_Audio_CaptAGC.agcpw_AGCParams;
  }
};

// One manager around the stand-ins, with the events it raises written to one list.
struct TMngrRig {
  TMngrCallLog Log;
  TFakeClock Clock;
  TVaqSetupData Cfg;
  std::unique_ptr<TVaqManager> M;
  TFakeMngrAudio* Audio = nullptr;    // owned by M; none for a manager without an engine
  TFakeMngrProtocol* Proto = nullptr;  // owned by M
  std::vector<std::string> Events;
  std::vector<std::string> Lines;       // info lines, in order

  explicit TMngrRig(bool aWithAudio = true, uint32_t aFlags = 0) {
    TVaqManagerCreateParams params;
    params.Flags = aFlags;
    params.GetTick = Clock.Fn();
    params.Cfg = &Cfg;
    params.ProgramDir = u"/opt/vaq";
    TVaqManagerTestParts parts;
    auto proto = std::make_unique<TFakeMngrProtocol>(Log);
    // The raw pointer is taken before the move, because proto is empty once ownership passes to
    // the parts.
    Proto = proto.get();
    parts.Protocol = std::move(proto);
    M = TVaqManager::CreateForTest(params, std::move(parts));
    if (aWithAudio) {
      // The engine's stand-in lends the manager's own pool buffers.
      auto audio = std::make_unique<TFakeMngrAudio>(Log, M->PoolForTest());
      Audio = audio.get();
      TMngrTestAccess::SetAudio(*M, std::move(audio));
    }
    TVaqManagerEvents& e = M->Events();
    // Every handler captures this, so the rig must stay at one address for as long as the manager
    // can raise events.
    e.OnRxStarted = [this](const TVaqClientRec& r) {
      Events.push_back("RxStarted(" + UToUtf8(r.cr_ClientIdU) + ")");
    };
    e.OnRxStopped = [this](uint32_t, uint32_t aSound, int32_t, int32_t) {
      Events.push_back("RxStopped(" + std::to_string(aSound) + ")");
    };
    e.OnRxAborted = [this] { Events.push_back("RxAborted"); };
    // The handler reads the line state when the event fires, so each entry records the state after
    // the change.
    e.OnPttStatusChanged = [this] {
      Events.push_back(M->PttLineStatus() ? "Ptt(1)" : "Ptt(0)");
    };
    e.OnClientsArray = [this] {
      // A null list is recorded as Clients(0).
      auto list = M->GetClients();
      Events.push_back("Clients(" + std::to_string(list ? list->size() : 0) + ")");
    };
    e.OnPlayMax = [this](int32_t aMax) { Events.push_back("PlayMax(" + std::to_string(aMax) + ")"); };
    e.OnCaptMax = [this](int32_t aMax) { Events.push_back("CaptMax(" + std::to_string(aMax) + ")"); };
    // Each OnInfo drains every queued line, so Lines keeps them in arrival order.
    e.OnInfo = [this] {
      UStr line;
      while (M->GetInfo(line)) Lines.push_back(UToUtf8(line));
    };
  }

  TVaqManager& operator*() { return *M; }
  TVaqManager* operator->() { return M.get(); }

  // Counts prefix matches, so "Rx" counts RxStarted, RxStopped and RxAborted together.
  int32_t CountEvents(const std::string& aPrefix) const {
    int32_t n = 0;
    for (const std::string& e : Events)
      if (e.rfind(aPrefix, 0) == 0) ++n;
    return n;
  }

  // Ring events as the protocol thread adds them.
  void AddStart(const std::string& aClientId) {
    TVaqClientRec rec;
    rec.cr_ClientIdU = Utf8ToU(aClientId);
    // A failed ASSERT here returns from this helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(M->RingForTest().AddRxStarted(rec));
  }
  void AddData(int32_t aCount, int16_t aSample = 1000) {
    for (int32_t i = 0; i < aCount; ++i) {
      // Blocks come from the manager's own pool, so they match what the ring and the drain step
      // expect.
      auto* block = static_cast<TVaqPCMBlock*>(M->PoolForTest().GetBufferFromPool());
      block->fill(aSample);
      ASSERT_TRUE(M->RingForTest().AddRxData(block));
    }
  }
  void AddStop(uint32_t aSoundTicks = 400) {
    // The first argument is the sound ticks plus 10, so the default passes 410 and 400.
    ASSERT_TRUE(M->RingForTest().AddRxStop(aSoundTicks + 10, aSoundTicks, 1, 0));
  }
  void AddClients(int32_t aCount) {
    // The list holds aCount default-constructed records; only its size is checked through the
    // Clients event.
    auto list = std::make_shared<TVaqClientsArray>(static_cast<size_t>(aCount));
    ASSERT_TRUE(M->RingForTest().AddClients(list));
  }
};
