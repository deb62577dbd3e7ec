// The protocol thread: the one thread that holds the connection to a Vaq server.
//
// It connects (directly or through a proxy), runs the handshake and login (client/handshake.hpp),
// then reads the server's markers, follows the lists and notices of the network, plays the
// protocol side of receiving and transmitting voice, sends commands and text messages, and reports
// everything to its owner (the client manager).
//
// The owner talks to the thread through a queue of TVaqCLIManagerQueueRecord records and a few
// thread-safe calls; the thread talks back only through its events (which run in the protocol
// thread), through the received-voice ring (TVaqQueueFlat) and through the owner's channel-answer
// calls.
//
// The class is implemented in four units:
//   protocol.cpp           the thread loop, queue, connect and disconnect paths, reset, line I/O
//   protocol_markers.cpp   list and notice markers (everything the server sends but voice)
//   protocol_commands.cpp  commands and text messages to the server, channel commands
//   protocol_voice.cpp     voice received into the ring, captured voice paced out to the server
//
// Tests may drive the parts of a pass without the thread: construct the object, leave it
// unstarted, and call the "one pass" entries below from the test thread with injected ticks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/pool.hpp"
#include "base/sortedlist.hpp"
#include "base/strings.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"
#include "client/handshake.hpp"
#include "client/loopprot.hpp"
#include "client/mngr_queue.hpp"
#include "client/wire.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/channel.hpp"
#include "vaq/connection.hpp"
#include "vaq/enums.hpp"
#include "vaq/message.hpp"
#include "vaq/queueflat.hpp"
#include "vaq/records.hpp"
#include "vaq/tagcodec.hpp"
#include "vaq/voiceblocks.hpp"

class TAnsiUnicodeConverter;
class TGSM49Processor;
class TGsmPassExtractor;
class TVaqConnectionMaker;
class TVaqLinkAttr;
class TVaqCLICommandThread;

// ---- What the thread borrows from its owner ---------------------------------------------------

// The owner's answers to the command channel (the manager forwards them to the command thread).
class IVaqProtocolOwner {
 public:
  virtual ~IVaqProtocolOwner() = default;
  virtual void AnswerToChannelWithCode(TVaqChannelCommandAnswer aCode,
                                       TVaqCLICommandThread* aThread, int32_t aUniq) = 0;
  // aText is the whole answer, already encoded (CR LF lines).
  virtual void AnswerToChannelWithText(std::string aText, TVaqCLICommandThread* aThread,
                                       int32_t aUniq) = 0;
};

// The recorder as the protocol thread uses it. Calls only queue work for the recorder's thread.
class IVaqProtocolRecorder {
 public:
  virtual ~IVaqProtocolRecorder() = default;
  virtual bool AllowServer() const = 0;
  virtual bool AllowRadio() const = 0;
  virtual void SetClientIdU(UView aClientId) = 0;
  // May raise (a direction the recorder does not allow).
  virtual void WriterPrepare(TVaqSoundDirection aDirection, UView aBandChannel, UView aCountry,
                             UView aCityCityPart, UView aCallsignOpname, UView aDescription) = 0;
  virtual void WriterApprove() = 0;
  virtual void WriterData(const void* aData, int32_t aLen) = 0;
  virtual void WriterClose() = 0;
};

// The configuration values the thread reads once at creation (named after their keys).
struct TVaqProtocolSettings {
  bool Zadrot = false;                 // Server: flip the visible status after each tag list
  bool GsmPassMode = false;            // Audio: GSM pass-through instead of decoding/encoding
  bool RxAlignEnabled = false;         // Server: skip voice that lags real time
  int32_t RxAlignTime = 0;             // Server: ms of lag that starts skipping
  UStr IdNoSoundListFileName;          // Server: client ids not played; resolved path or empty
  // Message: auto-replies and their loop protection (the locker is on when the reply text is not
  // empty and LoopProtection is on).
  UStr PrivateAutoResponse;
  bool LoopProtection = true;
  int64_t LoopProtectionTime = 60;     // s
  int64_t LoopDetectionTime = 10;      // s
  int32_t LoopDetectionCount = 3;
};

