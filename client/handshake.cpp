/*
 * Runs the client's side of the login to a Vaq server as a small state machine driven by Step,
 * which the protocol thread calls once per loop pass. The handshaking step sends the login line,
 * reads the server's two answer lines, scans the tagged items into f_Items through f_Ctrl and
 * fills the shared TVaqHandshakeState. From the server version it picks a login handler that reads
 * the backup server, plus a control value for TVaqProto2010002. The two login phases then run that
 * handler, and the second one announces readiness. Each step moves f_State forward on success or
 * to DISCONNECTING on failure.
 */
#include "client/handshake.hpp"

#include <cwctype>
#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif
#include <string>

#include "base/charset.hpp"
#include "base/iptext.hpp"
#include "base/text.hpp"
#include "vaq/cfgwords.hpp"
#include "vaq/connection.hpp"
#include "vaq/errors.hpp"
#include "vaq/extflags.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/servers.hpp"
#include "vaq/texts.hpp"

namespace {

const TTagScanDataRecord* FindItem(const TTagScanCtlRecord& ctl, std::string_view tag) {
  return TagScanFind(ctl, tag.data(), static_cast<int32_t>(tag.size()));
}

std::string_view RawValue(const TTagScanDataRecord& item) {
  return std::string_view(item.tsdr_ValPtr, static_cast<std::size_t>(item.tsdr_ValLen));
}

// The value trimmed of leading and trailing bytes of 32 or less.
std::string_view TrimmedValue(const TTagScanDataRecord& item) {
  const char* start = item.tsdr_ValPtr;
  ptrdiff_t length = item.tsdr_ValLen;
  TrimBufA(start, length);
  return std::string_view(start, static_cast<std::size_t>(length));
}

// Gives an empty view when the control record has no source yet, for example when an error is
// raised before any line was scanned.
std::string_view ScannedLine(const TTagScanCtlRecord& ctl) {
  if (ctl.tscr_SrcPtr == nullptr || ctl.tscr_SrcLen <= 0) return std::string_view();
  return std::string_view(ctl.tscr_SrcPtr, static_cast<std::size_t>(ctl.tscr_SrcLen));
}

// Texts that follow the UTF8 work flag.
UStr DecodeFlagText(std::string_view bytes, bool utf8, TAnsiUnicodeConverter& converter) {
  return utf8 ? Utf8ToU(bytes) : converter.AnsiToUnicode(bytes);
}

// Only ASCII digits count, so "12345", "1234567" and " 12345" are all refused.
bool IsSixDigits(std::string_view value) {
  if (value.size() != 6) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return true;
}

// At most `limit` bytes of the text in the converter's charset, whole characters only (a
// surrogate pair is one character). Cutting the bytes themselves could split a character of a
// multi-byte charset and leave bytes that do not decode at all.
UStr CutToCharsetBytes(UView text, std::size_t limit, TAnsiUnicodeConverter& converter) {
  // Measures each whole character by encoding it alone. Example: in a charset of two bytes per
  // character with limit 3, the first character brings used to 2, and the second would make 4, so
  // the loop stops and one character is kept.
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t units = 1;
    // A lone or reversed surrogate counts as a unit of its own, so a broken pair is still measured
    // rather than skipped.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      units = 2;
    const std::size_t bytes = converter.UnicodeToAnsi(text.substr(i, units)).size();
    if (used + bytes > limit) break;
    used += bytes;
    i += units;
  }
  return UStr(text.substr(0, i));
}

// Non-ASCII characters are allowed wholesale, apart from C1 controls, Unicode spaces, the
// U+2000..U+200B range, the line and paragraph separators and the byte-order mark; ASCII allows
// only letters, digits, '-', '.' and '_'.
bool IsHostNameUnit(UChar c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  }
  if (c <= 0x9F) return false;  // C1 control characters
  if (IsUnicodeSpace(c)) return false;
  if ((c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return true;
}

// Lower case of a wide character by the Unicode case map of the C library. The plain "C" locale
// maps ASCII only, so the map of the "C.UTF-8" locale is used where the system has it.
wint_t WideLower(wint_t c) {
#ifdef _WIN32
  return std::towlower(c);
#else
  // The locale is created once, on the first call, and shared by every later call; if the system
  // has no "C.UTF-8" it is null and the plain towlower is used.
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return utf8Locale != locale_t(nullptr) ? towlower_l(c, utf8Locale) : std::towlower(c);
#endif
}

// Lower case: ASCII letters by the ASCII map, other characters of the Basic Multilingual Plane by
// the wide case map; surrogates stay.
UStr LowerHost(UStr host) {
  for (UChar& c : host) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<UChar>(c + 32);
    } else if (c < 0xD800 || c > 0xDFFF) {
      const wint_t lower = WideLower(static_cast<wint_t>(c));
      // A mapping that would leave the Basic Multilingual Plane or land on a surrogate is dropped,
      // and the character stays as it was.
      if (lower <= 0xFFFF && (lower < 0xD800 || lower > 0xDFFF)) c = static_cast<UChar>(lower);
    }
  }
  return host;
}

}  // namespace

