/*
 * Drives the local command channel from both ends. Each answer code maps to a user text, a wire
 * word and a process exit code, and the channel settings are read from an ini section with
 * defaults and clamping. Each request builder frames a command as "00", a letter, ':' and its
 * parameters, ending in CR LF, and passes it to a fresh TVaqCommandCommunicator. That communicator
 * connects to localhost, sends the line, reads the first answer line and, for list commands, the
 * announced number of further lines within one time budget. ReportChannelResult and
 * PrintChannelAnswerList print outcomes in a chosen charset, and the request parsers read
 * length-prefixed parameters of a received command through a shared cursor and remaining count.
 */
#include "vaq/channel.hpp"

#include <cstdio>
#include <limits>

#include "base/ini.hpp"
#include "base/sockstart.hpp"
#include "base/tick.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/scan.hpp"

// ---- Answers -----------------------------------------------------------------------------------

namespace {

// One row per answer code: the text shown to the user, the word sent on the wire and the process
// exit code.
struct TAnswerEntry {
  const char16_t* Text;
  const char* Word;  // "" when never sent
  int32_t ExitCode;
};

// Indexed by the answer code, so the row order must follow TVaqChannelCommandAnswer. Rows with an
// empty word are local outcomes only (no answer, unknown, wrong parameters, time-out). Several
// rows share an exit code; for example, NOTADMIN and NOTOWNER both give vec_ChannelDenied.
constexpr TAnswerEntry kAnswers[kVaqChannelCommandAnswerCount] = {
    {u"OK", "+OK", vec_Done},
    {u"No answer", "", vec_ChannelNoAnswer},
    {u"Unknown answer", "", vec_OtherError},
    {u"Wrong network", "-NONET", vec_ChannelNoNetwork},
    {u"Wrong parameter(s)", "", vec_Usage},
    {u"Not supported", "-NOSUPPORT", vec_ChannelNotSupported},
    {u"No client online", "-NOCLIENT", vec_ChannelNoClientOnline},
    {u"Fake", "-FAKE", vec_ChannelFake},
    {u"Operation denied", "-DENIED", vec_ChannelDenied},
    {u"Busy", "-BUSY", vec_ChannelBusy},
    {u"Not connected", "-NOTCONNECTED", vec_ChannelNotConnected},
    {u"Answer timed out", "", vec_ChannelAnswerTimeout},
    {u"Not admin", "-NOTADMIN", vec_ChannelDenied},
    {u"Not owner", "-NOTOWNER", vec_ChannelDenied},
    {u"No clients list mode", "-NOLIST", vec_ChannelNoListMode},
    {u"Operation error", "-ERROR", vec_OtherError},
    {u"Vaq System Manager not found", "-NOMANAGER", vec_ChannelNoManager},
    {u"Found too many Vaq System Managers", "-TOOMANYMANAGERS", vec_ChannelTooManyManagers},
    {u"Wrong command parameters or text", "-WRONGTEXT", vec_ChannelWrongText},
    {u"Wrong email", "-WRONGEMAIL", vec_ChannelWrongEmail},
    {u"Not registered", "-NOTREGISTERED", vec_ChannelNotRegistered},
    {u"No speaker", "-NOSPEAKER", vec_ChannelNoSpeaker},
};

const TAnswerEntry& Entry(TVaqChannelCommandAnswer aAnswer) {
  const int32_t v = static_cast<int32_t>(aAnswer);
  // An out-of-range code falls back to the Unknown row instead of indexing past the table, so a
  // text and an exit code are still returned.
  if (v < 0 || v >= kVaqChannelCommandAnswerCount) return kAnswers[fsca_Unknown];
  return kAnswers[v];
}

bool IsValidAnswer(TVaqChannelCommandAnswer aAnswer) {
  const int32_t v = static_cast<int32_t>(aAnswer);
  return v >= 0 && v < kVaqChannelCommandAnswerCount;
}

}  // namespace

UStr ChannelAnswerText(TVaqChannelCommandAnswer aAnswer) { return UStr(Entry(aAnswer).Text); }

std::string_view ChannelAnswerWireWord(TVaqChannelCommandAnswer aAnswer) {
  // An invalid code yields an empty view, as do the rows whose word is empty.
  if (!IsValidAnswer(aAnswer)) return {};
  return kAnswers[aAnswer].Word;
}

std::string ChannelAnswerWireLine(TVaqChannelCommandAnswer aAnswer) {
  const std::string_view w = ChannelAnswerWireWord(aAnswer);
  // Answers that are never sent produce no line, so callers can test the result for empty.
  if (w.empty()) return {};
  std::string r(w);
  r += "\r\n";
  return r;
}