// ---- Events -------------------------------------------------------------------------------------
// Each is optional; all run in the protocol thread. The login events live in
// TVaqLoginEvents (the thread passes them on to its login steps).

struct TVaqProtocolEvents {
  TVaqLoginEvents Login;  // OnHandshaking ... OnLogin3, the refusals, OnProtocolError,
                          // ProtoOnConnectError (hooks there are the thread's own)

  std::function<void(const UStr& aText)> OnError;
  std::function<void(const UStr& aText)> OnWarning;
  std::function<void(const UStr& aText)> OnInfo;
  std::function<void(TVaqProxyType aType, const UStr& aAddress, int32_t aPort)>
      OnProxyConnecting;
  std::function<void()> OnProxyConnected;
  std::function<void(TVaqProxyType aType, const UStr& aText)> OnProxyConnectError;
  std::function<void(const UStr& aAddress, int32_t aPort)> OnConnecting;
  std::function<void()> OnConnected;
  std::function<void()> OnPeerDisconnected;
  std::function<void()> OnDisconnecting;
  std::function<void()> OnDisconnected;
  std::function<void()> OnServerTimeout;
  std::function<void()> OnNetChanged;
  std::function<void()> OnLogged3;
  std::function<void()> OnProtocolInitiated;
  std::function<void(uint8_t aMarker)> OnUnknownMarker;
  std::function<void()> OnKeepalive;

  // Lists: the client list without arguments, the others with the tick of the pass.
  std::function<void()> OnClientsArray;
  std::function<void(TKwaTick32 aTick)> OnNetworksArray;
  std::function<void(TKwaTick32 aTick)> OnAdminsArray;
  std::function<void(TKwaTick32 aTick)> OnRightsArray;
  std::function<void(TKwaTick32 aTick)> OnBlocksArray;
  std::function<void(TKwaTick32 aTick)> OnMutesArray;
  std::function<void(TKwaTick32 aTick)> OnModesArray;
  std::function<void(TKwaTick32 aTick)> OnNoticesArray;

  // Messages: a received one waits for GetMessage; a channel message comes back with ownership.
  std::function<void()> OnMessageFromServer;
  std::function<void(std::unique_ptr<TVaqMessage> aMessage)> OnChannelMessageBack;

  // Only while LogCache is set; the records are copies with the next cache log counter.
  std::function<void(const TVaqClientRec& aRec)> OnSpeakerInfo;
  std::function<void(const TVaqClientRec& aRec)> OnMessengerInfo;
  std::function<void(int32_t aIndex, const TVaqClientRec& aRec)> OnCacheSet;
  std::function<void(int32_t aIndex, const TVaqClientRec& aRec)> OnCacheSpeaker;
  std::function<void(int32_t aIndex, const TVaqClientRec& aRec)> OnCacheMessenger;

  // Voice received.
  std::function<void(const TVaqClientRec& aSpeaker)> OnRxStart;
  std::function<void()> OnRxData;
  std::function<void(const TVaqProtocolStatistic& aStatistic)> OnRxStop;
  std::function<void()> OnRxAborted;
  std::function<void(int32_t aMilliseconds)> OnRxSkipTime;
  std::function<void()> OnBufferPoolUnderflow;

  // Voice transmitted.
  std::function<void()> OnTxDataWritten;  // after every line written
  std::function<void()> OnTxDataEnded;
  std::function<void()> OnTxNotApproved;
  std::function<void()> OnTxRejected;
  std::function<void()> OnTxApproved;
  std::function<void()> OnTxAbortedByServer;
};

// How far the thread has got with the end of a transmission's data.
enum TVaqProtoTxWaitEndStatus : uint8_t { ptwes_NONE, ptwes_WAITING, ptwes_FIXED };