// ---- TVaqHandshakeState ---------------------------------------------------------------------

void TVaqHandshakeState::ClearErrors() {
  f_Errors_Unknown = 0;
  f_Errors_Block = 0;
  f_Errors_Wrong = 0;
  f_Errors_Response = 0;
  f_Errors_Handshake = 0;
}

void TVaqHandshakeState::ResetAnswer() {
  f_State = PROTO_STATE_DISCONNECTED;
  f_FactNetworkName.clear();
  f_FactClientIDFromServerU.clear();
  f_AccessInfo.clear();
  f_KelvoServerInfo.clear();
  f_Privilege = clpr_USER;
  f_ExtProtoFlagsWork = 0;
  f_VoiceCommandByte = '1';
  f_SpeechLimitTime = 0;
  f_FactManagerMode = -1;
  f_FactServUptime = -1;
}

// ---- Handlers -------------------------------------------------------------------------------

void TVaqProtoCustom::LoginPhase1(bool, TAnsiUnicodeConverter&, const TTagScanCtlRecord&) {
  // Stands as a placeholder handler during the handshake, before the server version is known, so
  // running a phase too early raises instead of doing nothing.
  throw EVaqError(u"Empty method TVaqProtoCustom.LoginPhase1");
}

void TVaqProtoCustom::LoginPhase2() { throw EVaqError(u"Empty method TVaqProtoCustom.LoginPhase2"); }

void TVaqProtoCustom::LoginPhase1Common(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                                        const TTagScanCtlRecord& aAnswer) {
  UStr host;
  int32_t port = 0;
  // An invalid or missing backup server is silently ignored; it never fails the login.
  if (!VaqBackupServerFromAnswer(aUtf8, aConverter, aAnswer, host, port)) return;
  if (e_Attr == nullptr) return;
  if (TVaqServer* server = e_Attr->Server()) server->SetBackupServer(host, port);
}

void TVaqProtoCustom::ListOfSomething(uint8_t aMarker) {
  if (e_Processor == nullptr) throw EVaqError(u"login handler without protocol");
  const std::string line = e_Processor->ReadLine();
  int32_t count = 0;
  // Example: a count line "3" within the limit reads and discards exactly three more lines; "-1"
  // or a non-number raises with the marker printed in decimal.
  if (!VaqParseCountLine(line, count) || count < 0 || count > VaqMaxListCount)
    RaiseInvalidServerResponse(u"list of somethings: " + Utf8ToU(std::to_string(aMarker)), line);
  for (int32_t i = 0; i < count; ++i) e_Processor->ReadLine();
}

void TVaqProto2010002::LoginPhase1(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                                   const TTagScanCtlRecord& aAnswer) {
  const TTagScanDataRecord* kp = FindItem(aAnswer, VaqTagKP);
  if (kp == nullptr) RaiseInvalidServerResponse(TextNoControlValueTag(), ScannedLine(aAnswer));
  // Taken as it stands: the answer rule needs six digits, so anything else is refused here.
  const std::string_view value = RawValue(*kp);
  if (!IsSixDigits(value))
    RaiseInvalidServerResponse(TextInvalidControlValue(), ScannedLine(aAnswer));
  // Kept for LoginPhase2, which answers it on the next step.
  f_ControlValue.assign(value);
  LoginPhase1Common(aUtf8, aConverter, aAnswer);
}

void TVaqProto2010002::LoginPhase2() {
  if (e_Processor == nullptr) throw EVaqError(u"login handler without protocol");
  // Raises ERangeError if f_ControlValue is not six digits, which LoginPhase1 has already ruled
  // out.
  const std::string line = VaqControlValueAnswer(f_ControlValue) + "\r\n";
  e_Processor->WriteLine(line, e_Processor->f_GetTick());
}

