// Base types of the Vaq layer: the account, client and list records, the protocol enumerations
// with their word tables, the audio block layouts, the fixed user-facing texts and the error tree
// of connections and of the server protocol. Constant data only; nothing here holds state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/types.hpp"

// ---------------------------------------------------------------------------------------------
// Enumerations. Values count from 0 in the order listed; those of the records take one byte.

enum TVaqVisibleStatus : uint8_t { vs_Available, vs_NotAvailable, vs_Absent };

enum TVaqClientType : uint8_t { clt_CROSSLINK, clt_GATEWAY, clt_PC };

enum TVaqClientPrivilege : uint8_t { clpr_USER, clpr_ADMIN, clpr_NETOWNER, clpr_SERVOWNER };

enum TVaqProxyType : uint8_t {
  VAQ_PROXY_TYPE_NONE,
  VAQ_PROXY_TYPE_SYSTEM,
  VAQ_PROXY_TYPE_HTTP,
  VAQ_PROXY_TYPE_SOCKS4,
  VAQ_PROXY_TYPE_SOCKS5
};

enum TVaqProtoListFormat : uint8_t { fplf_VAQ, fplf_NOLIST, fplf_COUNT, fplf_DIFF };

enum TVaqUseProxyFlag : uint8_t { fupf_DEFAULT, fupf_NOPROXY, fupf_PROXY };

enum TVaqPasswordCycle : uint8_t { dpc_Static, dpc_DynEMailOnly, dpc_DynEMailServer };

enum TVaqReopenLogSignal : uint8_t { rls_SIGUSR1, rls_SIGUSR2 };

// Output charset of the console chosen on the command line (an option field, so a full int).
enum TVaqConsoleCharset : int32_t { ccs_UNKNOWN, ccs_UTF8, ccs_ANSI, ccs_OEM };

// ---------------------------------------------------------------------------------------------
// Records. Texts are 16-bit; the byte strings hold raw bytes as the server sent them.

// The user's account as configured.
struct TVaqAccount {
  UStr acc_Callsign;
  UStr acc_OperatorName;
  UStr acc_EMailAddress;
  UStr acc_City;
  UStr acc_CityPart;
  UStr acc_Country;
  UStr acc_PasswordStatic;
  UStr acc_PasswordDynamic;
  UStr acc_Description;
  UStr acc_BandChannel;
  UStr acc_CharsetName;
  TVaqClientType acc_ClientType = clt_CROSSLINK;
  // Program run when the server refuses the static password (only the unix build starts it).
  UStr acc_InvalidStaticPasswordScript;
};

// One client of a network.
struct TVaqClientRec {
  UStr cr_ClientIdU;
  UStr cr_CallsignOpname;
  UStr cr_Country;
  UStr cr_CityCityPart;
  UStr cr_BandChannel;
  UStr cr_Description;
  uint32_t cr_CacheCounter = 0;
  TVaqVisibleStatus cr_Status = vs_Available;
  bool cr_Muted = false;
  bool cr_ListenOnly = false;
  TVaqClientType cr_ClientType = clt_CROSSLINK;
  bool cr_Unicode = false;  // the client's texts came in UTF-8
};
using PVaqClientRec = TVaqClientRec*;
using TVaqClientsArray = std::vector<TVaqClientRec>;  // one client list

// Entries of the admin, access and network lists.
struct TVaqAdminRec {
  int64_t ar_RegisterEpoch = 0;  // seconds since 1970
  UStr ar_Country;
  UStr ar_CityCityPart;
  UStr ar_BandChannel;
  UStr ar_CallsignOpname;
  UStr ar_ClientIdU;
  TVaqClientType ar_ClientType = clt_CROSSLINK;
};

struct TVaqRightRec {
  int64_t rr_RegisterEpoch = 0;  // seconds since 1970
  UStr rr_Country;
  UStr rr_CityCityPart;
  UStr rr_BandChannel;
  UStr rr_CallsignOpname;
  std::string rr_EMailA;  // raw bytes
  TVaqClientType rr_ClientType = clt_CROSSLINK;
  bool rr_Mark = false;
};

struct TVaqNetworkRec {
  UStr nr_NetworkName;
};

using TVaqAdminsArray = std::vector<TVaqAdminRec>;
using TVaqRightsArray = std::vector<TVaqRightRec>;
using TVaqNetworksArray = std::vector<TVaqNetworkRec>;
using TVaqNoticesArray = std::vector<UStr>;
using TVaqModesArray = std::vector<int32_t>;

