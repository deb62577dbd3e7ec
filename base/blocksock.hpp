// The socket object of the program's socket library.
//
// TBlockSocket owns one socket handle at a time (the object outlives its handles: connect, close
// and connect again is the normal use), its addresses, its error state, options that wait for the
// handle, status callbacks, and blocking or time-limited send, receive, connect, bind, listen and
// accept. TSocksBlockSocket adds SOCKS4/SOCKS5 proxies, TTCPBlockSocket the HTTP CONNECT tunnel
// and the choice between a direct and a tunnelled connect; the program always creates
// TTCPBlockSocket.
//
// The hooks are what sets this socket apart: an owner that waits on its own waiter plugs
// OnExtCanRead, OnExtCanWrite and OnExtCanConnect in, and every wait of the socket then goes
// through that interruptible waiter instead of a system wait; OnExtSocketCreated tells the owner
// each new handle so that it can register it there. Without hooks the socket waits with poll.
//
// Error codes are the platform's (sockstart.hpp): errno values on unix plus the artificial
// codes -2 (SOCKS refusal) and -7 (a name that does not resolve). Failures leave the code in
// LastError; with RaiseExcept (the default) they also raise ESockError.
//
// A socket object belongs to one thread. Other threads may only set the stop flag (the next send
// or receive then fails with the connection-aborted code) or interrupt the owner's waiter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sockstart.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"

class TBlockSocket;
class TTCPBlockSocket;

// ---- Types -----------------------------------------------------------------------------------

enum TSocketFamily { SF_Any, SF_IP4, SF_IP6 };

enum TSynaOptionType {
  SOT_Linger,         // enabled, value in ms (applied as whole seconds)
  SOT_RecvBuff,       // receive buffer size
  SOT_SendBuff,       // send buffer size
  SOT_NonBlock,       // non-blocking mode
  SOT_RecvTimeout,    // ms
  SOT_SendTimeout,    // ms
  SOT_NoDelay,        // Nagle delay off
  SOT_Reuse,          // address reuse
  SOT_TTL,            // hop limit (unicast hops on IPv6 handles)
  SOT_Broadcast,
  SOT_MulticastTTL,
  SOT_MulticastLoop,
  SOT_Ip6Only,        // IPv6 handles only: no IPv4-mapped peers
  SOT_TOS,            // IPv4 type of service or IPv6 traffic class (unix only)
};

struct TSynaOption {
  TSynaOptionType Option = SOT_Linger;
  bool Enabled = false;
  int32_t Value = 0;
};

enum THookSocketReason {
  HR_ResolvingBegin,  // host ":" port as given
  HR_ResolvingEnd,    // resolved address ":" port
  HR_SocketCreate,    // "IPv4" or "IPv6"
  HR_SocketClose,     // empty
  HR_Bind,            // IP ":" port as given
  HR_Connect,         // IP ":" port as given
  HR_CanRead,         // empty
  HR_CanWrite,        // empty (also after a successful connect wait)
  HR_Listen,          // empty
  HR_Accept,          // empty
  HR_ReadCount,       // byte count in decimal
  HR_WriteCount,      // byte count in decimal
  HR_Wait,            // ms waited
  HR_Error,           // "Socket error (" code "): " text
};

// Results of the asynchronous connect.
enum TSocketAsyncResult : int32_t {
  sar_Ready = 0,  // connected
  sar_Error = 1,  // failed; the code is in LastError
  sar_Wait = 2,   // wait for ConnectAsyncWaitFlags up to ConnectAsyncWaitTicks, then call back
};

enum TSocketAsyncDirectStatus { sads_AsyncDirect_NO, sads_AsyncDirect_Connecting };

enum TSocksType { ST_Socks5, ST_Socks4 };

enum TSocketProxyType { spt_NoProxy, spt_HttpProxy, spt_SocksProxy };

enum TSocketAsyncSocksStatus {
  sas_NoSocksAsync,
  sas_SocksAsyncConnectingToTunnel,
  sas_SocksAsyncOpenReceiving1,
  sas_SocksAsyncOpenReceiving2,
  sas_SocksAsyncWaitResponse,
};

