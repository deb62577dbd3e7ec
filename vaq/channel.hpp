// The local command channel: the request lines that a second instance of the program sends to a
// running client on its command port, the answers it gets back (answer codes with their printed
// texts, wire words and exit codes), the client that sends one request and reads the answer, the
// request builders of the main body, the printing of outcomes, the parsers of request parameters
// used by the serving side, and the reading of section "Command" of the configuration.
//
// Request line: "00", one command letter, ":", the parameters, CR LF. A string parameter is the
// hex length prefix of its UTF-8 byte count followed by those bytes; a decimal number travels as
// the string of its digits ("00" for none); a flag is one character.
//
// Answers (each line ends with CR LF): "+OK"; a list: "+" with the count n in decimal, followed by
// exactly n lines; or one of the wire words below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/blocksock.hpp"
#include "base/charset.hpp"
#include "base/listener.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"
#include "vaq/exitcodes.hpp"

class TIniFileUTF8;

// ---- Answers -----------------------------------------------------------------------------------

enum TVaqChannelCommandAnswer : int32_t {
  fsca_OK = 0,
  fsca_NoAnswer = 1,  // client side only
  fsca_Unknown = 2,   // client side only
  fsca_NoNetwork = 3,
  fsca_InvalidParameter = 4,
  fsca_NotSupported = 5,
  fsca_NoClientOnline = 6,
  fsca_Fake = 7,
  fsca_Denied = 8,
  fsca_Busy = 9,
  fsca_NotConnectedToServer = 10,
  fsca_AnswerTimeout = 11,  // client side only
  fsca_NotAdmin = 12,
  fsca_NotOwner = 13,
  fsca_NoListMode = 14,
  fsca_OperationError = 15,
  fsca_NoManager = 16,
  fsca_TooManyManagers = 17,
  fsca_WrongText = 18,
  fsca_WrongEmail = 19,
  fsca_NotRegistered = 20,
  fsca_NoSpeaker = 21,
};
inline constexpr int32_t kVaqChannelCommandAnswerCount = 22;

// The text printed for the answer ("OK", "No answer", ...). A value outside the enumeration gives
// the text of fsca_Unknown.
UStr ChannelAnswerText(TVaqChannelCommandAnswer aAnswer);
// The wire word without the line end ("+OK", "-BUSY", ...); empty for the codes that are never sent
// (fsca_NoAnswer, fsca_Unknown, fsca_AnswerTimeout, fsca_InvalidParameter) and for values outside
// the enumeration.
std::string_view ChannelAnswerWireWord(TVaqChannelCommandAnswer aAnswer);
// The wire word followed by CR LF; empty when the code has no wire word.
std::string ChannelAnswerWireLine(TVaqChannelCommandAnswer aAnswer);
// The exit code of the sending instance for the answer. A value outside the enumeration gives the
// exit code of fsca_Unknown (vec_OtherError).
[[nodiscard]] int32_t ChannelAnswerExitCode(TVaqChannelCommandAnswer aAnswer);
// The code whose wire word equals aLine exactly (without line end); false when none does.
[[nodiscard]]
bool ChannelAnswerFromWireWord(std::string_view aLine, TVaqChannelCommandAnswer& aAnswer);

// The lines of a list answer, raw bytes as received (without their line ends).
using TVaqChannelCommandAnswerList = std::vector<std::string>;

// ---- Settings ----------------------------------------------------------------------------------

struct TVaqCommandChannelParams {
  bool cfg_SystemSupportsIPv6 = false;  // filled by the caller
  bool cfg_CmdEnabled = false;
  int32_t cfg_CmdPort = 10022;
  TSockListenerIPVersions cfg_CmdIPVersion = ipver_46;
  bool cfg_CmdPreferIPV4 = true;
  int32_t cfg_CmdLogLevel = 0;
  int32_t cfg_CmdTimeout1 = 1;  // seconds
  int32_t cfg_CmdTimeout2 = 2;  // seconds
  bool cfg_AmpEnabled = false;
  int32_t cfg_AmpPort = 10020;
};
using PVaqCommandChannelParams = TVaqCommandChannelParams*;

// The defaults record of ReadCommandChannelParams: the default of every key (Values) plus the
// bounds that both time-outs are clamped to.
struct TVaqCommandChannelDefaults {
  TVaqCommandChannelParams Values;
  int32_t TimeoutMin = 1;
  int32_t TimeoutMax = 5;
};

// Reads the keys of section aSection into aParams; cfg_SystemSupportsIPv6 is set to the given
// value. Never raises.
void ReadCommandChannelParams(const TIniFileUTF8& aIni, UView aSection, bool aSystemSupportsIPv6,
                              TVaqCommandChannelParams& aParams,
                              const TVaqCommandChannelDefaults& aDefaults);

// ---- Client ------------------------------------------------------------------------------------

// Connection parameters of the command client (ms).
inline constexpr int32_t kChannelConnectTimeout = 3000;
inline constexpr int32_t kChannelReadTimeout = 2000;
inline constexpr int32_t kChannelWriteTimeout = 2000;
// Each expected line of a list answer adds this to the deadline of the list (ms).
inline constexpr int32_t kChannelListLineAllowance = 10;

