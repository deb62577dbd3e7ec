// Manager queue records: how the threads of a running client hand work to each other.
//
// Every hand-off between threads, except audio blocks, the received-voice ring and the
// synchronised events, travels as one TVaqCLIManagerQueueRecord. Worker threads and the public
// operations of the manager post records to the manager's queue; the manager posts records of the
// same type to the protocol thread's queue and to the command thread's queue.
//
// Ownership: a record is created empty, filled and pushed by its poster, who then wakes the
// consumer's waiter and does not touch it again. The consumer that pulled it owns it; passing it
// on to another queue passes ownership. Disposal is the record's destructor: it frees the message
// it carries and closes the accepted socket of the accept codes, so a record dropped by a queue
// (cleared or freed) releases its resources exactly like one disposed of after handling.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fifo.hpp"
#include "base/sockstart.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"
#include "vaq/channel.hpp"
#include "vaq/message.hpp"

class TVaqCLICommandThread;  // the command thread of the command channel (borrowed, compared only)

// The command codes, 0 to 126. The comment after each code names the queue(s) it is posted to:
// M the manager, P the protocol thread, C the command thread, - none.
enum TVaqCLIManagerQueueCommand : uint8_t {
  mqc_ProtoIn_ResetTxBuf,               // 0 P
  mqc_ProtoIn_TxStop,                   // 1 P
  mqc_ProtoIn_TxWaitsEndTxData,         // 2 P
  mqc_TxRequest,                        // 3 M, P
  mqc_Disconnect,                       // 4 M, P
  mqc_RxRequest,                        // 5 P
  mqc_RxEnable,                         // 6 P
  mqc_RxDisable,                        // 7 P
  mqc_VisibleStatus,                    // 8 P
  mqc_SendUnknownCommand,               // 9 P (never posted)
  mqc_Connect,                          // 10 P
  mqc_AdminAddDel,                      // 11 P
  mqc_ClientMuteUnmute,                 // 12 P
  mqc_ClientBlockUnblock,               // 13 P
  mqc_NoticeSet,                        // 14 P
  mqc_RightsTalkMarkedOnly,             // 15 P
  mqc_RightsConnectMarkedOnly,          // 16 P
  mqc_RightsEmailAddDel,                // 17 P
  mqc_RightsEmailMarkUnmark,            // 18 P
  mqc_MoveClient,                       // 19 P
  mqc_SendEmptyMessage,                 // 20 P (never posted)
  mqc_SendMessageFromGUI,               // 21 P
  mqc_ChannelThreadTerminated,          // 22 M
  mqc_ChannelThreadError,               // 23 M
  mqc_AnswerToChannelWithCode,          // 24 M, C
  mqc_AnswerToChannelWithText,          // 25 M, C
  mqc_MessageToServerFromChannel,       // 26 M, P (carries a message)
  mqc_GetListOfClientsToChannel,        // 27 M, P
  mqc_BackMessageFromChannelToGUI,      // 28 M (carries a message)
  mqc_ChannelClientMuteUnmute,          // 29 M, P
  mqc_ChannelClientBlockUnblock,        // 30 M, P
  mqc_ChannelAdminAddDel,               // 31 M, P
  mqc_ChannelRightAddDel,               // 32 M, P
  mqc_ChannelRightMarkUnmark,           // 33 M, P
  mqc_ChannelModeConn,                  // 34 M, P
  mqc_ChannelModeTalk,                  // 35 M, P
  mqc_ChannelMoveClient,                // 36 M, P
  mqc_ChannelCarrier,                   // 37 M
  mqc_ChannelNotice,                    // 38 M, P
  mqc_ChannelAmplitude,                 // 39 C
  mqc_ReopenLog,                        // 40 M
  mqc_AcceptPeerAmplitude,              // 41 M, C (carries a socket)
  mqc_AcceptPeerCommand,                // 42 M, C (carries a socket)
  mqc_ChannelRadioControl,              // 43 M
  mqc_ChannelNetwork,                   // 44 M
  mqc_ChannelNetworks,                  // 45 M
  mqc_ChannelWorkStatus,                // 46 M
  mqc_ChannelBuffers,                   // 47 M
  mqc_Audio_CaptMax,                    // 48 M
  mqc_Audio_PlayMax,                    // 49 M
  mqc_Audio_StreamStarted,              // 50 M
  mqc_Audio_StreamStopped,              // 51 M
  mqc_Audio_PlayBufferIsEmpty,          // 52 - (never posted)
  mqc_Audio_PoolUnderflow,              // 53 M
  mqc_Audio_DtmfChar,                   // 54 M
  mqc_Audio_Alive,                      // 55 M
  mqc_Audio_ReinitAudioLibrary,         // 56 M
  mqc_Checker_ServerOnline,             // 57 M
  mqc_Checker_Verify,                   // 58 M
  mqc_DynPass_ProxyConnectError,        // 59 M
  mqc_DynPass_ManagerConnecting,        // 60 M
  mqc_DynPass_ManagerConnected,         // 61 M
  mqc_DynPass_ManagerError,             // 62 M
  mqc_DynPass_PasswordRequested,        // 63 M
  mqc_DynPass_StaticPasswordOK,         // 64 M
  mqc_DynPass_GotDynamicPassword,       // 65 M
  mqc_DynPass_InvalidStaticPassword,    // 66 M
  mqc_Emu_FastCarrier,                  // 67 M
  mqc_Cmd_CosEnableDisable,             // 68 M (never posted)
  mqc_Cmd_LocalMute,                    // 69 M
  mqc_Cmd_RadioMode,                    // 70 M
  mqc_Cmd_WorkMode,                     // 71 M
  mqc_Cmd_RegisterExternalFileForPlay,  // 72 M
  mqc_Cmd_PlayExternalFiles,            // 73 M
  mqc_Cmd_Hour,                         // 74 M
  mqc_ProtoOut_BufferPoolUnderflow,     // 75 M
  mqc_ProtoOut_ProxyConnecting,         // 76 M
  mqc_ProtoOut_ProxyConnectError,       // 77 M
  mqc_ProtoOut_ProxyConnected,          // 78 M
  mqc_ProtoOut_ProtocolError,           // 79 M
  mqc_ProtoOut_Disconnecting,           // 80 M
  mqc_ProtoOut_Disconnected,            // 81 M
  mqc_ProtoOut_PeerDisconnected,        // 82 M
  mqc_ProtoOut_Handshaking,             // 83 M
  mqc_ProtoOut_Handshaked,              // 84 M
  mqc_ProtoOut_ServerConnecting,        // 85 M
  mqc_ProtoOut_ServerConnected,         // 86 M
  mqc_ProtoOut_ServerTimedout,          // 87 M
  mqc_ProtoOut_ServerConnectError,      // 88 M
  mqc_ProtoOut_AnswerWrong,             // 89 M
  mqc_ProtoOut_AnswerBlock,             // 90 M
  mqc_ProtoOut_AnswerDupl,              // 91 M
  mqc_ProtoOut_AnswerError,             // 92 M
  mqc_ProtoOut_KeepAlive,               // 93 M
  mqc_ProtoOut_TxRejected,              // 94 M
  mqc_ProtoOut_TxApproved,              // 95 M
  mqc_ProtoOut_MessageFromServer,       // 96 M
  mqc_ProtoOut_BlocksArray,             // 97 M
  mqc_ProtoOut_MutesArray,              // 98 M
  mqc_ProtoOut_AdminsArray,             // 99 M
  mqc_ProtoOut_RightsArray,             // 100 M
  mqc_ProtoOut_ModesArray,              // 101 M
  mqc_ProtoOut_NoticesArray,            // 102 M
  mqc_ProtoOut_LoggingIn1,              // 103 M
  mqc_ProtoOut_LoggedIn1,               // 104 M
  mqc_ProtoOut_LoggingIn2,              // 105 M
  mqc_ProtoOut_LoggedIn2,               // 106 M
  mqc_ProtoOut_LoggingIn3,              // 107 M
  mqc_ProtoOut_LoggedIn3,               // 108 M
  mqc_ProtoOut_VaqProtocolInitiated,    // 109 M
  mqc_ProtoOut_NetworksArray,           // 110 M
  mqc_ProtoOut_UnknownMarker,           // 111 M
  mqc_ProtoOut_RxAborted,               // 112 M
  mqc_ProtoOut_NetChanged,              // 113 M
  mqc_ProtoOut_RxQueue,                 // 114 M
  mqc_ProtoOut_RxSkipTime,              // 115 M
  mqc_ProtoOut_TxDataWritten,           // 116 M
  mqc_ProtoOut_TxAbortedByServer,       // 117 M
  mqc_ProtoOut_TxDataEnded,             // 118 M
  mqc_ProtoOut_TxNotApproved,           // 119 M
  mqc_Reader_Data,                      // 120 M
  mqc_Reader_Eof,                       // 121 M
  mqc_Reader_ServiceSound,              // 122 M
  mqc_Reader_File,                      // 123 M
  mqc_Reader_Error,                     // 124 M
  mqc_Recorder_Recorded,                // 125 - (never posted)
  mqc_Info,                             // 126 M
};

