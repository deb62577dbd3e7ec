// A protocol object on a loopback connection whose server end the test holds: the test sends the
// server's bytes, calls one step of a pass (ReadMarker, HandleQueue, TxPacing, StateStep) from its
// own thread with an injected clock, and reads what the client wrote. The thread is not started.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/pool.hpp"
#include "client/protocol.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/queueflat.hpp"
#include "vaq/servers.hpp"
#include "vaq/sockconn.hpp"

namespace protorig {

// Channel answers as the owner receives them: "code:<n>" or "text:<text>".
class TRecordingOwner : public IVaqProtocolOwner {
 public:
  void AnswerToChannelWithCode(TVaqChannelCommandAnswer aCode, TVaqCLICommandThread* aThread,
                               int32_t aUniq) override;
  void AnswerToChannelWithText(std::string aText, TVaqCLICommandThread* aThread,
                               int32_t aUniq) override;
  std::vector<std::string> Answers;
  std::vector<int32_t> Uniqs;
};

// Recorder calls as text: "prepare:S|R:<callsign>", "approve", "data:<len>", "close", "id:<id>".
class TRecordingWriter : public IVaqProtocolRecorder {
 public:
  bool AllowServer() const override { return fAllowServer; }
  bool AllowRadio() const override { return fAllowRadio; }
  void SetClientIdU(UView aClientId) override;
  void WriterPrepare(TVaqSoundDirection aDirection, UView aBandChannel, UView aCountry,
                     UView aCityCityPart, UView aCallsignOpname, UView aDescription) override;
  void WriterApprove() override { Calls.push_back("approve"); }
  void WriterData(const void* aData, int32_t aLen) override;
  void WriterClose() override { Calls.push_back("close"); }
  bool fAllowServer = true;
  bool fAllowRadio = true;
  std::vector<std::string> Calls;
};

struct TRigOptions {
  TVaqProtocolSettings Settings;
  int32_t PoolBuffers = 750;
  int32_t RingCapacity = 1500;
  int32_t ActivityTimeoutSeconds = 8;
};

class TProtocolRig {
 public:
  explicit TProtocolRig(const TRigOptions& aOptions = {});
  ~TProtocolRig();

  // Connects the protocol's connection to the test's listener and puts the protocol into aState
  // with the given work flags, privilege and client id, as if a login had got there. May be
  // called again once the connection has ended.
  void LogIn(TVaqProtocolState aState = PROTO_STATE_IDLE, uint32_t aWorkFlags = 0,
             TVaqClientPrivilege aPrivilege = clpr_USER);

  // Server side.
  void Send(const std::string& aBytes);
  // Everything the client wrote within aMs (reads until aMs of quiet).
  std::string Received(int aMs = 100);
  void CloseServerSide();

  // Sends the bytes, then runs ReadMarker at the current tick (exceptions pass on).
  void Marker(const std::string& aBytes);
  // Pushes a record as the owner would and handles the queue at the current tick (exceptions
  // pass on).
  void Queue(TVaqCLIManagerQueueCommand aCode, bool aBool1 = false);

  // Events as "Name" or "Name:args", in order.
  std::vector<std::string> Events() const;
  void ClearEvents();
  bool HasEvent(const std::string& aPrefix) const;

  TKwaTick32 Tick = 1000000;  // the injected clock
  TKwaPoolBuffers Pool;
  TKwaPoolFifo TxFifo;
  TVaqQueueFlat Flat;
  TVaqInternetParameters Internet;
  TVaqConnectionMaker Maker;
  TVaqLoginInfo Login;
  TVaqServer Server;
  TVaqLinkAttr Attr;
  TRecordingOwner Owner;
  TRecordingWriter Writer;
  std::unique_ptr<TVaqProtocol> Proto;
  int ServerFd = -1;

 private:
  void Hook();
  void Log(std::string aText);
  mutable std::mutex fLock;
  std::vector<std::string> fEvents;
  int fListen = -1;
};

// Byte strings.
std::string BE16(uint16_t aValue);
std::string Hex(const std::string& aBytes);

}  // namespace protorig