// Rights by privilege: bit 1 mutes and blocks, bit 2 the admin list, bit 4 notices, access list,
// access modes and moving clients.
inline constexpr uint8_t VaqRightMuteBlock = 1;
inline constexpr uint8_t VaqRightAdmins = 2;
inline constexpr uint8_t VaqRightOwner = 4;
uint8_t VaqRightsOfPrivilege(TVaqClientPrivilege aPrivilege);

// Records taken from the queue in one pass.
inline constexpr int32_t VaqProtocolQueueBatch = 32;
// Buffers pulled from the transmit FIFO at once.
inline constexpr int32_t VaqProtocolTxPull = 64;
// The 65-byte GSM block of silence that pads the last full voice line.
extern const TVaqGSMBlock VaqGsmSilenceBlock;

class TVaqProtocol {
 public:
  // Nothing runs until Start. All references are borrowed and must outlive the object.
  // aTxFifo holds the captured blocks to send (pool buffers); aFlat is the received-voice ring.
  TVaqProtocol(IVaqProtocolOwner* aOwner, const TVaqProtocolSettings& aSettings,
               TVaqConnectionMaker& aMaker, TVaqLinkAttr& aAttr, TVaqQueueFlat& aFlat,
               TKwaPoolBuffers& aPool, TKwaPoolFifo& aTxFifo);
  // Stops the thread (disconnecting first) and frees everything it owns.
  ~TVaqProtocol();
  TVaqProtocol(const TVaqProtocol&) = delete;
  TVaqProtocol& operator=(const TVaqProtocol&) = delete;

  // Set before Start: events, recorder, clock.
  TVaqProtocolEvents Events;
  void SetWriter(IVaqProtocolRecorder* aWriter) noexcept { e_Writer = aWriter; }
  IVaqProtocolRecorder* Writer() const noexcept { return e_Writer; }
  // The clock the thread decides by; tests replace it before Start.
  std::function<TKwaTick32()> f_GetTick;

  void Start();
  // Ends the thread: terminated, disconnected, joined. Safe to call twice.
  void Stop();
  // The thread has begun its loop / has left it. A thread never started counts as stopped, so
  // that an owner waiting for the stop after ForceAbortThread never waits for nothing.
  bool ThreadStarted() const noexcept { return f_ThreadBegun.load(); }
  bool ThreadStopped() const noexcept { return !f_StartCalled.load() || f_ThreadEnded.load(); }

  // ---- Calls of the owner (any thread) ----
  // Raises "connect attributes server not provided" / "server not provided"; nothing happens
  // unless DISCONNECTED.
  void Connect();
  void ProtoQueue_Disconnect();
  void ForceDisconnect();
  void ForceAbortThread();
  void ProtoQueue_TxRequest(bool aResetBuffers);
  void ProtoQueue_TxStop();
  void TxWaitForEndOfTxData();
  void ProtoQueue_ResetTxBuf();
  void TxData();  // wakes the thread: captured blocks are waiting
  void ProtoQueue_RxRequest();
  void ProtoQueue_RxEnable();
  void ProtoQueue_RxDisable();
  // The error counters of the last attempts go back to 0 at the thread's next pass (they belong
  // to the protocol thread, so the owner only asks).
  void ClearErrors() noexcept;
  void SetVisibleStatus(TVaqVisibleStatus aStatus);
  void ProtoQueue_SendMessageFromGUI(std::unique_ptr<TVaqMessage> aMessage);
  void ProtoQueue_GetClientsList(TVaqCLICommandThread* aThread, int32_t aUniq);
  void ProtoQueuePush(TVaqCLIManagerQueueRecordPtr aRecord);
  // Raise EVaqErrorNotConnected / EVaqErrorNoRights before anything is queued.
  void ProtoQueue_AdminAdd(UView aClientId);
  void ProtoQueue_AdminDelete(UView aClientId);
  void ProtoQueue_ClientMute(UView aClientId, int32_t aSeconds);
  void ProtoQueue_ClientUnmute(UView aClientId);
  void ProtoQueue_ClientBlock(UView aClientId, int32_t aSeconds);
  void ProtoQueue_ClientUnblock(UView aClientId);
  void ProtoQueue_NoticeSet(UView aText);
  void ProtoQueue_RightsConnectMarkedOnly(bool aOn);
  void ProtoQueue_RightsTalkMarkedOnly(bool aOn);
  void ProtoQueue_AccessAddEMail(UView aEMail);
  void ProtoQueue_AccessDeleteEMail(UView aEMail);
  void ProtoQueue_AccessEMailMark(UView aEMail);
  void ProtoQueue_AccessEMailUnmark(UView aEMail);
  void ProtoQueue_MoveClient(UView aClientId, UView aNetwork, int32_t aSeconds);