int32_t ChannelAnswerExitCode(TVaqChannelCommandAnswer aAnswer) {
  return Entry(aAnswer).ExitCode;
}

bool ChannelAnswerFromWireWord(std::string_view aLine, TVaqChannelCommandAnswer& aAnswer) {
  // An empty line is refused first because it would otherwise equal the empty words of local-only
  // rows such as No answer.
  if (aLine.empty()) return false;
  for (int32_t i = 0; i < kVaqChannelCommandAnswerCount; ++i) {
    // Linear scan in table order; an exact match is required, so "-BUSY" matches but "-busy" or
    // "-BUSY " does not.
    if (aLine == kAnswers[i].Word) {
      aAnswer = static_cast<TVaqChannelCommandAnswer>(i);
      return true;
    }
  }
  return false;
}

// ---- Settings ----------------------------------------------------------------------------------

namespace {

int32_t ReadNonNegative(const TIniFileUTF8& aIni, UView aSection, UView aKey, int32_t aDefault) {
  const int32_t v = aIni.ReadInteger(aSection, aKey, aDefault);
  // A negative value counts as absent and gives the default; for example, CommandLogLevel=-1 reads
  // as d.cfg_CmdLogLevel.
  return v < 0 ? aDefault : v;
}

int32_t ReadTimeoutSeconds(const TIniFileUTF8& aIni, UView aSection, UView aKey, int32_t aDefault,
                           const TVaqCommandChannelDefaults& aDefaults) {
  int32_t v = ReadNonNegative(aIni, aSection, aKey, aDefault);
  // Clamped after negatives are replaced, and the default itself is clamped too; with limits
  // 1..60, a value of 0 becomes 1 and 300 becomes 60.
  if (v < aDefaults.TimeoutMin) v = aDefaults.TimeoutMin;
  if (v > aDefaults.TimeoutMax) v = aDefaults.TimeoutMax;
  return v;
}

}  // namespace

void ReadCommandChannelParams(const TIniFileUTF8& aIni, UView aSection, bool aSystemSupportsIPv6,
                              TVaqCommandChannelParams& aParams,
                              const TVaqCommandChannelDefaults& aDefaults) {
  const TVaqCommandChannelParams& d = aDefaults.Values;
  // Copied from the caller rather than read from the file.
  aParams.cfg_SystemSupportsIPv6 = aSystemSupportsIPv6;
  aParams.cfg_CmdEnabled = aIni.ReadLogical(aSection, u"CommandEnabled", d.cfg_CmdEnabled);
  TSockListenerIPVersions ver = d.cfg_CmdIPVersion;
  // An absent key reads as an empty string, which the parser refuses, so the default stays; an
  // unrecognised text such as "5" gives the default as well.
  if (!ListenerIPVersionFromText(aIni.ReadString(aSection, u"CommandIPVersion", u""), ver))
    ver = d.cfg_CmdIPVersion;
  aParams.cfg_CmdIPVersion = ver;
  // Ports outside 1..65535 or non-numeric texts fall back to the default port.
  aParams.cfg_CmdPort = ReadIniPort(aIni, aSection, u"CommandPort", d.cfg_CmdPort);
  aParams.cfg_CmdPreferIPV4 = aIni.ReadLogical(aSection, u"CommandPreferIPv4", d.cfg_CmdPreferIPV4);
  aParams.cfg_CmdLogLevel = ReadNonNegative(aIni, aSection, u"CommandLogLevel", d.cfg_CmdLogLevel);
  aParams.cfg_CmdTimeout1 =
      ReadTimeoutSeconds(aIni, aSection, u"CommandTimeout1", d.cfg_CmdTimeout1, aDefaults);
  aParams.cfg_CmdTimeout2 =
      ReadTimeoutSeconds(aIni, aSection, u"CommandTimeout2", d.cfg_CmdTimeout2, aDefaults);
  aParams.cfg_AmpEnabled = aIni.ReadLogical(aSection, u"AmplitudeEnabled", d.cfg_AmpEnabled);
  aParams.cfg_AmpPort = ReadIniPort(aIni, aSection, u"AmplitudePort", d.cfg_AmpPort);
}

// ---- Client ------------------------------------------------------------------------------------

