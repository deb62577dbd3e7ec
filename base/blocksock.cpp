// TBlockSocket: handles, options, waits, buffered send and receive, errors, and the direct
// asynchronous connect. The proxy classes are in blocksock_proxy.cpp.
#include "base/blocksock.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/iptext.hpp"
#include "base/waiter.hpp"

namespace {

// Decimal digits of the value in the library's text type, with a minus sign when negative; for
// example -5 gives "-5" and 12345 gives "12345".
UStr DecimalU(int64_t value) { return Utf8ToU(std::to_string(value)); }

// The family wish becomes the address family handed to the resolver. SF_Any and any other value
// give saf_Unspec, so the lookup may answer with either family.
TSockAddrFamily AddrFamily(TSocketFamily f) {
  switch (f) {
    case SF_IP4: return saf_IPv4;
    case SF_IP6: return saf_IPv6;
    default: return saf_Unspec;
  }
}

// The time left of a limit that started at start, or 0 when it is used up.
int32_t TimeLeft(TKwaTick32 start, int32_t limit) {
  // A negative limit means no limit, and the caller gets kSockWaitInfinite. Example: limit 5000
  // started at tick 1000 gives 2500 at tick 3500, and 0 at tick 7000, where 6000 have passed.
  if (limit < 0) return kSockWaitInfinite;
  const uint32_t passed = TickDiff(start, GetTick());
  if (passed >= static_cast<uint32_t>(limit)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(limit) - passed);
}

// Pairs one named error with its fixed English text.
struct TErrorText {
  TSockError Error;
  const char16_t* Text;
};

// The fixed error texts of the socket library, keyed by the platform's codes of the errors
// (SockErrorCode). The first entry of a code wins.
constexpr TErrorText kErrorTexts[] = {
    {se_Interrupted, u"Interrupted system call"},
    {se_BadHandle, u"Bad file descriptor"},
    {se_Access, u"Permission denied"},
    {se_Fault, u"Bad address"},
    {se_Invalid, u"Invalid argument"},
    {se_TooManyOpenFiles, u"Too many open files"},
    {se_WouldBlock, u"Operation would block"},
    {se_InProgress, u"Operation now in progress"},
    {se_Already, u"Operation already in progress"},
    {se_NotSocket, u"Socket operation on nonsocket"},
    {se_DestAddrRequired, u"Destination address required"},
    {se_MsgSize, u"Message too long"},
    {se_ProtoType, u"Protocol wrong type for Socket"},
    {se_NoProtoOpt, u"Protocol not available"},
    {se_ProtoNoSupport, u"Protocol not supported"},
    {se_SocketNoSupport, u"Socket not supported"},
    {se_OpNotSupported, u"Operation not supported on Socket"},
    {se_PfNoSupport, u"Protocol family not supported"},
    {se_AfNoSupport, u"Address family not supported"},
    {se_AddrInUse, u"Address already in use"},
    {se_AddrNotAvail, u"Can't assign requested address"},
    {se_NetDown, u"Network is down"},
    {se_NetUnreach, u"Network is unreachable"},
    {se_NetReset, u"Network dropped connection on reset"},
    {se_ConnAborted, u"Software caused connection abort"},
    {se_ConnReset, u"Connection reset by peer"},
    {se_NoBufs, u"No Buffer space available"},
    {se_IsConnected, u"Socket is already connected"},
    {se_NotConnected, u"Socket is not connected"},
    {se_Shutdown, u"Can't send after Socket shutdown"},
    {se_TooManyRefs, u"Too many references:can't splice"},
    {se_TimedOut, u"Connection timed out"},
    {se_ConnRefused, u"Connection refused"},
    {se_Loop, u"Too many levels of symbolic links"},
    {se_NameTooLong, u"File name is too long"},
    {se_HostDown, u"Host is down"},
    {se_HostUnreach, u"No route to host"},
    {se_NotEmpty, u"Directory is not empty"},
    {se_ProcessLimit, u"Too many processes"},
    {se_Users, u"Too many users"},
    {se_DiskQuota, u"Disk quota exceeded"},
    {se_Stale, u"Stale NFS file handle"},
    {se_Remote, u"Too many levels of remote in path"},
    {se_SysNotReady, u"Network subsystem is unusable"},
    {se_VersionNotSupported, u"Winsock DLL cannot support this application"},
    {se_NotInitialised, u"Winsock not initialized"},
    {se_Disconnect, u"Disconnect"},
    {se_HostNotFound, u"Host not found"},
    {se_TryAgain, u"Non authoritative - host not found"},
    {se_NoRecovery, u"Non recoverable error"},
    {se_NoData, u"Valid name, no data record of requested type"},
};
// One entry per named error, in the order of the names.
constexpr bool TextsFollowTheNames() {
  // Checked at compile time: entry i must name error i.
  for (std::size_t i = 0; i < std::size(kErrorTexts); ++i) {
    if (kErrorTexts[i].Error != static_cast<TSockError>(i)) return false;
  }
  // The count must also equal kSockErrorCount, so a name added without a text, or a text without a
  // name, stops the build.
  return std::size(kErrorTexts) == static_cast<std::size_t>(kSockErrorCount);
}
static_assert(TextsFollowTheNames(), "one text per named error, in the order of the names");

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

TBlockSocket::TBlockSocket() { SockLibraryStartup(); }

TBlockSocket::~TBlockSocket() {
  // No callbacks from a destructor: the owner may be half gone already. The handle is released
  // whatever close answers.
  if (FSocket != kInvalidSocket) (void)SockClose(FSocket);
  FSocket = kInvalidSocket;
}

// ---- Status and errors --------------------------------------------------------------------------

void TBlockSocket::DoStatus(THookSocketReason Reason, const UStr& Value) {
  // The status hook is optional; without FOnStatus every status report is dropped.
  if (FOnStatus) FOnStatus(*this, Reason, Value);
}

// Code and text are cleared together, so the description never belongs to an older code.
void TBlockSocket::ResetLastError() {
  FLastError = 0;
  FLastErrorDesc.clear();
}

// Sets a known code and takes its text from the table through GetErrorDescEx.
void TBlockSocket::SetLastErrorCode(int32_t Code) {
  FLastError = Code;
  FLastErrorDesc = GetErrorDescEx();
}

// Only the value -1 counts as failure, and then the platform's last error is read. Any other value
// clears the error. Returns the resulting code, which is 0 on success.
int32_t TBlockSocket::SockCheck(int32_t SockResult) {
  ResetLastError();
  if (SockResult == -1) {
    FLastError = SockLastError();
    FLastErrorDesc = GetErrorDescEx();
  }
  return FLastError;
}

// Linear search by each name's platform code, so the first entry with that code wins. Code 0 gives
// an empty text. An unknown code such as 12345 gives "Other socket error (12345)".
UStr TBlockSocket::GetErrorDesc(int32_t ErrorCode) {
  if (ErrorCode == 0) return {};
  for (const TErrorText& e : kErrorTexts) {
    if (SockErrorCode(e.Error) == ErrorCode) return e.Text;
  }
  return u"Other socket error (" + DecimalU(ErrorCode) + u")";
}

UStr TBlockSocket::GetErrorDescEx() { return GetErrorDesc(FLastError); }

// Would-block and in-progress are the normal answers of a non-blocking handle, so they are neither
// reported nor raised. Any other error is first sent as HR_Error status, so the hook sees it, and
// only then thrown when FRaiseExcept is set.
void TBlockSocket::ExceptCheck() {
  FLastErrorDesc = GetErrorDescEx();
  if (FLastError == 0 || FLastError == kSockErrWouldBlock || FLastError == kSockErrInProgress) {
    return;
  }
  const int32_t code = FLastError;
  const UStr sysText = SocketSysErrorText(code);
  const UStr message = SocketErrorMessage(code, sysText);
  DoStatus(HR_Error, message);
  if (FRaiseExcept) throw ESockError(message, code, sysText);
}

// ---- Options --------------------------------------------------------------------------------

void TBlockSocket::SetDelayedOption(const TSynaOption& Value) {
  // Before a handle exists, options are queued in call order and applied by ProcessDelayedOptions
  // once a handle is created. With a handle, they apply at once.
  if (FSocket == kInvalidSocket) {
    FDelayedOptions.push_back(Value);
  } else {
    DelayedOption(Value);
  }
}

// Applies one option to the live handle. Each platform answer is folded into 0 or -1, so SockCheck
// can pick up the platform's last error on failure, and ExceptCheck may then report or raise it.
void TBlockSocket::DelayedOption(const TSynaOption& Value) {
  int32_t r = 0;
  const int32_t v = Value.Value;
  const int32_t on = Value.Enabled ? 1 : 0;
  switch (Value.Option) {
    case SOT_Linger:
      // The linger value is in milliseconds and is passed on as whole seconds; for example 2500
      // becomes 2.
      r = SockSetLinger(FSocket, Value.Enabled, v / 1000);
      break;
    case SOT_RecvBuff: r = SockSetOpt(FSocket, sol_Socket, son_RecvBuffer, v); break;
    case SOT_SendBuff: r = SockSetOpt(FSocket, sol_Socket, son_SendBuffer, v); break;
    case SOT_NonBlock: {
      int32_t arg = on;
      r = SockIoctl(FSocket, sio_NonBlocking, arg);
      // The mode follows the request even when the call fails; the error shows in LastError.
      FNonBlockMode = Value.Enabled;
      break;
    }
    case SOT_RecvTimeout: r = SockSetOpt(FSocket, sol_Socket, son_RecvTimeout, v); break;
    case SOT_SendTimeout: r = SockSetOpt(FSocket, sol_Socket, son_SendTimeout, v); break;
    case SOT_NoDelay:
      r = SockSetOpt(FSocket, sol_TCP, son_TcpNoDelay, on);
      // The recorded flag follows the request whatever the platform answered.
      FTcpNoDelay = Value.Enabled;
      break;
    case SOT_Reuse: r = SockSetOpt(FSocket, sol_Socket, son_ReuseAddr, on); break;
    case SOT_TTL:
      // FIP6used was set when the handle was made, so a queued option targets the family the
      // handle really has: unicast hops for IPv6, TTL for IPv4.
      r = FIP6used ? SockSetOpt(FSocket, sol_IPv6, son_Ip6UnicastHops, v)
                   : SockSetOpt(FSocket, sol_IPv4, son_IpTTL, v);
      break;
    case SOT_Broadcast: r = SockSetOpt(FSocket, sol_Socket, son_Broadcast, on); break;
    case SOT_MulticastTTL:
      r = FIP6used ? SockSetOpt(FSocket, sol_IPv6, son_Ip6MulticastHops, v)
                   : SockSetOpt(FSocket, sol_IPv4, son_IpMulticastTTL, v);
      break;
    case SOT_MulticastLoop:
      r = FIP6used ? SockSetOpt(FSocket, sol_IPv6, son_Ip6MulticastLoop, on)
                   : SockSetOpt(FSocket, sol_IPv4, son_IpMulticastLoop, on);
      break;
    case SOT_Ip6Only:
#ifndef _WIN32
      // Linux lets an IPv6 handle take IPv4-mapped peers unless told otherwise, and then "::"
      // and "0.0.0.0" cannot listen on one port; an IPv6 handle applies the option, an IPv4
      // handle has nothing to apply.
      if (FIP6used) r = SockSetOpt(FSocket, sol_IPv6, son_Ip6Only, on);
#endif
      break;
    // On Windows nothing is applied, and r stays 0, so the option counts as done without an error.
    case SOT_TOS:
#ifndef _WIN32
      r = FIP6used ? SockSetOpt(FSocket, sol_IPv6, son_Ip6TrafficClass, v)
                   : SockSetOpt(FSocket, sol_IPv4, son_IpTOS, v);
#endif
      break;
  }
  // Any nonzero answer counts as failure.
  SockCheck(r == 0 ? 0 : -1);
  ExceptCheck();
}

// The queue is emptied before any option applies, so each queued option is applied at most once.
void TBlockSocket::ProcessDelayedOptions() {
  std::vector<TSynaOption> options;
  options.swap(FDelayedOptions);
  for (const TSynaOption& o : options) DelayedOption(o);
}

void TBlockSocket::SetNonBlockMode(bool Value) {
  SetDelayedOption({SOT_NonBlock, Value, 0});
}

void TBlockSocket::Reuse(bool Value) {
  SetDelayedOption({SOT_Reuse, Value, 0});
}

void TBlockSocket::SetTcpNoDelay(bool Value) {
  SetDelayedOption({SOT_NoDelay, Value, 0});
}

void TBlockSocket::SetLinger(bool Enable, int32_t Linger) {
  SetDelayedOption({SOT_Linger, Enable, Linger});
}

void TBlockSocket::SetIp6Only(bool Value) {
  SetDelayedOption({SOT_Ip6Only, Value, 0});
}

// Both directions get the same value; each one is queued or applied at once, like every other
// option.
void TBlockSocket::SetTimeout(int32_t Timeout) {
  SetSendTimeout(Timeout);
  SetRecvTimeout(Timeout);
}

void TBlockSocket::SetSendTimeout(int32_t Timeout) {
  SetDelayedOption({SOT_SendTimeout, false, Timeout});
}

void TBlockSocket::SetRecvTimeout(int32_t Timeout) {
  SetDelayedOption({SOT_RecvTimeout, false, Timeout});
}

// For options that carry a number, the number travels in the value field and Enabled is not read.
void TBlockSocket::SetSizeRecvBuffer(int32_t Size) {
  SetDelayedOption({SOT_RecvBuff, false, Size});
}

void TBlockSocket::SetSizeSendBuffer(int32_t Size) {
  SetDelayedOption({SOT_SendBuff, false, Size});
}

void TBlockSocket::SetTTL(int32_t TTL) {
  SetDelayedOption({SOT_TTL, false, TTL});
}

void TBlockSocket::SetTOS(int32_t TOS) {
  SetDelayedOption({SOT_TOS, false, TOS});
}

// ---- Handles and addresses --------------------------------------------------------------------

void TBlockSocket::SetFamily(TSocketFamily Value) {
  // FFamilySave keeps the family that was asked for. InternalCreateSocket overwrites FFamily with
  // the family really used, and closing or a failed creation restores it from FFamilySave.
  FFamily = Value;
  FFamilySave = Value;
}

void TBlockSocket::SetSin(TVarSin& Sin, UView IP, UView Port) {
  DoStatus(HR_ResolvingBegin, UStr(IP) + u":" + UStr(Port));
  ResetLastError();
  // Zeroed first, so any field the lookup leaves alone reads as 0.
  std::memset(&Sin, 0, sizeof(Sin));
  TSockAddrFamily family = AddrFamily(FFamily);
  if (FSocket == kInvalidSocket && FFamily == SF_Any) {
    if (IsIPv4Text(IP)) {
      family = saf_IPv4;
    } else if (IsIPv6Text(IP)) {
      family = saf_IPv6;
    }
  }
  // Host names are looked up in their ASCII-compatible form; a host without one (or with a
  // zero byte, which would cut the name) does not resolve.
  std::string host;
  // Stays host-not-found when the name has no usable ASCII form.
  int32_t result = kSockErrHostNotFound;
  if (IdnToAscii(IP, host) && host.find('\0') == std::string::npos) {
    result = FillSockAddr(Sin, host, UToUtf8(Port), family, FPreferIP4, sst_Stream, spr_TCP);
  }
  // A result of 0 clears the error; any other value sets that code and its text.
  SetLastErrorCode(result);
  // The end status reports what Sin now holds, not the text that was asked for.
  DoStatus(HR_ResolvingEnd, Utf8ToU(SinAddrToText(Sin)) + u":" + DecimalU(SinPort(Sin)));
}

// Does nothing while a handle exists, so counters, buffer and bind state survive. Otherwise it
// resets all per-connection state before making the handle.
void TBlockSocket::InternalCreateSocket(TSockAddrFamily Family) {
  if (FSocket != kInvalidSocket) return;
  FStopFlag.store(false);
  FRecvCounter = 0;
  FSendCounter = 0;
  ResetLastError();
  FBuffer.clear();
  FBinded = false;
  FIP6used = Family == saf_IPv6;
  // The family the handle was made for; closing restores the wished one.
  FFamily = FIP6used ? SF_IP6 : SF_IP4;
  // Type and protocol come from GetSocketType and GetSocketProtocol; in this class they answer
  // sst_None and spr_Default.
  FSocket = SockCreate(FIP6used ? saf_IPv6 : saf_IPv4, GetSocketType(), GetSocketProtocol());
  // The failure is recorded here; DoCreateSocket then restores the family and may raise.
  if (FSocket == kInvalidSocket) SetLastErrorCode(SockLastError());
  DoCreateSocket();
}

// The external hook runs only on success, before queued options are applied. On failure, the
// wished family is restored before ExceptCheck may throw, so status, options and OnCreateSocket
// run only for a handle that exists.
void TBlockSocket::DoCreateSocket() {
  if (FLastError == 0 && f_OnExtSocketCreated) f_OnExtSocketCreated(*this, FSocket);
  if (FSocket == kInvalidSocket) FFamily = FFamilySave;
  ExceptCheck();
  if (FLastError == 0) {
    DoStatus(HR_SocketCreate, FIP6used ? u"IPv6" : u"IPv4");
    ProcessDelayedOptions();
    if (FOnCreateSocket) FOnCreateSocket(*this);
  }
}

// SF_IP6 gives an IPv6 handle; every other family, SF_Any included, gives IPv4.
void TBlockSocket::CreateSocket() {
  if (FSocket != kInvalidSocket) return;
  InternalCreateSocket(FFamily == SF_IP6 ? saf_IPv6 : saf_IPv4);
}

// Resolves the name with port "0" only to learn its family, then creates a handle of that family
// without binding or connecting.
void TBlockSocket::CreateSocketByName(UView Value) {
  TVarSin sin{};
  SetSin(sin, Value, u"0");
  if (FLastError == 0) InternalCreateSocket(SinFamily(sin));
  ExceptCheck();
}

// Adopts a handle made elsewhere, for example one returned by Accept. Both addresses are read, and
// the family is taken from the remote address. The buffer and queued options are not touched.
void TBlockSocket::SetSocket(TSocket Value) {
  FRecvCounter = 0;
  FSendCounter = 0;
  FSocket = Value;
  GetSins();
  FIP6used = SinIsIPv6(FRemoteSin);
}

void TBlockSocket::GetSins() {
  // An address the system cannot tell (no peer yet, no handle) stays zeroed: no family.
  (void)SockGetSockName(FSocket, FLocalSin);
  (void)SockGetPeerName(FSocket, FRemoteSin);
}

// Closing and aborting do the same thing here.
void TBlockSocket::CloseSocket() { AbortSocket(); }

void TBlockSocket::AbortSocket() {
  // The handle is released whatever close answers; there is nothing left to retry.
  if (FSocket != kInvalidSocket) (void)SockClose(FSocket);
  FSocket = kInvalidSocket;
  // Queued options are dropped, so a later handle starts from an empty queue.
  FDelayedOptions.clear();
  FFamily = FFamilySave;
  DoStatus(HR_SocketClose, u"");
}

// Binding to any address with port "0" before a handle exists and with SF_Any does nothing at all.
// No handle is made and no status is sent, so a later Connect can still choose the family from its
// own address.
void TBlockSocket::Bind(UView IP, UView Port) {
  if (FSocket == kInvalidSocket && FFamily == SF_Any && (IP == u"0.0.0.0" || IP == u"::0") &&
      Port == u"0") {
    return;
  }
  TVarSin sin{};
  SetSin(sin, IP, Port);
  if (FLastError == 0) {
    InternalCreateSocket(SinFamily(sin));
    if (FLastError == 0) {
      SockCheck(SockBind(FSocket, sin));
      const int32_t keep = FLastError;
      // The bind decides; a name that cannot be read leaves the local address zeroed.
      (void)SockGetSockName(FSocket, FLocalSin);
      FLastError = keep;
      FBuffer.clear();
      FBinded = true;
    }
  }
  ExceptCheck();
  DoStatus(HR_Bind, UStr(IP) + u":" + UStr(Port));
}

// Listens on the existing handle and then reads both addresses, keeping the listen result as the
// error code.
void TBlockSocket::Listen() {
  // The unix build asks for a backlog of 1024, whatever the owner would like.
  SockCheck(SockListen(FSocket, 1024));
  const int32_t keep = FLastError;
  GetSins();
  FLastError = keep;
  ExceptCheck();
  DoStatus(HR_Listen, u"");
}

// Returns the new handle, or kInvalidSocket on failure when not raising. The peer's address is
// stored in FRemoteSin of this listening object.
TSocket TBlockSocket::Accept() {
  const TSocket s = SockAccept(FSocket, FRemoteSin);
  SockCheck(s == kInvalidSocket ? -1 : 0);
  ExceptCheck();
  DoStatus(HR_Accept, u"");
  return s;
}

UStr TBlockSocket::GetLocalSinIP() { return Utf8ToU(SinAddrToText(FLocalSin)); }
UStr TBlockSocket::GetRemoteSinIP() { return Utf8ToU(SinAddrToText(FRemoteSin)); }
std::string TBlockSocket::GetRemoteSinIPA() { return SinAddrToText(FRemoteSin); }
int32_t TBlockSocket::GetLocalSinPort() { return SinPort(FLocalSin); }
int32_t TBlockSocket::GetRemoteSinPort() { return SinPort(FRemoteSin); }
// The base class asks SockCreate for no particular type or protocol.
TSockType TBlockSocket::GetSocketType() { return sst_None; }
TSockProtocol TBlockSocket::GetSocketProtocol() { return spr_Default; }

// ---- Connect --------------------------------------------------------------------------------

void TBlockSocket::Connect(UView IP, UView Port) {
  TVarSin sin{};
  SetSin(sin, IP, Port);
  if (FLastError == 0) {
    InternalCreateSocket(SinFamily(sin));
    if (FLastError == 0) {
      if (FConnectionTimeout < 1) {
        SockCheck(SockConnect(FSocket, sin));
      } else {
        const bool mode = FNonBlockMode;
        SetNonBlockMode(true);
        SockCheck(SockConnect(FSocket, sin));
        if (FLastError == kSockErrWouldBlock || FLastError == kSockErrInProgress) {
          if (CanConnect(FConnectionTimeout)) {
            int value = 0;
            const int32_t e = SocketGetError(FSocket, value);
            SetLastErrorCode(e != 0 ? e : value);
          } else if (FLastError == 0) {
            SetLastErrorCode(kSockErrTimedOut);
          }
        }
        const int32_t keep = FLastError;
        // Restoring the mode must not hide the outcome of the connect.
        const bool raise = FRaiseExcept;
        FRaiseExcept = false;
        SetNonBlockMode(mode);
        FRaiseExcept = raise;
        SetLastErrorCode(keep);
      }
      // Addresses are read only after a successful connect.
      if (FLastError == 0) GetSins();
    }
  }
  // The buffer and line-end flags are cleared even after a failed connect, so no bytes from an
  // earlier connection are read later.
  FBuffer.clear();
  FLastCR = false;
  FLastLF = false;
  ExceptCheck();
  if (FLastError == 0) DoStatus(HR_Connect, UStr(IP) + u":" + UStr(Port));
}

// Async calls are valid only between ConnectAsyncStart answering sar_Wait and the state being left
// by ConnectAsyncProcessForTick, ConnectAsyncEnd or ConnectAsyncError.
void TBlockSocket::CheckAsyncDirectState() {
  if (f_AsyncDirectStatus != sads_AsyncDirect_Connecting) {
    throw EKwaBase(std::string_view("Invalid mode for direct async connection"));
  }
}

// Starts a connect without waiting. The handle must already be non-blocking; otherwise this throws
// after creating it. A timeout of 0 or less fails at once with timed-out. A pending connect enters
// the connecting state and answers sar_Wait with no status. Immediate success answers sar_Ready,
// and any failure answers sar_Error.
TSocketAsyncResult TBlockSocket::ConnectAsyncStart(UView IP, UView Port) {
  TVarSin sin{};
  SetSin(sin, IP, Port);
  // Remembered so the buffer is reset only when a handle was attempted.
  const bool resolved = FLastError == 0;
  if (resolved) InternalCreateSocket(SinFamily(sin));
  if (FLastError == 0) {
    if (!FNonBlockMode) {
      throw EKwaBase(std::string_view("Async connect not allowed with blocking mode"));
    }
    if (FConnectionTimeout <= 0) {
      SetLastErrorCode(kSockErrTimedOut);
    } else {
      SockCheck(SockConnect(FSocket, sin));
      if (FLastError == kSockErrWouldBlock || FLastError == kSockErrInProgress) {
        // A pending connect is not an error at this point, so the would-block code is cleared
        // before waiting.
        ResetLastError();
        f_AsyncConnectStartTick = GetTick();
        // At the start, the whole timeout is left; ConnectAsyncCheckTimeForTick later lowers this
        // figure.
        f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(FConnectionTimeout);
        f_ConnectAsyncWaitFlags = kWaitFlagConnect;
        f_AsyncDirectStatus = sads_AsyncDirect_Connecting;
        return sar_Wait;
      }
      if (FLastError == 0) GetSins();
    }
  }
  if (resolved) {
    FBuffer.clear();
    FLastCR = false;
    FLastLF = false;
  }
  ExceptCheck();
  if (FLastError == 0) {
    DoStatus(HR_Connect, UStr(IP) + u":" + UStr(Port));
    return sar_Ready;
  }
  // Reached only when ExceptCheck did not throw, so the error is reported once more as status and
  // as the result.
  DoStatus(HR_Error, SocketErrorMessageSys(FLastError));
  return sar_Error;
}

TSocketAsyncResult TBlockSocket::ConnectAsyncCheckTimeForNow() {
  // The qualified call always runs this class's ConnectAsyncCheckTimeForTick, even in a derived
  // class that replaces it.
  return TBlockSocket::ConnectAsyncCheckTimeForTick(GetTick());
}

// While time is left, it answers sar_Wait with the ticks remaining. Example: timeout 3000, start
// tick 10000, now 11200 gives a wait of 1800. Otherwise it sets timed-out and answers sar_Error,
// leaving the connecting state as it is.
TSocketAsyncResult TBlockSocket::ConnectAsyncCheckTimeForTick(TKwaTick32 aTick) {
  CheckAsyncDirectState();
  const uint32_t passed = TickDiff(f_AsyncConnectStartTick, aTick);
  if (FConnectionTimeout > 0 && passed < static_cast<uint32_t>(FConnectionTimeout)) {
    f_AsyncConnectWaitTicks = static_cast<uint32_t>(FConnectionTimeout) - passed;
    f_ConnectAsyncWaitFlags = kWaitFlagConnect;
    return sar_Wait;
  }
  SetLastErrorCode(kSockErrTimedOut);
  return sar_Error;
}

TSocketAsyncResult TBlockSocket::ConnectAsyncProcessForNow() {
  return TBlockSocket::ConnectAsyncProcessForTick(GetTick());
}

// For use once the handle signals readiness. The time limit is checked first. Then the connecting
// state is left before the handle's pending error is read, so every later answer ends the async
// connect. On success, both addresses must be readable, or the result is sar_Error.
TSocketAsyncResult TBlockSocket::ConnectAsyncProcessForTick(TKwaTick32 aTick) {
  CheckAsyncDirectState();
  const uint32_t passed = TickDiff(f_AsyncConnectStartTick, aTick);
  if (FConnectionTimeout <= 0 || passed >= static_cast<uint32_t>(FConnectionTimeout)) {
    SetLastErrorCode(kSockErrTimedOut);
    return sar_Error;
  }
  int value = 0;
  const int32_t e = SocketGetError(FSocket, value);
  SetLastErrorCode(e != 0 ? e : value);
  f_AsyncDirectStatus = sads_AsyncDirect_NO;
  if (FLastError != 0) return sar_Error;
  if (SockGetSockName(FSocket, FLocalSin) != 0 || SockGetPeerName(FSocket, FRemoteSin) != 0) {
    SetLastErrorCode(SockLastError());
    return sar_Error;
  }
  return sar_Ready;
}

// Leaves the connecting state without any status.
void TBlockSocket::ConnectAsyncEnd() { f_AsyncDirectStatus = sads_AsyncDirect_NO; }

// Reports the given code as error status and leaves the connecting state.
void TBlockSocket::ConnectAsyncError(int32_t aErrorCode) {
  DoStatus(HR_Error, SocketErrorMessageSys(aErrorCode));
  f_AsyncDirectStatus = sads_AsyncDirect_NO;
}

// ---- Waiting ----------------------------------------------------------------------------------

bool TBlockSocket::PollWait(int WantedFlags, int32_t Timeout) {
  // A negative timeout waits without limit. The answer is true only when the poll reports a ready
  // handle and no error; a poll that times out answers false with no error code.
  int ready = 0;
  const int r = SockPoll(FSocket, WantedFlags, Timeout < 0 ? -1 : Timeout, ready);
  SockCheck(r < 0 ? -1 : 0);
  return r > 0 && FLastError == 0;
}

// An external waiter replaces the poll and sets the error code through its last argument. The
// timeout is handed over unsigned, so -1 arrives as 4294967295.
bool TBlockSocket::WaitCanRead(int32_t Timeout) {
  if (FOnExtCanRead) {
    ResetLastError();
    return FOnExtCanRead(*this, static_cast<uint32_t>(Timeout), FLastError);
  }
  return PollWait(kSockPollRead, Timeout);
}

// Adds raising and the HR_CanRead status on top of the plain wait.
bool TBlockSocket::CanRead(int32_t Timeout) {
  const bool result = WaitCanRead(Timeout);
  ExceptCheck();
  if (result) DoStatus(HR_CanRead, u"");
  return result;
}

// Buffered bytes count as readable without touching the handle.
bool TBlockSocket::CanReadEx(int32_t Timeout) {
  if (!FBuffer.empty()) return true;
  return CanRead(Timeout);
}

// With an external hook there is no ExceptCheck and no status; the hook's answer and code are
// returned as they are.
bool TBlockSocket::CanWrite(int32_t Timeout) {
  if (FOnExtCanWrite) {
    ResetLastError();
    return FOnExtCanWrite(*this, static_cast<uint32_t>(Timeout), FLastError);
  }
  const bool result = PollWait(kSockPollWrite, Timeout);
  ExceptCheck();
  if (result) DoStatus(HR_CanWrite, u"");
  return result;
}

// Connect completion is seen as writability. Unlike CanWrite, an error code from the external hook
// also gets its description.
bool TBlockSocket::CanConnect(int32_t Timeout) {
  if (FOnExtCanConnect) {
    ResetLastError();
    const bool result = FOnExtCanConnect(*this, static_cast<uint32_t>(Timeout), FLastError);
    if (FLastError != 0) FLastErrorDesc = GetErrorDescEx();
    return result;
  }
  const bool result = PollWait(kSockPollWrite, Timeout);
  ExceptCheck();
  if (result) DoStatus(HR_CanWrite, u"");
  return result;
}

// The count of bytes pending on the handle, read by ioctl. It is 0 when the call fails or answers
// a negative number, and never above 65536; for example 200000 gives 65536.
int32_t TBlockSocket::WaitingData() {
  int32_t count = 0;
  if (SockIoctl(FSocket, sio_BytesWaiting, count) != 0) return 0;
  if (count < 0) return 0;
  return std::min(count, 65536);
}

// ---- Send -----------------------------------------------------------------------------------

int32_t TBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
  // A pending stop request is used up by this send: the send fails with connection-aborted and the
  // flag is cleared.
  if (FStopFlag.exchange(false)) {
    SetLastErrorCode(kSockErrConnAborted);
    ExceptCheck();
    return 0;
  }
  ResetLastError();
  if (Length <= 0) return 0;
  // The monitor sees the whole buffer once, before any of it is sent.
  if (FOnMonitor) FOnMonitor(*this, true, Buffer, Length);
  const char* p = static_cast<const char*>(Buffer);
  int32_t sent = 0;
  // Example: 150000 bytes with no chunk limit set go out as 65536, 65536 and 18928, when each
  // piece is taken whole.
  const int32_t chunk = FSendMaxChunk > 0 ? FSendMaxChunk : 65536;
  while (sent < Length) {
    const int32_t piece = std::min(chunk, Length - sent);
    const int r = SockSend(FSocket, p + sent, piece, 0);
    if (r >= 0) {
      ResetLastError();
      sent += r;
      FSendCounter += static_cast<uint32_t>(r);
      DoStatus(HR_WriteCount, DecimalU(r));
      continue;
    }
    SockCheck(-1);
    // Any error other than would-block ends the send at once.
    if (FLastError != kSockErrWouldBlock) break;
    // The handle is non-blocking and its send buffer is full: wait until it takes more. Partial
    // sends continue from the first byte not taken, so nothing is lost or sent twice.
    if (!CanWrite(FNonblockSendTimeout)) {
      // A wait that failed without its own code becomes a timeout.
      if (FLastError == 0 || FLastError == kSockErrWouldBlock) {
        SetLastErrorCode(kSockErrTimedOut);
      }
      break;
    }
  }
  // Answers the bytes taken, which is less than Length after an error.
  ExceptCheck();
  return sent;
}

