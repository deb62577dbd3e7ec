/*
 * Makes and runs the client's TCP connections over a blocking socket object whose waits are routed
 * through a waiter, so that another thread can break them. TVaqConnectionMaker keeps the proxy,
 * timeout and charset settings under one lock. It resolves them, including a system proxy taken
 * from the environment, into a TVaqConnectionParams record and creates TVaqConnSNPS objects with
 * it; VaqSetupSocketParams copies that record onto the socket. In its constructor a TVaqConnSNPS
 * installs hooks on its socket: the handle is registered with the waiter when the socket creates
 * it, and every read, write or connect wait of the socket goes through WaitMode. Closing
 * unregisters the handle under f_LinkLock, while StopLink only shuts it down.
 */
#include "vaq/sockconn.hpp"

#include <climits>
#include <utility>

#include "base/sockstart.hpp"
#include "base/sysproxy.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/errors.hpp"
#include "vaq/texts.hpp"

namespace {

// Gives the text form the socket's port setters take, e.g. 8080 becomes u"8080".
UStr DecimalText(int64_t aValue) { return Utf8ToU(std::to_string(aValue)); }

// The socket setters take int32_t, so larger tick counts are capped rather than wrapped; for
// example, 3000000000 becomes 2147483647.
int32_t TicksToInt(TKwaTick32 aTicks) {
  return aTicks > static_cast<TKwaTick32>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(aTicks);
}

// The copy is made while the lock is held, so a concurrent setter cannot leave a half-written
// string in the returned value.
template <class T>
T LockedCopy(std::mutex& aLock, const T& aField) {
  std::lock_guard<std::mutex> guard(aLock);
  return aField;
}

template <class T, class V>
void LockedAssign(std::mutex& aLock, T& aField, V&& aValue) {
  std::lock_guard<std::mutex> guard(aLock);
  aField = std::forward<V>(aValue);
}

// kWaitInfinite passes through unchanged. Any other value above kWaitMaxTimeout is cut to
// kWaitMaxTimeout.
TKwaTick32 ClampWaitTicks(TKwaTick32 aTicks) {
  return (aTicks != kWaitInfinite && aTicks > kWaitMaxTimeout) ? kWaitMaxTimeout : aTicks;
}

}  // namespace

// ---- Socket set-up ------------------------------------------------------------------------------

void VaqSetupSocketParams(TTCPBlockSocket& aSocket, const TVaqConnectionParams& aParams) {
  aSocket.SetPreferIP4(aParams.PreferIPv4);
  aSocket.SetConnectionTimeout(TicksToInt(aParams.ServerConnectTimeoutTicks));
  // Failures must show in LastError rather than as exceptions, because RecvRaw, SendRaw and
  // Connect test LastError after each call.
  aSocket.SetRaiseExcept(false);
  // This clears a stop left by StopLink or DoSetInterrupt; otherwise the next send or receive on
  // the reused socket would fail at once.
  aSocket.SetStopFlag(false);
  // Every tunnel and SOCKS field is emptied first, so a socket set up again with different params
  // keeps nothing of the earlier proxy. Then only the configured kind is filled in.
  aSocket.SetHTTPTunnelIP(u"");
  aSocket.SetHTTPTunnelPort(u"");
  aSocket.SetHTTPTunnelUser(u"");
  aSocket.SetHTTPTunnelPass(u"");
  aSocket.SetSocksIP(u"");
  aSocket.SetSocksPort(u"");
  aSocket.SetSocksUsername(u"");
  aSocket.SetSocksPassword(u"");
  // The user name alone decides this; a password given without a user name is never passed on.
  const bool credentials = !aParams.ProxyUsername.empty();
  switch (aParams.ProxyType) {
    case VAQ_PROXY_TYPE_HTTP:
      aSocket.SetHTTPTunnelIP(aParams.ProxyAddress);
      aSocket.SetHTTPTunnelPort(DecimalText(aParams.ProxyPort));
      if (credentials) {
        aSocket.SetHTTPTunnelUser(aParams.ProxyUsername);
        aSocket.SetHTTPTunnelPass(aParams.ProxyPassword);
      }
      aSocket.SetHTTPTunnelTimeout(TicksToInt(aParams.ProxyConnectTimeoutTicks));
      break;
    case VAQ_PROXY_TYPE_SOCKS4:
    case VAQ_PROXY_TYPE_SOCKS5:
      aSocket.SetSocksIP(aParams.ProxyAddress);
      // Any kind other than SOCKS4 that reaches this branch is SOCKS5.
      aSocket.SetSocksType(aParams.ProxyType == VAQ_PROXY_TYPE_SOCKS4 ? ST_Socks4 : ST_Socks5);
      aSocket.SetSocksPort(DecimalText(aParams.ProxyPort));
      if (credentials) {
        aSocket.SetSocksUsername(aParams.ProxyUsername);
        aSocket.SetSocksPassword(aParams.ProxyPassword);
      }
      aSocket.SetSocksTimeout(TicksToInt(aParams.ProxyConnectTimeoutTicks));
      // Host names are resolved by the proxy (the 4a form for SOCKS4).
      aSocket.SetSocksResolver(true);
      break;
    default:
      // NONE, and SYSTEM, which the maker resolves before a connection sees it: no proxy.
      break;
  }
}