inline constexpr int32_t VaqManagerQueueCommandCount = 127;
static_assert(mqc_Info + 1 == VaqManagerQueueCommandCount);

// The queues a code may be posted to, as bits.
inline constexpr uint8_t VaqMqTargetManager = 0x01;   // M
inline constexpr uint8_t VaqMqTargetProtocol = 0x02;  // P
inline constexpr uint8_t VaqMqTargetCommand = 0x04;   // C

// The target bits of a code; 0 for a code that is never posted and for a value outside 0..126.
uint8_t VaqManagerQueueTargets(int32_t aCode);
// Whether the manager's dispatcher handles the code: exactly the codes posted to the manager.
// The others (0-2, 5-21, 39, 52, 125 and every value outside 0..126) are unknown to it.
bool VaqManagerQueueHandledByManager(int32_t aCode);
// The channel requests that the manager refuses with the answer code "not connected to server"
// while the protocol is not connected: 26, 27, 29-36, 38 and 44.
bool VaqManagerQueueNeedsProtocol(int32_t aCode);

// The level word of the capture and play level codes (48, 49): bits 0-23 the peak absolute sample
// of the read, bit 24 on a capture read "captured blocks are ready", on a play read "the play
// buffer ran empty"; the bits above are the audio engine's and ignored by the manager.
inline constexpr int32_t VaqLevelPeakMask = 0xFFFFFF;
inline constexpr int32_t VaqLevelFlagBit = 0x1000000;