enum TSocketAsyncHttpStatus {
  sahs_AsyncHttp_No,
  sahs_AsyncHttp_ConnectingToTunnel,
  sahs_AsyncHttp_ReceivingTunnelAnswer,
};

// Time-outs in ms; this value waits without limit (handed to the ext hooks as 0xFFFFFFFF).
inline constexpr int32_t kSockWaitInfinite = -1;

// ---- Hooks -----------------------------------------------------------------------------------

using THookSocketStatus =
    std::function<void(TBlockSocket& Sender, THookSocketReason Reason, const UStr& Value)>;
// True when the wanted readiness arrived; Err receives the error code (0 when none).
using THookExtWaitFor = std::function<bool(TBlockSocket& Sender, uint32_t Timeout, int32_t& Err)>;
using THookExtSocketCreated = std::function<void(TBlockSocket& Sender, TSocket Socket)>;
// May rewrite received bytes; it may shorten them, never lengthen them.
using THookDataFilter = std::function<void(TBlockSocket& Sender, std::string& Value)>;
using THookMonitor =
    std::function<void(TBlockSocket& Sender, bool Writing, const void* Buffer, int32_t Len)>;
using THookNotify = std::function<void(TBlockSocket& Sender)>;

using THookSocketProxyStatus = std::function<void(
    TTCPBlockSocket& Sender, TSocketProxyType aProxyType, THookSocketReason Reason,
    const UStr& Value)>;
using THookHTTPTunnelConnectAnswer =
    std::function<void(TTCPBlockSocket& Sender, int32_t AnswerCode, const std::string& aAnswerText)>;
using THookAfterConnect = std::function<void(TTCPBlockSocket& Sender)>;

// ---- TBlockSocket ----------------------------------------------------------------------------

class TBlockSocket {
 public:
  TBlockSocket();
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  // -- Options (queued until the handle exists, applied at once when it does) --
  void SetNonBlockMode(bool Value);
  bool NonBlockMode() const { return FNonBlockMode; }
  void Reuse(bool Value);
  void SetTcpNoDelay(bool Value);
  bool TcpNoDelay() const { return FTcpNoDelay; }
  void SetLinger(bool Enable, int32_t Linger);
  void SetIp6Only(bool Value);
  void SetTimeout(int32_t Timeout);  // both send and receive time-outs
  void SetSendTimeout(int32_t Timeout);
  void SetRecvTimeout(int32_t Timeout);
  void SetSizeRecvBuffer(int32_t Size);
  void SetSizeSendBuffer(int32_t Size);
  void SetTTL(int32_t TTL);
  void SetTOS(int32_t TOS);
  // The options still waiting for a handle, in the order they were set.
  const std::vector<TSynaOption>& DelayedOptions() const { return FDelayedOptions; }

  void ResetLastError();

  // -- Handles and addresses --
  virtual void SetFamily(TSocketFamily Value);
  TSocketFamily Family() const { return FFamily; }
  virtual void SetSocket(TSocket Value);
  TSocket Socket() const { return FSocket; }
  void CreateSocket();
  void CreateSocketByName(UView Value);
  virtual void CloseSocket();
  virtual void AbortSocket();
  void Bind(UView IP, UView Port);
  virtual void Listen();
  [[nodiscard]] virtual TSocket Accept();
  void GetSins();  // reads both addresses from the system

