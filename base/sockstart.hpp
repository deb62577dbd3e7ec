// The socket library's view of the operating system: the platform socket binding (declared here,
// implemented by the platform layer: platform/unix/socket.cpp on unix), the socket
// library start-up, the error class of the socket library and the SSL plug-in slot with its only
// plug-in, which has no SSL at all.
//
// Error codes are the platform's: on unix the system's error numbers (errno), plus a few
// artificial negative codes (below) for failures that have no error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

#include "base/types.hpp"

// ---- Handles, addresses, codes --------------------------------------------------------------

#ifdef _WIN32
using TSocket = SOCKET;
#else
using TSocket = int;
#endif
// The value that means "no handle".
inline constexpr TSocket kInvalidSocket = static_cast<TSocket>(-1);

// Room for one IPv4 or IPv6 socket address (the size of the IPv6 form). The family field of the
// system layout tells which of the two it holds.
union TVarSin {
  sockaddr Addr;
  sockaddr_in Sin4;
  sockaddr_in6 Sin6;
};

// The system's descriptor set for select.
using TFDSet = fd_set;

// Error codes with a meaning of their own in the socket library. The artificial codes are
// negative so that they never meet a system error number.
#ifdef _WIN32
inline constexpr int kSockErrWouldBlock = 10035;
inline constexpr int kSockErrInProgress = 10036;
inline constexpr int kSockErrConnAborted = 10053;
inline constexpr int kSockErrConnReset = 10054;
inline constexpr int kSockErrNoBufs = 10055;
inline constexpr int kSockErrTimedOut = 10060;
inline constexpr int kSockErrConnRefused = 10061;
inline constexpr int kSockErrNetSubsystemUnusable = 10091;
inline constexpr int kSockErrHostNotFound = 11001;
inline constexpr int kSockErrNoRecovery = 11003;
#else
inline constexpr int kSockErrWouldBlock = EAGAIN;
inline constexpr int kSockErrInProgress = EINPROGRESS;
inline constexpr int kSockErrConnAborted = ECONNABORTED;
inline constexpr int kSockErrConnReset = ECONNRESET;
inline constexpr int kSockErrNoBufs = ENOBUFS;
inline constexpr int kSockErrTimedOut = ETIMEDOUT;
inline constexpr int kSockErrConnRefused = ECONNREFUSED;
// A SOCKS refusal (and the SSL failure code): "Network subsystem is unusable".
inline constexpr int kSockErrNetSubsystemUnusable = -2;
// A name that does not resolve: "Host not found".
inline constexpr int kSockErrHostNotFound = -7;
// A failure of the name service that cannot be recovered from: "Non recoverable error" (also a
// SOCKS bind that the proxy refused without a code of its own).
inline constexpr int kSockErrNoRecovery = 3;
#endif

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
// Results are -1 on failure unless said otherwise; SockLastError gives the error code then.

int SockStartup(uint16_t version, TSockStartupRecord& record);  // fills the record, returns 0
int SockCleanup();                                              // returns 0
int SockLastError();

// 16 for an IPv4 address, 28 for an IPv6 address, 0 for any other family.
int SinAddrLength(const TVarSin& addr);

// New handles are close-on-exec.
TSocket SockCreate(int family, int type, int protocol);
int SockClose(TSocket s);
int SockBind(TSocket s, const TVarSin& addr);
int SockConnect(TSocket s, const TVarSin& addr);
int SockListen(TSocket s, int backlog);
// The accepted handle is non-blocking and close-on-exec (a listener waits on its sockets and
// hands connections over that are read until "no data"); the peer goes to addr.
TSocket SockAccept(TSocket s, TVarSin& addr);
int SockShutdown(TSocket s, int how);
// Sends never raise SIGPIPE: a send to a closed peer fails with EPIPE instead.
int SockSend(TSocket s, const void* buffer, int length, int flags);
int SockRecv(TSocket s, void* buffer, int length, int flags);
int SockSendTo(TSocket s, const void* buffer, int length, int flags, const TVarSin& to);
int SockRecvFrom(TSocket s, void* buffer, int length, int flags, TVarSin& from);
// Into a zeroed address.
int SockGetSockName(TSocket s, TVarSin& addr);
int SockGetPeerName(TSocket s, TVarSin& addr);
int SockSetOpt(TSocket s, int level, int name, const void* value, int length);
int SockGetOpt(TSocket s, int level, int name, void* value, int& length);
// ioctl with an integer argument (FIONREAD gives the bytes waiting).
int SockIoctl(TSocket s, unsigned long request, int& argument);
int SockSelect(int count, TFDSet* readSet, TFDSet* writeSet, TFDSet* exceptSet,
               timeval* timeout);
