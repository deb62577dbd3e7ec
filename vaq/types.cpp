/*
 * Implements the declarations of types.hpp: the fixed texts, the formatted halt exception and the
 * raising routines. Three local helpers do the string work: WidenBytes turns received bytes into
 * 16-bit characters, Concat joins views with one allocation, and AppendDecimal writes an integer
 * held as sign plus magnitude. CreateFmt uses AppendDecimal and the raising routines use the other
 * two. Each raising routine builds its message, throws at once and never returns, so callers need
 * no code after the call.
 */
#include "vaq/types.hpp"

#include <utility>

namespace {

// Bytes as received become the characters of the same codes.
UStr WidenBytes(std::string_view bytes) {
  // Reserving the byte count is exact, since each byte yields exactly one character.
  UStr out;
  out.reserve(bytes.size());
  // The cast goes through unsigned char first. A byte such as 0xE9 would otherwise become a
  // negative char that widens to 0xFFE9; this way it becomes 0x00E9, keeping the byte's code.
  for (char c : bytes) out.push_back(static_cast<UChar>(static_cast<unsigned char>(c)));
  return out;
}

UStr Concat(std::initializer_list<UView> parts) {
  // The part sizes are summed first so the result is allocated once before appending. An empty
  // list gives an empty string.
  size_t n = 0;
  for (UView p : parts) n += p.size();
  UStr out;
  out.reserve(n);
  for (UView p : parts) out.append(p);
  return out;
}

// Digits are collected least significant first and then written in reverse. The 20-slot buffer
// holds the largest uint64_t, which has 20 digits. The do-while writes "0" for a zero magnitude.
// For example, negative with 305 stores 5, 0, 3, pushes '-', then appends "305" to give "-305".
void AppendDecimal(UStr& out, bool negative, uint64_t magnitude) {
  UChar digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<UChar>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign goes in before the reversed digits, so it always leads the number.
  if (negative) out.push_back(u'-');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fixed texts

UStr TextWrongAuthDataOrPassword() { return u"WRONG AUTH DATA OR PASSWORD"; }
UStr TextStatic() { return u"Static"; }
UStr TextDynamic() { return u"Dynamic"; }
UStr TextAccountIsBlocked() { return u"ACCOUNT IS BLOCKED"; }
UStr TextAccountIsAlreadyConnected() { return u"ACCOUNT IS ALREADY CONNECTED"; }
UStr TextAccountIsBlockedOrInvalidPassword() { return u"ACCOUNT IS BLOCKED or INVALID PASSWORD"; }
UStr TextUnknownServerError() { return u"UNKNOWN SERVER ERROR"; }
UStr TextNoServerVersionTag() { return u"No server version tag"; }
UStr TextInvalidServerVersion() { return u"Invalid server version"; }
UStr TextNoAccessLevelTag() { return u"No access level tag"; }
UStr TextNoControlValueTag() { return u"No control value tag"; }
UStr TextInvalidControlValue() { return u"Invalid control value"; }
UStr TextInvalidDefaultProxy() { return u"Invalid default proxy"; }
UStr TextInvalidProxyType() { return u"Invalid proxy type"; }
UStr TextInvalidServerResponse() { return u"Invalid server response"; }
UStr TextErrorOfConnectingToProxyServer() { return u"Error of connecting to proxy-server"; }
UStr TextConnectingToProxyServer() { return u"Connecting to proxy-server"; }
UStr TextVaqProtocolIsInitiated() { return u"Vaq protocol is initiated"; }
UStr TextVaqProtocolExtensions() { return u"Vaq protocol extensions"; }
UStr TextRecorderFileIsWritten() { return u"RECORDER: file is written"; }
UStr TextConnectedToProxyServer() { return u"Connected to proxy-server"; }
UStr TextConnectingToVaqSystemManager() { return u"Connecting to Vaq System Manager"; }
UStr TextConnectedToVaqSystemManager() { return u"Connected to Vaq System Manager"; }
UStr TextVaqSystemManagerError() { return u"Vaq System Manager error"; }
UStr TextConnectingToVaqServer() { return u"Connecting to Vaq Server"; }
UStr TextErrorOfConnectingToVaqServer() { return u"Error of connecting to Vaq Server"; }
UStr TextConnectedToVaqServer() { return u"Connected to Vaq Server"; }
UStr TextDisconnecting() { return u"Disconnecting ..."; }
UStr TextDisconnectedOk() { return u"Disconnected OK"; }
UStr TextInvalidRadioInterfaceConfiguration() { return u"Invalid radio interface configuration"; }
UStr TextInvalidRadioInterfaceType() { return u"Invalid radio interface type"; }
UStr TextInvalidWireMode() { return u"Invalid wire mode"; }
UStr TextRxIsStarted() { return u"RX is started: "; }
UStr TextRxIsStopped() { return u"RX is stopped"; }
UStr TextRxIsAborted() { return u"RX is aborted"; }
UStr TextTxIsRequested() { return u"TX is requested"; }
UStr TextTxRequestIsDiscarded() { return u"TX request is discarded"; }
UStr TextTxIsRejected() { return u"TX is rejected"; }
UStr TextAudioEngineWasReinitialized() { return u"Audio engine was reinitialized"; }
UStr TextCarrierOn() { return u"Carrier ON"; }
UStr TextCarrierOff() { return u"Carrier OFF"; }
UStr TextServiceSoundIsStarted() { return u"Service sound is started"; }
UStr TextServiceSoundIsStopped() { return u"Service sound is stopped"; }
UStr TextExternalSoundIsStarted() { return u"External sound is started"; }
UStr TextExternalSoundIsStopped() { return u"External sound is stopped"; }
UStr TextExternalSoundIsAborted() { return u"External sound is aborted"; }
UStr TextInternal() { return u"INTERNAL"; }
UStr TextWorkStarted() { return u"Work: Started"; }
UStr TextWorkStopped() { return u"Work: Stopped"; }
UStr TextTxIsApprovedAndStarted() { return u"TX is approved and started"; }
UStr TextTxIsStopped() { return u"TX is stopped"; }
UStr TextTxHaveBeenAbortedByServer() { return u"TX have been aborted by server"; }
UStr TextTxStartedWaitEndOfTxData() { return u"TX started wait end of TX data"; }
UStr TextTxDataEnded() { return u"TX data ended"; }
UStr TextNetworks() { return u"Networks"; }
UStr TextAutomaticPrivateReplyIsSent() { return u"Automatic private reply is sent"; }
UStr TextPublic() { return u"Public"; }
UStr TextPrivate() { return u"Private"; }
UStr TextMessageFrom() { return u"message from"; }
UStr TextSentPrivateMessageTo() { return u"Sent private message to"; }
UStr TextSentPublicMessage() { return u"Sent public message"; }
UStr TextRxBufferPoolUnderflow() { return u"RX: Buffer pool underflow"; }
UStr TextAudioBufferPoolUnderflow() { return u"Audio: Buffer pool underflow"; }
UStr TextAudioIsNotResponding() { return u"FATAL: Audio is not responding: check your sound card or power supply"; }
UStr TextServerTimedOut() { return u"Server timed out"; }
UStr TextSessionExpired() { return u"Session expired"; }
UStr TextServerTimeoutHard() { return u"Server timeout HARD"; }
UStr TextBlockedClients() { return u"Blocked clients"; }
UStr TextMutedClients() { return u"Muted clients"; }
UStr TextAdministrators() { return u"Administrators"; }
UStr TextModes() { return u"Modes"; }
UStr TextNotices() { return u"Notices: "; }
UStr TextPlayBufferIsEmpty() { return u"Play buffer is empty"; }
UStr TextSilentBlockIsInserted() { return u"Silent block is inserted"; }
UStr TextRxIsWaitingPlayStop() { return u"RX is waiting play stop"; }
UStr TextPeerDisconnected() { return u"Peer disconnected"; }
UStr TextReadTimedOut() { return u"Read timed out"; }
UStr TextWriteTimedOut() { return u"Write timed out"; }
UStr TextVaqServerProtocolError() { return u"Vaq server protocol error"; }
UStr TextVaqServerAnswer() { return u"Vaq server answer"; }
UStr TextAccessList() { return u"Access list"; }
// The email is appended as given; an empty view leaves the text ending in ": ".
UStr TextNewStaticPasswordSentToEmail(UView email) {
  UStr s = u"A new static password was sent to the email: ";
  s.append(email);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Halt exception

EVaqHaltException::EVaqHaltException(int32_t haltCode, UStr message)
    : EKwaBase(std::move(message)), HaltCode(haltCode) {}

// The format is scanned once, left to right, and the arguments are consumed in order. For example,
// "Code %d: %s" with 7 and u"x" gives "Code 7: x", and "100%%" gives "100%". Arguments left over
// at the end are never checked.
EVaqHaltException EVaqHaltException::CreateFmt(int32_t haltCode, UView format,
                                               std::initializer_list<TFmtArg> args) {
  // Every format fault throws this EConvertError, with the format quoted, instead of returning the
  // halt exception.
  auto bad = [&]() -> EConvertError {
    return EConvertError(Concat({u"Format '", format, u"' invalid or incompatible with argument"}));
  };
  UStr out;
  // The extra 16 is only a capacity guess for the inserted arguments; the string still grows past
  // it if needed.
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    UChar c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A '%' as the last character has no specifier to read, so it counts as a bad format.
    if (i + 1 >= format.size()) throw bad();
    UChar spec = format[++i];
    if (spec == u'%') {
      out.push_back(u'%');
      continue;
    }
    // Only "%s" and "%d" take an argument. Any other letter, or running out of arguments, is a
    // fault of the format.
    if ((spec != u's' && spec != u'd') || next == args.end()) throw bad();
    const TFmtArg& arg = *next++;
    if (spec == u's') {
      // A "%s" must meet a text argument; an integer here is rejected rather than converted.
      if (!arg.fIsText) throw bad();
      out.append(arg.fText);
    } else {
      // A "%d" must meet an integer. Sign and magnitude were split by TFmtArg, so the most
      // negative value prints correctly.
      if (arg.fIsText) throw bad();
      AppendDecimal(out, arg.fNegative, arg.fMagnitude);
    }
  }
  return EVaqHaltException(haltCode, std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Raising routines

void RaiseConnectError(UView text) { throw EVaqErrorConnectError(UStr(text)); }

void RaiseNotConnected() { throw EVaqErrorNotConnected(UStr(u"Not connected to server")); }

void RaiseNoRights() { throw EVaqErrorNoRights(UStr(u"No rights to perform operation")); }

// The message comes from TextPeerDisconnected, so this error reads the same as that fixed text.
void RaisePeerDisconnected() { throw EVaqErrorPeerDisconnected(TextPeerDisconnected()); }

void RaisePeerDisconnectedText(UView text) { throw EVaqErrorPeerDisconnected(UStr(text)); }

void RaiseReadTimedOut() { throw EVaqErrorReadTimedout(TextReadTimedOut()); }

void RaiseWriteTimedOut() { throw EVaqErrorWriteTimedout(TextWriteTimedOut()); }

// The refused password travels in its own field and stays out of the message, which carries only
// the given text.
void RaiseProtocolAnswerWrong(UView text, UView wrongPassword, UView accessInfo) {
  throw EVaqErrorProtocolAnswerWrong(UStr(text), UStr(wrongPassword), UStr(accessInfo));
}

void RaiseProtocolAnswerBlocked(UView text, UView accessInfo) {
  throw EVaqErrorProtocolAnswerBlocked(UStr(text), UStr(accessInfo));
}

void RaiseProtocolAnswerDupl(UView text, UView accessInfo) {
  throw EVaqErrorProtocolAnswerDupl(UStr(text), UStr(accessInfo));
}

void RaiseProtocolAnswerError(UView text, UView accessInfo) {
  throw EVaqErrorProtocolAnswerError(UStr(text), UStr(accessInfo));
}

void RaiseProxyConnectError(TVaqProxyType proxyType, UView text) {
  throw EVaqErrorProxyConnectError(proxyType, UStr(text));
}

// The message is "Read error: " followed by the text; an empty text leaves just the prefix.
void RaiseReadError(UView text) { throw EVaqErrorRead(Concat({u"Read error: ", text})); }

void RaiseWriteError(UView text) { throw EVaqErrorWrite(Concat({u"Write error: ", text})); }

// The version bytes are widened one per character and quoted behind the fixed text, as in: Invalid
// server version: "…".
void RaiseInvalidServerVersion(std::string_view version) {
  UStr v = WidenBytes(version);
  throw EVaqErrorInvalidServerVersion(Concat({TextInvalidServerVersion(), u": \"", v, u"\""}));
}

// The detail always follows the fixed text after ": ". The quoted raw line is added only when it
// has bytes, so "X" with an empty line gives "Invalid server response: X".
void RaiseInvalidServerResponse(UView detail, std::string_view rawLine) {
  UStr msg = Concat({TextInvalidServerResponse(), u": ", detail});
  if (!rawLine.empty()) {
    UStr raw = WidenBytes(rawLine);
    // The message is rebuilt instead of appended to. Concat reads msg through a view before
    // assigning the result back to msg.
    msg = Concat({msg, u": \"", raw, u"\""});
  }
  throw EVaqErrorInvalidServerResponse(std::move(msg));
}

void RaiseInvalidDefaultProxy() {
  throw EVaqErrorInvalidDefaultProxy(TextInvalidDefaultProxy());
}

void RaiseInvalidProxyType() { throw EVaqErrorInvalidProxyType(TextInvalidProxyType()); }