// ---- TVaqConnSNPS -------------------------------------------------------------------------------

TVaqConnSNPS::TVaqConnSNPS(bool aFastEOF)
    : TVaqConnection(aFastEOF),
      f_Waiter2(CreateWaiter2Socket(1)),
      f_SynaSock(std::make_unique<TTCPBlockSocket>()) {
  // Each lambda captures this and forwards to a member hook. The three wait hooks make the
  // socket's own blocking waits run on f_Waiter2, so that an interrupt of the waiter also breaks
  // them.
  TTCPBlockSocket& s = *f_SynaSock;
  s.SetRaiseExcept(false);
  s.SetOnStatus([this](TBlockSocket&, THookSocketReason aReason, const UStr& aValue) {
    HookStatus(aReason, aValue);
  });
  s.SetOnProxyStatus([this](TTCPBlockSocket& aSender, TSocketProxyType aType,
                            THookSocketReason aReason, const UStr& aValue) {
    HookProxyStatus(aSender, aType, aReason, aValue);
  });
  s.SetOnHTTPTunnelConnectAnswer(
      [this](TTCPBlockSocket&, int32_t aCode, const std::string& aText) {
        HookHTTPTunnelAnswer(aCode, aText);
      });
  s.SetOnExtCanWrite([this](TBlockSocket&, uint32_t aTimeout, int32_t& aErr) {
    return HookWait(kWaitFlagWrite, aTimeout, aErr);
  });
  s.SetOnExtCanRead([this](TBlockSocket&, uint32_t aTimeout, int32_t& aErr) {
    return HookWait(kWaitFlagRead, aTimeout, aErr);
  });
  s.SetOnExtCanConnect([this](TBlockSocket&, uint32_t aTimeout, int32_t& aErr) {
    return HookWait(kWaitFlagConnect, aTimeout, aErr);
  });
  // The handle is registered when the socket creates it, before any wait on it can be made.
  s.SetOnExtSocketCreated([this](TBlockSocket&, TSocket aSocket) { HookSocketCreated(aSocket); });
}

TVaqConnSNPS::~TVaqConnSNPS() {
  // The handle leaves the waiter before the waiter goes, and no hook may reach this half-gone
  // object while the socket closes.
  TTCPBlockSocket& s = *f_SynaSock;
  // The hooks are cleared before closing, so that close events from the socket cannot reach the
  // members being torn down.
  s.SetOnStatus(nullptr);
  s.SetOnProxyStatus(nullptr);
  s.SetOnHTTPTunnelConnectAnswer(nullptr);
  s.SetOnExtCanWrite(nullptr);
  s.SetOnExtCanRead(nullptr);
  s.SetOnExtCanConnect(nullptr);
  s.SetOnExtSocketCreated(nullptr);
  try {
    CloseSocketUnregistered();
  } catch (...) {
    // Nothing can be reported from a destructor; the socket object closes its handle anyway.
  }
  // The socket is released before the waiter, because its handle was registered with that waiter.
  f_SynaSock.reset();
  f_Waiter2.reset();
}

// Both test only whether a handle is open. A handle shut down by StopLink still counts until the
// owner closes it.
bool TVaqConnSNPS::ConnectedPhisical() { return f_SynaSock->Socket() != kInvalidSocket; }
bool TVaqConnSNPS::Connected() { return f_SynaSock->Socket() != kInvalidSocket; }

// These describe the codes that RecvRaw, SendRaw and the failed read or write waits stored last.
UStr TVaqConnSNPS::GetWriteErrorText() { return SocketErrorMessageSys(f_LastWriteErrorCode); }
UStr TVaqConnSNPS::GetReadErrorText() { return SocketErrorMessageSys(f_LastReadErrorCode); }