// The socket object lives as long as the communicator; each request opens and closes one
// connection on it. Every wait of the socket (connect, write, read) goes through the own waiter.
TVaqCommandCommunicator::TVaqCommandCommunicator(const TVaqCommandChannelParams& aParams)
    : f_Params(aParams),
      f_Waiter(CreateWaiter2Socket(1)),
      f_Socket(std::make_unique<TTCPBlockSocket>()) {
  TTCPBlockSocket& s = *f_Socket;
  // Errors are read back through LastError after each step instead of being raised.
  s.SetRaiseExcept(false);
  // Each time the socket creates a new handle, the previous registration is dropped and the new
  // handle is registered, so WaitFor waits on the handle in use.
  s.SetOnExtSocketCreated([this](TBlockSocket&, TSocket h) {
    if (f_Resource != nullptr) f_Waiter->UnregisterResource(f_Resource);
    f_Resource = f_Waiter->RegisterResource(this, static_cast<TWaiter2SocketHandle>(h));
  });
  // Builds one callback per wait kind; the callback reports the socket code through err and
  // readiness as its result, so a time-out from WaitFor reaches the socket as kSockErrTimedOut.
  auto hook = [this](uint8_t flags) {
    return [this, flags](TBlockSocket&, uint32_t timeout, int32_t& err) {
      err = WaitFor(flags, timeout);
      return err == 0;
    };
  };
  s.SetOnExtCanRead(hook(kWaitFlagRead));
  s.SetOnExtCanWrite(hook(kWaitFlagWrite));
  s.SetOnExtCanConnect(hook(kWaitFlagConnect));
  // Any value other than ipver_4 or ipver_6 selects either family, and only then does the IPv4
  // preference apply.
  switch (f_Params.cfg_CmdIPVersion) {
    case ipver_4: s.SetFamily(SF_IP4); break;
    case ipver_6: s.SetFamily(SF_IP6); break;
    default:
      s.SetFamily(SF_Any);
      s.SetPreferIP4(f_Params.cfg_CmdPreferIPV4);
      break;
  }
}

// Runs CloseConnection so the waiter holds no registration for this object after it is gone.
TVaqCommandCommunicator::~TVaqCommandCommunicator() { CloseConnection(); }

// Unregisters the handle from the waiter before it is closed.
void TVaqCommandCommunicator::CloseConnection() {
  // f_Resource is reset, so a second call skips the waiter, and WaitFor sees no resource until the
  // next socket creation registers one.
  if (f_Resource != nullptr) {
    f_Waiter->UnregisterResource(f_Resource);
    f_Resource = nullptr;
  }
  if (f_Socket) f_Socket->CloseSocket();
}

// One wait of the socket on the own waiter; 0 when ready, else the socket code of the outcome.
int32_t TVaqCommandCommunicator::WaitFor(uint8_t aFlags, uint32_t aTimeout) {
  // Without a registered handle (no socket yet, or after CloseConnection) there is nothing to wait
  // on.
  if (f_Resource == nullptr) return kSockErrInvalid;
  f_Waiter->SetWaitMode(f_Resource, aFlags);
  TWaiter2WaitParams p;
  // Finite time-outs are capped at kWaitMaxTimeout, and the infinite marker passes unchanged; a
  // longer request simply waits the cap.
  p.w2wp_TimeoutTicks =
      (aTimeout == kWaitInfinite || aTimeout <= kWaitMaxTimeout) ? aTimeout : kWaitMaxTimeout;
  const TWaiterResult r = f_Waiter->WaitForHandler(p);
  // The wait mode is cleared after each wait, so the handle is not watched between socket calls.
  f_Waiter->SetWaitMode(f_Resource, kWaitFlagNone);
  switch (r) {
    case wr_Timeout: return kSockErrTimedOut;
    case wr_Descriptor: return 0;
    case wr_Interrupt: return kSockErrInterrupted;
    // wr_Error passes on the waiter's own error code; any result not listed becomes
    // kSockErrInvalid.
    case wr_Error: return f_Waiter->LastWaitErrorCode();
    default: return kSockErrInvalid;
  }
}

// Connects, sends the line and reads the first answer line (without CR LF). The socket stays open
// for the list lines; the caller closes it.
int32_t TVaqCommandCommunicator::Exchange(std::string_view aLine, std::string& aFirst) {
  // Closes any connection left from an earlier request, so each exchange starts on a new
  // connection.
  CloseConnection();
  aFirst.clear();
  TTCPBlockSocket& s = *f_Socket;
  s.ResetLastError();
  // The direct, SOCKS and HTTP-tunnel connect phases all use ConnectTimeout.
  s.SetConnectionTimeout(ConnectTimeout);
  s.SetSocksTimeout(ConnectTimeout);
  s.SetHTTPTunnelTimeout(ConnectTimeout);
  s.Reuse(true);
  s.SetTcpNoDelay(true);
  s.SetSendTimeout(WriteTimeout);
  // The whole line must arrive within the read time-out, not each packet of it.
  s.SetInterPacketTimeout(false);

  // Connect takes the port as text; the host is the literal localhost, so the channel only reaches
  // a server on the same machine.
  const std::u16string port = Utf8ToU(std::to_string(f_Params.cfg_CmdPort));
  s.Connect(u"localhost", port);
  // Each step stops at the first socket error and returns it, with aFirst left empty.
  if (s.LastError() != 0) return s.LastError();
  s.SendString(aLine);
  if (s.LastError() != 0) return s.LastError();
  aFirst = s.RecvString(ReadTimeout);
  return s.LastError();
}