// One entry of a block or mute list.
struct TVaqBlockMuteRec {
  int64_t bmr_RegisterEpoch = 0;  // seconds since 1970
  int64_t bmr_ReleaseEpoch = 0;   // seconds since 1970
  UStr bmr_ByAdmin;
  UStr bmr_Country;
  UStr bmr_CityCityPart;
  UStr bmr_BandChannel;
  UStr bmr_CallsignOpname;
  std::string bmr_ClientID;  // raw bytes
  TVaqClientType bmr_ClientType = clt_CROSSLINK;
};
using TVaqBlockMuteArray = std::vector<TVaqBlockMuteRec>;

// ---------------------------------------------------------------------------------------------
// Audio blocks and voice frames.

using TVaqPCMBlock = std::array<int16_t, 320>;    // 40 ms at 8000 Hz, 640 bytes
using TVaqGSMBlock = std::array<uint8_t, 65>;     // two GSM 06.10 frames, WAV49 layout
using TVaqGSMFrame = std::array<TVaqGSMBlock, 5>; // five blocks, as one voice marker carries them

#pragma pack(push, 1)
// Voice as it travels: the CR LF pair of an outgoing line, or the speaker index of an incoming
// voice marker, followed by five GSM blocks.
struct TVaqProtoSoundData {
  uint16_t CRLF_OR_SI;
  TVaqGSMFrame GSMFrame;
};

struct TVaqProtoRxSoundData {
  TVaqProtoSoundData RxData;
};

// The transmit command word followed by the voice.
struct TVaqProtoClientTxSoundData {
  std::array<char, 3> Cmd;
  TVaqProtoSoundData TxData;
};
#pragma pack(pop)

static_assert(sizeof(TVaqPCMBlock) == 640);
static_assert(sizeof(TVaqGSMBlock) == 65);
static_assert(sizeof(TVaqGSMFrame) == 325);
static_assert(sizeof(TVaqProtoSoundData) == 327);
static_assert(sizeof(TVaqProtoRxSoundData) == 327);
static_assert(sizeof(TVaqProtoClientTxSoundData) == 330);

// ---------------------------------------------------------------------------------------------
// Word tables, each indexed by the value of its enumeration.

inline constexpr std::array<UView, 5> VaqProxyTypeNames = {u"NONE", u"SYSTEM", u"HTTP", u"SOCKS4",
                                                           u"SOCKS5"};
inline constexpr std::array<UView, 4> VaqClientPrivilegeNames = {u"USER", u"ADMIN", u"NETOWNER",
                                                                 u"SERVOWNER"};
inline constexpr std::array<UView, 3> VaqClientTypeNames = {u"CROSSLINK", u"GATEWAY", u"PC"};
inline constexpr std::array<UView, 3> VaqClientTypeShortNames = {u"CL", u"GW", u"PC"};
inline constexpr std::array<UView, 3> VaqVisibleStatusNames = {u"AVAILABLE", u"NOTAVAILABLE",
                                                               u"ABSENT"};
inline constexpr std::array<UView, 3> VaqVisibleStatusShortNames = {u"AV", u"NA", u"AB"};
inline constexpr std::array<UView, 3> VaqPasswordCycleNames = {u"Static", u"Dynamic/EMail",
                                                               u"Dynamic/Server"};
inline constexpr std::array<UView, 2> VaqReopenLogSignalNames = {u"SIGUSR1", u"SIGUSR2"};
inline constexpr std::array<UView, 4> VaqProtoListFormatNames = {u"VAQ", u"NOLIST", u"COUNT",
                                                                 u"DIFF"};
// Manager modes as the server reports them: 0 standalone, 1 notify, 2 light, 3 Vaq.
inline constexpr std::array<UView, 4> VaqManagerModeNames = {u"STANDALONE", u"NOTIFY", u"LIGHT",
                                                             u"VAQ"};

static_assert(VaqProxyTypeNames.size() == VAQ_PROXY_TYPE_SOCKS5 + 1);
static_assert(VaqClientPrivilegeNames.size() == clpr_SERVOWNER + 1);
static_assert(VaqClientTypeNames.size() == clt_PC + 1);
static_assert(VaqClientTypeShortNames.size() == clt_PC + 1);
static_assert(VaqVisibleStatusNames.size() == vs_Absent + 1);
static_assert(VaqVisibleStatusShortNames.size() == vs_Absent + 1);
static_assert(VaqPasswordCycleNames.size() == dpc_DynEMailServer + 1);
static_assert(VaqReopenLogSignalNames.size() == rls_SIGUSR2 + 1);
static_assert(VaqProtoListFormatNames.size() == fplf_DIFF + 1);

