// The socket connection, the proxy set-up of its socket, and the connection maker.
//
// TVaqConnSNPS is the Vaq connection on a real socket: a TTCPBlockSocket (direct, SOCKS4, SOCKS5
// or HTTP CONNECT tunnel) in non-blocking mode and a waiter of its own in which the socket is
// registered. Every wait of the socket layer goes through that waiter (the socket's hooks), so
// any wait, also one inside a connect or a tunnel negotiation, can be broken from another thread.
//
// TVaqConnectionMaker holds the internet settings of the client (proxy, time-outs, IPv4
// preference, charsets), resolves the proxy kind SYSTEM from the environment and creates the
// connections of the protocol thread, the main-server checker and the dynamic-password thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/blocksock.hpp"
#include "base/charset.hpp"
#include "base/waiter.hpp"
#include "vaq/connection.hpp"
#include "vaq/enums.hpp"
#include "vaq/servers.hpp"

// The settings of section Internet as the configuration reader leaves them (values already
// normalised by the reader, except the time-outs, which the maker normalises again).
struct TVaqInternetParameters {
  TVaqProxyType int_ProxyType = VAQ_PROXY_TYPE_NONE;
  UStr int_ProxyAddress;
  int32_t int_ProxyPort = -1;
  UStr int_ProxyCharsetName = u"UTF-8";
  uint32_t RxDelay = 40;
  uint32_t TxDelay = 60;
  int32_t int_ServerConnectTimeout = -1;  // s
  bool PreferIPv4 = true;
  int32_t int_ProxyConnectTimeout = -1;   // s
  UStr ProxyUsername;
  UStr ProxyPassword;
  int32_t int_ServerActivityTimeout = -1;  // s
};

// Transfers a parameter record onto a socket: IPv4 preference, connect time-out, exceptions off,
// stop flag cleared, every tunnel and SOCKS setting cleared, then the proxy of the record.
// Credentials are set only when the user name is not empty.
void VaqSetupSocketParams(TTCPBlockSocket& aSocket, const TVaqConnectionParams& aParams);

class TVaqConnSNPS : public TVaqConnection {
 public:
  explicit TVaqConnSNPS(bool aFastEOF);
  ~TVaqConnSNPS() override;

  bool ConnectedPhisical() override;
  bool Connected() override;
  // "Socket error (" code "): " and the system's text for the code of the last send / receive.
  UStr GetWriteErrorText() override;
  UStr GetReadErrorText() override;
  [[nodiscard]]
  TVaqConnectionOperationResult RecvRaw(void* aBuffer, int32_t aCapacity,
                                        int32_t& aCount) override;
  [[nodiscard]]
  TVaqConnectionOperationResult SendRaw(const void* aBuffer, int32_t aCount,
                                        int32_t& aSent) override;
  void CloseLink() override;
  // Any thread: stops the link without closing it under the owner's feet (see the .cpp).
  void StopLink() override;
  // The peer's numeric address; empty through a proxy or when it cannot be read.
  UStr DetectServerIP() override;
  [[nodiscard]] int32_t DoWaitFor(TKwaTick32 aTicks) override;
  [[nodiscard]] int32_t DoWaitForRead(TKwaTick32 aTicks) override;
  [[nodiscard]] int32_t DoWaitForWrite(TKwaTick32 aTicks) override;
  [[nodiscard]] int32_t DoWaitForFlags(TKwaTick32 aTicks, uint8_t aFlags) override;
  void DoSetInterrupt() override;
  void DoResetInterrupt() override;
  int32_t GetLastError() override;
  // Blocking connect to ConnectAddress:ConnectPort through the configured proxy. Raises
  // EVaqErrorConnectError or EVaqErrorProxyConnectError; the socket is closed before an exception
  // leaves. A connect broken by an interrupt (DoSetInterrupt) ends quietly with the link closed.
  void Connect() override;
  [[nodiscard]] int32_t ConnectAsyncStart() override;
  [[nodiscard]] int32_t ConnectAsyncStep(TKwaTick32 aTick) override;
  [[nodiscard]] int32_t ConnectAsyncCheckTimeout(TKwaTick32 aTick) override;
  void ConnectAsyncEnd() override;
  void ConnectAsyncError(int32_t aCode) override;
  TKwaTick32 ConnectAsyncWaitTicks() override;
  uint8_t ConnectAsyncWaitFlags() override;
  void SetConnectionParams(const TVaqConnectionParams& aParams) override;

  // The socket object (for the owner's asynchronous-connect loop and for tests).
  TTCPBlockSocket& SynaSock() { return *f_SynaSock; }

