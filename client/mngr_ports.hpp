// What the client manager asks of the protocol thread and of the audio engine.
//
// The manager's decisions run in one thread against these two small interfaces. The running client
// hands it adapters over the real protocol thread and audio engine (client/mngr_ports.cpp); the
// tests hand it recorders, so that every state of the manager can be driven without sockets,
// threads or a sound card.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/srcbind.hpp"
#include "base/pool.hpp"
#include "base/types.hpp"
#include "client/mngr_queue.hpp"
#include "vaq/enums.hpp"
#include "vaq/message.hpp"
#include "vaq/queueflat.hpp"

class TVaqProtocol;
class TVaqAudioPA;

class IVaqMngrProtocol {
 public:
  virtual ~IVaqMngrProtocol() = default;
  // A record for the protocol thread's queue (the thread is woken).
  virtual void Post(TVaqCLIManagerQueueRecordPtr aRecord) = 0;
  // The protocol drops its connection at once (no goodbye to the server).
  virtual void ForceDisconnect() = 0;
  // The protocol forgets the errors of its last attempts.
  virtual void ForgetErrors() = 0;
  // Captured blocks wait in the transmit FIFO.
  virtual void TxData() = 0;
  // Where the next connect goes.
  virtual void SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy) = 0;
  virtual void SetNetworkNameToConnect(UView aName) = 0;
  virtual UStr ServerAddress() const = 0;
  virtual int32_t ServerPort() const = 0;
  // Values of the current connection.
  virtual bool Connected() const = 0;
  virtual TVaqProtocolStatistic GetStatistic() const = 0;
  virtual UStr FactClientIdU() const = 0;
  virtual TVaqClientPrivilege Privilege() const = 0;
  virtual UStr AccessInfo() const = 0;
  virtual int32_t ClientVersion() const = 0;
  virtual std::unique_ptr<TVaqMessage> GetMessage() = 0;
};

class IVaqMngrAudio {
 public:
  virtual ~IVaqMngrAudio() = default;
  virtual void CaptStart() = 0;
  virtual void CaptStartBack() = 0;
  virtual void PlayStart(int32_t aSilenceTime, int32_t aPlayBufferLimitTime, bool aMuted) = 0;
  virtual void PlayStop() = 0;
  virtual void StopAudio() = 0;
  virtual void ClearBuf() = 0;
  // Hands the blocks (pool buffers) over; they go back to the pool after playing.
  virtual void PlayPCMArray(void* const* aPointers, int32_t aCount) = 0;
  virtual void SkipExtraBlocks() = 0;
  virtual void SetDead(bool aDead) = 0;
  virtual void SetMuted(bool aMuted) = 0;
  virtual void SetPlayBufferLimitTime(int32_t aMs) = 0;
  virtual TVaqAudioMode Mode() const = 0;
  // Blocks queued for playback or a play buffer not yet empty.
  virtual bool IsPlayingSound() const = 0;
  virtual int32_t PreCaptureBlocks() const = 0;
  // The captured blocks (pool buffers), oldest first.
  virtual TKwaPoolFifo& CaptureFifo() = 0;
};

// Adapters over the real parts (borrowed; they must outlive the adapter).
std::unique_ptr<IVaqMngrProtocol> VaqMngrProtocolOf(TVaqProtocol& aProtocol);
std::unique_ptr<IVaqMngrAudio> VaqMngrAudioOf(TVaqAudioPA& aAudio);
