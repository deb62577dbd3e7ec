// The socket library's view of the operating system: the platform socket binding (declared here,
// implemented by the platform layer: platform/unix/socket.cpp on unix), the socket
// library start-up, the error class of the socket library and the SSL plug-in slot with its only
// plug-in, which has no SSL at all.
//
// Nothing here names the system: addresses are opaque, and families, socket types, protocols,
// options, shutdown modes, ioctl requests, message flags and the error codes the library tests
// for are the library's own names, which the platform layer maps to the system's values.
//
// Error codes are the platform's: on unix the system's error numbers (errno), plus a few
// artificial negative codes (below) for failures that have no error number; on Windows Winsock's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types.hpp"

// ---- Handles, addresses, names ----------------------------------------------------------------

// The system's socket handle: a pointer-wide unsigned SOCKET on Windows, a descriptor on unix (the
// platform layer checks that this is the system's type).
#ifdef _WIN32
using TSocket = std::uintptr_t;
#else
using TSocket = int;
#endif
// The value that means "no handle".
inline constexpr TSocket kInvalidSocket = static_cast<TSocket>(-1);

// Address families. saf_Other is what an address of a family that the library does not name
// reports; it is never accepted as a wish.
enum TSockAddrFamily : int32_t { saf_Unspec, saf_IPv4, saf_IPv6, saf_Other };
// Socket types; sst_None is the system's 0 (no type).
enum TSockType : int32_t { sst_None, sst_Stream, sst_Dgram, sst_Raw };
// Protocols; spr_Default is the system's 0 (the type's own protocol).
enum TSockProtocol : int32_t { spr_Default, spr_TCP, spr_UDP };

// Option levels and the options of each level. All take a 32-bit value: flags 0 (off) or 1 (on),
// sizes in bytes, time-outs in ms (negative counts as 0, no time-out), hop counts and traffic
// classes as numbers. The linger option has two values and a call of its own (SockSetLinger).
enum TSockOptLevel : int32_t { sol_Socket, sol_TCP, sol_IPv4, sol_IPv6 };
enum TSockOptName : int32_t {
  // sol_Socket
  son_ReuseAddr,
  son_Broadcast,
  son_RecvBuffer,
  son_SendBuffer,
  son_RecvTimeout,
  son_SendTimeout,
  son_Error,  // the pending error; read only
  // sol_TCP
  son_TcpNoDelay,
  // sol_IPv4
  son_IpTTL,
  son_IpTOS,
  son_IpMulticastTTL,
  son_IpMulticastLoop,
  // sol_IPv6
  son_Ip6UnicastHops,
  son_Ip6MulticastHops,
  son_Ip6MulticastLoop,
  son_Ip6Only,
  son_Ip6TrafficClass,
};

// Which direction SockShutdown ends.
enum TSockShutdownMode : int32_t { ssm_Receive, ssm_Send, ssm_Both };

// Requests of SockIoctl, each with a 32-bit argument.
enum TSockIoctlRequest : int32_t {
  sio_BytesWaiting,  // out: the bytes that can be read at once
  sio_NonBlocking,   // in: 1 non-blocking, 0 blocking
};

// Flags of the send and receive calls (bits).
inline constexpr int kSockMsgPeek = 0x01;  // receive without taking the bytes

// Room for one IPv4 or IPv6 socket address in the system's own layout (the size of the IPv6 form),
// opaque to the general library: only the platform layer reads and writes it, through the
// functions below. A zeroed address has no family (saf_Unspec).
inline constexpr std::size_t kVarSinSize = 28;
struct TVarSin {
  alignas(8) unsigned char Data[kVarSinSize];
};