  // ---- Reads (any thread unless said otherwise) ----
  TVaqProtocolState State() const noexcept { return f_StateShared.load(); }
  bool Connected() const noexcept { return VaqProtocolStateLoggedIn(State()); }
  std::unique_ptr<TVaqMessage> GetMessage() { return f_MessageRxQueue.GetMessage(); }
  TVaqProtocolStatistic GetStatistic() const;
  TKwaTick32 TxTicks() const;
  UStr NetworkName() const;
  UStr FactClientIdU() const;
  UStr ServerIP() const;
  TVaqClientPrivilege Privilege() const noexcept { return f_PrivilegeShared.load(); }
  uint32_t ProtoExtFlagsWork() const noexcept { return f_WorkFlagsShared.load(); }
  bool ProtoTempMuteBlock() const { return (ProtoExtFlagsWork() & 0x100) != 0; }
  bool ProtoNetChangeInfo() const { return (ProtoExtFlagsWork() & 0x200) != 0; }
  bool ProtoMoveClient() const { return (ProtoExtFlagsWork() & 0x400) != 0; }
  bool ProtoCacheList() const { return (ProtoExtFlagsWork() & 0x800) != 0; }
  // Copies of the lists and values, taken under the thread's lock.
  TVaqClientsArray ClientsArray() const;
  TVaqNetworksArray NetworksArray() const;
  TVaqAdminsArray AdminsArray() const;
  TVaqRightsArray RightsArray() const;
  TVaqBlockMuteArray BlocksArray() const;
  TVaqBlockMuteArray MutesArray() const;
  TVaqModesArray ModesArray() const;
  TVaqNoticesArray NoticesArray() const;
  UStr AccessInfo() const;
  int32_t ProtoMaxSpeechLimitTime() const;
  int32_t FactManagerMode() const;
  int64_t FactServerUptime() const;
  UStr FactNetworkName() const;
  UStr KelvoServerInfo() const;
  int32_t ProtoCacheSize() const;
  int32_t ErrorsUnknown() const;
  int32_t ErrorsBlock() const;
  int32_t ErrorsWrong() const;
  int32_t ErrorsResponse() const;
  int32_t ErrorsHandshake() const;
  int32_t SilenceStartGap() const { return 0; }
  int32_t ClientVersion() const { return VaqClientProtocolVersion; }
  TVaqLinkAttr& Attr() const { return e_Attr; }

  // Set by the owner before Connect (thread-safe).
  void SetServerAddress(UView aAddress, int32_t aPort, TVaqUseProxyFlag aUseProxy);
  UStr ServerAddress() const;
  int32_t ServerPort() const;
  void SetNetworkNameToConnect(UView aName);
  void SetProtocolName(UView aName);
  void SetLogCache(bool aOn) noexcept { f_LogCache.store(aOn); }
  bool LogCache() const noexcept { return f_LogCache.load(); }
  void SetDisableAck(bool aOn) noexcept { f_DisableAck.store(aOn); }
  bool DisableAck() const noexcept { return f_DisableAck.load(); }
  // Wake-ups of the thread's waits (for tests of an idle session).
  int64_t WaitCount() const noexcept { return f_WaitCount.load(); }