struct TVaqCLIManagerQueueRecord {
  TVaqCLIManagerQueueRecord() = default;
  explicit TVaqCLIManagerQueueRecord(TVaqCLIManagerQueueCommand aCmd) : mqr_Cmd(aCmd) {}
  // Disposal: the message (if still here) is freed, and for codes 41 and 42 the accepted socket
  // is closed when it is still here (a consumer that keeps it takes it out and leaves
  // kInvalidSocket).
  ~TVaqCLIManagerQueueRecord();
  TVaqCLIManagerQueueRecord(const TVaqCLIManagerQueueRecord&) = delete;
  TVaqCLIManagerQueueRecord& operator=(const TVaqCLIManagerQueueRecord&) = delete;

  std::string mqr_Raw1;  // answer for the command channel, already encoded (CRLF lines)
  UStr mqr_Uni1;         // first text argument
  UStr mqr_Uni2;         // second text argument
  std::unique_ptr<TVaqMessage> mqr_Obj1;     // owned: the message of codes 26 and 28
  TVaqCLICommandThread* mqr_Obj2 = nullptr;  // borrowed: the command thread that asked
  // Our choice: an empty record holds the platform's "no socket" value rather than 0, which on
  // unix is a real descriptor (standard input) that a disposal must never close.
  TSocket mqr_Sock1 = kInvalidSocket;  // accepted socket of codes 41 and 42
  int32_t mqr_Int1 = 0;
  int32_t mqr_Int2 = 0;  // among others the request number of a channel request
  TVaqCLIManagerQueueCommand mqr_Cmd = mqc_ProtoIn_ResetTxBuf;
  bool mqr_Bool1 = false;
};
using PVaqCLIManagerQueueRecord = TVaqCLIManagerQueueRecord*;
using TVaqCLIManagerQueueRecordPtr = std::unique_ptr<TVaqCLIManagerQueueRecord>;