// ---------------------------------------------------------------------------------------------
// Protocol extensions: bits of the 32-bit extension flag word and their names.

inline constexpr uint32_t VAQ_EXT_LIST_FORMAT_MASK = 0x3;  // bits 0-1: a TVaqProtoListFormat
inline constexpr uint32_t VAQ_EXT_SOUND_ACK = 0x4;
inline constexpr uint32_t VAQ_EXT_UTF8 = 0x8;
inline constexpr uint32_t VAQ_EXT_SHORT_FRAMES = 0x10;
inline constexpr uint32_t VAQ_EXT_NO_MESSAGES_FROM_SERVER = 0x40;
inline constexpr uint32_t VAQ_EXT_SPEAKER_INFO = 0x80;
inline constexpr uint32_t VAQ_EXT_TEMP_MUTE_BLOCK = 0x100;
inline constexpr uint32_t VAQ_EXT_NET_CHANGE_INFO = 0x200;
inline constexpr uint32_t VAQ_EXT_MOVE_CLIENT = 0x400;
inline constexpr uint32_t VAQ_EXT_CACHE_LIST = 0x800;
inline constexpr uint32_t VAQ_EXT_EXTENDER1 = 0x1000;

struct TVaqExtProtoName {
  uint32_t epn_Bit;
  UView epn_Name;
};

// The single-bit features in the order of the extension text (the list format, named by
// VaqProtoListFormatNames, comes before them).
inline constexpr std::array<TVaqExtProtoName, 10> VaqExtProtoNames = {{
    {VAQ_EXT_UTF8, u"UTF8"},
    {VAQ_EXT_SOUND_ACK, u"SoundAck"},
    {VAQ_EXT_SHORT_FRAMES, u"ShortFrames"},
    {VAQ_EXT_NO_MESSAGES_FROM_SERVER, u"NoMessagesFromServer"},
    {VAQ_EXT_SPEAKER_INFO, u"SpeakerInfo"},
    {VAQ_EXT_TEMP_MUTE_BLOCK, u"TempMuteBlock"},
    {VAQ_EXT_NET_CHANGE_INFO, u"NetChangeInfo"},
    {VAQ_EXT_MOVE_CLIENT, u"MoveClient"},
    {VAQ_EXT_CACHE_LIST, u"CacheList"},
    {VAQ_EXT_EXTENDER1, u"Extender1"},
}};

// ---------------------------------------------------------------------------------------------
// Configuration key names shared by several readers.

inline constexpr UView VaqKeyProxyType = u"ProxyType";
inline constexpr UView VaqKeyProxyAddress = u"ProxyAddress";
inline constexpr UView VaqKeyProxyPort = u"ProxyPort";
inline constexpr UView VaqKeyConnectTimeout = u"ConnectTimeout";
inline constexpr UView VaqKeyActivityTimeout = u"ActivityTimeout";
inline constexpr UView VaqKeyProxyConnectTimeout = u"ProxyConnectTimeout";
inline constexpr UView VaqKeyManagerAddress = u"ManagerAddress";
inline constexpr UView VaqKeyManagerPort = u"ManagerPort";
inline constexpr UView VaqKeyLogChannelCommands = u"LogChannelCommands";
inline constexpr UView VaqKeyReopenLogSignal = u"ReopenLogSignal";

// Log prefixes of started programs: an output line, and a failure to start one.
inline constexpr UView VaqLogPrefixExec = u"EXEC: ";
inline constexpr UView VaqLogPrefixExecError = u"ERROR: EXEC: ";

// ---------------------------------------------------------------------------------------------
// Fixed words and lines of the server protocol (bytes on the wire).

// Login answers.
inline constexpr std::string_view VaqLoginAnswerWrong = "WRONG";
inline constexpr std::string_view VaqLoginAnswerError = "ERROR";
inline constexpr std::string_view VaqLoginAnswerBlock = "BLOCK";
inline constexpr std::string_view VaqLoginAnswerDupl = "DUPL";