  // -- Connect --
  virtual void Connect(UView IP, UView Port);
  [[nodiscard]] virtual TSocketAsyncResult ConnectAsyncStart(UView IP, UView Port);
  [[nodiscard]] virtual TSocketAsyncResult ConnectAsyncProcessForNow();
  [[nodiscard]] virtual TSocketAsyncResult ConnectAsyncProcessForTick(TKwaTick32 aTick);
  [[nodiscard]] virtual TSocketAsyncResult ConnectAsyncCheckTimeForNow();
  [[nodiscard]] virtual TSocketAsyncResult ConnectAsyncCheckTimeForTick(TKwaTick32 aTick);
  virtual void ConnectAsyncEnd();
  virtual void ConnectAsyncError(int32_t aErrorCode);
  // The readiness to wait for before the next step: the waiter's kWaitFlag... values.
  uint8_t ConnectAsyncWaitFlags() const { return f_ConnectAsyncWaitFlags; }
  TKwaTick32 ConnectAsyncWaitTicks() const { return f_AsyncConnectWaitTicks; }
  TSocketAsyncDirectStatus AsyncDirectStatus() const { return f_AsyncDirectStatus; }

  // -- Waiting (time-outs in ms, kSockWaitInfinite without limit) --
  [[nodiscard]] virtual bool WaitCanRead(int32_t Timeout);
  [[nodiscard]] virtual bool CanRead(int32_t Timeout);
  [[nodiscard]] virtual bool CanReadEx(int32_t Timeout);
  [[nodiscard]] virtual bool CanWrite(int32_t Timeout);
  [[nodiscard]] virtual bool CanConnect(int32_t Timeout);
  virtual int32_t WaitingData();

  // -- Send --
  [[nodiscard]] virtual int32_t SendBuffer(const void* Buffer, int32_t Length);
  virtual void SendByte(uint8_t Data);
  virtual void SendString(std::string_view Data);
  virtual void SendInteger(int32_t Data);    // 4 bytes, host order
  virtual void SendBlock(std::string_view Data);  // 4-byte length (host order), then the bytes

  // -- Receive --
  [[nodiscard]] virtual int32_t RecvBuffer(void* Buffer, int32_t Length);
  [[nodiscard]] virtual int32_t RecvBufferEx(void* Buffer, int32_t Length, int32_t Timeout);
  virtual std::string RecvBufferStr(int32_t Length, int32_t Timeout);
  virtual uint8_t RecvByte(int32_t Timeout);
  virtual std::string RecvString(int32_t Timeout);
  virtual std::string RecvTerminated(int32_t Timeout, std::string_view Terminator);
  virtual std::string RecvPacket(int32_t Timeout);

  // -- Errors --
  virtual int32_t SockCheck(int32_t SockResult);
  static UStr GetErrorDesc(int32_t ErrorCode);
  virtual UStr GetErrorDescEx();
  int32_t LastError() const { return FLastError; }
  const UStr& LastErrorDesc() const { return FLastErrorDesc; }

  // -- Addresses --
  virtual UStr GetLocalSinIP();
  virtual UStr GetRemoteSinIP();
  virtual std::string GetRemoteSinIPA();
  virtual int32_t GetLocalSinPort();
  virtual int32_t GetRemoteSinPort();

  virtual TSockType GetSocketType();
  virtual TSockProtocol GetSocketProtocol();