// The FIFO of records: unbounded, any thread may push and pull. A push takes the record over
// (nothing is queued for an empty pointer; should the push fail for want of memory the record is
// disposed of), a pull hands the oldest record to the caller, and PullDataArray takes a batch in
// one locked operation. A record that the queue drops itself (Clear, Skip, KeepLast,
// destruction) is disposed of by its destructor.
using TVaqCLIManagerQueue = TFifoOwning<TVaqCLIManagerQueueRecord>;

// Posting: pushes the record and then interrupts the consumer's waiter (when given), so that a
// thread sleeping in its wait wakes at once. Safe from any thread.
void VaqPostManagerQueueRecord(TVaqCLIManagerQueue& aQueue, TVaqCLIManagerQueueRecordPtr aRecord,
                               TWaiter2Base* aWaiter);

// A channel request is current when it comes from the present command thread and carries that
// thread's current request number; answers to other requests are dropped.
bool VaqChannelRequestIsCurrent(const TVaqCLIManagerQueueRecord& aRecord,
                                const TVaqCLICommandThread* aCurrentThread, int32_t aCurrentUniq);

// ---- Dispatch -----------------------------------------------------------------------------------

// Most records one dispatch pass pulls.
inline constexpr int32_t VaqManagerDispatchBatch = 32;

// What the manager lends to the dispatcher.
class IVaqManagerQueueHandler {
 public:
  virtual ~IVaqManagerQueueHandler() = default;
  // Whether the protocol thread is connected to a server.
  virtual bool ProtocolConnected() = 0;
  // Answers a channel request with a code (when the request is current).
  virtual void AnswerChannelCode(int32_t aCode, TVaqCLICommandThread* aThread, int32_t aUniq) = 0;
  // Handles one record of a code the manager knows. A handler that passes the record on moves it
  // out of rRecord; one that leaves it there has it disposed of after the batch.
  virtual void HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord) = 0;
};

// One dispatch pass: pulls up to VaqManagerDispatchBatch records in one locked operation and
// handles them in order. A code the manager does not handle raises EVaqError "Unknown manager
// queue command: <n>"; a request that needs the protocol while it is not connected is answered
// with fsca_NotConnectedToServer and goes no further. Every record still held after
// the batch is disposed of; when a handler raises, the remaining records of the batch (handled or
// not) are disposed of and the exception passes on. Returns the number of records pulled.
int32_t VaqDispatchManagerQueue(TVaqCLIManagerQueue& aQueue, IVaqManagerQueueHandler& aHandler);

// ---- Radio control of the command channel (code 43) ---------------------------------------------

// What one control byte asks for. COS changes come before PTT changes.
struct TVaqRadioControlAction {
  bool SetCos = false;       // change the COS setting ...
  bool CosDisabled = false;  // ... to this
  bool SetPtt = false;       // change the PTT setting ...
  bool PttEnabled = false;   // ... to this
  // The answer: 0 none, 1 the PTT state, 2 the COS state, 3 both (COS line first).
  uint8_t Answer = 0;
};

// 1, 2, 3 ask for states; 'A' enables PTT, 'B' COS, 'C' COS then PTT; 0x81, 0x82, 0x83 disable
// likewise; any other byte does nothing.
TVaqRadioControlAction VaqRadioControlDecode(int32_t aControlByte);
// The answer text for an Answer kind, empty for 0.
std::string VaqRadioControlAnswerText(uint8_t aAnswer, bool aPttEnabled, bool aCosDisabled);

// ---- Fixed answers of the channel queries (codes 44 to 47) --------------------------------------

// "+1\r\n" + the network name in UTF-8 + "\r\n".
std::string VaqChannelAnswerNetwork(UView aNetworkName);
// "+" + count + "\r\n", then each name in UTF-8 and "\r\n".
std::string VaqChannelAnswerNetworks(const std::vector<UStr>& aNetworkNames);
// "+1\r\nWork: Started\r\n" or "+1\r\nWork: Stopped\r\n".
std::string VaqChannelAnswerWorkStatus(bool aWorkOn);
// "+1\r\n" + the number of free pool buffers + "\r\n".
std::string VaqChannelAnswerBuffers(int32_t aFreeBuffers);