  // ---- One pass, for the thread and for tests (protocol thread only) ----
  void SetLoopTick(TKwaTick32 aTick) { f_LastLoopTick = aTick; }
  // Handles up to VaqProtocolQueueBatch records; returns how many were taken.
  int32_t HandleQueue();
  // The state step; true when the loop should wait.
  bool StateStep();
  // Reads and handles one marker byte (the connection must hold one).
  void ReadMarker();
  // Transmit pacing of one pass (TX_REQ_WAITS_APPROVE and TX).
  void TxPacing();
  // The state as the thread sees it; tests may set it on an unstarted object.
  TVaqProtocolState StateInThread() const noexcept { return f_Values.f_State; }
  void SetStateForTest(TVaqProtocolState aState);
  // Replaces the block decoder of received voice (libgsm's WAV49 decoder accepts any bytes, so
  // only a test decoder can fail on a block).
  void SetRxDecoderForTest(std::function<int(const TVaqGSMBlock&, TVaqPCMBlock&)> aDecoder) {
    f_RxDecode = std::move(aDecoder);
  }
  TVaqConnection& Connection() { return *f_Comm; }
  TVaqHandshakeState& Values() { return f_Values; }
  TAnsiUnicodeConverter& Converter() { return *f_Auth; }

 private:
  // ---- protocol.cpp: loop, queue, connect, disconnect, reset, I/O ----
  void Execute();
  void WaitByState();
  void HandleRecord(TVaqCLIManagerQueueRecord& aRecord);
  void SetState(TVaqProtocolState aState);
  void StepConnecting();
  void StepConnectingInProgress();
  bool StepLoggedIn();  // true when the loop should wait
  void Connected_ToHandshaking();
  void DisconnectPath();
  void Reset();
  void Queue(TVaqCLIManagerQueueRecordPtr aRecord);
  void QueueCode(TVaqCLIManagerQueueCommand aCode);
  void WriteLine(std::string_view aLine);
  std::string ReadLnAnsi();
  std::string_view ReadLnFast();  // into f_Fast, then CheckReadTimeout; the line in f_Fast
  void ReadFixed(void* aBuffer, int32_t aCount);
  void NoteServerActivity() { f_Values.f_Last_ServerActivity = f_LastLoopTick; }
  void SendRxReady();         // "RX0" with the status line when not available
  // Copies the values other threads read (SyncState included).
  void PublishShared();
  TKwaTick32 Now() const { return f_GetTick(); }
  // Publishes f_Values.f_State with the privilege and work flags that the owner's operations
  // check (CheckCanQueue): SetState, and after every step that may set the state itself (login
  // steps, line I/O).
  void SyncState() noexcept;
  void WireLogin();           // the login steps' events: the owner's plus the thread's hooks
  // The thread's own share of a reset (lists, flags, voice), then everything published.
  void ResetThreadValues();
  void ReportConnectError(const UStr& aText);  // ProtoOnConnectError, once per attempt
  void ConnectFailed(const std::exception& aError);  // a connect step raised
  void WireConnectionEvents();
  void ClearLockerIfDue(TKwaTick32 aTick);
  void PauseAfterError();     // 200 ms, interruptible only by termination