// Privilege answers.
inline constexpr std::string_view VaqPrivilegeAnswerOk = "OK";
inline constexpr std::string_view VaqPrivilegeAnswerAdmin = "ADMIN";
inline constexpr std::string_view VaqPrivilegeAnswerOwner = "OWNER";
inline constexpr std::string_view VaqPrivilegeAnswerNetOwner = "NETOWNER";

// Tag names of tagged items.
inline constexpr std::string_view VaqTagSV = "SV";
inline constexpr std::string_view VaqTagON = "ON";
inline constexpr std::string_view VaqTagBC = "BC";
inline constexpr std::string_view VaqTagDS = "DS";
inline constexpr std::string_view VaqTagNN = "NN";
inline constexpr std::string_view VaqTagAI = "AI";
inline constexpr std::string_view VaqTagCT = "CT";
inline constexpr std::string_view VaqTagCL = "CL";
inline constexpr std::string_view VaqTagNT = "NT";
inline constexpr std::string_view VaqTagMT = "MT";
inline constexpr std::string_view VaqTagMTU = "MTU";
inline constexpr std::string_view VaqTagAVR = "AVR";
inline constexpr std::string_view VaqTagEM = "EM";
inline constexpr std::string_view VaqTagUT = "UT";
inline constexpr std::string_view VaqTagAL = "AL";
inline constexpr std::string_view VaqTagBN = "BN";
inline constexpr std::string_view VaqTagBP = "BP";
inline constexpr std::string_view VaqTagTT = "TT";
inline constexpr std::string_view VaqTagKP = "KP";
inline constexpr std::string_view VaqTagID = "ID";  // client id
inline constexpr std::string_view VaqTagRT = "RT";  // release time of a block or mute entry
inline constexpr std::string_view VaqTagSM = "SM";
inline constexpr std::string_view VaqTagSEF = "SEF";
inline constexpr std::string_view VaqTagCM = "CM";

// Fixed client lines.
inline constexpr std::string_view VaqLinePing = "P\r\n";
inline constexpr std::string_view VaqLineTxRequest = "TX0\r\n";
inline constexpr std::string_view VaqLineEnableMarkedOn = "ENA:1\r\n";
inline constexpr std::string_view VaqLineEnableMarkedOff = "ENA:0\r\n";
inline constexpr std::string_view VaqLineTxMarkedOn = "TXR:1\r\n";
inline constexpr std::string_view VaqLineTxMarkedOff = "TXR:0\r\n";

// Starts of the access-list command lines: add, delete, mark, unmark.
inline constexpr std::string_view VaqLineStartAccessAdd = "AT:";
inline constexpr std::string_view VaqLineStartAccessDelete = "DT:";
inline constexpr std::string_view VaqLineStartAccessMark = "ETX:";
inline constexpr std::string_view VaqLineStartAccessUnmark = "RTX:";

// ---------------------------------------------------------------------------------------------
// Fixed user-facing texts, one accessor each (log lines, events and error messages).