void TVaqProto2012000::LoginPhase1(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                                   const TTagScanCtlRecord& aAnswer) {
  LoginPhase1Common(aUtf8, aConverter, aAnswer);
}

void TVaqProto2012000::LoginPhase2() {}

TVaqLoginHandlerKind VaqLoginHandlerFor(int32_t aServerVersion, int32_t aClientVersion) {
  // Example: 2015000 or 2012000 gives lhk_2012000; 2013002 gives lhk_2010002 only when the client
  // is 2011002; 2013500 or 2011000 gives lhk_2010002.
  if (aServerVersion == 2012000 || aServerVersion >= 2014000) return lhk_2012000;
  if (aServerVersion == 2013002) return aClientVersion == 2011002 ? lhk_2010002 : lhk_2012000;
  return lhk_2010002;
}

std::string VaqControlValueAnswer(std::string_view aControlValue) {
  if (!IsSixDigits(aControlValue)) throw ERangeError(u"control value must be six digits");
  // Worked example: "123456" gives 7·1+3·2+0=13→3, 7·2+3·3+1=24→4, 35→5, 46→6 and 57→7, so the
  // answer is "34567".
  std::string answer(5, '0');
  for (int i = 0; i < 5; ++i) {
    const int a = aControlValue[i] - '0';
    const int b = aControlValue[i + 1] - '0';
    answer[i] = static_cast<char>('0' + (7 * a + 3 * b + i) % 10);
  }
  return answer;
}

bool VaqBackupServerFromAnswer(bool aUtf8, TAnsiUnicodeConverter& aConverter,
                               const TTagScanCtlRecord& aAnswer, UStr& aHost, int32_t& aPort) {
  const TTagScanDataRecord* bn = FindItem(aAnswer, VaqTagBN);
  if (bn == nullptr) return false;
  // The host is checked and decoded before BP is looked at, so a missing port fails only after
  // that decoding work.
  const std::string_view hostBytes = TrimmedValue(*bn);
  if (hostBytes.empty()) return false;
  UStr host;
  if (IsAsciiStr(hostBytes))
    host = IdnToUnicode(hostBytes);
  else
    host = DecodeFlagText(hostBytes, aUtf8, aConverter);
  // Lower-casing comes before the address and name tests, so an upper-case IPv6 text is normalized
  // from its lower-case form.
  host = LowerHost(std::move(host));

  const TTagScanDataRecord* bp = FindItem(aAnswer, VaqTagBP);
  if (bp == nullptr) return false;
  const std::string_view portBytes = TrimmedValue(*bp);
  int32_t port = 0;
  if (!ParsePortBufA(portBytes.data(), static_cast<ptrdiff_t>(portBytes.size()), port))
    return false;

  if (IsIPv4Text(UView(host)) || IsIPv6Text(UView(host))) {
    int version = 0;
    // The address form replaces the decoded text; the version number it reports is not used here.
    host = NormalizeIPText(host, true, version);
  } else {
    // The limit is counted in UTF-16 units, so a character outside the Basic Multilingual Plane
    // uses two of the 253.
    if (host.size() > VaqBackupHostMaxChars) return false;
    for (UChar c : host)
      if (!IsHostNameUnit(c)) return false;
  }
  aHost = std::move(host);
  aPort = port;
  return true;
}

// ---- TVaqLoginSteps -------------------------------------------------------------------------

TVaqLoginSteps::TVaqLoginSteps(TVaqConnection& aConnection, TVaqLinkAttr& aAttr,
                               TAnsiUnicodeConverter& aConverter, TVaqHandshakeState& aValues)
    : f_GetTick(GetTick),
      e_Connection(aConnection),
      e_Attr(aAttr),
      e_Converter(aConverter),
      e_Values(aValues) {
  // The scan writes its items into this object's own array; copying is deleted, so the pointer
  // stays tied to this instance.
  f_Ctrl.tscr_Array = f_Items.data();
  f_Ctrl.tscr_MaxElements = VaqAnswerScanCapacity;
}

TVaqLoginSteps::~TVaqLoginSteps() = default;