  // ---- protocol_markers.cpp: every marker but voice ----
  void HandleMarker(uint8_t aMarker);
  void MarkerKeepAlive();
  void MarkerOwnIndex();
  void MarkerClientListTag();
  void MarkerClientListTlv();
  void MarkerClientCount();
  void MarkerClientListDelta();
  void MarkerNetworks();
  void MarkerAdmins(bool aTlv);
  void MarkerAccess(bool aTlv);
  void MarkerBlocksMutes(uint8_t aMarker);
  void MarkerAccessModes();
  void MarkerNotices(bool aUtf8);
  void MarkerMessage(bool aUtf8);
  void MarkerSpeakerMessengerInfo(bool aSpeaker);
  void MarkerNetChange();
  void MarkerCache(uint8_t aMarker);
  void PublishClients();
  void CreateClientCache(int32_t aEntries);
  int32_t ReadListCount(UView aWhat);  // count line of a list; bounded, not negative
  // ReadListCount(aWhat), then that many lines, each parsed into a new entry by aParse.
  template <class TRec>
  std::vector<TRec> ReadParsedList(UView aWhat,
                                   void (*aParse)(std::string_view, TRec&, TAnsiUnicodeConverter*));
  // Replaces a list that other threads copy, whole, under f_SharedLock.
  template <class TList>
  void ReplaceShared(TList& aList, TList&& aNew);

  // ---- protocol_commands.cpp: lines to the server ----
  uint8_t Rights() const { return VaqRightsOfPrivilege(f_Values.f_Privilege); }
  bool LinkAlive();  // logged in with a socket
  void CheckCanQueue(uint8_t aRight) const;  // manager operations: raise before queueing
  // CheckCanQueue, then the record with its text (mqr_Uni1), switch (mqr_Bool1) and value
  // (mqr_Int1) queued.
  void QueueChecked(uint8_t aRight, TVaqCLIManagerQueueCommand aCode, UView aText, bool aOn,
                    int32_t aValue = 0);
  void CmdAdmin(TVaqCLIManagerQueueRecord& aRecord);
  void CmdMuteUnmute(TVaqCLIManagerQueueRecord& aRecord);
  void CmdBlockUnblock(TVaqCLIManagerQueueRecord& aRecord);
  void CmdNotice(TVaqCLIManagerQueueRecord& aRecord);
  void CmdMarkedOnly(TVaqCLIManagerQueueRecord& aRecord);
  void CmdAccess(TVaqCLIManagerQueueRecord& aRecord);
  void CmdMoveClient(TVaqCLIManagerQueueRecord& aRecord);
  void CmdSendMessagesFromGUI();
  void CmdMessageFromChannel(TVaqCLIManagerQueueRecord& aRecord);
  void CmdClientsToChannel(TVaqCLIManagerQueueRecord& aRecord);
  void CmdChannel(TVaqCLIManagerQueueRecord& aRecord);  // mqc_Channel* codes
  void SendTextMessage(std::unique_ptr<TVaqMessage> aMessage);
  void SendVisibleStatus();
  void AnswerChannel(TVaqCLIManagerQueueRecord& aRecord, TVaqChannelCommandAnswer aCode);
  // Sends a message that stays with the caller; false when it was refused (reported by OnError).
  [[nodiscard]] bool WriteTextMessage(const TVaqMessage* aMessage);
  // Writes the line of a channel command and answers it (fsca_OK, or fsca_NotConnectedToServer
  // when the line did not go out; a raising write is answered before the exception passes on).
  void WriteChannelLine(TVaqCLIManagerQueueRecord& aRecord, std::string_view aLine);

  // ---- protocol_voice.cpp: voice in and out ----
  void MarkerSound(bool aShort);
  void RxStart(const TVaqClientRec& aSpeaker);
  void RxEnd();                       // keep-alive in RX
  // Queues the play stop of the reception (not for a no-sound speaker). A stop that does not fit
  // waits for room (RxFlushPendingStop); the stop of a reception whose start was refused is
  // dropped with it. Never raises for a full ring.
  void RxQueueStop();
  // Puts a play stop that found the ring full into it once there is room; cheap when none waits,
  // so every pass runs it (StateStep), and so does every entry into the ring (RxRingRoom).
  void RxFlushPendingStop();
  [[nodiscard]] bool RxRingRoom(int32_t aEntries);  // pending stop first, then aEntries free
  TVaqProtocolStatistic RxStatistic() const;
  void RxDecodeFrame(int32_t aBlocks);
  TGSM49Processor& RxCodec();         // the decoder, apart from the encoder f_GSM
  void TxCloseRecording();            // radio recording closed
  void TxAppendSilence();
  void TxPrepare();
  void TxApprove();                   // own index in TX_REQ_WAITS_APPROVE
  void TxNotApproved();               // keep-alive in TX_REQ_WAITS_APPROVE
  void TxRejectedCleanup();
  void TxAbortedByServer();           // keep-alive in TX
  void TxStopFromManager();           // mqc_ProtoIn_TxStop
  void TxResetEncoding();             // return batch, empty FIFO, reset counters
  void TxSendFrame();