int32_t TVaqConnSNPS::GetLastError() { return f_SynaSock->LastError(); }

// ---- Raw operations -----------------------------------------------------------------------------

TVaqConnectionOperationResult TVaqConnSNPS::RecvRaw(void* aBuffer, int32_t aCapacity,
                                                     int32_t& aCount) {
  // The count is set to 0 first, so every error path reports nothing received.
  aCount = 0;
  const int32_t n = f_SynaSock->RecvBuffer(aBuffer, aCapacity);
  const int32_t e = f_SynaSock->LastError();
  f_LastReadErrorCode = e;
  if (e == 0) {
    // A negative return with no error is reported as 0 bytes.
    aCount = n > 0 ? n : 0;
    return cor_OK;
  }
  if (e == kSockErrWouldBlock) {
    // Would-block means only that no data is there yet. It returns OK with 0 bytes and clears the
    // code, so GetReadErrorText reports no error.
    f_LastReadErrorCode = 0;
    return cor_OK;
  }
  // The socket layer reports a closed peer (a receive of 0 bytes) as a reset as well.
  if (e == kSockErrConnReset) return cor_EOF;
  return cor_ERROR;
}

TVaqConnectionOperationResult TVaqConnSNPS::SendRaw(const void* aBuffer, int32_t aCount,
                                                     int32_t& aSent) {
  aSent = 0;
  // For a zero or negative count the socket is not called, and the last write code stays as it
  // was.
  if (aCount <= 0) return cor_OK;
  const int32_t n = f_SynaSock->SendBuffer(aBuffer, aCount);
  const int32_t e = f_SynaSock->LastError();
  f_LastWriteErrorCode = e;
  // A partial send is counted even when an error follows, so the caller knows how far the data
  // got.
  aSent = n > 0 ? n : 0;
  if (e == 0) return cor_OK;
  if (e == kSockErrConnReset) return cor_EOF;
  // The socket's own wait for room in the send buffer was interrupted (Terminate or
  // WaitSetInterrupt): no failure of the link. What was sent counts; the write loop looks at the
  // termination and otherwise waits again within its own time-out.
  if (e == kSockErrInterrupted) {
    f_LastWriteErrorCode = 0;
    return cor_OK;
  }
  return cor_ERROR;
}

void TVaqConnSNPS::CloseSocketUnregistered() {
  // The lock serialises this with StopLink and HookSocketCreated. f_LinkHandle is made invalid
  // before the handle closes, so a later StopLink never shuts down a handle number that may
  // already be reused.
  std::lock_guard<std::mutex> guard(f_LinkLock);
  if (f_Resource2 != nullptr) {
    f_Waiter2->UnregisterResource(f_Resource2);
    f_Resource2 = nullptr;
  }
  f_LinkHandle = kInvalidSocket;
  f_SynaSock->CloseSocket();
}

void TVaqConnSNPS::CloseLink() {
  CloseSocketUnregistered();
  DiscardAll();
}

// StopLink may come from any thread while the owner waits on the socket or works with it.
// Unregistering and closing the handle there would change the owner's waiter and free the handle
// number under its feet (a new socket of any thread could get it). So the link is stopped
// instead: the stop flag makes the next send or receive fail, the waiter is interrupted, and the
// handle is shut down in both directions, so that the peer sees the end and any further wait on
// the socket returns at once. The owner closes the handle (Disconnect, the next connect, or
// destruction).
void TVaqConnSNPS::StopLink() {
  // The stop flag and the interrupt are set before the lock is taken, so they reach the owner even
  // while f_LinkLock is held.
  f_SynaSock->SetStopFlag(true);
  f_Waiter2->SetInterrupt();
  std::lock_guard<std::mutex> guard(f_LinkLock);
  if (f_LinkHandle != kInvalidSocket) {
    // A link that is gone already (not connected) has nothing left to stop.
    (void)SockShutdown(f_LinkHandle, ssm_Both);
  }
}

UStr TVaqConnSNPS::DetectServerIP() {
  TTCPBlockSocket& s = *f_SynaSock;
  // Behind a proxy the peer is the proxy, not the server, so no address is given.
  if (!s.SocksIP().empty() || !s.HTTPTunnelIP().empty()) return UStr();
  if (s.Socket() == kInvalidSocket) return UStr();
  TVarSin sin{};
  // A failed peer lookup also gives an empty text.
  if (SockGetPeerName(s.Socket(), sin) != 0) return UStr();
  return Utf8ToU(SinAddrToText(sin));
}