void TVaqLoginSteps::Step(TKwaTick32 aLoopTick) {
  // States outside the three login states are left to the thread's own loop.
  switch (e_Values.f_State) {
    case PROTO_STATE_HANDSHAKING: StepHandshaking(aLoopTick); break;
    case PROTO_STATE_LOGIN_P1: StepLoginPhase1(aLoopTick); break;
    case PROTO_STATE_LOGIN_P2: StepLoginPhase2(aLoopTick); break;
    default: break;
  }
}

UStr TVaqLoginSteps::AnswerText(std::string_view aBytes) { return e_Converter.AnsiToUnicode(aBytes); }

void TVaqLoginSteps::ReportConnectError(const UStr& aText) {
  // Only the first report reaches the event while f_ConnectError stays set; later connect errors
  // of the same attempt are dropped.
  if (e_Values.f_ConnectError) return;
  e_Values.f_ConnectError = true;
  if (Events.ProtoOnConnectError) Events.ProtoOnConnectError(aText);
}

void TVaqLoginSteps::Reset() {
  // Answer values are cleared before the disconnect, and the thread's own hook runs last.
  e_Values.ResetAnswer();
  e_Connection.Disconnect();
  if (Events.ResetThread) Events.ResetThread();
}

void TVaqLoginSteps::WriteLine(std::string_view aLine, TKwaTick32 aLoopTick) {
  if (aLine.empty()) return;
  const int32_t length = static_cast<int32_t>(aLine.size());
  int32_t written = 0;
  try {
    // An exception from the write leaves the state DISCONNECTING and still goes on to the caller.
    written = e_Connection.Write(aLine.data(), length);
  } catch (...) {
    if (e_Connection.Connected()) e_Connection.Disconnect();
    e_Values.f_State = PROTO_STATE_DISCONNECTING;
    throw;
  }
  // A line cut short (the connection was terminated, or its write timed out into a handler) did
  // not go out: it ends the connection like a failed flush and does not count as written.
  if (written != length) {
    if (e_Connection.Connected()) e_Connection.Disconnect();
    e_Values.f_State = PROTO_STATE_DISCONNECTING;
    return;
  }
  try {
    e_Connection.Flush();
  } catch (...) {
    if (e_Connection.Connected()) e_Connection.Disconnect();
    e_Values.f_State = PROTO_STATE_DISCONNECTING;
  }
  e_Values.f_Last_P_Answer = aLoopTick;
  if (Events.OnTxDataWritten) Events.OnTxDataWritten();
}

std::string TVaqLoginSteps::ReadLine() {
  try {
    std::string line = e_Connection.ReadLnAnsi(VaqServerLineMax);
    // The time-out check comes after the read, so a line that arrived late raises here even though
    // it was read.
    e_Connection.CheckReadTimeout();
    return line;
  } catch (...) {
    // Every read failure, including a time-out, resets to DISCONNECTED before it goes on.
    Reset();
    throw;
  }
}

void TVaqLoginSteps::StepHandshaking(TKwaTick32 aLoopTick) {
  // The answer lines as they came so far, for the debug text of a protocol error.
  e_Values.f_ServerHandshakeLine1.clear();
  e_Values.f_ServerHandshakeResponse.clear();
  try {
    Handshake(aLoopTick);
  } catch (const EVaqErrorProtocolAnswerDupl& e) {
    // Each refusal resets and goes to its own event; when that event is not set, the exception
    // leaves Step with the state already DISCONNECTED.
    Reset();
    if (!Events.OnProtocolAnswerDupl) throw;
    Events.OnProtocolAnswerDupl(e.Message());
  } catch (const EVaqErrorProtocolAnswerWrong& e) {
    Reset();
    if (!Events.OnProtocolAnswerWrong) throw;
    Events.OnProtocolAnswerWrong(e.WrongPassword, e.Message());
  } catch (const EVaqErrorProtocolAnswerBlocked& e) {
    Reset();
    if (!Events.OnProtocolAnswerBlock) throw;
    Events.OnProtocolAnswerBlock(e.Message());
  } catch (const EVaqErrorProtocolAnswerError& e) {
    Reset();
    if (!Events.OnProtocolAnswerError) throw;
    Events.OnProtocolAnswerError(e.Message());
  } catch (const EVaqErrorPeerDisconnected& e) {
    Reset();
    ReportConnectError(e.Message());
  } catch (const EVaqErrorConnection& e) {
    Reset();
    ReportConnectError(u"Connect error: " + e.Message());
  } catch (const std::exception& e) {
    // Any other failure only marks DISCONNECTING without a Reset, and reports the two raw answer
    // lines joined by ": " and decoded in the account charset.
    e_Values.f_State = PROTO_STATE_DISCONNECTING;
    if (Events.OnProtocolError)
      Events.OnProtocolError(-1, ExceptionText(e),
                             AnswerText(e_Values.f_ServerHandshakeLine1 + ": " +
                                        e_Values.f_ServerHandshakeResponse));
  }
}