UStr TextWrongAuthDataOrPassword();
UStr TextStatic();
UStr TextDynamic();
UStr TextAccountIsBlocked();
UStr TextAccountIsAlreadyConnected();
UStr TextAccountIsBlockedOrInvalidPassword();
UStr TextUnknownServerError();
UStr TextNoServerVersionTag();
UStr TextInvalidServerVersion();
UStr TextNoAccessLevelTag();
UStr TextNoControlValueTag();
UStr TextInvalidControlValue();
UStr TextInvalidDefaultProxy();
UStr TextInvalidProxyType();
UStr TextInvalidServerResponse();
UStr TextErrorOfConnectingToProxyServer();
UStr TextConnectingToProxyServer();
UStr TextVaqProtocolIsInitiated();
UStr TextVaqProtocolExtensions();
UStr TextRecorderFileIsWritten();
UStr TextConnectedToProxyServer();
UStr TextConnectingToVaqSystemManager();
UStr TextConnectedToVaqSystemManager();
UStr TextVaqSystemManagerError();
UStr TextConnectingToVaqServer();
UStr TextErrorOfConnectingToVaqServer();
UStr TextConnectedToVaqServer();
UStr TextDisconnecting();
UStr TextDisconnectedOk();
UStr TextInvalidRadioInterfaceConfiguration();
UStr TextInvalidRadioInterfaceType();
UStr TextInvalidWireMode();
UStr TextRxIsStarted();
UStr TextRxIsStopped();
UStr TextRxIsAborted();
UStr TextTxIsRequested();
UStr TextTxRequestIsDiscarded();
UStr TextTxIsRejected();
UStr TextAudioEngineWasReinitialized();
UStr TextCarrierOn();
UStr TextCarrierOff();
UStr TextServiceSoundIsStarted();
UStr TextServiceSoundIsStopped();
UStr TextExternalSoundIsStarted();
UStr TextExternalSoundIsStopped();
UStr TextExternalSoundIsAborted();
UStr TextInternal();
UStr TextWorkStarted();
UStr TextWorkStopped();
UStr TextTxIsApprovedAndStarted();
UStr TextTxIsStopped();
UStr TextTxHaveBeenAbortedByServer();
UStr TextTxStartedWaitEndOfTxData();
UStr TextTxDataEnded();
UStr TextNetworks();
UStr TextAutomaticPrivateReplyIsSent();
UStr TextPublic();
UStr TextPrivate();
UStr TextMessageFrom();
UStr TextSentPrivateMessageTo();
UStr TextSentPublicMessage();
UStr TextRxBufferPoolUnderflow();
UStr TextAudioBufferPoolUnderflow();
UStr TextAudioIsNotResponding();
UStr TextServerTimedOut();
UStr TextSessionExpired();
UStr TextServerTimeoutHard();
UStr TextBlockedClients();
UStr TextMutedClients();
UStr TextAdministrators();
UStr TextModes();
UStr TextNotices();
UStr TextPlayBufferIsEmpty();
UStr TextSilentBlockIsInserted();
UStr TextRxIsWaitingPlayStop();
UStr TextPeerDisconnected();
UStr TextReadTimedOut();
UStr TextWriteTimedOut();
UStr TextVaqServerProtocolError();
UStr TextVaqServerAnswer();
UStr TextAccessList();
UStr TextNewStaticPasswordSentToEmail(UView email);

// ---------------------------------------------------------------------------------------------
// Ends the program: the main body writes the message behind an error prefix and exits with
// HaltCode (unless an exit code was set before).
class EVaqHaltException : public EKwaBase {
 public:
  // One argument of CreateFmt: a text (for "%s") or an integer (for "%d").
  class TFmtArg {
   public:
    TFmtArg(UView text) : fIsText(true), fText(text) {}
    TFmtArg(const UStr& text) : fIsText(true), fText(text) {}
    TFmtArg(const UChar* text) : fIsText(true), fText(text) {}
    template <std::integral I>
      requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char16_t> &&
               !std::same_as<I, char32_t> && !std::same_as<I, wchar_t> && !std::same_as<I, char8_t>)
    TFmtArg(I value) {
      if constexpr (std::is_signed_v<I>) fNegative = value < 0;
      // Magnitude in unsigned arithmetic, so the most negative value is no special case.
      const uint64_t bits = static_cast<uint64_t>(value);
      fMagnitude = fNegative ? uint64_t(0) - bits : bits;
    }

   private:
    friend class EVaqHaltException;
    bool fIsText = false;
    UView fText;
    bool fNegative = false;
    uint64_t fMagnitude = 0;
  };

  // Create: halt code and message.
  EVaqHaltException(int32_t haltCode, UStr message);

  // CreateFmt: halt code, format text and arguments. The format knows "%s" (a text), "%d" (an
  // integer) and "%%" (a percent sign); arguments are taken in order and surplus ones are
  // ignored. A missing argument, an argument of the wrong kind or any other "%" sequence raises
  // EConvertError: such a format is a fault of the calling code, not of the halt.
  static EVaqHaltException CreateFmt(int32_t haltCode, UView format,
                                     std::initializer_list<TFmtArg> args);
  template <class... A>
  static EVaqHaltException CreateFmt(int32_t haltCode, UView format, const A&... args) {
    return CreateFmt(haltCode, format, std::initializer_list<TFmtArg>{TFmtArg(args)...});
  }

  int32_t HaltCode;
};

// ---------------------------------------------------------------------------------------------
// Errors of connections and of the server protocol.

class EVaqError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

class EVaqErrorConnection : public EVaqError {
 public:
  using EVaqError::EVaqError;
};

class EVaqErrorConnectionProxy : public EVaqErrorConnection {
 public:
  EVaqErrorConnectionProxy(TVaqProxyType proxyType, UStr message)
      : EVaqErrorConnection(std::move(message)), ProxyType(proxyType) {}
  TVaqProxyType ProxyType;
};