// ---- Waits --------------------------------------------------------------------------------------

TWaiterResult TVaqConnSNPS::WaitMode(uint8_t aFlags, TKwaTick32 aTicks) {
  // With no registered handle the wait still runs. It then acts as a timed sleep that the
  // interrupt can break.
  if (f_Resource2 != nullptr) f_Waiter2->SetWaitMode(f_Resource2, aFlags);
  TWaiter2WaitParams params;
  params.w2wp_TimeoutTicks = ClampWaitTicks(aTicks);
  return f_Waiter2->WaitForHandler(params);
}

int32_t TVaqConnSNPS::DoWaitFor(TKwaTick32 aTicks) {
  // A plain sleep: the socket stays registered but is not watched.
  return WaitMode(kWaitFlagNone, aTicks);
}

int32_t TVaqConnSNPS::DoWaitForRead(TKwaTick32 aTicks) {
  const TWaiterResult r = WaitMode(kWaitFlagRead, aTicks);
  // Only an error of the waiter itself is stored; a timeout or an interrupt leaves the last read
  // code alone.
  if (r == wr_Error) f_LastReadErrorCode = f_Waiter2->LastWaitErrorCode();
  return r;
}

int32_t TVaqConnSNPS::DoWaitForWrite(TKwaTick32 aTicks) {
  const TWaiterResult r = WaitMode(kWaitFlagReadWrite, aTicks);
  // Only an error of the waiter itself is stored as the last write code.
  if (r == wr_Error) f_LastWriteErrorCode = f_Waiter2->LastWaitErrorCode();
  return r;
}

int32_t TVaqConnSNPS::DoWaitForFlags(TKwaTick32 aTicks, uint8_t aFlags) {
  return WaitMode(aFlags, aTicks);
}

void TVaqConnSNPS::DoSetInterrupt() {
  // During a blocking connect the socket's own loop (a tunnel negotiation) is stopped as well.
  if (f_Connecting.load()) f_SynaSock->SetStopFlag(true);
  f_Waiter2->SetInterrupt();
}

// The waiter's reset is the only thing done; a stop flag set during a connect is cleared by the
// next VaqSetupSocketParams.
void TVaqConnSNPS::DoResetInterrupt() { f_Waiter2->Reset(); }

// ---- Hooks of the socket ------------------------------------------------------------------------

bool TVaqConnSNPS::HookWait(uint8_t aFlags, uint32_t aTimeout, int32_t& aErr) {
  // Waiter results become the socket layer's codes. An interrupt becomes kSockErrInterrupted,
  // which SendRaw and Connect treat as a break rather than a link failure.
  switch (WaitMode(aFlags, aTimeout)) {
    case wr_Descriptor:
      aErr = 0;
      return true;
    case wr_Timeout:
      aErr = kSockErrTimedOut;
      return false;
    case wr_Interrupt:
      aErr = kSockErrInterrupted;
      return false;
    case wr_Error:
      aErr = f_Waiter2->LastWaitErrorCode();
      return false;
  }
  // Any result outside the four handled ones counts as a failed wait.
  aErr = kSockErrInvalid;
  return false;
}

void TVaqConnSNPS::HookSocketCreated(TSocket aSocket) {
  // A socket that makes a new handle, as on a reconnect, drops the old registration first, so the
  // waiter never watches more than one handle of this connection.
  std::lock_guard<std::mutex> guard(f_LinkLock);
  if (f_Resource2 != nullptr) {
    f_Waiter2->UnregisterResource(f_Resource2);
    f_Resource2 = nullptr;
  }
  f_Resource2 = f_Waiter2->RegisterResource(this, static_cast<TWaiter2SocketHandle>(aSocket));
  f_LinkHandle = aSocket;
}

void TVaqConnSNPS::HookStatus(THookSocketReason aReason, const UStr& aValue) {
  switch (aReason) {
    case HR_ResolvingBegin:
      // The start of name resolution is reported as the start of the connect, with the target
      // address and port.
      if (f_OnConnecting) f_OnConnecting(f_ConnectAddress, f_ConnectPort);
      break;
    case HR_Error:
      if (f_OnConnectError) f_OnConnectError(aValue);
      break;
    default:
      break;
  }
}