int32_t TVaqCommandCommunicator::SendCommandAndGetAnswer(std::string_view aLine,
                                                         TVaqChannelCommandAnswer& aAnswer) {
  // Starts as NoAnswer, so a failed exchange leaves a defined value.
  aAnswer = fsca_NoAnswer;
  std::string first;
  const int32_t rc = Exchange(aLine, first);
  // Closed at once because a single answer has no list lines after it.
  CloseConnection();
  if (rc != 0) return rc;
  // Any line starting with '+' counts as OK, for example "+OK" or "+3"; other lines are looked up
  // as wire words, and text not in the table becomes Unknown.
  if (first.empty())
    aAnswer = fsca_NoAnswer;
  else if (first[0] == '+')
    aAnswer = fsca_OK;
  else if (!ChannelAnswerFromWireWord(first, aAnswer))
    aAnswer = fsca_Unknown;
  return 0;
}

namespace {

// "+" and a decimal count (at least one digit, nothing else); false when the count exceeds 32 bits.
bool ParseListCount(std::string_view aLine, uint32_t& aCount) {
  // For example, "+12" gives 12, while "+", "12", "+1a" and "+4294967296" all fail.
  if (aLine.size() < 2 || aLine[0] != '+') return false;
  uint64_t v = 0;
  for (size_t i = 1; i < aLine.size(); ++i) {
    const char c = aLine[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit accumulator stays far below its own limit.
    if (v > 0xFFFFFFFFull) return false;
  }
  aCount = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int32_t TVaqCommandCommunicator::SendCommandAndGetAnswerList(std::string_view aLine,
                                                             TVaqChannelCommandAnswer& aAnswer,
                                                             TVaqChannelCommandAnswerList& aLines) {
  aAnswer = fsca_NoAnswer;
  aLines.clear();
  std::string first;
  int32_t rc = Exchange(aLine, first);
  // On a failed exchange the socket is closed here, because the normal path closes it only after
  // the list lines are read.
  if (rc != 0) {
    CloseConnection();
    return rc;
  }
  // The clock starts after the first line, so the list budget excludes the connect and the first
  // read.
  const TKwaTick32 start = GetTick();
  uint32_t count = 0;
  if (first.empty()) {
    aAnswer = fsca_NoAnswer;
  } else if (first[0] == '+') {
    if (!ParseListCount(first, count)) {
      aAnswer = fsca_Unknown;
    } else {
      aAnswer = fsca_OK;
      // Computed in 64 bits: a large count from a faulty peer must not wrap the deadline.
      const int64_t allowed =
          static_cast<int64_t>(ReadTimeout) + static_cast<int64_t>(count) * kChannelListLineAllowance;
      // Budget example: with ReadTimeout 5000 and an allowance of 100 per line, 20 lines may take
      // 5000 + 20 × 100 = 7000 in all; a count of 0 gives OK with no lines.
      for (uint32_t i = 0; i < count; ++i) {
        // The remaining budget is recomputed before each line, so slow lines eat into later ones;
        // once it is spent, partial lines are dropped and the answer becomes a time-out.
        const int64_t left = allowed - static_cast<int64_t>(TickDiff(start, GetTick()));
        if (left <= 0) {
          aAnswer = fsca_AnswerTimeout;
          aLines.clear();
          break;
        }
        // Each read waits no longer than the budget left, capped at kWaitMaxTimeout; left is
        // positive here, so the wait is at least 1.
        const int32_t wait =
            left > kWaitMaxTimeout ? static_cast<int32_t>(kWaitMaxTimeout) : static_cast<int32_t>(left);
        std::string line = f_Socket->RecvString(wait);
        rc = f_Socket->LastError();
        // A read time-out is reported through aAnswer rather than as a socket error: rc returns to
        // 0 and the caller sees a completed request with fsca_AnswerTimeout.
        if (rc == kSockErrTimedOut) {
          rc = 0;
          aAnswer = fsca_AnswerTimeout;
          aLines.clear();
          break;
        }
        // Any other socket error drops partial lines and keeps rc, which the function returns.
        if (rc != 0) {
          aLines.clear();
          aAnswer = fsca_NoAnswer;
          break;
        }
        aLines.push_back(std::move(line));
      }
    }
  } else if (first[0] == '-') {
    // A '-' line is looked up as a wire word; an unknown word, or a line starting with any
    // character other than '+' or '-', becomes Unknown.
    if (!ChannelAnswerFromWireWord(first, aAnswer)) aAnswer = fsca_Unknown;
  } else {
    aAnswer = fsca_Unknown;
  }
  // Reached after the lines are read or abandoned, and on every answer kind.
  CloseConnection();
  return rc;
}

int32_t SendChannelCommand(const TVaqCommandChannelParams& aParams, std::string_view aLine,
                           TVaqChannelCommandAnswer& aAnswer) {
  // A new communicator per call: it creates a socket, serves one request, and its destructor
  // closes everything.
  TVaqCommandCommunicator c(aParams);
  return c.SendCommandAndGetAnswer(aLine, aAnswer);
}

int32_t SendChannelCommandList(const TVaqCommandChannelParams& aParams, std::string_view aLine,
                               TVaqChannelCommandAnswer& aAnswer,
                               TVaqChannelCommandAnswerList& aLines) {
  TVaqCommandCommunicator c(aParams);
  return c.SendCommandAndGetAnswerList(aLine, aAnswer, aLines);
}

// ---- Request builders --------------------------------------------------------------------------

namespace {

constexpr int32_t kLogTextMaxChars = 500;

// The first aMax characters (code points: a surrogate pair is never split).
UStr CutChars(UView aText, int32_t aMax) {
  // Only a well-formed high/low pair counts as one character; a lone surrogate counts as one unit.
  // For example, a 500-character text that includes one pair keeps 501 code units.
  size_t i = 0;
  int32_t n = 0;
  while (i < aText.size() && n < aMax) {
    const char16_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF)
      i += 2;
    else
      ++i;
    ++n;
  }
  return UStr(aText.substr(0, i));
}

// S and D build parameter pieces with HexLenEncode; S encodes the UTF-8 bytes of the text.
std::string S(UView aText) { return HexLenEncode(UToUtf8(aText)); }

std::string D(uint32_t aValue) {
  // Zero is sent as the literal "00" rather than its encoded digits; ParseD maps an empty field to
  // 0.
  if (aValue == 0) return "00";
  return HexLenEncode(std::to_string(aValue));
}

// Framing example: letter 'M' with parameters "00" becomes "00M:00\r\n".
std::string Line(char aLetter, std::string_view aParams) {
  std::string r = "00";
  r += aLetter;
  r += ':';
  r += aParams;
  r += "\r\n";
  return r;
}

int32_t Single(const TVaqCommandChannelParams& p, char aLetter, std::string_view aParams,
               TVaqChannelCommandAnswer& a) {
  return SendChannelCommand(p, Line(aLetter, aParams), a);
}

int32_t List(const TVaqCommandChannelParams& p, char aLetter, std::string_view aParams,
             TVaqChannelCommandAnswer& a, TVaqChannelCommandAnswerList& l) {
  return SendChannelCommandList(p, Line(aLetter, aParams), a, l);
}

}  // namespace

int32_t SendChannelLogText(const TVaqCommandChannelParams& p, UView aText,
                           TVaqChannelCommandAnswer& a) {
  // Cut to 500 code points before encoding, so the parameter carries at most 2000 UTF-8 bytes.
  return Single(p, 'W', S(CutChars(aText, kLogTextMaxChars)), a);
}
int32_t SendChannelDisconnect(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'T', "0000", a);
}
int32_t SendChannelMute(const TVaqCommandChannelParams& p, UView aClientId, uint32_t aTime,
                        TVaqChannelCommandAnswer& a) {
  // Mute and block share one layout: "00", the time, the client id and a final "1". Unmute and
  // unblock put "0000", which equals "00" followed by D(0), where the time stands, and end with
  // "0".
  return Single(p, 'D', "00" + D(aTime) + S(aClientId) + "1", a);
}
int32_t SendChannelUnmute(const TVaqCommandChannelParams& p, UView aClientId,
                          TVaqChannelCommandAnswer& a) {
  return Single(p, 'D', "0000" + S(aClientId) + "0", a);
}
int32_t SendChannelBlock(const TVaqCommandChannelParams& p, UView aClientId, uint32_t aTime,
                         TVaqChannelCommandAnswer& a) {
  return Single(p, 'E', "00" + D(aTime) + S(aClientId) + "1", a);
}
int32_t SendChannelUnblock(const TVaqCommandChannelParams& p, UView aClientId,
                           TVaqChannelCommandAnswer& a) {
  return Single(p, 'E', "0000" + S(aClientId) + "0", a);
}
int32_t SendChannelAdminAdd(const TVaqCommandChannelParams& p, UView aClientId,
                            TVaqChannelCommandAnswer& a) {
  // Add and delete differ only in the trailing flag, "1" or "0"; G and H follow the same pattern
  // with an e-mail.
  return Single(p, 'F', "00" + S(aClientId) + "1", a);
}
int32_t SendChannelAdminDel(const TVaqCommandChannelParams& p, UView aClientId,
                            TVaqChannelCommandAnswer& a) {
  return Single(p, 'F', "00" + S(aClientId) + "0", a);
}
int32_t SendChannelRightAdd(const TVaqCommandChannelParams& p, UView aEmail,
                            TVaqChannelCommandAnswer& a) {
  return Single(p, 'G', "00" + S(aEmail) + "1", a);
}
int32_t SendChannelRightDel(const TVaqCommandChannelParams& p, UView aEmail,
                            TVaqChannelCommandAnswer& a) {
  return Single(p, 'G', "00" + S(aEmail) + "0", a);
}
int32_t SendChannelRightMark(const TVaqCommandChannelParams& p, UView aEmail,
                             TVaqChannelCommandAnswer& a) {
  return Single(p, 'H', "00" + S(aEmail) + "1", a);
}
int32_t SendChannelRightUnmark(const TVaqCommandChannelParams& p, UView aEmail,
                               TVaqChannelCommandAnswer& a) {
  return Single(p, 'H', "00" + S(aEmail) + "0", a);
}
int32_t SendChannelNoticeSet(const TVaqCommandChannelParams& p, UView aText,
                             TVaqChannelCommandAnswer& a) {
  return Single(p, 'I', "00" + S(aText), a);
}
int32_t SendChannelNoticeClear(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'J', "00", a);
}
int32_t SendChannelConnEnable(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  // K and L set a state with "1" or "0" after "00"; the "00?" variants below ask for that state
  // and read a list answer.
  return Single(p, 'K', "001", a);
}
int32_t SendChannelConnDisable(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'K', "000", a);
}
int32_t SendChannelTalkEnable(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'L', "001", a);
}
int32_t SendChannelTalkDisable(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'L', "000", a);
}
int32_t SendChannelReopenLog(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'M', "00", a);
}
int32_t SendChannelStop(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a) {
  return Single(p, 'B', "00", a);
}
int32_t SendChannelMoveClient(const TVaqCommandChannelParams& p, UView aClientId, UView aNetwork,
                              int32_t aTime, TVaqChannelCommandAnswer& a) {
  // The field order differs from the other builders: client id first, then "00" and the network,
  // then the time through HexLenPrefixInt.
  return Single(p, 'S', S(aClientId) + "00" + S(aNetwork) + HexLenPrefixInt(aTime), a);
}
int32_t SendChannelConnStatus(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a,
                              TVaqChannelCommandAnswerList& l) {
  // Status, pid, uptime and client list use the list path: the answer is a "+count" line followed
  // by that many lines.
  return List(p, 'K', "00?", a, l);
}
int32_t SendChannelTalkStatus(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a,
                              TVaqChannelCommandAnswerList& l) {
  return List(p, 'L', "00?", a, l);
}
int32_t SendChannelPid(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a,
                       TVaqChannelCommandAnswerList& l) {
  return List(p, 'X', "00", a, l);
}
int32_t SendChannelUptime(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a,
                          TVaqChannelCommandAnswerList& l) {
  return List(p, 'R', "00", a, l);
}
int32_t SendChannelListClients(const TVaqCommandChannelParams& p, TVaqChannelCommandAnswer& a,
                               TVaqChannelCommandAnswerList& l) {
  return List(p, 'C', "00", a, l);
}

