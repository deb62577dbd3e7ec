// Adapters over the real protocol thread and audio engine for the manager.
#include "client/mngr_ports.hpp"

#include <utility>

#include "audio/engine.hpp"
#include "client/protocol.hpp"

namespace {

// Forwards every call of the manager's protocol interface straight to the borrowed protocol
// object; only Post makes a decision of its own.
class TProtocolPort final : public IVaqMngrProtocol {
 public:
  explicit TProtocolPort(TVaqProtocol& aProtocol) : e_Proto(aProtocol) {}

  // Takes ownership of the record and routes it either to the protocol's message queue or to its
  // record queue, never to both.
  void Post(TVaqCLIManagerQueueRecordPtr aRecord) override {
    // An empty pointer is dropped without reaching the protocol.
    if (!aRecord) return;
    // A text message travels in the record as far as here; the protocol keeps its messages in a
    // queue of their own and is told by the bare code that one waits there.
    if (aRecord->mqr_Cmd == mqc_SendMessageFromGUI && aRecord->mqr_Obj1) {
      // Only the message is handed over, and the emptied record is disposed of when aRecord goes
      // out of scope. A code-21 record without a message falls through to the ordinary push below.
      e_Proto.ProtoQueue_SendMessageFromGUI(std::move(aRecord->mqr_Obj1));
      return;
    }
    // Ownership passes to the protocol's queue, and aRecord is empty afterwards.
    e_Proto.ProtoQueuePush(std::move(aRecord));
  }
  void ForceDisconnect() override { e_Proto.ForceDisconnect(); }
  void ForgetErrors() override { e_Proto.ClearErrors(); }
  void TxData() override { e_Proto.TxData(); }
  void SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy) override {
    e_Proto.SetServerAddress(aAddress, aPort, aUseProxy);
  }
  void SetNetworkNameToConnect(UView aName) override { e_Proto.SetNetworkNameToConnect(aName); }
  UStr ServerAddress() const override { return e_Proto.ServerAddress(); }
  int32_t ServerPort() const override { return e_Proto.ServerPort(); }
  bool Connected() const override { return e_Proto.Connected(); }
  TVaqProtocolStatistic GetStatistic() const override { return e_Proto.GetStatistic(); }
  UStr FactClientIdU() const override { return e_Proto.FactClientIdU(); }
  TVaqClientPrivilege Privilege() const override { return e_Proto.Privilege(); }
  UStr AccessInfo() const override { return e_Proto.AccessInfo(); }
  int32_t ClientVersion() const override { return e_Proto.ClientVersion(); }
  std::unique_ptr<TVaqMessage> GetMessage() override { return e_Proto.GetMessage(); }

 private:
  // A borrowed reference: the adapter neither owns nor destroys the protocol object.
  TVaqProtocol& e_Proto;
};

// Forwards the manager's audio interface straight to the borrowed engine; StopAudio maps to the
// engine's Stop_Audio.
class TAudioPort final : public IVaqMngrAudio {
 public:
  explicit TAudioPort(TVaqAudioPA& aAudio) : e_Audio(aAudio) {}

  void CaptStart() override { e_Audio.CaptStart(); }
  void CaptStartBack() override { e_Audio.CaptStartBack(); }
  void PlayStart(int32_t aSilenceTime, int32_t aPlayBufferLimitTime, bool aMuted) override {
    e_Audio.PlayStart(aSilenceTime, aPlayBufferLimitTime, aMuted);
  }
  void PlayStop() override { e_Audio.PlayStop(); }
  void StopAudio() override { e_Audio.Stop_Audio(); }
  void ClearBuf() override { e_Audio.ClearBuf(); }
  void PlayPCMArray(void* const* aPointers, int32_t aCount) override {
    e_Audio.PlayPCMArray(aPointers, aCount);
  }
  void SkipExtraBlocks() override { e_Audio.SkipExtraBlocks(); }
  void SetDead(bool aDead) override { e_Audio.SetDead(aDead); }
  void SetMuted(bool aMuted) override { e_Audio.SetMuted(aMuted); }
  void SetPlayBufferLimitTime(int32_t aMs) override { e_Audio.SetPlayBufferLimitTime(aMs); }
  TVaqAudioMode Mode() const override { return e_Audio.Mode(); }
  bool IsPlayingSound() const override { return e_Audio.IsPlayingSound(); }
  int32_t PreCaptureBlocks() const override { return e_Audio.PreCaptureBlocks(); }
  // Returns the FIFO that the engine's Ptrs() exposes, by reference, so the manager pulls captured
  // blocks straight from the engine's own FIFO.
  TKwaPoolFifo& CaptureFifo() override { return e_Audio.Ptrs(); }

 private:
  TVaqAudioPA& e_Audio;
};

}  // namespace

// Each call makes a new adapter holding only a reference, so several adapters over one protocol
// object share its state.
std::unique_ptr<IVaqMngrProtocol> VaqMngrProtocolOf(TVaqProtocol& aProtocol) {
  return std::make_unique<TProtocolPort>(aProtocol);
}

// Same as above for the audio engine: the adapter holds only a reference, which must stay valid
// while the adapter is used.
std::unique_ptr<IVaqMngrAudio> VaqMngrAudioOf(TVaqAudioPA& aAudio) {
  return std::make_unique<TAudioPort>(aAudio);
}
