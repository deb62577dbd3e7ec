// Handshake and login phases of a connection to a Vaq server.
//
// Once the TCP connection (and any proxy tunnel) is up, the protocol thread runs three steps
// before it treats server markers:
//   HANDSHAKING  the client sends its login line and reads the server's two answer lines (the
//                newest client version the server knows, then tagged items: server version,
//                confirmed extension flags, access level or a refusal, network, client id, ...);
//   LOGIN_P1     the login handler chosen by the server version reads the backup server (and, for
//                old servers, a control value) from the answer;
//   LOGIN_P2     old servers get a five-digit answer to their control value; then the client
//                says it is ready to receive and waits for the network list (LOGIN_SEQ).
//
// TVaqHandshakeState is the record of what the protocol thread keeps from the answer, together
// with the few loop values that these steps read and write (state, activity ticks, visible status).
// TVaqLoginSteps runs the steps on a connection; the protocol thread owns one of each and calls
// Step from its loop while the state is HANDSHAKING, LOGIN_P1 or LOGIN_P2. Reading the answer items
// (ReadAnswerItems) serves the network-change marker too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/tick.hpp"
#include "base/types.hpp"
#include "client/wire.hpp"
#include "vaq/enums.hpp"
#include "vaq/tagcodec.hpp"

class TAnsiUnicodeConverter;
class TVaqConnection;
class TVaqLinkAttr;
class TVaqLoginSteps;

// The last client version taken when the first answer line is not a decimal number.
inline constexpr int32_t VaqUnknownLastClientVersion = 9999999;
// Entries of the client cache that a login answer creates.
inline constexpr int32_t VaqClientCacheEntries = 32;
// Characters of the access information kept from the answer.
inline constexpr int32_t VaqAccessInfoMaxChars = 500;
// Items scanned from an answer line.
inline constexpr int32_t VaqAnswerScanCapacity = 64;
// A host name of the backup server is at most this many characters (the length limit of a DNS
// name; an address text is far shorter).
inline constexpr std::size_t VaqBackupHostMaxChars = 253;

// ---- Values kept from the answer ------------------------------------------------------------

struct TVaqHandshakeState {
  // The client's own protocol version (set into the link attributes before each handshake).
  int32_t f_ClientVersion = VaqClientProtocolVersion;
  int32_t f_LastClientVersion = 0;
  int32_t f_ServerVersion = 0;
  std::string f_ServerHandshakeLine1;      // raw first answer line
  std::string f_ServerHandshakeResponse;   // raw answer line (the tagged items)
  uint32_t f_ExtProtoFlagsWork = 0;        // the confirmed extension word ("work flags")
  char f_VoiceCommandByte = '1';           // voice lines "TX1" (five blocks) or "TX8" (one)
  UStr f_AccessInfo;
  TVaqClientPrivilege f_Privilege = clpr_USER;
  UStr f_FactNetworkName;
  UStr f_FactClientIDFromServerU;         // UTF-16, so it serves as the wide form as well
  int32_t f_SpeechLimitTime = 0;
  UStr f_KelvoServerInfo;
  int32_t f_FactManagerMode = -1;          // 0..3 as VaqManagerModeNames, -1 unknown
  int64_t f_FactServUptime = -1;

  int32_t f_Errors_Unknown = 0;
  int32_t f_Errors_Block = 0;
  int32_t f_Errors_Wrong = 0;
  int32_t f_Errors_Response = 0;
  int32_t f_Errors_Handshake = 0;

  // Loop values of the protocol thread that the steps read and write.
  TVaqProtocolState f_State = PROTO_STATE_DISCONNECTED;
  TVaqVisibleStatus f_VisibleStatus = vs_Available;
  UStr f_NetworkNameToConnect;
  TKwaTick32 f_Last_ServerActivity = 0;  // last time the server was heard
  TKwaTick32 f_Last_P_Answer = 0;        // last time the client wrote (keep-alive rule)
  bool f_ConnectError = false;           // a connect error was reported for this attempt

  // Zeroes the five error counters.
  void ClearErrors();
  // The answer values as a reset before each connection leaves them: state DISCONNECTED, network,
  // client id, access and server information empty, privilege USER, work flags 0, voice byte "1",
  // speech limit 0, manager mode -1, uptime -1. Counters and loop ticks stay.
  void ResetAnswer();
};