// These sends have no count of their own: a send that stops short always leaves its code in
// LastError (and raises with RaiseExcept), which is where their callers look.
void TBlockSocket::SendByte(uint8_t Data) { (void)SendBuffer(&Data, 1); }

void TBlockSocket::SendString(std::string_view Data) {
  (void)SendBuffer(Data.data(), static_cast<int32_t>(Data.size()));
}

void TBlockSocket::SendInteger(int32_t Data) { (void)SendBuffer(&Data, sizeof(Data)); }

// The length prefix is the four bytes of an int32 as they lie in memory, so in host byte order.
// The data follows only when the prefix went out without an error.
void TBlockSocket::SendBlock(std::string_view Data) {
  SendInteger(static_cast<int32_t>(Data.size()));
  if (FLastError == 0) SendString(Data);
}

// ---- Receive ----------------------------------------------------------------------------------

int32_t TBlockSocket::RecvBuffer(void* Buffer, int32_t Length) {
  // A pending stop request ends this read with connection-aborted and is cleared.
  if (FStopFlag.exchange(false)) {
    SetLastErrorCode(kSockErrConnAborted);
    ExceptCheck();
    return 0;
  }
  const int r = SockRecv(FSocket, Buffer, Length < 0 ? 0 : Length, 0);
  // A receive of 0 bytes means the peer closed, and it is reported as a reset.
  if (r == 0) {
    SetLastErrorCode(kSockErrConnReset);
  } else {
    SockCheck(r < 0 ? -1 : 0);
  }
  ExceptCheck();
  int32_t count = r > 0 ? r : 0;
  if (count > 0) {
    // Counters and the monitor see the bytes as received, before any filtering.
    FRecvCounter += static_cast<uint32_t>(count);
    DoStatus(HR_ReadCount, DecimalU(count));
    if (FOnMonitor) FOnMonitor(*this, false, Buffer, count);
    if (FOnReadFilter) {
      std::string data(static_cast<const char*>(Buffer), static_cast<std::size_t>(count));
      FOnReadFilter(*this, data);
      // The filter may shorten the data; anything it adds beyond the received count is cut off,
      // because the caller's buffer holds only count bytes.
      const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(data.size()));
      std::memcpy(Buffer, data.data(), static_cast<std::size_t>(n));
      count = n;
    }
  }
  return count;
}