void TVaqConnSNPS::HookProxyStatus(TTCPBlockSocket& aSender, TSocketProxyType aProxyType,
                                   THookSocketReason aReason, const UStr& aValue) {
  TVaqProxyType kind = VAQ_PROXY_TYPE_HTTP;
  // HTTP is assumed; for a SOCKS proxy the version is read from the socket's type.
  if (aProxyType == spt_SocksProxy) {
    kind = aSender.SocksType() == ST_Socks4 ? VAQ_PROXY_TYPE_SOCKS4 : VAQ_PROXY_TYPE_SOCKS5;
  }
  switch (aReason) {
    case HR_ResolvingBegin:
      if (f_OnProxyConnecting) {
        f_OnProxyConnecting(kind, ConnectionParams.ProxyAddress, ConnectionParams.ProxyPort);
      }
      break;
    case HR_Connect:
      if (f_OnProxyConnected) f_OnProxyConnected();
      break;
    case HR_Error:
      RaiseProxyConnectError(kind, aValue);
    default:
      break;
  }
}

void TVaqConnSNPS::HookHTTPTunnelAnswer(int32_t aCode, const std::string& aText) {
  // Any 2xx answer means the tunnel is open, so nothing is done.
  if (aCode >= 200 && aCode <= 299) return;
  // The socket is closed before the error is raised, so no half-made tunnel stays registered.
  CloseSocketUnregistered();
  const UStr text = u"HTTP Proxy error " + DecimalText(aCode) + u": " +
                    f_ProxyCharsetConverter->AnsiToUnicode(aText);
  // 503 and 504 are first handed to RaiseConnectError; all other failing codes go only to
  // RaiseProxyConnectError.
  if (aCode == 503 || aCode == 504) RaiseConnectError(text);
  RaiseProxyConnectError(VAQ_PROXY_TYPE_HTTP, text);
}

// ---- Connects -----------------------------------------------------------------------------------

void TVaqConnSNPS::ResetForConnect() {
  CloseSocketUnregistered();
  ResetState();
  CloseSocketUnregistered();
  // Applying the params again also clears the stop flag and the proxy fields before the new
  // attempt.
  VaqSetupSocketParams(*f_SynaSock, ConnectionParams);
}

void TVaqConnSNPS::Connect() {
  ResetForConnect();
  TTCPBlockSocket& s = *f_SynaSock;
  s.SetNonBlockMode(true);
  {
    // Errors of this call are raised, not reported through OnConnectError.
    struct TRestore {
      TVaqConnSNPS& Conn;
      bool Raise;
      TVaqEventConnectError OnConnectError;
      // The destructor runs on a normal return and on an exception alike. It clears f_Connecting
      // and restores the raise mode and the saved OnConnectError handler.
      ~TRestore() {
        Conn.f_Connecting.store(false);
        Conn.f_SynaSock->SetRaiseExcept(Raise);
        Conn.f_OnConnectError = std::move(OnConnectError);
      }
    } restore{*this, s.RaiseExcept(), std::move(f_OnConnectError)};
    s.SetRaiseExcept(false);
    // With the handler moved out, an HR_Error status during this connect reaches no OnConnectError
    // callback.
    f_OnConnectError = nullptr;
    // While this is set, DoSetInterrupt also sets the stop flag, which is needed to break a tunnel
    // negotiation inside the socket.
    f_Connecting.store(true);
    try {
      s.Connect(f_ConnectAddress, DecimalText(f_ConnectPort));
    } catch (...) {
      // The handle is closed before the exception goes on; the restorer's destructor runs after
      // this.
      CloseSocketUnregistered();
      throw;
    }
  }
  // This is read after the block, so the restorer has already run and the socket's raise mode is
  // back.
  const int32_t err = s.LastError();
  if (err == kSockErrInterrupted) {
    // Broken by an interrupt: the link is not there, and that is no error of the link. The
    // owner sees it by Connected() and its own termination; no OnConnected for a link that is
    // not connected.
    CloseSocketUnregistered();
    return;
  }
  if (err != 0) {
    // The message is built from err, the code of the connect itself.
    const UStr text = SocketErrorMessageSys(err);
    CloseSocketUnregistered();
    RaiseConnectError(text);
  }
  // Nagle's algorithm is turned off for the link. A failure here counts as a failed connect.
  s.SetTcpNoDelay(true);
  if (s.LastError() != 0) {
    const UStr text = u"SynaSock.TcpNoDelay: " + SocketErrorMessageSys(s.LastError());
    CloseSocketUnregistered();
    RaiseConnectError(text);
  }
  // OnConnected fires only when the connect and the option call both succeeded.
  if (f_OnConnected) f_OnConnected();
}

