/*
 * Implements the raising routines declared in the header. Each one builds the message text for one
 * error and throws the matching EVaqError subclass, so it never returns. Two local helpers shape
 * the text: WidenBytes maps every received byte to the UChar of the same code, with no decoding,
 * and Concat joins pieces with a single allocation. Fixed messages come either from literals here
 * or from the Text routines of vaq/texts.hpp. View arguments are copied into owned UStr values
 * before the throw, because the exception travels beyond the caller's frame.
 */
#include "vaq/errors.hpp"

#include <cstddef>
#include <initializer_list>

#include "vaq/texts.hpp"

namespace {

// Bytes as received become the characters of the same codes.
UStr WidenBytes(std::string_view bytes) {
  UStr out;
  out.reserve(bytes.size());
  // The cast goes through unsigned char first, so byte 0xE9 becomes code 0xE9. Where char is
  // signed, a direct cast would sign-extend it to 0xFFE9.
  for (char c : bytes) out.push_back(static_cast<UChar>(static_cast<unsigned char>(c)));
  return out;
}

// Sums the part sizes first so the result is reserved once. For example, {"Read error: ", "EOF"}
// reserves 12 + 3 = 15 characters.
UStr Concat(std::initializer_list<UView> parts) {
  size_t n = 0;
  for (UView p : parts) n += p.size();
  UStr out;
  out.reserve(n);
  for (UView p : parts) out.append(p);
  return out;
}

}  // namespace

void RaiseConnectError(UView text) { throw EVaqErrorConnectError(UStr(text)); }

void RaiseNotConnected() { throw EVaqErrorNotConnected(UStr(u"Not connected to server")); }

void RaiseNoRights() { throw EVaqErrorNoRights(UStr(u"No rights to perform operation")); }

void RaisePeerDisconnected() { throw EVaqErrorPeerDisconnected(TextPeerDisconnected()); }

void RaisePeerDisconnectedText(UView text) { throw EVaqErrorPeerDisconnected(UStr(text)); }

void RaiseReadTimedOut() { throw EVaqErrorReadTimedout(TextReadTimedOut()); }

void RaiseWriteTimedOut() { throw EVaqErrorWriteTimedout(TextWriteTimedOut()); }

// The refused password goes into its own field and never into the message text.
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

// The caller's text follows a fixed prefix, so "EOF" becomes "Read error: EOF".
void RaiseReadError(UView text) { throw EVaqErrorRead(Concat({u"Read error: ", text})); }

void RaiseWriteError(UView text) { throw EVaqErrorWrite(Concat({u"Write error: ", text})); }

void RaiseInvalidServerVersion(std::string_view version) {
  // The version arrives as raw bytes, so it is widened byte by byte and then quoted after the text
  // of TextInvalidServerVersion.
  UStr v = WidenBytes(version);
  throw EVaqErrorInvalidServerVersion(Concat({TextInvalidServerVersion(), u": \"", v, u"\""}));
}

void RaiseInvalidServerResponse(UView detail, std::string_view rawLine) {
  UStr msg = Concat({TextInvalidServerResponse(), u": ", detail});
  // With an empty rawLine the message ends after the detail. Otherwise the widened line is
  // appended in quotes, giving prefix: detail: "line".
  if (!rawLine.empty()) {
    UStr raw = WidenBytes(rawLine);
    msg = Concat({msg, u": \"", raw, u"\""});
  }
  throw EVaqErrorInvalidServerResponse(std::move(msg));
}

void RaiseInvalidDefaultProxy() {
  throw EVaqErrorInvalidDefaultProxy(TextInvalidDefaultProxy());
}

void RaiseInvalidProxyType() { throw EVaqErrorInvalidProxyType(TextInvalidProxyType()); }