// Sends one request line to the command port of a running client on "localhost" and reads the
// answer. Every wait of the socket goes through the communicator's own waiter. One thread.
class TVaqCommandCommunicator {
 public:
  explicit TVaqCommandCommunicator(const TVaqCommandChannelParams& aParams);
  ~TVaqCommandCommunicator();
  TVaqCommandCommunicator(const TVaqCommandCommunicator&) = delete;
  TVaqCommandCommunicator& operator=(const TVaqCommandCommunicator&) = delete;

  // Connects, sends aLine, reads one answer line, closes. Returns 0 or the socket error of the
  // connect, send or read (aAnswer is then fsca_NoAnswer). An empty line gives fsca_NoAnswer, a
  // line beginning with "+" fsca_OK, a wire word its code, anything else fsca_Unknown.
  [[nodiscard]]
  int32_t SendCommandAndGetAnswer(std::string_view aLine, TVaqChannelCommandAnswer& aAnswer);
  // As above, but a first line "+n" (n decimal) gives fsca_OK and the n lines that follow, all
  // within the read time-out plus 10 ms per expected line, counted from the arrival of the first
  // line; when that passes the answer is fsca_AnswerTimeout with an empty list. A read error
  // empties the list and is returned. "+" without a number (such as "+OK") gives fsca_Unknown.
  [[nodiscard]]
  int32_t SendCommandAndGetAnswerList(std::string_view aLine, TVaqChannelCommandAnswer& aAnswer,
                                      TVaqChannelCommandAnswerList& aLines);

  // The time-outs in ms (the defaults above); tests may shorten them.
  int32_t ConnectTimeout = kChannelConnectTimeout;
  int32_t ReadTimeout = kChannelReadTimeout;
  int32_t WriteTimeout = kChannelWriteTimeout;

 private:
  [[nodiscard]] int32_t Exchange(std::string_view aLine, std::string& aFirst);
  [[nodiscard]] int32_t WaitFor(uint8_t aFlags, uint32_t aTimeout);
  void CloseConnection();

  TVaqCommandChannelParams f_Params;
  std::unique_ptr<TWaiter2Base> f_Waiter;
  std::unique_ptr<TTCPBlockSocket> f_Socket;
  PWaiter2Resource f_Resource = nullptr;
};