void FdSetAdd(TSocket s, TFDSet& set);
void FdSetClear(TFDSet& set);
// Waits up to timeoutMs (-1: no limit) until one handle is ready for what "wanted" asks
// (kSockPollRead, kSockPollWrite). Returns 1 with the readiness in "ready" (kSockPollError added
// when the system reports an error or hang-up), 0 on time-out, -1 on failure. Unlike select it
// has no limit on the descriptor number; an interrupted wait fails with EINTR.
int SockPoll(TSocket s, int wanted, int timeoutMs, int& ready);

uint32_t SockHtoNL(uint32_t value);
uint32_t SockNtoHL(uint32_t value);
uint16_t SockHtoNS(uint16_t value);
uint16_t SockNtoHS(uint16_t value);

// The node name of this machine.
std::string LocalHostName();

// ---- Names and addresses --------------------------------------------------------------------
// Host and port texts are byte texts, already in their ASCII-compatible form (IdnToAscii).

// Resolves host and port into addr (zeroed first). Family 0 tries IPv4 and IPv6 (IPv4 first when
// preferIPv4), a given family only that one; the first success is taken. Returns 0, or
// kSockErrHostNotFound when the last try fails, whatever the resolver's reason. "0.0.0.0" and
// "::0" give the any address, "127.0.0.1" and "::1" the loopback address of the family tried.
int FillSockAddr(TVarSin& addr, const std::string& host, const std::string& port, int family,
                 bool preferIPv4, int type, int protocol);
// IPv4 dotted; IPv6 in the system's form (no leading zeros in a group), an IPv4-mapped address
// dotted; empty for other families.
std::string SinAddrToText(const TVarSin& addr);
// The port in host order (0 for other families).
int SinPort(const TVarSin& addr);
// The address texts of a name; see the platform layer for the rules. Never empty.
void ResolveNameToIPs(const std::string& name, int family, int type, int protocol,
                      std::vector<std::string>& list);
// The number of a decimal port text, else the port of the named service, else 0.
int ResolvePortNumber(const std::string& port, int family, int type, int protocol);

bool LoadSocketLibrary(const std::string& libraryName = "ws2_32.dll");
bool UnloadSocketLibrary();

// ---- Socket utilities of the program --------------------------------------------------------

// The system's text for an error code. For the artificial negative codes, which have no system
// text, the socket library's own texts are used ("Network subsystem is unusable" for -2, "Host
// not found" for -7, ...), so that such a code is never shown as an unknown error.
UStr SocketSysErrorText(int code);
// "Socket error: Host not found" for kSockErrHostNotFound (unix), else
// "Socket error (" code "): " text.
UStr SocketErrorMessage(int code, UView text);
UStr SocketErrorMessageSys(int code);

// One receive: 0 with the count; "would block" or "in progress" give 0 with count 0; a receive of
// 0 bytes (the peer closed) gives kSockErrConnReset with count 0; other failures their code with
// count 0.
int SocketRecv(TSocket s, void* buffer, int size, int& count, int flags);
// One send (never raising SIGPIPE): 0 with the count; "would block" gives 0 with count 0; other
// failures their code with count 0.
int SocketSend(TSocket s, const void* buffer, int length, int& count, int flags);
// The pending error of the handle (SO_ERROR): 0 with the value, or the code of the query.
int SocketGetError(TSocket s, int& value);
// Sets address reuse and closes; 0 or the error code.
int SocketClose(TSocket s);
// SocketClose when the handle is not kInvalidSocket, then kInvalidSocket; 0 when there was none.
int SocketCloseAndReset(TSocket& s);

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

  virtual bool Connect() = 0;
  virtual bool Accept() = 0;
  virtual bool Shutdown() = 0;
  virtual bool BiShutdown() = 0;
  virtual int SendBuffer(const void* buffer, int length) = 0;
  virtual int RecvBuffer(void* buffer, int length) = 0;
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

  bool Connect() override;
  bool Accept() override;
  bool Shutdown() override;
  bool BiShutdown() override;
  int SendBuffer(const void* buffer, int length) override;
  int RecvBuffer(void* buffer, int length) override;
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