// ---- Outcomes ----------------------------------------------------------------------------------

namespace {

#ifdef _WIN32
// The console line end of the platform, appended by WriteOut.
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The text in the output charset; an empty or unknown charset name leaves the locale's.
std::string ToOutputCharset(UView aText, UView aCharsetName, const TCharsetsCodeList* aList) {
  TAnsiUnicodeConverter conv;
  // Only the setup is guarded; a failure there leaves the converter with the locale charset, and
  // the conversion below still runs.
  try {
    conv.SetCharsetsCodeList(aList);
    if (!aCharsetName.empty()) conv.SetCharsetName(aCharsetName);
  } catch (const EKwaBase&) {
    // The locale charset is used.
  }
  return conv.UnicodeToAnsi(aText);
}

void WriteOut(FILE* aFile, const std::string& aBytes) {
  // Copied so the line end can be appended and the line written with one fwrite; the flush makes
  // it visible at once even when stdout is buffered.
  std::string s = aBytes;
  s += kLineEnd;
  std::fwrite(s.data(), 1, s.size(), aFile);
  std::fflush(aFile);
}

}  // namespace

// A socket error takes precedence over the answer and maps to vec_ChannelNotReachable, and success
// prints nothing. For example, rc 0 with fsca_Busy prints "<caption>: Busy" and returns
// vec_ChannelBusy.
int32_t ReportChannelResult(int32_t aResultCode, TVaqChannelCommandAnswer aAnswer, UView aCaption,
                            UView aCharsetName, const TCharsetsCodeList* aCharsetList) {
  UStr line(aCaption);
  line += u": ";
  int32_t exitCode = vec_Done;
  if (aResultCode != 0) {
    line += SocketErrorMessageSys(aResultCode);
    exitCode = vec_ChannelNotReachable;
  } else if (aAnswer != fsca_OK) {
    line += ChannelAnswerText(aAnswer);
    exitCode = ChannelAnswerExitCode(aAnswer);
  } else {
    return vec_Done;
  }
  WriteOut(stdout, ToOutputCharset(line, aCharsetName, aCharsetList));
  return exitCode;
}