int32_t TVaqConnSNPS::ConnectAsyncStart() {
  TTCPBlockSocket& s = *f_SynaSock;
  // Any asynchronous attempt still in progress, direct, SOCKS or HTTP, is ended before the reset.
  if (s.AsyncDirectStatus() != sads_AsyncDirect_NO || s.AsyncSocksStatus() != sas_NoSocksAsync ||
      s.AsyncHttpStatus() != sahs_AsyncHttp_No) {
    s.ConnectAsyncEnd();
  }
  ResetForConnect();
  s.SetNonBlockMode(true);
  // The socket's status code is returned. The caller then drives the attempt with ConnectAsyncStep
  // and waits by ConnectAsyncWaitTicks and ConnectAsyncWaitFlags.
  return s.ConnectAsyncStart(f_ConnectAddress, DecimalText(f_ConnectPort));
}

int32_t TVaqConnSNPS::ConnectAsyncStep(TKwaTick32 aTick) {
  // When f_AsyncConnectNextAction asks for processing, the socket advances the connect; otherwise
  // only its timeout is checked against aTick.
  if (f_AsyncConnectNextAction == fcansa_DoProcess) return f_SynaSock->ConnectAsyncProcessForNow();
  return f_SynaSock->ConnectAsyncCheckTimeForTick(aTick);
}

int32_t TVaqConnSNPS::ConnectAsyncCheckTimeout(TKwaTick32 aTick) {
  return f_SynaSock->ConnectAsyncCheckTimeForTick(aTick);
}

void TVaqConnSNPS::ConnectAsyncEnd() { f_SynaSock->ConnectAsyncEnd(); }
void TVaqConnSNPS::ConnectAsyncError(int32_t aCode) { f_SynaSock->ConnectAsyncError(aCode); }
TKwaTick32 TVaqConnSNPS::ConnectAsyncWaitTicks() { return f_SynaSock->ConnectAsyncWaitTicks(); }
uint8_t TVaqConnSNPS::ConnectAsyncWaitFlags() { return f_SynaSock->ConnectAsyncWaitFlags(); }

void TVaqConnSNPS::SetConnectionParams(const TVaqConnectionParams& aParams) {
  TVaqConnection::SetConnectionParams(aParams);
  // The socket is set up at once, so new params, including a cleared stop flag, hold for the next
  // connect.
  VaqSetupSocketParams(*f_SynaSock, ConnectionParams);
}

// ---- TVaqConnectionMaker ------------------------------------------------------------------------

TVaqConnectionMaker::TVaqConnectionMaker(const TVaqInternetParameters& aInternet,
                                         const TCharsetsCodeList* aList)
    : e_CharsetsCodeList(aList),
      f_ProxyType(aInternet.int_ProxyType),
      f_ProxyAddress(aInternet.int_ProxyAddress),
      f_ProxyCharsetName(aInternet.int_ProxyCharsetName),
      f_ProxyUsername(aInternet.ProxyUsername),
      f_ProxyPassword(aInternet.ProxyPassword),
      f_ProxyPort(aInternet.int_ProxyPort),
      f_PreferIPv4(aInternet.PreferIPv4) {
  // Timeouts are normalised in seconds and then turned into ms; for example, a normalised 30
  // becomes 30000.
  f_ServerConnectTimeoutTicks = static_cast<TKwaTick32>(
      NormalizeServerConnectTimeout(aInternet.int_ServerConnectTimeout)) * 1000u;
  f_ProxyConnectTimeoutTicks = static_cast<TKwaTick32>(
      NormalizeProxyConnectTimeout(aInternet.int_ProxyConnectTimeout)) * 1000u;
  // The setter is used so that the constructor and later changes share one normalisation.
  SetServerActivityTimeout(aInternet.int_ServerActivityTimeout);
}

void TVaqConnectionMaker::SetServerActivityTimeout(int32_t aSeconds) {
  // The value is normalised outside the lock. Both fields are then written together under it, so a
  // reader never sees seconds and ticks that disagree.
  const int32_t seconds = NormalizeServerActivityTimeout(aSeconds);
  std::lock_guard<std::mutex> guard(f_Lock);
  f_ServerActivityTimeout = seconds;
  f_ServerActivityTimeoutTicks = static_cast<TKwaTick32>(seconds) * 1000u;
}