 protected:
  // Unregisters the socket from the waiter and closes it.
  void CloseSocketUnregistered();
  // The reset of both connect paths.
  void ResetForConnect();
  // Waits with the given mode on the registered socket; returns the waiter's result.
  [[nodiscard]] TWaiterResult WaitMode(uint8_t aFlags, TKwaTick32 aTicks);
  // The socket layer's waits (hooks): true when ready; aErr gets the socket code.
  [[nodiscard]] bool HookWait(uint8_t aFlags, uint32_t aTimeout, int32_t& aErr);
  void HookSocketCreated(TSocket aSocket);
  void HookStatus(THookSocketReason aReason, const UStr& aValue);
  void HookProxyStatus(TTCPBlockSocket& aSender, TSocketProxyType aProxyType,
                       THookSocketReason aReason, const UStr& aValue);
  void HookHTTPTunnelAnswer(int32_t aCode, const std::string& aText);

  std::atomic<bool> f_Connecting{false};
  std::unique_ptr<TWaiter2Base> f_Waiter2;
  std::unique_ptr<TTCPBlockSocket> f_SynaSock;
  int32_t f_LastReadErrorCode = 0;
  int32_t f_LastWriteErrorCode = 0;
  PWaiter2Resource f_Resource2 = nullptr;
  // The handle as StopLink may see it from another thread; guarded by f_LinkLock, which the
  // owner also holds while it creates or closes a handle.
  std::mutex f_LinkLock;
  TSocket f_LinkHandle = kInvalidSocket;
};

class TVaqConnectionMaker {
 public:
  TVaqConnectionMaker(const TVaqInternetParameters& aInternet, const TCharsetsCodeList* aList);

  // Normalised (0 or less gives 8, otherwise 3..30), kept in seconds and in ms.
  void SetServerActivityTimeout(int32_t aSeconds);

  // The parameters of a connection for the use-proxy flag. SYSTEM takes the HTTP proxy of the
  // environment: found, it becomes HTTP with that host and port (an empty host or port 0 raises
  // EVaqErrorInvalidDefaultProxy "Invalid default proxy"); not configured, no proxy. A value set
  // in the environment that cannot be used raises EVaqErrorInvalidDefaultProxy with the reason,
  // rather than connecting directly without a word. A kind outside NONE, HTTP, SOCKS4, SOCKS5
  // raises EVaqErrorInvalidProxyType "Invalid proxy type".
  void GetConnectionParams(TVaqConnectionParams& aParams, TVaqUseProxyFlag aUseProxy) const;
  static void ApplyConnectionParams(TVaqConnection& aConnection, const TVaqConnectionMaker& aMaker,
                                    TVaqUseProxyFlag aUseProxy);

  std::unique_ptr<TVaqConnection> CreateEmptyConnection(bool aFastEOF) const;
  std::unique_ptr<TVaqConnection> CreateConnection(UView aAddress, int32_t aPort, bool aFastEOF,
                                                   TVaqUseProxyFlag aUseProxy) const;
  // FastEOF on and the default proxy use; the backup variant gives none when the backup address
  // is empty or its port is 0.
  std::unique_ptr<TVaqConnection> CreateMainConnection(const TVaqServer& aServer) const;
  std::unique_ptr<TVaqConnection> CreateBackupConnection(const TVaqServer& aServer) const;

  // The settings below are written by the manager's setters (the thread that runs its public
  // operations) while the protocol thread, the dynamic-password thread and the main-server checker
  // read them for their connections: every access holds the maker's lock, and texts are handed
  // out as copies.
  TVaqProxyType ProxyType() const;
  void SetProxyType(TVaqProxyType aValue);
  UStr ProxyAddress() const;
  void SetProxyAddress(UView aValue);
  int32_t ProxyPort() const;
  void SetProxyPort(int32_t aValue);
  UStr ProxyCharsetName() const;
  void SetProxyCharsetName(UView aValue);
  UStr ProxyUsername() const;
  void SetProxyUsername(UView aValue);
  UStr ProxyPassword() const;
  void SetProxyPassword(UView aValue);
  TKwaTick32 ProxyConnectTimeoutTicks() const;
  void SetProxyConnectTimeoutTicks(TKwaTick32 aValue);
  TKwaTick32 ServerConnectTimeoutTicks() const;
  void SetServerConnectTimeoutTicks(TKwaTick32 aValue);
  TKwaTick32 ServerActivityTimeoutTicks() const;
  int32_t ServerActivityTimeout() const;
  bool PreferIPv4() const;
  void SetPreferIPv4(bool aValue);
  const TCharsetsCodeList* CharsetsCodeList() const;
  void SetCharsetsCodeList(const TCharsetsCodeList* aList);

 private:
  mutable std::mutex f_Lock;
  const TCharsetsCodeList* e_CharsetsCodeList = nullptr;
  TVaqProxyType f_ProxyType = VAQ_PROXY_TYPE_NONE;
  UStr f_ProxyAddress;
  UStr f_ProxyCharsetName;
  UStr f_ProxyUsername;
  UStr f_ProxyPassword;
  int32_t f_ProxyPort = 0;
  TKwaTick32 f_ServerConnectTimeoutTicks = 0;
  TKwaTick32 f_ProxyConnectTimeoutTicks = 0;
  bool f_PreferIPv4 = true;
  int32_t f_ServerActivityTimeout = 0;
  TKwaTick32 f_ServerActivityTimeoutTicks = 0;
};