// Bytes already buffered are returned first, without touching the handle. Otherwise the call reads
// what is pending now, or waits up to Timeout and then reads. A wait that ends with no code
// becomes timed-out.
std::string TBlockSocket::RecvPacket(int32_t Timeout) {
  std::string result;
  ResetLastError();
  if (!FBuffer.empty()) {
    result.swap(FBuffer);
    return result;
  }
  SockLibSleep(0);
  int32_t x = WaitingData();
  if (x > 0) {
    result.resize(static_cast<std::size_t>(x));
    x = RecvBuffer(result.data(), x);
    // The string is shrunk to what RecvBuffer really delivered, or to empty on failure.
    result.resize(static_cast<std::size_t>(x > 0 ? x : 0));
  } else if (CanRead(Timeout)) {
    x = WaitingData();
    if (x == 0) {
      // Readable with nothing to read: the peer closed. This ends the read at once instead of
      // waiting again on a handle that stays readable.
      SetLastErrorCode(kSockErrConnReset);
    } else {
      result.resize(static_cast<std::size_t>(x));
      x = RecvBuffer(result.data(), x);
      result.resize(static_cast<std::size_t>(x > 0 ? x : 0));
    }
  } else if (FLastError == 0) {
    SetLastErrorCode(kSockErrTimedOut);
  }
  ExceptCheck();
  return result;
}