  // ---- Borrowed ----
  IVaqProtocolOwner* e_Owner;
  IVaqProtocolRecorder* e_Writer = nullptr;
  TVaqConnectionMaker& e_ConnMaker;
  TVaqLinkAttr& e_Attr;
  TVaqQueueFlat& e_Flat;
  TKwaPoolBuffers& e_Pool;
  TKwaPoolFifo& e_TxPtrs;
  const TVaqProtocolSettings f_Settings;

  // ---- Owned ----
  std::unique_ptr<TVaqConnection> f_Comm;
  TVaqCLIManagerQueue f_ProtoQueue;
  TVaqMessageQueue f_MessageRxQueue;
  TVaqMessageQueue f_MessageTxQueue;
  std::unique_ptr<TGSM49Processor> f_GSM;
  std::unique_ptr<TGsmPassExtractor> f_GsmPassExtractor;  // GsmPassMode only
  std::unique_ptr<TAnsiUnicodeConverter> f_Auth;
  std::unique_ptr<TVaqCLILoopLocker> f_Locker;            // auto-replies only
  TVaqSortedAnsiStringList f_NoSoundIdList;
  TVaqHandshakeState f_Values;                            // answer values and loop values
  std::unique_ptr<TVaqLoginSteps> f_Login;
  FastStringA f_Fast;                                     // reusable line buffer
  std::string f_Fast2;                                    // reusable answer buffer
  std::array<TTagScanDataRecord, VaqAnswerScanCapacity> f_ScanItems{};
  TTagScanCtlRecord f_Ctrl{};

  std::thread f_Thread;
  std::atomic<bool> f_Terminated{false};
  // f_State, privilege and work flags as SyncState last published them.
  std::atomic<TVaqProtocolState> f_StateShared{PROTO_STATE_DISCONNECTED};
  std::atomic<TVaqClientPrivilege> f_PrivilegeShared{clpr_USER};
  std::atomic<uint32_t> f_WorkFlagsShared{0};
  std::atomic<bool> f_LogCache{false};
  std::atomic<bool> f_DisableAck{false};
  std::atomic<int64_t> f_WaitCount{0};
  std::atomic<bool> f_StartCalled{false};
  std::atomic<bool> f_ThreadBegun{false};
  std::atomic<bool> f_ThreadEnded{false};
  std::atomic<bool> f_ClearErrorsAsked{false};

  // Values other threads read: written by the protocol thread under f_SharedLock.
  mutable std::mutex f_SharedLock;
  UStr f_ServerAddress;
  int32_t f_ServerPort = 0;
  TVaqUseProxyFlag f_ServerProxyUseFlag{};
  UStr f_NetworkNameToConnectShared;
  UStr f_ProtocolName;
  // The protocol thread's values as PublishShared last copied them (under f_SharedLock).
  struct TPublished {
    TVaqProtocolStatistic Statistic;
    TKwaTick32 TxTicks = 0;
    UStr FactNetworkName;
    UStr FactClientIdU;
    UStr ServerIP;
    UStr AccessInfo;
    UStr KelvoServerInfo;
    int32_t SpeechLimitTime = 0;
    int32_t ManagerMode = -1;
    int64_t ServerUptime = -1;
    int32_t CacheSize = 0;
    int32_t ErrorsUnknown = 0;
    int32_t ErrorsBlock = 0;
    int32_t ErrorsWrong = 0;
    int32_t ErrorsResponse = 0;
    int32_t ErrorsHandshake = 0;
  } f_Published;
  UStr f_ServerIPText;  // protocol thread: the peer's address of the current connection