class EVaqErrorProxyConnectError : public EVaqErrorConnectionProxy {
 public:
  using EVaqErrorConnectionProxy::EVaqErrorConnectionProxy;
};

class EVaqErrorConnectError : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorReadTimedout : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorWriteTimedout : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorNotConnected : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorRead : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorWrite : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};
class EVaqErrorPeerDisconnected : public EVaqErrorConnection {
 public:
  using EVaqErrorConnection::EVaqErrorConnection;
};

class EVaqErrorVaqProtocol : public EVaqError {
 public:
  using EVaqError::EVaqError;
};

class EVaqErrorInvalidServerVersion : public EVaqErrorVaqProtocol {
 public:
  using EVaqErrorVaqProtocol::EVaqErrorVaqProtocol;
};
class EVaqErrorInvalidServerResponse : public EVaqErrorVaqProtocol {
 public:
  using EVaqErrorVaqProtocol::EVaqErrorVaqProtocol;
};

// The server refused the login password. WrongPassword is the refused password itself: it is
// kept out of the message, which is the server's text only.
class EVaqErrorProtocolAnswerWrong : public EVaqErrorVaqProtocol {
 public:
  EVaqErrorProtocolAnswerWrong(UStr message, UStr wrongPassword, UStr accessInfo)
      : EVaqErrorVaqProtocol(std::move(message)),
        WrongPassword(std::move(wrongPassword)),
        VaqAccessInfo(std::move(accessInfo)) {}
  UStr WrongPassword;
  UStr VaqAccessInfo;
};

class EVaqErrorProtocolAnswerBlocked : public EVaqErrorVaqProtocol {
 public:
  EVaqErrorProtocolAnswerBlocked(UStr message, UStr accessInfo)
      : EVaqErrorVaqProtocol(std::move(message)), VaqAccessInfo(std::move(accessInfo)) {}
  UStr VaqAccessInfo;
};

class EVaqErrorProtocolAnswerError : public EVaqErrorVaqProtocol {
 public:
  EVaqErrorProtocolAnswerError(UStr message, UStr accessInfo)
      : EVaqErrorVaqProtocol(std::move(message)), VaqAccessInfo(std::move(accessInfo)) {}
  UStr VaqAccessInfo;
};

class EVaqErrorProtocolAnswerDupl : public EVaqErrorVaqProtocol {
 public:
  EVaqErrorProtocolAnswerDupl(UStr message, UStr accessInfo)
      : EVaqErrorVaqProtocol(std::move(message)), VaqAccessInfo(std::move(accessInfo)) {}
  UStr VaqAccessInfo;
};

class EVaqErrorInvalidDefaultProxy : public EVaqError {
 public:
  using EVaqError::EVaqError;
};
class EVaqErrorInvalidProxyType : public EVaqError {
 public:
  using EVaqError::EVaqError;
};
class EVaqErrorNoRights : public EVaqError {
 public:
  using EVaqError::EVaqError;
};

// Raising routines: each builds its message, creates the exception and raises it. Server
// versions and raw lines are bytes as received; each byte becomes the character of the same code.
[[noreturn]] void RaiseConnectError(UView text);
[[noreturn]] void RaiseNotConnected();
[[noreturn]] void RaiseNoRights();
[[noreturn]] void RaisePeerDisconnected();
[[noreturn]] void RaisePeerDisconnectedText(UView text);
[[noreturn]] void RaiseReadTimedOut();
[[noreturn]] void RaiseWriteTimedOut();
[[noreturn]] void RaiseProtocolAnswerWrong(UView text, UView wrongPassword, UView accessInfo);
[[noreturn]] void RaiseProtocolAnswerBlocked(UView text, UView accessInfo);
[[noreturn]] void RaiseProtocolAnswerDupl(UView text, UView accessInfo);
[[noreturn]] void RaiseProtocolAnswerError(UView text, UView accessInfo);
[[noreturn]] void RaiseProxyConnectError(TVaqProxyType proxyType, UView text);
[[noreturn]] void RaiseReadError(UView text);
[[noreturn]] void RaiseWriteError(UView text);
[[noreturn]] void RaiseInvalidServerVersion(std::string_view version);
// The raw line is quoted behind the detail only when it is not empty.
[[noreturn]] void RaiseInvalidServerResponse(UView detail, std::string_view rawLine);
[[noreturn]] void RaiseInvalidDefaultProxy();
[[noreturn]] void RaiseInvalidProxyType();
