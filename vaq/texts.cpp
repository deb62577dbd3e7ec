/*
 * Supplies the client's fixed user and log texts as functions that each build and return a new
 * UStr, so callers may change the result freely. The status functions further down compose these
 * fixed texts with hosts, ports, proxy kinds and details. Because each status text calls the
 * matching fixed one, a change of wording in a fixed text also reaches the composed line that
 * starts with it.
 */
#include "vaq/texts.hpp"

#include <cstddef>

#include "base/iptext.hpp"

// ---------------------------------------------------------------------------------------------
// Fixed texts

UStr TextWrongAuthDataOrPassword() { return u"WRONG AUTH DATA OR PASSWORD"; }
// Texts are returned byte for byte as written, capitals and spacing included, so any comparison
// against them must match case exactly.
UStr TextStatic() { return u"Static"; }
UStr TextDynamic() { return u"Dynamic"; }
UStr TextAccountIsBlocked() { return u"ACCOUNT IS BLOCKED"; }
UStr TextAccountIsAlreadyConnected() { return u"ACCOUNT IS ALREADY CONNECTED"; }
// The mixed case ("or" in lower case) is part of the text; altering it changes every result built
// from it.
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
// The trailing ": " makes this a prefix: returned alone it ends in a blank, so the caller is
// expected to append the detail.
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
// The only fixed text with a "FATAL:" prefix inside the string itself; the prefix is part of the
// return value, not added by a logger.
UStr TextAudioIsNotResponding() { return u"FATAL: Audio is not responding: check your sound card or power supply"; }
UStr TextServerTimedOut() { return u"Server timed out"; }
UStr TextSessionExpired() { return u"Session expired"; }
UStr TextServerTimeoutHard() { return u"Server timeout HARD"; }
UStr TextBlockedClients() { return u"Blocked clients"; }
UStr TextMutedClients() { return u"Muted clients"; }
UStr TextAdministrators() { return u"Administrators"; }
UStr TextModes() { return u"Modes"; }
// Like TextRxIsStarted this ends with ": " and is complete only with a value appended.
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
// The email is appended exactly as given, with no check or quoting; an empty email leaves the text
// ending in ": ".
UStr TextNewStaticPasswordSentToEmail(UView email) {
  UStr s = u"A new static password was sent to the email: ";
  s.append(email);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Status texts for the log

UStr TextBackupServerMode(bool on) { return UStr(u"Backup server mode: ") + (on ? u"ON" : u"OFF"); }

// For host "h" the result is "Connecting to Vaq Server: " followed by FormatHostPort's rendering
// of h and the port, then " ..."; the port rendering is left entirely to FormatHostPort.
UStr TextConnectingToVaqServerAt(UView host, int32_t port) {
  return TextConnectingToVaqServer() + u": " + FormatHostPort(host, port) + u" ...";
}

// The proxy kind's numeric value indexes VaqProxyTypeNames, so the enumeration order and the name
// table's order must stay in step.
UStr TextConnectingToProxyServerAt(TVaqProxyType proxyType, UView host, int32_t port) {
  // A value outside the enumeration (only a bad cast makes one) shows no name.
  const UView typeName = size_t(proxyType) < VaqProxyTypeNames.size()
                             ? VaqProxyTypeNames[size_t(proxyType)]
                             : UView();
  // With an out-of-range kind the name is empty and the text reads "Connecting to proxy-server: :"
  // followed by host and port, keeping the separators in place.
  return TextConnectingToProxyServer() + u": " + UStr(typeName) + u":" +
         FormatHostPort(host, port) + u" ...";
}

// The detail is appended only when withDetail is true; with false the detail is ignored even if it
// is non-empty. With true and an empty detail the text ends in ": ", e.g. "Dynamic password is
// requested: ".
UStr TextDynamicPasswordIsRequested(bool withDetail, UView detail) {
  UStr text = u"Dynamic password is requested";
  if (withDetail) text.append(u": ").append(detail);
  return text;
}

// Same rule as the dynamic variant: TextStaticPasswordIsRequested(true, u"x") gives "Static
// password is requested: x", and false always gives the bare sentence.
UStr TextStaticPasswordIsRequested(bool withDetail, UView detail) {
  UStr text = u"Static password is requested";
  if (withDetail) text.append(u": ").append(detail);
  return text;
}