// Error codes with a meaning of their own in the socket library. The platform layer gives them:
// their values differ between the systems, and the names that give them are the system's (a
// Windows compiler's <cerrno> has an EINPROGRESS too, but Winsock reports 10036, not that value).
// The artificial unix codes are negative so that they never meet a system error number.
extern const int kSockErrWouldBlock;    // EAGAIN; 10035
extern const int kSockErrInProgress;    // EINPROGRESS; 10036
extern const int kSockErrInterrupted;   // EINTR; 10004
extern const int kSockErrInvalid;       // EINVAL; 10022
extern const int kSockErrConnAborted;   // ECONNABORTED; 10053
extern const int kSockErrConnReset;     // ECONNRESET; 10054
extern const int kSockErrNoBufs;        // ENOBUFS; 10055
extern const int kSockErrTimedOut;      // ETIMEDOUT; 10060
extern const int kSockErrConnRefused;   // ECONNREFUSED; 10061
// A SOCKS refusal (and the SSL failure code): "Network subsystem is unusable". -2; 10091
extern const int kSockErrNetSubsystemUnusable;
// A name that does not resolve: "Host not found". -7; 11001
extern const int kSockErrHostNotFound;
// A failure of the name service that cannot be recovered from: "Non recoverable error" (also a
// SOCKS bind that the proxy refused without a code of its own). 3; 11003
extern const int kSockErrNoRecovery;

// The errors that the socket library describes with texts of its own (TBlockSocket::GetErrorDesc),
// in the order of its table; SockErrorCode gives the platform's code of each.
enum TSockError : int32_t {
  se_Interrupted,
  se_BadHandle,
  se_Access,
  se_Fault,
  se_Invalid,
  se_TooManyOpenFiles,
  se_WouldBlock,
  se_InProgress,
  se_Already,
  se_NotSocket,
  se_DestAddrRequired,
  se_MsgSize,
  se_ProtoType,
  se_NoProtoOpt,
  se_ProtoNoSupport,
  se_SocketNoSupport,
  se_OpNotSupported,
  se_PfNoSupport,
  se_AfNoSupport,
  se_AddrInUse,
  se_AddrNotAvail,
  se_NetDown,
  se_NetUnreach,
  se_NetReset,
  se_ConnAborted,
  se_ConnReset,
  se_NoBufs,
  se_IsConnected,
  se_NotConnected,
  se_Shutdown,
  se_TooManyRefs,
  se_TimedOut,
  se_ConnRefused,
  se_Loop,
  se_NameTooLong,
  se_HostDown,
  se_HostUnreach,
  se_NotEmpty,
  se_ProcessLimit,
  se_Users,
  se_DiskQuota,
  se_Stale,
  se_Remote,
  se_SysNotReady,
  se_VersionNotSupported,
  se_NotInitialised,
  se_Disconnect,
  se_HostNotFound,
  se_TryAgain,
  se_NoRecovery,
  se_NoData,
};
inline constexpr int kSockErrorCount = se_NoData + 1;
int SockErrorCode(TSockError error);

// Whether a failed accept reports an error of the pending connection rather than one of the
// listening socket (Linux passes network errors that are already pending on the new connection
// through accept); such a failure concerns that one connection only.
bool SockAcceptErrorIsPeerError(int code);

// The record that the platform start-up fills.
struct TSockStartupRecord {
  uint16_t Version = 0;
  uint16_t HighVersion = 0;
  std::string Description;
  std::string SystemStatus;
  int32_t MaxSockets = 0;
  int32_t MaxUdpDatagram = 0;
};

// Wanted and reported readiness of SockPoll.
inline constexpr int kSockPollRead = 1;
inline constexpr int kSockPollWrite = 2;
inline constexpr int kSockPollError = 4;  // error or hang-up reported (only in the result)

// ---- The platform socket binding ------------------------------------------------------------
// Results are -1 on failure unless said otherwise; SockLastError gives the error code then. A
// name of the library that the system cannot take fails with the platform's "invalid argument".

[[nodiscard]]
int SockStartup(uint16_t version, TSockStartupRecord& record);  // fills the record, returns 0
[[nodiscard]]
int SockCleanup();                                              // returns 0
int SockLastError();

// The family of an address.
TSockAddrFamily SinFamily(const TVarSin& addr);
inline bool SinIsIPv4(const TVarSin& addr) { return SinFamily(addr) == saf_IPv4; }
inline bool SinIsIPv6(const TVarSin& addr) { return SinFamily(addr) == saf_IPv6; }
// 16 for an IPv4 address, 28 for an IPv6 address, 0 for any other family.
int SinAddrLength(const TVarSin& addr);
// The address bytes as the address holds them: 4 for IPv4, 16 for IPv6 (an IPv4-mapped address
// as its 16 bytes), empty for other families.
std::string SinIPBytes(const TVarSin& addr);