void TVaqLoginSteps::Handshake(TKwaTick32 aLoopTick) {
  TVaqHandshakeState& v = e_Values;
  // Clearing the scan first means that an early failure leaves no items from an earlier answer for
  // the handler or for ScannedLine.
  f_Answer.clear();
  f_Ctrl.tscr_FactElements = 0;
  f_Ctrl.tscr_SrcPtr = nullptr;
  f_Ctrl.tscr_SrcLen = 0;
  // Counted before any I/O and zeroed by ClearErrors only when the whole handshake succeeds, so a
  // run of failed attempts keeps adding up.
  ++v.f_Errors_Handshake;
  e_Attr.ClientVersion.store(v.f_ClientVersion);
  f_Handler = std::make_unique<TVaqProtoCustom>();
  f_Handler->SetAttr(&e_Attr);
  f_Handler->SetProcessor(this);

  TVaqLoginInfo* loginInfo = e_Attr.LoginInfo();
  // Without an account there is no login line to send; a fault of the caller, reported as a
  // protocol error rather than dereferenced.
  if (loginInfo == nullptr) throw EVaqError(u"login info not provided");
  // Must precede BuildLoginFields so that the account texts are encoded in the account's charset.
  e_Converter.SetCharsetName(loginInfo->CharsetName());

  const uint32_t announced =
      NormalizeExtProtoFlags(static_cast<uint32_t>(e_Attr.ExtProtoFlagsCfg()));
  const std::string line = BuildLoginFields(v.f_ClientVersion, *loginInfo,
                                            v.f_NetworkNameToConnect, e_Converter, announced);
  if (Events.OnHandshaking)
    Events.OnHandshaking(v.f_ClientVersion,
                         AnswerText(BuildLoginFieldsMasked(v.f_ClientVersion, *loginInfo,
                                                           v.f_NetworkNameToConnect, e_Converter,
                                                           announced)));
  try {
    WriteLine(line, aLoopTick);
  } catch (const EKwaBase& e) {
    Reset();
    ReportConnectError(e.Message());
    return;
  }

  // From here a closed peer raises at once instead of ending reads by their time-out.
  e_Connection.SetFastEOF(true);
  v.f_ServerHandshakeLine1 = ReadLine();
  int32_t lastVersion = 0;
  // Example: a first line "2013002" is stored as is; "abc" or an empty line stores 9999999.
  if (!TryStrToIntA(v.f_ServerHandshakeLine1, lastVersion)) lastVersion = VaqUnknownLastClientVersion;
  v.f_LastClientVersion = lastVersion;
  v.f_Last_ServerActivity = f_GetTick();

  f_Answer = ReadLine();
  v.f_ServerHandshakeResponse = f_Answer;
  // A malformed rest (an answer cut at the line limit) leaves the items scanned before it.
  (void)TagScanParse(f_Ctrl, f_Answer.data(), static_cast<int32_t>(f_Answer.size()));

  const TTagScanDataRecord* sv = FindItem(f_Ctrl, VaqTagSV);
  if (sv == nullptr) RaiseInvalidServerResponse(TextNoServerVersionTag(), f_Answer);
  int32_t serverVersion = 0;
  if (!TryBufToIntA(sv->tsdr_ValPtr, sv->tsdr_ValLen, serverVersion))
    RaiseInvalidServerVersion(RawValue(*sv));
  v.f_ServerVersion = serverVersion;

  if (Events.OnHandshaked)
    Events.OnHandshaked(v.f_LastClientVersion, v.f_ServerVersion, AnswerText(f_Answer));
  // During a handshake an answer without SEF leaves the work flags at 0, unlike a network change,
  // where ReadAnswerItems keeps the earlier flags.
  v.f_ExtProtoFlagsWork = 0;
  // Refusals raised here leave the placeholder handler in place and the state at HANDSHAKING for
  // StepHandshaking to handle.
  ReadAnswerItems(f_Ctrl, f_Answer);

  if (VaqLoginHandlerFor(serverVersion, v.f_ClientVersion) == lhk_2010002)
    f_Handler = std::make_unique<TVaqProto2010002>();
  else
    f_Handler = std::make_unique<TVaqProto2012000>();
  f_Handler->SetAttr(&e_Attr);
  f_Handler->SetProcessor(this);
  v.ClearErrors();
  // The handler is replaced only after every item has been read, so a refused login never gets a
  // version handler.
  v.f_State = PROTO_STATE_LOGIN_P1;
}