  // -- Properties --
  bool RaiseExcept() const { return FRaiseExcept; }
  void SetRaiseExcept(bool Value) { FRaiseExcept = Value; }
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) { FConnectionTimeout = Value; }
  bool PreferIP4() const { return FPreferIP4; }
  void SetPreferIP4(bool Value) { FPreferIP4 = Value; }
  void SetMaxLineLength(int32_t Value) { FMaxLineLength = Value; }
  void SetInterPacketTimeout(bool Value) { FInterPacketTimeout = Value; }
  // Any thread: the next send or receive fails with the connection-aborted code.
  bool StopFlag() const { return FStopFlag.load(); }
  void SetStopFlag(bool Value) { FStopFlag.store(Value); }
  uint32_t RecvCounter() const { return FRecvCounter; }
  uint32_t SendCounter() const { return FSendCounter; }
  bool IP6used() const { return FIP6used; }
  bool Binded() const { return FBinded; }
  // Bytes received but not yet consumed by the line and packet reads.
  const std::string& LineBuffer() const { return FBuffer; }
  uint32_t Tag() const { return FTag; }
  void SetTag(uint32_t Value) { FTag = Value; }
  void* Owner() const { return FOwner; }
  void SetOwner(void* Value) { FOwner = Value; }

  // -- Hooks --
  const THookSocketStatus& OnStatus() const { return FOnStatus; }
  void SetOnStatus(THookSocketStatus Value) { FOnStatus = std::move(Value); }
  void SetOnExtCanRead(THookExtWaitFor Value) { FOnExtCanRead = std::move(Value); }
  void SetOnExtCanWrite(THookExtWaitFor Value) { FOnExtCanWrite = std::move(Value); }
  void SetOnExtCanConnect(THookExtWaitFor Value) { FOnExtCanConnect = std::move(Value); }
  void SetOnExtSocketCreated(THookExtSocketCreated Value) {
    f_OnExtSocketCreated = std::move(Value);
  }
  void SetOnReadFilter(THookDataFilter Value) { FOnReadFilter = std::move(Value); }
  void SetOnCreateSocket(THookNotify Value) { FOnCreateSocket = std::move(Value); }
  void SetOnMonitor(THookMonitor Value) { FOnMonitor = std::move(Value); }

 protected:
  // Reports a status event to OnStatus.
  void DoStatus(THookSocketReason Reason, const UStr& Value);
  // The error check: refreshes the description; for a code other than 0, "would block" and "in
  // progress" reports HR_Error and raises ESockError when RaiseExcept is set.
  void ExceptCheck();
  // Sets the code and its description.
  void SetLastErrorCode(int32_t Code);
  // Resolves host and port into Sin (the family rules of the socket); LastError gets the result.
  void SetSin(TVarSin& Sin, UView IP, UView Port);
  // Creates the handle when none exists: an IPv6 handle for saf_IPv6, else an IPv4 handle.
  void InternalCreateSocket(TSockAddrFamily Family);
  void DoCreateSocket();
  void SetDelayedOption(const TSynaOption& Value);
  void DelayedOption(const TSynaOption& Value);
  void ProcessDelayedOptions();
  // One more packet for the reads that collect several (RecvBufferStr, RecvTerminated), appended
  // to aCollected. The packet may take the whole aTimeout with InterPacketTimeout, else what is
  // left of it since aStart. False (LastError set) when the time ran out or the read failed. An
  // exception puts the collected bytes back in front of the line buffer before it passes on.
  bool RecvMore(TKwaTick32 aStart, int32_t aTimeout, std::string& aCollected);
  // One wait with poll (no hook); true when the handle was reported.
  [[nodiscard]] bool PollWait(int WantedFlags, int32_t Timeout);
  // Direct asynchronous connect, for the state checks of the derived classes.
  void CheckAsyncDirectState();

  THookSocketStatus FOnStatus;
  THookExtWaitFor FOnExtCanRead;
  THookExtWaitFor FOnExtCanWrite;
  THookExtWaitFor FOnExtCanConnect;
  THookExtSocketCreated f_OnExtSocketCreated;
  THookDataFilter FOnReadFilter;
  THookNotify FOnCreateSocket;
  THookMonitor FOnMonitor;

  TVarSin FLocalSin{};
  TVarSin FRemoteSin{};
  uint32_t FTag = 0;
  std::string FBuffer;
  bool FRaiseExcept = true;
  bool FNonBlockMode = false;
  bool FTcpNoDelay = false;
  int32_t FMaxLineLength = 0;
  bool FLastCR = false;
  bool FLastLF = false;
  bool FBinded = false;
  bool FIP6used = false;
  TSocketFamily FFamily = SF_Any;
  TSocketFamily FFamilySave = SF_Any;
  bool FPreferIP4 = true;
  std::vector<TSynaOption> FDelayedOptions;
  bool FInterPacketTimeout = true;
  uint32_t FRecvCounter = 0;
  uint32_t FSendCounter = 0;
  int32_t FSendMaxChunk = 65536;
  std::atomic<bool> FStopFlag{false};
  int32_t FNonblockSendTimeout = 15000;
  int32_t FConnectionTimeout = 0;
  TSocket FSocket = kInvalidSocket;
  int32_t FLastError = 0;
  UStr FLastErrorDesc;
  void* FOwner = nullptr;

  uint8_t f_ConnectAsyncWaitFlags = 0;
  TKwaTick32 f_AsyncConnectStartTick = 0;
  TKwaTick32 f_AsyncConnectWaitTicks = 0;
  TSocketAsyncDirectStatus f_AsyncDirectStatus = sads_AsyncDirect_NO;
};