  // ---- Protocol data (protocol thread; lists copied out under f_SharedLock) ----
  TVaqClientsArray f_ClientsArray;
  TVaqNetworksArray f_NetworksArray;
  TVaqBlockMuteArray f_BlocksArray;
  TVaqBlockMuteArray f_MutesArray;
  TVaqAdminsArray f_AdminsArray;
  TVaqRightsArray f_RightsArray;
  TVaqModesArray f_ModesArray;
  TVaqNoticesArray f_NoticesArray;
  TVaqCLIClientsCache f_Cache;
  int32_t f_CacheLastSpeakerIdx = -1;
  int32_t f_CacheLastMessengerIdx = -1;
  uint32_t f_CacheLogCounter = 0;
  TVaqClientRec f_SpeakerInfoRec;
  TVaqClientRec f_MessengerInfoRec;
  bool f_SpeakerInfoSet = false;
  bool f_MessengerInfoSet = false;
  bool f_ModeConnOnlyMarked = false;
  bool f_ModeTalkOnlyMarked = false;
  bool f_MovingFromNetToNet = false;

  // ---- Times ----
  TKwaTick32 f_LastLoopTick = 0;
  TKwaTick32 f_LastTxTick = 0;
  TKwaTick32 f_TxApprovedTick = 0;
  TKwaTick32 f_LastLockerCheckTick = 0;

  // ---- Flags ----
  std::atomic<bool> f_MarkedToDisconnect{false};  // also set by ForceDisconnect (any thread)
  bool f_RxSetEnabled = false;
  bool f_RxEffEnabled = false;
  bool f_AutoReplyLoopLockerEnabled = false;

  // ---- Voice received ----
  TVaqProtoRxSoundData f_GSMDataRx{};  // speaker index (big-endian) and up to five blocks
  TKwaTick32 f_CurFrameTick = 0;
  UStr f_RxActiveClientIdU;
  bool f_RxActiveBlackListed = false;
  int64_t f_SoundTime = 0;
  int64_t f_RealTime = 0;
  int32_t f_SkipBlocks = 0;
  // The ring as this reception sees it: the play start went in and its stop is owed (room for it
  // is kept free), or the start was refused and the reception's data and stop are dropped.
  bool f_RxStartQueued = false;
  bool f_RxDropping = false;
  bool f_RxStopPending = false;                   // a play stop waits for room
  TVaqProtocolStatistic f_RxPendingStop{};
  std::unique_ptr<TGSM49Processor> f_GSMRx;      // created on the first block received
  std::function<int(const TVaqGSMBlock&, TVaqPCMBlock&)> f_RxDecode;  // tests only

  // ---- Voice transmitted ----
  TVaqProtoClientTxSoundData f_GSMDataTx{};  // "TX1"/"TX8", CR LF, up to five blocks
  std::array<void*, VaqProtocolTxPull> f_EncBufs{};
  int32_t f_EncBlocksToEncode = 0;
  int32_t f_EncBlocksEncoded = 0;
  int32_t f_EncodedGSMFrames = 0;
  bool f_WaitTxFirstFrameLock = false;
  TVaqProtoTxWaitEndStatus f_TxWaitsEndStatus = ptwes_NONE;

  // ---- Statistics ----
  TKwaTick32 f_StatStartTick = 0;
  TKwaTick32 f_StatEndTick = 0;
  int32_t f_StatBlocks = 0;
  int32_t f_Stat_Loops = 0;
  int32_t f_Stat_Waits = 0;
};