TVaqProxyType TVaqConnectionMaker::ProxyType() const { return LockedCopy(f_Lock, f_ProxyType); }
void TVaqConnectionMaker::SetProxyType(TVaqProxyType aValue) {
  LockedAssign(f_Lock, f_ProxyType, aValue);
}
UStr TVaqConnectionMaker::ProxyAddress() const { return LockedCopy(f_Lock, f_ProxyAddress); }
void TVaqConnectionMaker::SetProxyAddress(UView aValue) {
  LockedAssign(f_Lock, f_ProxyAddress, UStr(aValue));
}
int32_t TVaqConnectionMaker::ProxyPort() const { return LockedCopy(f_Lock, f_ProxyPort); }
void TVaqConnectionMaker::SetProxyPort(int32_t aValue) {
  LockedAssign(f_Lock, f_ProxyPort, aValue);
}
UStr TVaqConnectionMaker::ProxyCharsetName() const {
  return LockedCopy(f_Lock, f_ProxyCharsetName);
}
void TVaqConnectionMaker::SetProxyCharsetName(UView aValue) {
  LockedAssign(f_Lock, f_ProxyCharsetName, UStr(aValue));
}
UStr TVaqConnectionMaker::ProxyUsername() const { return LockedCopy(f_Lock, f_ProxyUsername); }
void TVaqConnectionMaker::SetProxyUsername(UView aValue) {
  LockedAssign(f_Lock, f_ProxyUsername, UStr(aValue));
}
UStr TVaqConnectionMaker::ProxyPassword() const { return LockedCopy(f_Lock, f_ProxyPassword); }
void TVaqConnectionMaker::SetProxyPassword(UView aValue) {
  LockedAssign(f_Lock, f_ProxyPassword, UStr(aValue));
}
TKwaTick32 TVaqConnectionMaker::ProxyConnectTimeoutTicks() const {
  return LockedCopy(f_Lock, f_ProxyConnectTimeoutTicks);
}
void TVaqConnectionMaker::SetProxyConnectTimeoutTicks(TKwaTick32 aValue) {
  LockedAssign(f_Lock, f_ProxyConnectTimeoutTicks, aValue);
}
TKwaTick32 TVaqConnectionMaker::ServerConnectTimeoutTicks() const {
  return LockedCopy(f_Lock, f_ServerConnectTimeoutTicks);
}
void TVaqConnectionMaker::SetServerConnectTimeoutTicks(TKwaTick32 aValue) {
  LockedAssign(f_Lock, f_ServerConnectTimeoutTicks, aValue);
}
TKwaTick32 TVaqConnectionMaker::ServerActivityTimeoutTicks() const {
  return LockedCopy(f_Lock, f_ServerActivityTimeoutTicks);
}
int32_t TVaqConnectionMaker::ServerActivityTimeout() const {
  return LockedCopy(f_Lock, f_ServerActivityTimeout);
}
bool TVaqConnectionMaker::PreferIPv4() const { return LockedCopy(f_Lock, f_PreferIPv4); }
void TVaqConnectionMaker::SetPreferIPv4(bool aValue) { LockedAssign(f_Lock, f_PreferIPv4, aValue); }
const TCharsetsCodeList* TVaqConnectionMaker::CharsetsCodeList() const {
  return LockedCopy(f_Lock, e_CharsetsCodeList);
}
void TVaqConnectionMaker::SetCharsetsCodeList(const TCharsetsCodeList* aList) {
  LockedAssign(f_Lock, e_CharsetsCodeList, aList);
}

