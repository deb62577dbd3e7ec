// Errors of connections and of the server protocol: the EVaqError tree, and one raising routine
// per message.
#pragma once

#include <string_view>
#include <utility>

#include "base/types.hpp"
#include "vaq/enums.hpp"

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