void TVaqLoginSteps::ReadAnswerItems(const TTagScanCtlRecord& aCtl, std::string_view aLine) {
  TVaqHandshakeState& v = e_Values;

  // The work flags, and with them the command byte of the voice lines. An answer without them
  // (a network change may give none) keeps the flags in force, and so their frame size.
  if (const TTagScanDataRecord* sef = FindItem(aCtl, VaqTagSEF)) {
    int32_t flags = 0;
    if (TryBufToIntA(sef->tsdr_ValPtr, sef->tsdr_ValLen, flags))
      v.f_ExtProtoFlagsWork = static_cast<uint32_t>(flags);
  }
  // Recomputed on every call from the flags now in force, even when SEF was absent or did not
  // parse.
  v.f_VoiceCommandByte = (v.f_ExtProtoFlagsWork & VAQ_EXT_SHORT_FRAMES) != 0 ? '8' : '1';
  const bool utf8 = (v.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0;

  // The access information, in UTF-8 or in the account charset.
  v.f_AccessInfo.clear();
  if (utf8) {
    if (const TTagScanDataRecord* mtu = FindItem(aCtl, VaqTagMTU)) {
      const std::string_view value = TrimmedValue(*mtu);
      // Cuts the UTF-8 bytes at whole characters so that at most VaqAccessInfoMaxChars characters
      // are decoded.
      const ptrdiff_t bytes = Utf8CharsByteLength(value.data(),
                                                  static_cast<ptrdiff_t>(value.size()),
                                                  VaqAccessInfoMaxChars);
      v.f_AccessInfo = Utf8ToU(value.substr(0, static_cast<std::size_t>(bytes)));
    }
  } else if (const TTagScanDataRecord* mt = FindItem(aCtl, VaqTagMT)) {
    // In the account charset the same limit is applied as a count of encoded bytes, not of
    // characters.
    v.f_AccessInfo = CutToCharsetBytes(e_Converter.AnsiToUnicode(TrimmedValue(*mt)),
                                       VaqAccessInfoMaxChars, e_Converter);
  }

  // The access level, or a refusal.
  const TTagScanDataRecord* al = FindItem(aCtl, VaqTagAL);
  if (al == nullptr) {
    ++v.f_Errors_Response;
    RaiseInvalidServerResponse(TextNoAccessLevelTag(), aLine);
  }
  // Upper-casing makes the comparisons below case-blind for ASCII, so "wrong" and "Wrong" both
  // match.
  const std::string level = AsciiUpperCaseA(TrimmedValue(*al));
  if (level == VaqLoginAnswerWrong) {
    ++v.f_Errors_Wrong;
    // The disconnect is queued before raising, so the thread drops the connection even if no
    // refusal event is set.
    if (Events.QueueDisconnect) Events.QueueDisconnect();
    const TVaqLoginInfo* loginInfo = e_Attr.LoginInfo();
    RaiseProtocolAnswerWrong(TextWrongAuthDataOrPassword(),
                             loginInfo ? UView(loginInfo->li_PasswordToConnect) : UView(),
                             v.f_AccessInfo);
  }
  if (level == VaqLoginAnswerBlock) {
    ++v.f_Errors_Block;
    RaiseProtocolAnswerBlocked(TextAccountIsBlocked(), v.f_AccessInfo);
  }
  if (level == VaqLoginAnswerDupl) {
    ++v.f_Errors_Unknown;
    RaiseProtocolAnswerDupl(TextAccountIsAlreadyConnected(), v.f_AccessInfo);
  }
  if (level == VaqLoginAnswerError) {
    ++v.f_Errors_Unknown;
    RaiseProtocolAnswerError(TextUnknownServerError(), v.f_AccessInfo);
  }
  // Reached only when no refusal matched; an unknown level falls back to USER.
  if (level == VaqPrivilegeAnswerAdmin)
    v.f_Privilege = clpr_ADMIN;
  else if (level == VaqPrivilegeAnswerOwner)
    v.f_Privilege = clpr_SERVOWNER;
  else if (level == VaqPrivilegeAnswerNetOwner)
    v.f_Privilege = clpr_NETOWNER;
  else
    v.f_Privilege = clpr_USER;

  // The network, the client id, the client cache, and the values kept unless present and valid.
  const TTagScanDataRecord* nt = FindItem(aCtl, VaqTagNT);
  // Unlike the values below, a missing NT or ID clears the stored text.
  v.f_FactNetworkName = nt ? DecodeFlagText(TrimmedValue(*nt), utf8, e_Converter) : UStr();
  const TTagScanDataRecord* id = FindItem(aCtl, VaqTagID);
  v.f_FactClientIDFromServerU = id ? DecodeFlagText(TrimmedValue(*id), utf8, e_Converter) : UStr();
  if (Events.CreateClientCache) Events.CreateClientCache(VaqClientCacheEntries);

  if (const TTagScanDataRecord* tt = FindItem(aCtl, VaqTagTT)) {
    int32_t limit = 0;
    if (TryBufToIntA(tt->tsdr_ValPtr, tt->tsdr_ValLen, limit)) v.f_SpeechLimitTime = limit;
  }
  if (const TTagScanDataRecord* avr = FindItem(aCtl, VaqTagAVR))
    v.f_KelvoServerInfo = DecodeFlagText(TrimmedValue(*avr), utf8, e_Converter);
  if (const TTagScanDataRecord* em = FindItem(aCtl, VaqTagEM)) {
    const std::string_view mode = TrimmedValue(*em);
    if (!mode.empty()) {
      // Only the first character counts, so "Lxyz" gives 2; an unknown letter keeps the earlier
      // value.
      switch (mode[0]) {
        case 'V': case 'v': v.f_FactManagerMode = 3; break;
        case 'L': case 'l': v.f_FactManagerMode = 2; break;
        case 'N': case 'n': v.f_FactManagerMode = 1; break;
        case 'S': case 's': v.f_FactManagerMode = 0; break;
        default: break;
      }
    }
  }
  if (const TTagScanDataRecord* ut = FindItem(aCtl, VaqTagUT)) {
    int64_t uptime = 0;
    if (TryBufToInt64A(ut->tsdr_ValPtr, ut->tsdr_ValLen, uptime)) v.f_FactServUptime = uptime;
  }
}

void TVaqLoginSteps::StepLoginPhase1(TKwaTick32) {
  TVaqHandshakeState& v = e_Values;
  try {
    if (Events.OnLoggingIn1) Events.OnLoggingIn1();
    if (!f_Handler) throw EVaqError(u"no login handler");
    // The UTF-8 choice comes from the work flags confirmed by the answer, not from the flags the
    // client announced.
    f_Handler->LoginPhase1((v.f_ExtProtoFlagsWork & VAQ_EXT_UTF8) != 0, e_Converter, f_Ctrl);
    v.f_Last_ServerActivity = f_GetTick();
    if (Events.OnLoggedIn1) Events.OnLoggedIn1(v.f_Privilege);
    v.f_State = PROTO_STATE_LOGIN_P2;
  } catch (const std::exception& e) {
    v.f_State = PROTO_STATE_DISCONNECTING;
    if (Events.OnProtocolError) Events.OnProtocolError(-1, ExceptionText(e), AnswerText(f_Answer));
  }
}

void TVaqLoginSteps::StepLoginPhase2(TKwaTick32 aLoopTick) {
  TVaqHandshakeState& v = e_Values;
  try {
    if (Events.OnLogin2) Events.OnLogin2();
    if (!f_Handler) throw EVaqError(u"no login handler");
    f_Handler->LoginPhase2();
    v.f_Last_ServerActivity = f_GetTick();
    if (Events.OnLogged2) Events.OnLogged2();
    // For the 2010002 handler this is the second line written in this step, after the
    // control-value answer.
    WriteLine(VaqLineReady(v.f_VisibleStatus), aLoopTick);
    if (Events.OnLogin3) Events.OnLogin3();
    v.f_State = PROTO_STATE_LOGIN_SEQ;
  } catch (const std::exception& e) {
    v.f_State = PROTO_STATE_DISCONNECTING;
    if (Events.OnProtocolError)
      Events.OnProtocolError(-1, ExceptionText(e), UStr(VaqProtocolStateName(PROTO_STATE_LOGIN_P2)));
  }
}