void TVaqConnectionMaker::GetConnectionParams(TVaqConnectionParams& aParams,
                                              TVaqUseProxyFlag aUseProxy) const {
  // The record is reset, so nothing of a previous call survives, such as a proxy address when no
  // proxy is used now.
  aParams = TVaqConnectionParams{};
  TVaqProxyType kind;
  UStr address;
  int32_t port;
  UStr username;
  UStr password;
  {
    // One consistent copy of the settings; the environment is read outside the lock.
    std::lock_guard<std::mutex> guard(f_Lock);
    aParams.ServerConnectTimeoutTicks = f_ServerConnectTimeoutTicks;
    aParams.ProxyConnectTimeoutTicks = f_ProxyConnectTimeoutTicks;
    aParams.PreferIPv4 = f_PreferIPv4;
    aParams.CharsetsCodeList = e_CharsetsCodeList;
    aParams.ProxyCharsetname = f_ProxyCharsetName;
    // Reads and writes both take the server activity timeout.
    aParams.ReadTimeoutTicks = f_ServerActivityTimeoutTicks;
    aParams.WriteTimeoutTicks = f_ServerActivityTimeoutTicks;
    // fupf_NOPROXY forces a direct link; any other flag uses the configured type.
    kind = aUseProxy == fupf_NOPROXY ? VAQ_PROXY_TYPE_NONE : f_ProxyType;
    address = f_ProxyAddress;
    port = f_ProxyPort;
    username = f_ProxyUsername;
    password = f_ProxyPassword;
  }
  // SYSTEM is resolved here into an HTTP proxy from the environment. A proxy found with an empty
  // host or port 0 goes to RaiseInvalidDefaultProxy. A reported problem is thrown as
  // EVaqErrorInvalidDefaultProxy. Finding nothing means no proxy.
  if (kind == VAQ_PROXY_TYPE_SYSTEM) {
    UStr host;
    UStr problem;
    int32_t systemPort = 0;
    if (GetSystemHttpProxy(host, systemPort, problem)) {
      kind = VAQ_PROXY_TYPE_HTTP;
      if (host.empty() || systemPort == 0) RaiseInvalidDefaultProxy();
      address = host;
      port = systemPort;
    } else if (!problem.empty()) {
      // A proxy is set in the environment but cannot be used: say so instead of quietly
      // connecting without it.
      throw EVaqErrorInvalidDefaultProxy(TextInvalidDefaultProxy() + u": " + problem);
    } else {
      kind = VAQ_PROXY_TYPE_NONE;
    }
  }
  aParams.ProxyType = kind;
  // Without a proxy the proxy address, port and credentials stay empty.
  if (kind == VAQ_PROXY_TYPE_NONE) return;
  if (kind != VAQ_PROXY_TYPE_HTTP && kind != VAQ_PROXY_TYPE_SOCKS4 &&
      kind != VAQ_PROXY_TYPE_SOCKS5) {
    // ProxyType is set back to NONE before RaiseInvalidProxyType, so aParams never carries an
    // unknown kind.
    aParams.ProxyType = VAQ_PROXY_TYPE_NONE;
    RaiseInvalidProxyType();
  }
  aParams.ProxyAddress = address;
  aParams.ProxyPort = port;
  aParams.ProxyUsername = std::move(username);
  aParams.ProxyPassword = std::move(password);
}

void TVaqConnectionMaker::ApplyConnectionParams(TVaqConnection& aConnection,
                                                const TVaqConnectionMaker& aMaker,
                                                TVaqUseProxyFlag aUseProxy) {
  TVaqConnectionParams params;
  // The params are taken through the maker's locked copy, then handed to the connection, which
  // also sets up its socket.
  aMaker.GetConnectionParams(params, aUseProxy);
  aConnection.SetConnectionParams(params);
}

std::unique_ptr<TVaqConnection> TVaqConnectionMaker::CreateEmptyConnection(bool aFastEOF) const {
  // The connection has no address or port yet and uses the configured proxy.
  auto conn = std::make_unique<TVaqConnSNPS>(aFastEOF);
  ApplyConnectionParams(*conn, *this, fupf_DEFAULT);
  return conn;
}

std::unique_ptr<TVaqConnection> TVaqConnectionMaker::CreateConnection(
    UView aAddress, int32_t aPort, bool aFastEOF, TVaqUseProxyFlag aUseProxy) const {
  auto conn = std::make_unique<TVaqConnSNPS>(aFastEOF);
  ApplyConnectionParams(*conn, *this, aUseProxy);
  conn->SetConnectAddress(aAddress);
  conn->SetConnectPort(aPort);
  return conn;
}

std::unique_ptr<TVaqConnection> TVaqConnectionMaker::CreateMainConnection(
    const TVaqServer& aServer) const {
  // Main connections are always made with aFastEOF true and the default proxy flag.
  return CreateConnection(aServer.MainServerAddress(), aServer.MainServerPort(), true,
                          fupf_DEFAULT);
}

std::unique_ptr<TVaqConnection> TVaqConnectionMaker::CreateBackupConnection(
    const TVaqServer& aServer) const {
  UStr address;
  int32_t port = 0;
  aServer.GetBackupServer(address, port);
  // Without a usable backup server (an empty address or port 0) no connection is made, and the
  // caller gets nullptr.
  if (address.empty() || port == 0) return nullptr;
  return CreateConnection(address, port, true, fupf_DEFAULT);
}