// ---- TSocksBlockSocket -----------------------------------------------------------------------

// The SOCKS4 (with 4a host names) and SOCKS5 client side. User names and passwords go to the
// proxy as UTF-8 bytes; a SOCKS5 user name, password or host name longer than 255 bytes cannot be
// written in its one-byte length field and is refused (LastError -2) before anything of it is sent.
class TSocksBlockSocket : public TBlockSocket {
 public:
  TSocksBlockSocket() = default;

  const UStr& SocksIP() const { return FSocksIP; }
  void SetSocksIP(UView Value) { FSocksIP = UStr(Value); }
  const UStr& SocksPort() const { return FSocksPort; }
  void SetSocksPort(UView Value) { FSocksPort = UStr(Value); }
  const UStr& SocksUsername() const { return FSocksUsername; }
  void SetSocksUsername(UView Value) { FSocksUsername = UStr(Value); }
  const UStr& SocksPassword() const { return FSocksPassword; }
  void SetSocksPassword(UView Value) { FSocksPassword = UStr(Value); }
  int32_t SocksTimeout() const { return FSocksTimeout; }
  void SetSocksTimeout(int32_t Value) { FSocksTimeout = Value; }
  bool SocksResolver() const { return FSocksResolver; }
  void SetSocksResolver(bool Value) { FSocksResolver = Value; }
  TSocksType SocksType() const { return FSocksType; }
  void SetSocksType(TSocksType Value) { FSocksType = Value; }
  bool UsingSocks() const { return FUsingSocks; }
  int32_t SocksLastError() const { return FSocksLastError; }
  const UStr& SocksLocalIP() const { return FSocksLocalIP; }

  // The bytes of a SOCKS request (command 01 connect, 02 bind) for the host and port; false (with
  // nothing to send) when the host has no ASCII form, cannot be resolved locally (with
  // SocksResolver off) or does not fit the request. Exposed for the tests of the wire format.
  [[nodiscard]] bool SocksCode(UView IP, UView Port, std::string& Code, int32_t& ErrorCode);
  [[nodiscard]]
  bool SocksRequestBytes(uint8_t Command, UView IP, UView Port, std::string& Request,
                         int32_t& ErrorCode);
  // SOCKS5 greeting and user name/password message.
  std::string SocksGreetingBytes() const;
  [[nodiscard]] bool SocksAuthBytes(std::string& Auth) const;

 protected:
  // The negotiation after the connection to the proxy stands (greeting, authentication).
  [[nodiscard]] bool SocksOpen();
  [[nodiscard]] bool SocksRequest(uint8_t Command, UView IP, UView Port);
  // Reads and decodes a response. With SharedLimit every read gets the time left of Limit from
  // Start, else each read gets the whole Limit. True for a granted request.
  [[nodiscard]] bool SocksResponse(TKwaTick32 Start, int32_t Limit, bool SharedLimit);

  UStr FSocksIP;
  UStr FSocksPort = u"1080";
  int32_t FSocksTimeout = 60000;
  UStr FSocksUsername;
  UStr FSocksPassword;
  bool FUsingSocks = false;
  bool FSocksResolver = true;
  int32_t FSocksLastError = 0;
  UStr FSocksResponseIP;
  UStr FSocksResponsePort;
  UStr FSocksLocalIP;
  UStr FSocksLocalPort;
  UStr FSocksRemoteIP;
  UStr FSocksRemotePort;
  bool FBypassFlag = false;
  TSocksType FSocksType = ST_Socks5;
};