// With FInterPacketTimeout, each wait gets the full timeout. Otherwise it gets what is left of the
// overall limit; for example timeout 5000 with 4200 passed leaves 800 for this wait.
bool TBlockSocket::RecvMore(TKwaTick32 aStart, int32_t aTimeout, std::string& aCollected) {
  int32_t ti = aTimeout;
  if (!FInterPacketTimeout) {
    ti = TimeLeft(aStart, aTimeout);
    if (ti == 0) {
      SetLastErrorCode(kSockErrTimedOut);
      return false;
    }
  }
  std::string packet;
  try {
    packet = RecvPacket(ti);
  } catch (...) {
    // Bytes collected so far go back to the front of the buffer before rethrowing, so a raised
    // error loses none of them.
    FBuffer = aCollected + FBuffer;
    throw;
  }
  if (FLastError != 0) return false;
  aCollected += packet;
  return true;
}

// Answers exactly Length bytes, or an empty string on failure. Example: Length 10 with packets of
// 6 and 8 bytes returns the first 10, and the other 4 stay buffered for the next read.
std::string TBlockSocket::RecvBufferStr(int32_t Length, int32_t Timeout) {
  std::string result;
  ResetLastError();
  if (Length <= 0) return result;
  const TKwaTick32 start = GetTick();
  const std::size_t need = static_cast<std::size_t>(Length);
  // Bytes of a failed read stay buffered for the next read instead of being dropped.
  std::string collected;
  while (collected.size() < need) {
    if (!RecvMore(start, Timeout, collected)) break;
  }
  if (FLastError != 0) {
    FBuffer = collected + FBuffer;
    ExceptCheck();
    return result;
  }
  result = collected.substr(0, need);
  // The surplus goes in front of anything still buffered, so bytes keep their arrival order.
  FBuffer = collected.substr(need) + FBuffer;
  return result;
}