// New handles are close-on-exec.
[[nodiscard]] TSocket SockCreate(TSockAddrFamily family, TSockType type, TSockProtocol protocol);
[[nodiscard]] int SockClose(TSocket s);
[[nodiscard]] int SockBind(TSocket s, const TVarSin& addr);
[[nodiscard]] int SockConnect(TSocket s, const TVarSin& addr);
[[nodiscard]] int SockListen(TSocket s, int backlog);
// The accepted handle is non-blocking and close-on-exec (a listener waits on its sockets and
// hands connections over that are read until "no data"); the peer goes to addr.
[[nodiscard]] TSocket SockAccept(TSocket s, TVarSin& addr);
[[nodiscard]] int SockShutdown(TSocket s, TSockShutdownMode how);
// Flags are kSockMsg... bits. Sends never raise SIGPIPE: a send to a closed peer fails with
// EPIPE instead.
[[nodiscard]] int SockSend(TSocket s, const void* buffer, int length, int flags);
[[nodiscard]] int SockRecv(TSocket s, void* buffer, int length, int flags);
[[nodiscard]]
int SockSendTo(TSocket s, const void* buffer, int length, int flags, const TVarSin& to);
[[nodiscard]] int SockRecvFrom(TSocket s, void* buffer, int length, int flags, TVarSin& from);
// Into a zeroed address.
[[nodiscard]] int SockGetSockName(TSocket s, TVarSin& addr);
[[nodiscard]] int SockGetPeerName(TSocket s, TVarSin& addr);
// An option of its level; a name that does not belong to the level fails with the platform's
// "protocol not available" (ENOPROTOOPT).
[[nodiscard]] int SockSetOpt(TSocket s, TSockOptLevel level, TSockOptName name, int32_t value);
[[nodiscard]] int SockGetOpt(TSocket s, TSockOptLevel level, TSockOptName name, int32_t& value);
// The linger option: on or off, and the time in whole seconds.
[[nodiscard]] int SockSetLinger(TSocket s, bool enabled, int32_t seconds);
[[nodiscard]] int SockIoctl(TSocket s, TSockIoctlRequest request, int32_t& argument);
// Waits up to timeoutMs (-1: no limit) until one handle is ready for what "wanted" asks
// (kSockPollRead, kSockPollWrite). Returns 1 with the readiness in "ready" (kSockPollError added
// when the system reports an error or hang-up), 0 on time-out, -1 on failure. Unlike select it
// has no limit on the handle number; an interrupted wait fails with kSockErrInterrupted.
[[nodiscard]] int SockPoll(TSocket s, int wanted, int timeoutMs, int& ready);

uint32_t SockHtoNL(uint32_t value);
uint32_t SockNtoHL(uint32_t value);
uint16_t SockHtoNS(uint16_t value);
uint16_t SockNtoHS(uint16_t value);

// The node name of this machine.
std::string LocalHostName();

// ---- Names and addresses --------------------------------------------------------------------
// Host and port texts are byte texts, already in their ASCII-compatible form (IdnToAscii).

// Resolves host and port into addr (zeroed first). saf_Unspec tries IPv4 and IPv6 (IPv4 first
// when preferIPv4), a given family only that one; the first success is taken. Returns 0, or
// kSockErrHostNotFound when the last try fails, whatever the resolver's reason. "0.0.0.0" and
// "::0" give the any address, "127.0.0.1" and "::1" the loopback address of the family tried.
[[nodiscard]]
int FillSockAddr(TVarSin& addr, const std::string& host, const std::string& port,
                 TSockAddrFamily family, bool preferIPv4, TSockType type, TSockProtocol protocol);
// IPv4 dotted; IPv6 in the system's form (no leading zeros in a group), an IPv4-mapped address
// dotted; empty for other families.
std::string SinAddrToText(const TVarSin& addr);
// The port in host order (0 for other families).
int SinPort(const TVarSin& addr);
// The address texts of a name; see the platform layer for the rules. Never empty.
void ResolveNameToIPs(const std::string& name, TSockAddrFamily family, TSockType type,
                      TSockProtocol protocol, std::vector<std::string>& list);
// The number of a decimal port text, else the port of the named service, else 0.
int ResolvePortNumber(const std::string& port, TSockAddrFamily family, TSockType type,
                      TSockProtocol protocol);