// The argument order puts the charset list before the name, the reverse of ReportChannelResult;
// each line is read as UTF-8 and written as one console line.
void PrintChannelAnswerList(const TVaqChannelCommandAnswerList& aLines,
                            const TCharsetsCodeList* aCharsetList, UView aCharsetName) {
  for (const std::string& l : aLines)
    WriteOut(stdout, ToOutputCharset(Utf8ToU(l), aCharsetName, aCharsetList));
}

void SendChannelBusy(TSocket aSocket) {
  // An invalid socket is left alone; otherwise the -BUSY line is sent, the socket is closed and
  // both results are ignored.
  if (aSocket == kInvalidSocket) return;
  const std::string w = ChannelAnswerWireLine(fsca_Busy);
  // The send never raises SIGPIPE, even when the peer has gone already. A courtesy to a
  // connection that is refused anyway: a peer that does not get it sees the close.
  (void)SockSend(aSocket, w.data(), static_cast<int>(w.size()), 0);
  (void)SockClose(aSocket);
}

// ---- Request parsers ---------------------------------------------------------------------------

namespace {

// One parsed string parameter: the UTF-16 text, the trimmed UTF-8 bytes, and a pointer and length
// of the trimmed span inside the request buffer.
struct TParsedStr {
  UStr Text;
  std::string Utf8;
  const char* Ptr = nullptr;
  int32_t Len = 0;
};

// One string parameter: the checked length prefix, the bytes, trimmed of bytes at or below the
// blank, then strict UTF-8: the text must encode back to exactly the same bytes (a malformed or
// overlong sequence, or an encoded surrogate, fails instead of turning into replacement
// characters of the same byte count).
bool ParseS(const char*& aCursor, int32_t& aRemaining, TParsedStr& aOut) {
  // Fewer than two remaining bytes fail before any decoding.
  if (aRemaining < 2) return false;
  uint32_t len = 0;
  if (!HexLenDecodeChecked(aCursor, aRemaining, len)) return false;
  // The declared length must fit in what remains. The cursor then moves past the whole field,
  // blanks included, so the next parameter starts right after it.
  if (len > static_cast<uint32_t>(aRemaining)) return false;
  const char* b = aCursor;
  const char* e = aCursor + len;
  aCursor = e;
  aRemaining -= static_cast<int32_t>(len);
  while (b < e && static_cast<unsigned char>(*b) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(e[-1]) <= 0x20) --e;
  // For example, a field " ab " yields Ptr at 'a' and Len 2.
  aOut.Ptr = b;
  aOut.Len = static_cast<int32_t>(e - b);
  aOut.Utf8.assign(b, e);
  aOut.Text.clear();
  // An empty or all-blank field gives empty text without conversion.
  if (!aOut.Utf8.empty()) {
    aOut.Text = Utf8ToU(aOut.Utf8);
    if (UToUtf8(aOut.Text) != aOut.Utf8) return false;
  }
  return true;
}

// A D parameter: a string that, when not empty, is decimal digits fitting 32 bits unsigned.
bool ParseD(const char*& aCursor, int32_t& aRemaining, TParsedStr& aOut, uint32_t& aValue) {
  // Digits are checked on the trimmed bytes, so " 42 " gives 42 and an empty field gives 0, while
  // "-1", "4x" and "4294967296" fail.
  if (!ParseS(aCursor, aRemaining, aOut)) return false;
  uint64_t v = 0;
  for (char c : aOut.Utf8) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  aValue = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// aRec is written only after all fields parse; on failure it is unchanged, but aCursor and
// aRemaining may already have moved past earlier fields.
bool ParseCommandStr(const char*& aCursor, int32_t& aRemaining, TCommandParse_Str& aRec) {
  TParsedStr s1;
  if (!ParseS(aCursor, aRemaining, s1)) return false;
  aRec.cpn_Str1UCS2 = std::move(s1.Text);
  aRec.cpn_Str1UTF8 = std::move(s1.Utf8);
  aRec.cpn_str1_ptr = s1.Ptr;
  aRec.cpn_str1_len = s1.Len;
  return true;
}

bool ParseCommandStrStr(const char*& aCursor, int32_t& aRemaining, TCommandParse_StrStr& aRec) {
  TParsedStr s1, s2;
  if (!ParseS(aCursor, aRemaining, s1) || !ParseS(aCursor, aRemaining, s2)) return false;
  aRec.cpne_Str1UCS2 = std::move(s1.Text);
  aRec.cpne_Str2UCS2 = std::move(s2.Text);
  aRec.cpne_Str1UTF8 = std::move(s1.Utf8);
  aRec.cpne_Str2UTF8 = std::move(s2.Utf8);
  aRec.cpne_str1_ptr = s1.Ptr;
  aRec.cpne_str2_ptr = s2.Ptr;
  aRec.cpne_str1_len = s1.Len;
  aRec.cpne_str2_len = s2.Len;
  return true;
}

// The middle field is a D parameter: its trimmed digit span goes to cpntc_int32_ptr and
// cpntc_int32_len, and its value to cpntc_UInt32.
bool ParseCommandStrUInt32Str(const char*& aCursor, int32_t& aRemaining,
                              TCommandParse_StrUInt32Str& aRec) {
  TParsedStr s1, n, s2;
  uint32_t value = 0;
  if (!ParseS(aCursor, aRemaining, s1) || !ParseD(aCursor, aRemaining, n, value) ||
      !ParseS(aCursor, aRemaining, s2))
    return false;
  aRec.cpntc_Str1UCS2 = std::move(s1.Text);
  aRec.cpntc_Str2UCS2 = std::move(s2.Text);
  aRec.cpntc_Str1UTF8 = std::move(s1.Utf8);
  aRec.cpntc_Str2UTF8 = std::move(s2.Utf8);
  aRec.cpntc_str1_ptr = s1.Ptr;
  aRec.cpntc_int32_ptr = n.Ptr;
  aRec.cpntc_str2_ptr = s2.Ptr;
  aRec.cpntc_str1_len = s1.Len;
  aRec.cpntc_int32_len = n.Len;
  aRec.cpntc_str2_len = s2.Len;
  aRec.cpntc_UInt32 = value;
  return true;
}

bool ParseCommandStrStrStrInt32(const char*& aCursor, int32_t& aRemaining,
                                TCommandParse_StrStrStrInt32& aRec) {
  TParsedStr s1, s2, s3;
  if (!ParseS(aCursor, aRemaining, s1) || !ParseS(aCursor, aRemaining, s2) ||
      !ParseS(aCursor, aRemaining, s3))
    return false;
  // The trailing number is optional (0 when fewer than two characters remain). A value beyond the
  // signed 32-bit range is refused rather than turned into a negative time.
  int32_t number = 0;
  if (aRemaining >= 2) {
    uint32_t v = 0;
    if (!HexLenDecodeUnchecked(aCursor, aRemaining, v)) return false;
    if (v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
    number = static_cast<int32_t>(v);
  }
  aRec.cpcnn_Str1UCS2 = std::move(s1.Text);
  aRec.cpcnn_Str2UCS2 = std::move(s2.Text);
  aRec.cpcnn_Str3UCS2 = std::move(s3.Text);
  aRec.cpcnn_Str1UTF8 = std::move(s1.Utf8);
  aRec.cpcnn_Str2UTF8 = std::move(s2.Utf8);
  aRec.cpcnn_Str3UTF8 = std::move(s3.Utf8);
  aRec.cpcnn_str1_ptr = s1.Ptr;
  aRec.cpcnn_str2_ptr = s2.Ptr;
  aRec.cpcnn_str3_ptr = s3.Ptr;
  aRec.cpcnn_str1_len = s1.Len;
  aRec.cpcnn_str2_len = s2.Len;
  aRec.cpcnn_str3_len = s3.Len;
  aRec.cpcnn_int32 = number;
  return true;
}