// ---- Events ---------------------------------------------------------------------------------
// Each is optional. They run in the thread that runs the steps.

struct TVaqLoginEvents {
  // Client version and the login line as text with every copy of the password masked.
  std::function<void(int32_t aClientVersion, const UStr& aDebug)> OnHandshaking;
  std::function<void(int32_t aLastClientVersion, int32_t aServerVersion, const UStr& aText)>
      OnHandshaked;
  std::function<void()> OnLoggingIn1;
  std::function<void(TVaqClientPrivilege aPrivilege)> OnLoggedIn1;
  std::function<void()> OnLogin2;
  std::function<void()> OnLogged2;
  std::function<void()> OnLogin3;
  // Refusals of the login. Without a handler the refusal's exception leaves Step.
  std::function<void(const UStr& aWrongPassword, const UStr& aMessage)> OnProtocolAnswerWrong;
  std::function<void(const UStr& aMessage)> OnProtocolAnswerBlock;
  std::function<void(const UStr& aMessage)> OnProtocolAnswerDupl;
  std::function<void(const UStr& aMessage)> OnProtocolAnswerError;
  std::function<void(int32_t aCode, const UStr& aMessage, const UStr& aDebug)> OnProtocolError;
  // At most once per connection attempt (see TVaqHandshakeState::f_ConnectError).
  std::function<void(const UStr& aText)> ProtoOnConnectError;
  std::function<void()> OnTxDataWritten;

  // Hooks into the protocol thread: queue a disconnect for itself (a refused password), the
  // thread's own part of a reset to DISCONNECTED (lists, transmit buffers), and the creation of
  // the client cache when an answer is read.
  std::function<void()> QueueDisconnect;
  std::function<void()> ResetThread;
  std::function<void(int32_t aEntries)> CreateClientCache;
};

// ---- Login handlers -------------------------------------------------------------------------

class TVaqProtoCustom {
 public:
  TVaqProtoCustom() = default;
  virtual ~TVaqProtoCustom() = default;
  TVaqProtoCustom(const TVaqProtoCustom&) = delete;
  TVaqProtoCustom& operator=(const TVaqProtoCustom&) = delete;

  TVaqLinkAttr* Attr() const noexcept { return e_Attr; }
  void SetAttr(TVaqLinkAttr* aAttr) noexcept { e_Attr = aAttr; }
  void SetProcessor(TVaqLoginSteps* aProcessor) noexcept { e_Processor = aProcessor; }

  // The base raises EVaqError "Empty method TVaqProtoCustom.LoginPhase1" / "...LoginPhase2".
  virtual void LoginPhase1(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                           const TTagScanCtlRecord& aAnswer);
  virtual void LoginPhase2();

  // The backup server named by BN and BP of the answer, when both are valid, goes to the server
  // record of the link attributes (see VaqBackupServerFromAnswer).
  void LoginPhase1Common(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                         const TTagScanCtlRecord& aAnswer);
  // Reads a count line and that many lines, and discards them. A count that is not a number, is
  // negative or exceeds VaqMaxListCount raises EVaqErrorInvalidServerResponse
  // "list of somethings: <marker>" with the line.
  void ListOfSomething(uint8_t aMarker);

 protected:
  TVaqLinkAttr* e_Attr = nullptr;
  TVaqLoginSteps* e_Processor = nullptr;
};

// Servers below version 2014000 (other than 2012000): a control value in phase 1, its answer in
// phase 2.
class TVaqProto2010002 : public TVaqProtoCustom {
 public:
  // KP missing: "No control value tag"; KP not exactly six digits: "Invalid control value"
  // (both EVaqErrorInvalidServerResponse with the answer line). Then LoginPhase1Common.
  void LoginPhase1(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                   const TTagScanCtlRecord& aAnswer) override;
  // Sends VaqControlValueAnswer(f_ControlValue) and CR LF.
  void LoginPhase2() override;

  std::string f_ControlValue;
};

// Servers 2012000, 2014000 and newer: phase 1 is LoginPhase1Common only; phase 2 sends nothing.
class TVaqProto2012000 : public TVaqProtoCustom {
 public:
  void LoginPhase1(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                   const TTagScanCtlRecord& aAnswer) override;
  void LoginPhase2() override;
};

enum TVaqLoginHandlerKind : uint8_t { lhk_2010002, lhk_2012000 };