// ---- TTCPBlockSocket -------------------------------------------------------------------------

// The socket the program creates: direct, SOCKS (when SocksIP is set; it wins) or HTTP CONNECT
// tunnel (when HTTPTunnelIP is set), blocking or asynchronous, with the no-SSL plug-in.
class TTCPBlockSocket : public TSocksBlockSocket {
 public:
  TTCPBlockSocket();
  ~TTCPBlockSocket() override;

  void CloseSocket() override;
  void Connect(UView IP, UView Port) override;
  [[nodiscard]] TSocketAsyncResult ConnectAsyncStart(UView IP, UView Port) override;
  [[nodiscard]] TSocketAsyncResult ConnectAsyncProcessForNow() override;
  [[nodiscard]] TSocketAsyncResult ConnectAsyncCheckTimeForNow() override;
  [[nodiscard]] TSocketAsyncResult ConnectAsyncCheckTimeForTick(TKwaTick32 aTick) override;
  void ConnectAsyncEnd() override;
  void ConnectAsyncError(int32_t aErrorCode) override;
  // Without a SOCKS server: the plain listen and accept. With one, Listen asks the proxy to bind
  // (the local address, or the host's own name for "0.0.0.0" or no local address, and the local
  // port) and the listening address becomes the one in the proxy's reply; Accept reads the
  // proxy's second reply (the peer that connected) and returns the socket's own handle, which
  // then carries that connection.
  void Listen() override;
  [[nodiscard]] TSocket Accept() override;
  [[nodiscard]] int32_t SendBuffer(const void* Buffer, int32_t Length) override;
  [[nodiscard]] int32_t RecvBuffer(void* Buffer, int32_t Length) override;
  int32_t WaitingData() override;
  UStr GetLocalSinIP() override;
  UStr GetRemoteSinIP() override;
  int32_t GetLocalSinPort() override;
  int32_t GetRemoteSinPort() override;
  TSockType GetSocketType() override;
  TSockProtocol GetSocketProtocol() override;
  UStr GetErrorDescEx() override;

  // The CONNECT request for the host and port; false (with nothing to send) when the host has no
  // ASCII form or holds bytes that cannot be part of a host name. Exposed for the wire tests.
  [[nodiscard]] bool HTTPTunnelRequestBytes(UView IP, UView Port, std::string& Request) const;
  // The answer code of a status line: the three characters from position 10 as a decimal number
  // when the line begins with "HTTP/" and is longer than 11 characters, else -1; Text gets the
  // line from position 13 on, trimmed.
  static int32_t ParseHTTPTunnelAnswer(std::string_view Line, std::string& Text);

  const UStr& HTTPTunnelIP() const { return FHTTPTunnelIP; }
  void SetHTTPTunnelIP(UView Value) { FHTTPTunnelIP = UStr(Value); }
  const UStr& HTTPTunnelPort() const { return FHTTPTunnelPort; }
  void SetHTTPTunnelPort(UView Value) { FHTTPTunnelPort = UStr(Value); }
  const UStr& HTTPTunnelUser() const { return FHTTPTunnelUser; }
  void SetHTTPTunnelUser(UView Value) { FHTTPTunnelUser = UStr(Value); }
  const UStr& HTTPTunnelPass() const { return FHTTPTunnelPass; }
  void SetHTTPTunnelPass(UView Value) { FHTTPTunnelPass = UStr(Value); }
  int32_t HTTPTunnelTimeout() const { return FHTTPTunnelTimeout; }
  void SetHTTPTunnelTimeout(int32_t Value) { FHTTPTunnelTimeout = Value; }
  bool HTTPTunnel() const { return FHTTPTunnel; }
  TCustomSSL& SSL() const { return *FSSL; }

  // The SSL steps of the plug-in: a false from it becomes the "Network subsystem is unusable"
  // code, followed by the error check. With the no-SSL plug-in they always fail.
  [[nodiscard]] bool SSLDoConnect();
  [[nodiscard]] bool SSLAcceptConnection();
  // Shuts the plug-in's session down in both directions.
  void SSLDoShutdown();