// The system's parser of address texts (inet_pton): the 4 (saf_IPv4) or 16 (saf_IPv6) address
// bytes of text; false when the text is no address of that family.
[[nodiscard]]
bool SockInetPton(TSockAddrFamily family, const std::string& text, std::string& bytes);
// The system's text of 4 (IPv4) or 16 (IPv6) address bytes (inet_ntop); false for other lengths.
[[nodiscard]] bool SockInetNtop(std::string_view bytes, std::string& text);

[[nodiscard]] bool LoadSocketLibrary(const std::string& libraryName = "ws2_32.dll");
[[nodiscard]] bool UnloadSocketLibrary();

// ---- Socket utilities of the program --------------------------------------------------------

// The system's text for an error code. For the artificial negative codes, which have no system
// text, the socket library's own texts are used ("Network subsystem is unusable" for -2, "Host
// not found" for -7, ...), so that such a code is never shown as an unknown error.
UStr SocketSysErrorText(int code);
// "Socket error: Host not found" for kSockErrHostNotFound (unix), else
// "Socket error (" code "): " text.
UStr SocketErrorMessage(int code, UView text);
UStr SocketErrorMessageSys(int code);

// One receive (flags: kSockMsg... bits): 0 with the count; "would block" or "in progress" give 0
// with count 0; a receive of 0 bytes (the peer closed) gives kSockErrConnReset with count 0; other
// failures their code with count 0.
[[nodiscard]] int SocketRecv(TSocket s, void* buffer, int size, int& count, int flags);
// One send (never raising SIGPIPE): 0 with the count; "would block" gives 0 with count 0; other
// failures their code with count 0.
[[nodiscard]] int SocketSend(TSocket s, const void* buffer, int length, int& count, int flags);
// The pending error of the handle (SO_ERROR): 0 with the value, or the code of the query.
[[nodiscard]] int SocketGetError(TSocket s, int& value);
// Sets address reuse and closes; 0 or the error code.
[[nodiscard]] int SocketClose(TSocket s);
// SocketClose when the handle is not kInvalidSocket, then kInvalidSocket; 0 when there was none.
[[nodiscard]] int SocketCloseAndReset(TSocket& s);

// host ":" port, or "[" host "]:" port when the host contains ":".
UStr HostPortToText(UView host, int32_t port);

// ---- Socket library start-up ----------------------------------------------------------------

// An error of the socket library: the message, the code and the system's text for the code.
class ESockError : public EKwaBase {
 public:
  ESockError(UStr message, int errorCode, UStr errorMessage)
      : EKwaBase(std::move(message)), FErrorCode(errorCode),
        FErrorMessage(std::move(errorMessage)) {}
  int FErrorCode;
  UStr FErrorMessage;
};

inline constexpr const char* kSockLibraryName = "ws2_32.dll";
inline constexpr uint16_t kSockLibraryVersion = 0x0202;
inline constexpr const char* kSockLoadErrorText = "Error loading Socket interface (ws2_32.dll)!";
inline constexpr const char* kSockFinalizationPrefix = "kwa_snps_blcksock/finalization: ";

// Loads the platform binding and starts the platform socket layer, once per process (later calls
// do nothing). A binding that cannot be loaded raises ESockError with kSockLoadErrorText and code
// 0, and the next call tries again. C++ has no unit start-up, so the program calls this before
// its first socket (the socket objects call it too).
void SockLibraryStartup();
// The same with another loader, for a binding that has to be found at run time.
void SockLibraryStartupWith(const std::function<bool(const std::string&)>& loader);
// Cleans the platform socket layer up and unloads the binding when the start-up ran; an error
// raised there comes out with kSockFinalizationPrefix in front of its message.
void SockLibraryCleanup();
bool SockLibraryStarted();
// The start-up record of the socket library (filled by the start-up).
const TSockStartupRecord& SockLibraryStartupRecord();

// Suspends the calling thread for ms milliseconds. (Named for the socket library rather than
// "Sleep", which is a system routine on Windows.)
void SockLibSleep(uint32_t ms);

// ---- SSL plug-in ----------------------------------------------------------------------------

class TTCPBlockSocket;
class TCustomSSL;

enum TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_SSHv2 };

using THookVerifyCert = std::function<bool(TCustomSSL& sender)>;

inline constexpr const char* kSslNotCompiledText = "SSL/TLS support is not compiled!";