// The handler for a server version: 2012000 and 2014000 and above -> 2012000; 2013002 -> 2010002
// only for a client of version 2011002, else 2012000; any other version below 2014000 -> 2010002.
TVaqLoginHandlerKind VaqLoginHandlerFor(int32_t aServerVersion, int32_t aClientVersion);

// The five-digit answer to a six-digit control value. The protocol version fixes one rule that
// client and server share but leaves its form to the implementation; this client's choice is:
// answer digit i (0..4) is (7 * digit[i] + 3 * digit[i + 1] + i) mod 10, so the answer holds
// digits only and every digit of the value counts. The value must be six ASCII digits
// (ERangeError otherwise).
std::string VaqControlValueAnswer(std::string_view aControlValue);

// The backup server of an answer: BN trimmed and decoded (an all-ASCII host through IDNA, with
// undecodable labels widened byte by byte; other bytes as UTF-8 with aUtf8, else in the account
// charset), lower-cased; BP trimmed, a port 1..65535. The host must be an IPv4 or IPv6 address
// text (then it is given in its canonical form) or a host name of at most VaqBackupHostMaxChars
// characters made of letters, digits, "-", "." and "_" (any non-ASCII character other than a
// blank or a control character counts as a letter): separators, blanks and control characters
// would let a server smuggle something other than a host into the backup-server file.
// Returns false when BN is missing or empty, BP is not a valid port, or the host is refused.
[[nodiscard]]
bool VaqBackupServerFromAnswer(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                               const TTagScanCtlRecord& aAnswer, UStr& aHost, int32_t& aPort);

// ---- The steps ------------------------------------------------------------------------------

class TVaqLoginSteps {
 public:
  // All references are borrowed: the protocol thread owns them and keeps them alive.
  // aConverter is the converter of the account texts; aValues the record the steps fill.
  TVaqLoginSteps(TVaqConnection& aConnection, TVaqLinkAttr& aAttr,
                 TAnsiUnicodeConverter& aConverter, TVaqHandshakeState& aValues);
  ~TVaqLoginSteps();
  TVaqLoginSteps(const TVaqLoginSteps&) = delete;
  TVaqLoginSteps& operator=(const TVaqLoginSteps&) = delete;

  TVaqLoginEvents Events;
  // The clock of the activity notes; tests replace it.
  std::function<TKwaTick32()> f_GetTick;

  // Runs the step of the current state (HANDSHAKING, LOGIN_P1 or LOGIN_P2; other states are left
  // alone). aLoopTick is the tick of the protocol thread's pass.
  void Step(TKwaTick32 aLoopTick);
  void StepHandshaking(TKwaTick32 aLoopTick);
  void StepLoginPhase1(TKwaTick32 aLoopTick);
  void StepLoginPhase2(TKwaTick32 aLoopTick);

  // Reads the items of a scanned answer line into the record (also for the network-change
  // marker). May raise the refusals and EVaqErrorInvalidServerResponse "No access level tag".
  void ReadAnswerItems(const TTagScanCtlRecord& aCtl, std::string_view aLine);

  // The thread's line output: nothing for an empty line; a failing write disconnects the
  // connection, sets DISCONNECTING and raises on; a failing flush does the same but raises
  // nothing. Afterwards the keep-alive period restarts at aLoopTick and OnTxDataWritten fires.
  void WriteLine(std::string_view aLine, TKwaTick32 aLoopTick);
  // The thread's line input: one line of at most VaqServerLineMax bytes; a failing read resets
  // the thread to DISCONNECTED before the exception goes on.
  std::string ReadLine();
  // Reset to DISCONNECTED: the answer values, the connection disconnected, the thread's hook.
  void Reset();

  TVaqProtoCustom* Handler() const noexcept { return f_Handler.get(); }

 private:
  void ReportConnectError(const UStr& aText);
  UStr AnswerText(std::string_view aBytes);
  void Handshake(TKwaTick32 aLoopTick);

  TVaqConnection& e_Connection;
  TVaqLinkAttr& e_Attr;
  TAnsiUnicodeConverter& e_Converter;
  TVaqHandshakeState& e_Values;
  std::unique_ptr<TVaqProtoCustom> f_Handler;
  std::string f_Answer;  // the scanned answer line (the scan points into it)
  std::array<TTagScanDataRecord, VaqAnswerScanCapacity> f_Items{};
  TTagScanCtlRecord f_Ctrl{};
};