// Buffer must hold Length bytes. The answer is Length on success and 0 on failure.
int32_t TBlockSocket::RecvBufferEx(void* Buffer, int32_t Length, int32_t Timeout) {
  const std::string s = RecvBufferStr(Length, Timeout);
  if (!s.empty()) std::memcpy(Buffer, s.data(), s.size());
  return static_cast<int32_t>(s.size());
}

// Answers 0 both for a zero byte and for a failure; only LastError tells them apart.
uint8_t TBlockSocket::RecvByte(int32_t Timeout) {
  ResetLastError();
  if (FBuffer.empty()) {
    FBuffer = RecvPacket(Timeout);
    if (FLastError != 0) return 0;
  }
  if (FBuffer.empty()) return 0;
  const uint8_t b = static_cast<uint8_t>(FBuffer[0]);
  FBuffer.erase(0, 1);
  return b;
}

// Reads until Terminator and answers the text before it. The terminator itself is consumed, and
// the bytes after it stay buffered. An empty terminator answers empty at once.
std::string TBlockSocket::RecvTerminated(int32_t Timeout, std::string_view Terminator) {
  std::string result;
  ResetLastError();
  if (Terminator.empty()) return result;
  const TKwaTick32 start = GetTick();
  std::string s;
  s.swap(FBuffer);
  std::size_t searchFrom = 0;
  std::size_t pos = s.find(Terminator);
  while (pos == std::string::npos) {
    // With FMaxLineLength set, more than that many bytes without a terminator fail with
    // no-buffer-space.
    if (FMaxLineLength != 0 && s.size() > static_cast<std::size_t>(FMaxLineLength)) {
      SetLastErrorCode(kSockErrNoBufs);
      break;
    }
    // Searching resumes Terminator.size() - 1 bytes before the old end, so a terminator split over
    // packets is still found. Example: "abc\r" gives searchFrom 3, and after "\nxyz" arrives,
    // "\r\n" is found at 3, so the answer is "abc" and "xyz" stays buffered.
    searchFrom = s.size() >= Terminator.size() ? s.size() - Terminator.size() + 1 : 0;
    if (!RecvMore(start, Timeout, s)) break;
    pos = s.find(Terminator, searchFrom);
  }
  if (pos != std::string::npos) {
    if (FMaxLineLength != 0 && pos > static_cast<std::size_t>(FMaxLineLength)) {
      SetLastErrorCode(kSockErrNoBufs);
    } else {
      result = s.substr(0, pos);
      s.erase(0, pos + Terminator.size());
    }
  }
  // Whatever was not answered goes back to the front of the buffer, so even a failed or over-long
  // read loses no bytes.
  FBuffer = s + FBuffer;
  ExceptCheck();
  return result;
}

// Reads one CRLF-ended line; on any error the answer is empty.
std::string TBlockSocket::RecvString(int32_t Timeout) {
  std::string s = RecvTerminated(Timeout, "\r\n");
  if (FLastError != 0) s.clear();
  return s;
}
