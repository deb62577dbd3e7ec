// Stand-ins for the protocol thread and the audio engine of the client manager, and a clock.
// Both write what the manager asks of them to one call log, so a test reads the whole outward
// behaviour of a step as one text, e.g. "P:TxRequest(0);A:CaptStart".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/pool.hpp"
#include "client/manager.hpp"
#include "client/mngr_ports.hpp"

struct TMngrCallLog {
  std::vector<std::string> Calls;
  void Add(std::string aCall) { Calls.push_back(std::move(aCall)); }
  // The calls since the last Take, joined by ';'; the log is emptied.
  std::string Take();
  // Whether a call that starts with aPrefix is in the log (the log stays).
  bool Has(const std::string& aPrefix) const;
};

// Protocol records are logged as "P:" + the code's name without its "mqc_" prefix, with
// "(1)"/"(0)" for mqr_Bool1 on codes that carry it (TxRequest); other calls by name.
class TFakeMngrProtocol final : public IVaqMngrProtocol {
 public:
  explicit TFakeMngrProtocol(TMngrCallLog& aLog) : f_Log(aLog) {}
  void Post(TVaqCLIManagerQueueRecordPtr aRecord) override;
  void ForceDisconnect() override { f_Log.Add("P:ForceDisconnect"); }
  void ForgetErrors() override {}
  void TxData() override { f_Log.Add("P:TxData"); }
  void SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy) override;
  void SetNetworkNameToConnect(UView aName) override;
  UStr ServerAddress() const override { return Address; }
  int32_t ServerPort() const override { return Port; }
  bool Connected() const override { return IsConnected; }
  TVaqProtocolStatistic GetStatistic() const override { return Statistic; }
  UStr FactClientIdU() const override { return ClientIdU; }
  TVaqClientPrivilege Privilege() const override { return PrivilegeValue; }
  UStr AccessInfo() const override { return AccessInfoText; }
  int32_t ClientVersion() const override { return 2014004; }
  std::unique_ptr<TVaqMessage> GetMessage() override { return nullptr; }

  // What the stand-in answers, and what it was told.
  UStr Address;
  int32_t Port = 0;
  TVaqUseProxyFlag UseProxy = fupf_DEFAULT;
  UStr Network;
  bool IsConnected = false;
  TVaqProtocolStatistic Statistic;
  UStr ClientIdU;
  TVaqClientPrivilege PrivilegeValue = clpr_USER;
  UStr AccessInfoText;
  std::vector<TVaqCLIManagerQueueCommand> Posted;

 private:
  TMngrCallLog& f_Log;
};

// Audio calls are logged as "A:" + name; PlayStart with its three values, PlayPCMArray with the
// block count. Played blocks go back to the pool at once. The capture FIFO is real: a test pushes
// pool buffers into it (PushCaptured) as the engine would.
class TFakeMngrAudio final : public IVaqMngrAudio {
 public:
  TFakeMngrAudio(TMngrCallLog& aLog, TKwaPoolBuffers& aPool);
  void CaptStart() override;
  void CaptStartBack() override;
  void PlayStart(int32_t aSilenceTime, int32_t aPlayBufferLimitTime, bool aMuted) override;
  void PlayStop() override;
  void StopAudio() override;
  void ClearBuf() override { f_Log.Add("A:ClearBuf"); }
  void PlayPCMArray(void* const* aPointers, int32_t aCount) override;
  void SkipExtraBlocks() override { f_Log.Add("A:SkipExtraBlocks"); }
  void SetDead(bool aDead) override;
  void SetMuted(bool aMuted) override;
  void SetPlayBufferLimitTime(int32_t aMs) override;
  TVaqAudioMode Mode() const override { return ModeValue; }
  bool IsPlayingSound() const override { return Playing; }
  int32_t PreCaptureBlocks() const override { return 0; }
  TKwaPoolFifo& CaptureFifo() override { return f_Capture; }

  // Puts aCount pool buffers, each one block of aSample, into the capture FIFO.
  void PushCaptured(int32_t aCount, int16_t aSample);

  TVaqAudioMode ModeValue = AMODE_STOP;
  bool Playing = false;
  bool Muted = false;
  bool Dead = false;
  int32_t PlayedBlocks = 0;

 private:
  TMngrCallLog& f_Log;
  TKwaPoolBuffers& f_Pool;
  TKwaPoolFifo f_Capture;
};

// A clock the test moves by hand; with StepPerRead it also moves on by itself at every read, as
// a real clock does while a pass runs.
struct TFakeClock {
  TKwaTick32 Now = 1000;
  uint32_t StepPerRead = 0;
  std::function<TKwaTick32()> Fn() {
    return [this] {
      const TKwaTick32 now = Now;
      Now += StepPerRead;
      return now;
    };
  }
};