// A communicator for the one call.
[[nodiscard]]
int32_t SendChannelCommand(const TVaqCommandChannelParams& aParams, std::string_view aLine,
                           TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelCommandList(const TVaqCommandChannelParams& aParams, std::string_view aLine,
                               TVaqChannelCommandAnswer& aAnswer,
                               TVaqChannelCommandAnswerList& aLines);

// ---- Request builders --------------------------------------------------------------------------
//
// Each builds its request line and sends it; the result is 0 or the socket error. Times are in
// seconds (0: none, that is permanent). Texts are sent as UTF-8.

[[nodiscard]]
int32_t SendChannelLogText(const TVaqCommandChannelParams& aParams, UView aText,
                           TVaqChannelCommandAnswer& aAnswer);  // cut to 500 characters
[[nodiscard]]
int32_t SendChannelDisconnect(const TVaqCommandChannelParams& aParams,
                              TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelMute(const TVaqCommandChannelParams& aParams, UView aClientId, uint32_t aTime,
                        TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelUnmute(const TVaqCommandChannelParams& aParams, UView aClientId,
                          TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelBlock(const TVaqCommandChannelParams& aParams, UView aClientId, uint32_t aTime,
                         TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelUnblock(const TVaqCommandChannelParams& aParams, UView aClientId,
                           TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelAdminAdd(const TVaqCommandChannelParams& aParams, UView aClientId,
                            TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelAdminDel(const TVaqCommandChannelParams& aParams, UView aClientId,
                            TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelRightAdd(const TVaqCommandChannelParams& aParams, UView aEmail,
                            TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelRightDel(const TVaqCommandChannelParams& aParams, UView aEmail,
                            TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelRightMark(const TVaqCommandChannelParams& aParams, UView aEmail,
                             TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelRightUnmark(const TVaqCommandChannelParams& aParams, UView aEmail,
                               TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelNoticeSet(const TVaqCommandChannelParams& aParams, UView aText,
                             TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelNoticeClear(const TVaqCommandChannelParams& aParams,
                               TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelConnEnable(const TVaqCommandChannelParams& aParams,
                              TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelConnDisable(const TVaqCommandChannelParams& aParams,
                               TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelTalkEnable(const TVaqCommandChannelParams& aParams,
                              TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelTalkDisable(const TVaqCommandChannelParams& aParams,
                               TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelReopenLog(const TVaqCommandChannelParams& aParams,
                             TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelStop(const TVaqCommandChannelParams& aParams,
                        TVaqChannelCommandAnswer& aAnswer);
[[nodiscard]]
int32_t SendChannelMoveClient(const TVaqCommandChannelParams& aParams, UView aClientId,
                              UView aNetwork, int32_t aTime, TVaqChannelCommandAnswer& aAnswer);
// The list requests.
[[nodiscard]]
int32_t SendChannelConnStatus(const TVaqCommandChannelParams& aParams,
                              TVaqChannelCommandAnswer& aAnswer,
                              TVaqChannelCommandAnswerList& aLines);
[[nodiscard]]
int32_t SendChannelTalkStatus(const TVaqCommandChannelParams& aParams,
                              TVaqChannelCommandAnswer& aAnswer,
                              TVaqChannelCommandAnswerList& aLines);
[[nodiscard]]
int32_t SendChannelPid(const TVaqCommandChannelParams& aParams, TVaqChannelCommandAnswer& aAnswer,
                       TVaqChannelCommandAnswerList& aLines);
[[nodiscard]]
int32_t SendChannelUptime(const TVaqCommandChannelParams& aParams,
                          TVaqChannelCommandAnswer& aAnswer, TVaqChannelCommandAnswerList& aLines);
[[nodiscard]]
int32_t SendChannelListClients(const TVaqCommandChannelParams& aParams,
                               TVaqChannelCommandAnswer& aAnswer,
                               TVaqChannelCommandAnswerList& aLines);

// ---- Outcomes ----------------------------------------------------------------------------------

// Non-zero aResultCode: writes aCaption ": " and the socket error message to the error output
// (standard output, like every output of the console program) and returns
// vec_ChannelNotReachable. An answer other than fsca_OK: writes aCaption ": " and the answer's
// text and returns its exit code. Otherwise writes nothing and returns vec_Done. The line is
// converted to the output charset (an empty or unknown name: the locale's) and ended with the
// platform's line end.
[[nodiscard]]
int32_t ReportChannelResult(int32_t aResultCode, TVaqChannelCommandAnswer aAnswer, UView aCaption,
                            UView aCharsetName, const TCharsetsCodeList* aCharsetList);
// Writes each line, decoded from UTF-8 and converted to the output charset, with the platform's
// line end, to standard output.
void PrintChannelAnswerList(const TVaqChannelCommandAnswerList& aLines,
                            const TCharsetsCodeList* aCharsetList, UView aCharsetName);
// Sends "-BUSY" CR LF on an accepted connection and closes it.
void SendChannelBusy(TSocket aSocket);

// ---- Request parsers (serving side) ------------------------------------------------------------
//
// Each string is held as text and as its UTF-8 bytes; ptr and len locate the (trimmed) bytes in
// the request line. The parsers take the cursor and the count of characters remaining, advance
// both past what they consumed and return false for a malformed request (cursor and count are then
// unspecified).

struct TCommandParse_Str {
  UStr cpn_Str1UCS2;
  std::string cpn_Str1UTF8;
  const char* cpn_str1_ptr = nullptr;
  int32_t cpn_str1_len = 0;
};
struct TCommandParse_StrStr {
  UStr cpne_Str1UCS2;
  UStr cpne_Str2UCS2;
  std::string cpne_Str1UTF8;
  std::string cpne_Str2UTF8;
  const char* cpne_str1_ptr = nullptr;
  const char* cpne_str2_ptr = nullptr;
  int32_t cpne_str1_len = 0;
  int32_t cpne_str2_len = 0;
};
struct TCommandParse_StrUInt32Str {
  UStr cpntc_Str1UCS2;
  UStr cpntc_Str2UCS2;
  std::string cpntc_Str1UTF8;
  std::string cpntc_Str2UTF8;
  const char* cpntc_str1_ptr = nullptr;
  const char* cpntc_int32_ptr = nullptr;
  const char* cpntc_str2_ptr = nullptr;
  int32_t cpntc_str1_len = 0;
  int32_t cpntc_int32_len = 0;
  int32_t cpntc_str2_len = 0;
  uint32_t cpntc_UInt32 = 0;
};
struct TCommandParse_StrStrStrInt32 {
  UStr cpcnn_Str1UCS2;
  UStr cpcnn_Str2UCS2;
  UStr cpcnn_Str3UCS2;
  std::string cpcnn_Str1UTF8;
  std::string cpcnn_Str2UTF8;
  std::string cpcnn_Str3UTF8;
  const char* cpcnn_str1_ptr = nullptr;
  const char* cpcnn_str2_ptr = nullptr;
  const char* cpcnn_str3_ptr = nullptr;
  int32_t cpcnn_str1_len = 0;
  int32_t cpcnn_str2_len = 0;
  int32_t cpcnn_str3_len = 0;
  int32_t cpcnn_int32 = 0;
};

[[nodiscard]]
bool ParseCommandStr(const char*& aCursor, int32_t& aRemaining, TCommandParse_Str& aRec);
[[nodiscard]]
bool ParseCommandStrStr(const char*& aCursor, int32_t& aRemaining, TCommandParse_StrStr& aRec);
[[nodiscard]]
bool ParseCommandStrUInt32Str(const char*& aCursor, int32_t& aRemaining,
                              TCommandParse_StrUInt32Str& aRec);
[[nodiscard]]
bool ParseCommandStrStrStrInt32(const char*& aCursor, int32_t& aRemaining,
                                TCommandParse_StrStrStrInt32& aRec);