// The SSL plug-in interface of a socket with its settings (which only a real SSL plug-in reads).
class TCustomSSL {
 public:
  explicit TCustomSSL(TTCPBlockSocket* socket) : FSocket(socket) {}
  virtual ~TCustomSSL() = default;
  TCustomSSL(const TCustomSSL&) = delete;
  TCustomSSL& operator=(const TCustomSSL&) = delete;

  // Copies the settings (not the socket, the state or the error) from another plug-in.
  void Assign(const TCustomSSL& source);

  [[nodiscard]] virtual bool Connect() = 0;
  [[nodiscard]] virtual bool Accept() = 0;
  [[nodiscard]] virtual bool Shutdown() = 0;
  [[nodiscard]] virtual bool BiShutdown() = 0;
  [[nodiscard]] virtual int SendBuffer(const void* buffer, int length) = 0;
  [[nodiscard]] virtual int RecvBuffer(void* buffer, int length) = 0;
  virtual int WaitingData() = 0;
  virtual UStr LibVersion() = 0;
  virtual UStr LibName() = 0;
  virtual UStr GetSSLVersion() = 0;
  virtual UStr GetPeerSubject() = 0;
  virtual UStr GetPeerName() = 0;
  virtual UStr GetPeerIssuer() = 0;
  virtual UStr GetPeerFingerprint() = 0;
  virtual UStr GetCertInfo() = 0;
  virtual UStr GetCipherName() = 0;
  virtual int32_t GetPeerSerialNo() = 0;
  virtual int32_t GetPeerNameHash() = 0;
  virtual int32_t GetCipherBits() = 0;
  virtual int32_t GetCipherAlgBits() = 0;
  virtual bool GetVerifyCert() = 0;

  int LastError() const { return FLastError; }
  const UStr& LastErrorDesc() const { return FLastErrorDesc; }
  bool SSLEnabled() const { return FSSLEnabled; }
  TTCPBlockSocket* Socket() const { return FSocket; }

  THookVerifyCert FOnVerifyCert;
  TSSLType FSSLType = LT_all;
  UStr FKeyPassword;
  UStr FCiphers;
  UStr FCertificateFile;
  UStr FPrivateKeyFile;
  std::string FCertificate;
  std::string FPrivateKey;
  std::string FPFX;
  UStr FPFXfile;
  std::string FCertCA;
  UStr FCertCAFile;
  std::string FTrustCertificate;
  UStr FTrustCertificateFile;
  bool FVerifyCert = false;
  UStr FUsername;
  UStr FPassword;
  UStr FSSHChannelType;
  UStr FSSHChannelArg1;
  UStr FSSHChannelArg2;
  int32_t FCertComplianceLevel = -1;
  UStr FSNIHost;

 protected:
  TTCPBlockSocket* FSocket;
  bool FSSLEnabled = false;
  int FLastError = 0;
  UStr FLastErrorDesc;
};

// The plug-in without SSL: every SSL operation fails with -1 and kSslNotCompiledText; since it
// never enables itself, the socket always takes its plain TCP paths.
class TSSLNone : public TCustomSSL {
 public:
  using TCustomSSL::TCustomSSL;

  [[nodiscard]] bool Connect() override;
  [[nodiscard]] bool Accept() override;
  [[nodiscard]] bool Shutdown() override;
  [[nodiscard]] bool BiShutdown() override;
  [[nodiscard]] int SendBuffer(const void* buffer, int length) override;
  [[nodiscard]] int RecvBuffer(void* buffer, int length) override;
  int WaitingData() override;
  UStr LibVersion() override;
  UStr LibName() override;
  UStr GetSSLVersion() override { return {}; }
  UStr GetPeerSubject() override { return {}; }
  UStr GetPeerName() override { return {}; }
  UStr GetPeerIssuer() override { return {}; }
  UStr GetPeerFingerprint() override { return {}; }
  UStr GetCertInfo() override { return {}; }
  UStr GetCipherName() override { return {}; }
  int32_t GetPeerSerialNo() override { return -1; }
  int32_t GetPeerNameHash() override { return 0; }
  int32_t GetCipherBits() override { return 0; }
  int32_t GetCipherAlgBits() override { return 0; }
  bool GetVerifyCert() override { return true; }

 private:
  void SetNotCompiled();
};