  void SetOnAfterConnect(THookAfterConnect Value) { FOnAfterConnect = std::move(Value); }
  void SetOnProxyStatus(THookSocketProxyStatus Value) { FOnProxyStatus = std::move(Value); }
  void SetOnHTTPTunnelConnectAnswer(THookHTTPTunnelConnectAnswer Value) {
    FOnHTTPTunnelConnectAnswer = std::move(Value);
  }

  TSocketAsyncSocksStatus AsyncSocksStatus() const { return f_AsyncSocksStatus; }
  TSocketAsyncHttpStatus AsyncHttpStatus() const { return f_AsyncHttpStatus; }

 protected:
  void SocksDoConnect(UView IP, UView Port);
  void HTTPTunnelDoConnect(UView IP, UView Port);
  void DoAfterConnect();

  // The status relay of a proxy connect.
  void InstallRelay();
  void RestoreStatus();
  void RelayStatus(THookSocketReason Reason, const UStr& Value);
  void DoProxyStatus(TSocketProxyType aProxyType, THookSocketReason Reason, const UStr& Value);
  void DoOwnerStatus(THookSocketReason Reason, const UStr& Value);
  UStr AsyncTargetText() const;
  uint32_t AsyncElapsed(TKwaTick32 aTick) const;
  // While less than aLimit ms (> 0) have passed since the start: wait for the answer with the
  // rest of the time; else the time-out error.
  [[nodiscard]] TSocketAsyncResult AsyncWaitForAnswerWithin(int64_t aLimit, TKwaTick32 aTick);

  [[nodiscard]] TSocketAsyncResult SocksAsyncStart(UView IP, UView Port);
  [[nodiscard]] TSocketAsyncResult SocksAsyncProcess(TKwaTick32 aTick);
  [[nodiscard]] TSocketAsyncResult SocksAsyncTunnelConnected(TKwaTick32 aTick);
  [[nodiscard]] TSocketAsyncResult SocksAsyncSendRequest(TKwaTick32 aTick);
  [[nodiscard]] TSocketAsyncResult SocksAsyncCheckTime(TKwaTick32 aTick);
  void SocksAsyncEnd();
  [[nodiscard]] TSocketAsyncResult SocksAsyncFail(int32_t Code);

  [[nodiscard]] TSocketAsyncResult HttpAsyncStart(UView IP, UView Port);
  [[nodiscard]] TSocketAsyncResult HttpAsyncProcess(TKwaTick32 aTick);
  [[nodiscard]] TSocketAsyncResult HttpAsyncTunnelConnected(TKwaTick32 aTick);
  [[nodiscard]] TSocketAsyncResult HttpAsyncCheckTime(TKwaTick32 aTick);
  void HttpAsyncEnd();

  THookAfterConnect FOnAfterConnect;
  THookSocketProxyStatus FOnProxyStatus;
  THookHTTPTunnelConnectAnswer FOnHTTPTunnelConnectAnswer;
  std::unique_ptr<TCustomSSL> FSSL;
  UStr FHTTPTunnelIP;
  UStr FHTTPTunnelPort;
  bool FHTTPTunnel = false;
  UStr FHTTPTunnelRemoteIP;
  UStr FHTTPTunnelRemotePort;
  UStr FHTTPTunnelUser;
  UStr FHTTPTunnelPass;
  int32_t FHTTPTunnelTimeout = 30000;

  UStr f_AsyncTargetIP;
  int32_t f_AsyncTargetPort = 0;
  THookSocketStatus f_AsyncPrevOnStatus;
  bool f_RelayInstalled = false;
  TSocketAsyncHttpStatus f_AsyncHttpStatus = sahs_AsyncHttp_No;
  TSocketAsyncSocksStatus f_AsyncSocksStatus = sas_NoSocksAsync;
  int32_t f_AsyncSavedConnectionTimeout = 0;
};
