/*
 * Maps the library's portable socket layer onto POSIX sockets: its enums for family, type,
 * protocol, shutdown mode, options and message flags are translated by the Sys* functions, and a
 * failed translation becomes -1 with errno set to EINVAL or ENOPROTOOPT, just as a failing system
 * call reports. Addresses live in TVarSin as raw bytes of sockaddr_in or sockaddr_in6, read
 * through memcpy and handed to calls by a cast pointer; their family field decides their length,
 * text and port. Names go through getaddrinfo and gethostbyname_r, and the Socket* helpers at the
 * end turn -1 and errno into returned error numbers, with would-block counted as success.
 */
#include "platform/unix/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "base/iptext.hpp"

static_assert(std::is_same_v<TSocket, int>, "a socket is a descriptor");
// These bounds let every memcpy into or out of TVarSin use kVarSinSize without reaching past
// either structure.
static_assert(sizeof(sockaddr_in) <= kVarSinSize && sizeof(sockaddr_in6) <= kVarSinSize,
              "TVarSin holds an IPv4 and an IPv6 socket address");
static_assert(alignof(sockaddr_in6) <= alignof(TVarSin) && alignof(sockaddr) <= alignof(TVarSin),
              "TVarSin is aligned for the system's socket addresses");

// ---- Error codes ------------------------------------------------------------------------------

const int kSockErrWouldBlock = EAGAIN;
// The library's error names are the system's own errno values here, so codes from SockLastError
// compare directly against them.
const int kSockErrInProgress = EINPROGRESS;
const int kSockErrInterrupted = EINTR;
const int kSockErrInvalid = EINVAL;
const int kSockErrConnAborted = ECONNABORTED;
const int kSockErrConnReset = ECONNRESET;
const int kSockErrNoBufs = ENOBUFS;
const int kSockErrTimedOut = ETIMEDOUT;
const int kSockErrConnRefused = ECONNREFUSED;
// The codes without an error number of their own: negative, so that they never meet one. Code 3
// is the resolver's "no recovery" (NO_RECOVERY), as the Windows code 11003 is.
const int kSockErrNetSubsystemUnusable = -2;
const int kSockErrHostNotFound = -7;
const int kSockErrNoRecovery = 3;

// Translates a portable error name into the code this platform reports. The negative values and
// the resolver codes match those SocketSysErrorText names, so se_ProcessLimit's -1 reads back as
// "Too many processes". A value outside the listed cases gives 0.
int SockErrorCode(TSockError error) {
  switch (error) {
    case se_Interrupted: return EINTR;
    case se_BadHandle: return EBADF;
    case se_Access: return EACCES;
    case se_Fault: return EFAULT;
    case se_Invalid: return EINVAL;
    case se_TooManyOpenFiles: return EMFILE;
    case se_WouldBlock: return EWOULDBLOCK;
    case se_InProgress: return EINPROGRESS;
    case se_Already: return EALREADY;
    case se_NotSocket: return ENOTSOCK;
    case se_DestAddrRequired: return EDESTADDRREQ;
    case se_MsgSize: return EMSGSIZE;
    case se_ProtoType: return EPROTOTYPE;
    case se_NoProtoOpt: return ENOPROTOOPT;
    case se_ProtoNoSupport: return EPROTONOSUPPORT;
    case se_SocketNoSupport: return ESOCKTNOSUPPORT;
    case se_OpNotSupported: return EOPNOTSUPP;
    case se_PfNoSupport: return EPFNOSUPPORT;
    case se_AfNoSupport: return EAFNOSUPPORT;
    case se_AddrInUse: return EADDRINUSE;
    case se_AddrNotAvail: return EADDRNOTAVAIL;
    case se_NetDown: return ENETDOWN;
    case se_NetUnreach: return ENETUNREACH;
    case se_NetReset: return ENETRESET;
    case se_ConnAborted: return ECONNABORTED;
    case se_ConnReset: return ECONNRESET;
    case se_NoBufs: return ENOBUFS;
    case se_IsConnected: return EISCONN;
    case se_NotConnected: return ENOTCONN;
    case se_Shutdown: return ESHUTDOWN;
    case se_TooManyRefs: return ETOOMANYREFS;
    case se_TimedOut: return ETIMEDOUT;
    case se_ConnRefused: return ECONNREFUSED;
    case se_Loop: return ELOOP;
    case se_NameTooLong: return ENAMETOOLONG;
    case se_HostDown: return EHOSTDOWN;
    case se_HostUnreach: return EHOSTUNREACH;
    case se_NotEmpty: return ENOTEMPTY;
    case se_ProcessLimit: return -1;
    case se_Users: return EUSERS;
    case se_DiskQuota: return EDQUOT;
    case se_Stale: return ESTALE;
    case se_Remote: return EREMOTE;
    // Winsock's own failures and the resolver's have no error number: the artificial codes, and
    // the resolver's h_errno values for "try again" and "no recovery".
    case se_SysNotReady: return -2;
    case se_VersionNotSupported: return -3;
    case se_NotInitialised: return -4;
    case se_Disconnect: return -5;
    case se_HostNotFound: return -7;
    case se_TryAgain: return 2;
    case se_NoRecovery: return 3;
    case se_NoData: return -6;
  }
  return 0;
}

// True for the codes the new connection brings with it rather than the listening socket.
bool SockAcceptErrorIsPeerError(int code) {
  // accept(2) on Linux passes network errors that are already pending on the new connection as
  // its own failure (the list of its manual page).
  switch (code) {
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// ---- The library's names in the system's terms --------------------------------------------------

int SysAddrFamily(TSockAddrFamily family) {
  // saf_Other has no system family and gives -1, which callers turn into EINVAL or a lookup
  // failure.
  switch (family) {
    case saf_Unspec: return AF_UNSPEC;
    case saf_IPv4: return AF_INET;
    case saf_IPv6: return AF_INET6;
    case saf_Other: break;
  }
  return -1;
}

TSockAddrFamily AddrFamilyOfSys(int sysFamily) {
  switch (sysFamily) {
    case AF_UNSPEC: return saf_Unspec;
    case AF_INET: return saf_IPv4;
    case AF_INET6: return saf_IPv6;
    default: return saf_Other;
  }
}

// sst_None maps to 0, which getaddrinfo takes as any socket type.
int SysSockType(TSockType type) {
  switch (type) {
    case sst_None: return 0;
    case sst_Stream: return SOCK_STREAM;
    case sst_Dgram: return SOCK_DGRAM;
    case sst_Raw: return SOCK_RAW;
  }
  return -1;
}

int SysProtocol(TSockProtocol protocol) {
  switch (protocol) {
    case spr_Default: return 0;
    case spr_TCP: return IPPROTO_TCP;
    case spr_UDP: return IPPROTO_UDP;
  }
  return -1;
}

int SysShutdownMode(TSockShutdownMode how) {
  switch (how) {
    case ssm_Receive: return SHUT_RD;
    case ssm_Send: return SHUT_WR;
    case ssm_Both: return SHUT_RDWR;
  }
  return -1;
}

// Only kSockMsgPeek is accepted; any other bit set gives -1, which callers report as EINVAL.
int SysMsgFlags(int flags) {
  if ((flags & ~kSockMsgPeek) != 0) return -1;
  return (flags & kSockMsgPeek) != 0 ? MSG_PEEK : 0;
}

namespace {

// One row of the option table: the portable name and level beside the system's level and name.
struct TSysOption {
  TSockOptName Name;
  TSockOptLevel Level;
  int SysLevel;
  int SysName;
};

// Each portable option appears once, so the linear search in SysSockOpt stops at its first match.
const TSysOption kSysOptions[] = {
    {son_ReuseAddr, sol_Socket, SOL_SOCKET, SO_REUSEADDR},
    {son_Broadcast, sol_Socket, SOL_SOCKET, SO_BROADCAST},
    {son_RecvBuffer, sol_Socket, SOL_SOCKET, SO_RCVBUF},
    {son_SendBuffer, sol_Socket, SOL_SOCKET, SO_SNDBUF},
    {son_RecvTimeout, sol_Socket, SOL_SOCKET, SO_RCVTIMEO},
    {son_SendTimeout, sol_Socket, SOL_SOCKET, SO_SNDTIMEO},
    {son_Error, sol_Socket, SOL_SOCKET, SO_ERROR},
    {son_TcpNoDelay, sol_TCP, IPPROTO_TCP, TCP_NODELAY},
    {son_IpTTL, sol_IPv4, IPPROTO_IP, IP_TTL},
    {son_IpTOS, sol_IPv4, IPPROTO_IP, IP_TOS},
    {son_IpMulticastTTL, sol_IPv4, IPPROTO_IP, IP_MULTICAST_TTL},
    {son_IpMulticastLoop, sol_IPv4, IPPROTO_IP, IP_MULTICAST_LOOP},
    {son_Ip6UnicastHops, sol_IPv6, IPPROTO_IPV6, IPV6_UNICAST_HOPS},
    {son_Ip6MulticastHops, sol_IPv6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {son_Ip6MulticastLoop, sol_IPv6, IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
    {son_Ip6Only, sol_IPv6, IPPROTO_IPV6, IPV6_V6ONLY},
    {son_Ip6TrafficClass, sol_IPv6, IPPROTO_IPV6, IPV6_TCLASS},
};

// These two options take a timeval rather than an int, so their values are converted to and from
// milliseconds.
bool IsTimeoutOption(TSockOptName name) {
  return name == son_RecvTimeout || name == son_SendTimeout;
}

// Fails a call with an error number: -1 with errno set.
int Fail(int code) {
  errno = code;
  return -1;
}

// Reads the family field at its offset in sockaddr through memcpy, since the storage is bytes. A
// zeroed address gives 0 (AF_UNSPEC), so its length is 0 and its family saf_Unspec.
sa_family_t RawFamily(const TVarSin& addr) {
  sa_family_t f = 0;
  std::memcpy(&f, addr.Data + offsetof(sockaddr, sa_family), sizeof(f));
  return f;
}

// The address as the system's structure of its family (copied: the storage is bytes).
template <class T>
T SinAs(const TVarSin& addr) {
  static_assert(sizeof(T) <= kVarSinSize);
  T value;
  std::memcpy(&value, addr.Data, sizeof(T));
  return value;
}

// The address for a system call, which reads or writes it as bytes of the system's layout.
const sockaddr* SysAddr(const TVarSin& addr) {
  // The bytes hold a sockaddr of the family in their first field, which is all a system call reads
  // before it knows the length.
  return reinterpret_cast<const sockaddr*>(addr.Data);
}
sockaddr* SysAddr(TVarSin& addr) { return reinterpret_cast<sockaddr*>(addr.Data); }

}  // namespace

// The option must also be asked for at its own level: son_TcpNoDelay at sol_Socket finds its row
// but returns false, and the caller fails with ENOPROTOOPT.
bool SysSockOpt(TSockOptLevel level, TSockOptName name, int& sysLevel, int& sysName) {
  for (const TSysOption& o : kSysOptions) {
    if (o.Name != name) continue;
    if (o.Level != level) return false;
    sysLevel = o.SysLevel;
    sysName = o.SysName;
    return true;
  }
  return false;
}

void SinFromSys(TVarSin& addr, const sockaddr* sa, socklen_t length) {
  // Zeroed first, so a null address leaves an AF_UNSPEC address and a short one leaves no old
  // bytes behind.
  std::memset(&addr, 0, sizeof(addr));
  if (sa == nullptr) return;
  // A longer system address is cut to kVarSinSize bytes.
  std::memcpy(addr.Data, sa, length < kVarSinSize ? length : kVarSinSize);
}

// Copies all the bytes but returns the length of the address's family, 0 when it is neither IPv4
// nor IPv6.
socklen_t SinToSys(const TVarSin& addr, sockaddr_storage& sa) {
  std::memset(&sa, 0, sizeof(sa));
  std::memcpy(&sa, addr.Data, kVarSinSize);
  return static_cast<socklen_t>(SinAddrLength(addr));
}

// ---- Socket calls ---------------------------------------------------------------------------

int SockStartup(uint16_t, TSockStartupRecord& record) {
  record.Version = 0x0202;
  record.HighVersion = 0x0202;
  record.Description = "Unix socket binding";
  record.SystemStatus = "Running on Unix/Linux";
  record.MaxSockets = 32768;
  record.MaxUdpDatagram = 8192;
  return 0;
}

int SockCleanup() { return 0; }

int SockLastError() { return errno; }

TSockAddrFamily SinFamily(const TVarSin& addr) { return AddrFamilyOfSys(RawFamily(addr)); }

// The length the system calls are given; an address of any other family gets 0, which they reject.
int SinAddrLength(const TVarSin& addr) {
  switch (RawFamily(addr)) {
    case AF_INET:
      return static_cast<int>(sizeof(sockaddr_in));
    case AF_INET6:
      return static_cast<int>(sizeof(sockaddr_in6));
    default:
      return 0;
  }
}

// The raw address in network byte order: 4 bytes for IPv4, 16 for IPv6, empty for anything else.
std::string SinIPBytes(const TVarSin& addr) {
  switch (RawFamily(addr)) {
    case AF_INET: {
      const sockaddr_in a = SinAs<sockaddr_in>(addr);
      return std::string(reinterpret_cast<const char*>(&a.sin_addr), 4);
    }
    case AF_INET6: {
      const sockaddr_in6 a = SinAs<sockaddr_in6>(addr);
      return std::string(reinterpret_cast<const char*>(a.sin6_addr.s6_addr), 16);
    }
    default:
      return {};
  }
}

// Any enum without a system value fails before the call, as -1 with errno EINVAL, the same way
// socket() reports its own failure.
TSocket SockCreate(TSockAddrFamily family, TSockType type, TSockProtocol protocol) {
  const int f = SysAddrFamily(family);
  const int t = SysSockType(type);
  const int p = SysProtocol(protocol);
  if (f < 0 || t < 0 || p < 0) return Fail(EINVAL);
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
  return socket(f, t | SOCK_CLOEXEC, p);
}

int SockClose(TSocket s) { return close(s); }

int SockBind(TSocket s, const TVarSin& addr) {
  return bind(s, SysAddr(addr), static_cast<socklen_t>(SinAddrLength(addr)));
}

int SockConnect(TSocket s, const TVarSin& addr) {
  return connect(s, SysAddr(addr), static_cast<socklen_t>(SinAddrLength(addr)));
}

// Any nonzero result becomes -1, so callers compare with 0 only.
int SockListen(TSocket s, int backlog) { return listen(s, backlog) == 0 ? 0 : -1; }

TSocket SockAccept(TSocket s, TVarSin& addr) {
  // Zeroed so that a peer address the call does not fill reads back as AF_UNSPEC.
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = kVarSinSize;
  // The new socket is made non-blocking and close-on-exec by the call itself, whatever the
  // listening socket's flags.
  return accept4(s, SysAddr(addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int SockShutdown(TSocket s, TSockShutdownMode how) {
  const int h = SysShutdownMode(how);
  if (h < 0) return Fail(EINVAL);
  return shutdown(s, h);
}

int SockSend(TSocket s, const void* buffer, int length, int flags) {
  const int f = SysMsgFlags(flags);
  if (f < 0) return Fail(EINVAL);
  // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE in
  // the process.
  return static_cast<int>(
      sendto(s, buffer, static_cast<size_t>(length), f | MSG_NOSIGNAL, nullptr, 0));
}

int SockRecv(TSocket s, void* buffer, int length, int flags) {
  const int f = SysMsgFlags(flags);
  if (f < 0) return Fail(EINVAL);
  return static_cast<int>(recvfrom(s, buffer, static_cast<size_t>(length), f, nullptr, nullptr));
}

int SockSendTo(TSocket s, const void* buffer, int length, int flags, const TVarSin& to) {
  const int f = SysMsgFlags(flags);
  if (f < 0) return Fail(EINVAL);
  return static_cast<int>(sendto(s, buffer, static_cast<size_t>(length), f | MSG_NOSIGNAL,
                                 SysAddr(to), static_cast<socklen_t>(SinAddrLength(to))));
}

int SockRecvFrom(TSocket s, void* buffer, int length, int flags, TVarSin& from) {
  const int f = SysMsgFlags(flags);
  if (f < 0) return Fail(EINVAL);
  // The whole of TVarSin is offered, so an IPv6 sender's address fits.
  socklen_t len = kVarSinSize;
  return static_cast<int>(
      recvfrom(s, buffer, static_cast<size_t>(length), f, SysAddr(from), &len));
}

int SockGetSockName(TSocket s, TVarSin& addr) {
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = kVarSinSize;
  return getsockname(s, SysAddr(addr), &len);
}

int SockGetPeerName(TSocket s, TVarSin& addr) {
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = kVarSinSize;
  return getpeername(s, SysAddr(addr), &len);
}

int SockSetOpt(TSocket s, TSockOptLevel level, TSockOptName name, int32_t value) {
  int sysLevel = 0;
  int sysName = 0;
  if (!SysSockOpt(level, name, sysLevel, sysName)) return Fail(ENOPROTOOPT);
  // Milliseconds become a timeval: 2500 gives 2 seconds and 500000 microseconds. A negative value
  // becomes 0, which for these options means no timeout.
  if (IsTimeoutOption(name)) {
    timeval t{};
    const int32_t ms = value < 0 ? 0 : value;
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return setsockopt(s, sysLevel, sysName, &t, sizeof(t));
  }
  const int v = value;
  return setsockopt(s, sysLevel, sysName, &v, sizeof(v));
}

// value is 0 whenever the call fails.
int SockGetOpt(TSocket s, TSockOptLevel level, TSockOptName name, int32_t& value) {
  value = 0;
  int sysLevel = 0;
  int sysName = 0;
  if (!SysSockOpt(level, name, sysLevel, sysName)) return Fail(ENOPROTOOPT);
  if (IsTimeoutOption(name)) {
    timeval t{};
    socklen_t len = sizeof(t);
    const int r = getsockopt(s, sysLevel, sysName, &t, &len);
    // Converted back to milliseconds, dropping any part below one millisecond.
    if (r == 0) value = static_cast<int32_t>(t.tv_sec * 1000 + t.tv_usec / 1000);
    return r;
  }
  int v = 0;
  socklen_t len = sizeof(v);
  const int r = getsockopt(s, sysLevel, sysName, &v, &len);
  if (r == 0) value = v;
  return r;
}

int SockSetLinger(TSocket s, bool enabled, int32_t seconds) {
  linger l{};
  l.l_onoff = enabled ? 1 : 0;
  l.l_linger = seconds;
  return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

// argument is passed in and read back: FIONREAD writes the count of bytes waiting, FIONBIO reads a
// nonzero value as "non-blocking on".
int SockIoctl(TSocket s, TSockIoctlRequest request, int32_t& argument) {
  int arg = argument;
  int r;
  switch (request) {
    case sio_BytesWaiting: r = ioctl(s, FIONREAD, &arg); break;
    case sio_NonBlocking: r = ioctl(s, FIONBIO, &arg); break;
    default: return Fail(EINVAL);
  }
  argument = arg;
  return r;
}

int SockSelect(int count, TFDSet* readSet, TFDSet* writeSet, TFDSet* exceptSet,
               timeval* timeout) {
  return select(count, readSet, writeSet, exceptSet, timeout);
}

void FdSetAdd(TSocket s, TFDSet& set) {
  // FD_SET on a descriptor beyond the set's size would write outside it.
  if (s >= 0 && s < FD_SETSIZE) FD_SET(s, &set);
}

void FdSetClear(TFDSet& set) { FD_ZERO(&set); }

// Returns 0 on timeout, -1 with errno on failure and 1 with ready set otherwise; a negative
// timeout waits without limit.
int SockPoll(TSocket s, int wanted, int timeoutMs, int& ready) {
  ready = 0;
  pollfd p{};
  p.fd = s;
  if (wanted & kSockPollRead) p.events |= POLLIN;
  if (wanted & kSockPollWrite) p.events |= POLLOUT;
  const int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (r <= 0) return r;
  // poll reports a closed or invalid descriptor in revents rather than failing, so it is turned
  // into EBADF here.
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  if (p.revents & POLLIN) ready |= kSockPollRead;
  if (p.revents & POLLOUT) ready |= kSockPollWrite;
  // Error and hang-up are both reported as kSockPollError, alongside any read or write readiness.
  if (p.revents & (POLLERR | POLLHUP)) ready |= kSockPollError;
  return 1;
}

uint32_t SockHtoNL(uint32_t value) { return htonl(value); }
uint32_t SockNtoHL(uint32_t value) { return ntohl(value); }
uint16_t SockHtoNS(uint16_t value) { return htons(value); }
uint16_t SockNtoHS(uint16_t value) { return ntohs(value); }

// Empty when uname fails.
std::string LocalHostName() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.nodename;
}

// ---- Names and addresses --------------------------------------------------------------------

namespace {

// One getaddrinfo try; true when the first result was copied into addr.
bool GetAddrInfoTry(TVarSin& addr, const std::string& host, const std::string& port, int family,
                    TSockType type, TSockProtocol protocol) {
  // Only the first result getaddrinfo gives is used.
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SysSockType(type);
  hints.ai_protocol = SysProtocol(protocol);
  if (hints.ai_socktype < 0 || hints.ai_protocol < 0) return false;
  const char* node = host.c_str();
  const char* service = port.c_str();
  if (type == sst_Raw) {
    // A raw socket has no port: the host alone is looked up.
    hints.ai_socktype = 0;
    hints.ai_protocol = 0;
    service = nullptr;
  } else if (host == "0.0.0.0" || host == "::0") {
    node = nullptr;
    hints.ai_flags = AI_PASSIVE;
  } else if (host == "127.0.0.1" || host == "::1") {
    node = nullptr;
  }
  // A text with an embedded zero byte would be cut there and name another host.
  if (node != nullptr && host.find('\0') != std::string::npos) return false;
  addrinfo* result = nullptr;
  if (getaddrinfo(node, service, &hints, &result) != 0 || result == nullptr) return false;
  bool ok = false;
  // A result longer than TVarSin is refused rather than cut.
  if (result->ai_addr != nullptr && result->ai_addrlen <= kVarSinSize) {
    SinFromSys(addr, result->ai_addr, result->ai_addrlen);
    ok = true;
  }
  freeaddrinfo(result);
  return ok;
}

// Compares only ASCII letters without case; other bytes must match exactly.
bool EqualsNoCaseAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Four bytes as dotted decimal, with no leading zeros in any part.
std::string DottedText(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

// Returns 0 with addr set, or kSockErrHostNotFound with addr zeroed. With saf_Unspec the preferred
// family is tried first and the other second, and addr is zeroed between the tries so a failed try
// leaves nothing behind.
int FillSockAddr(TVarSin& addr, const std::string& host, const std::string& port,
                 TSockAddrFamily family, bool preferIPv4, TSockType type, TSockProtocol protocol) {
  std::memset(&addr, 0, sizeof(addr));
  if (family != saf_Unspec) {
    const int f = SysAddrFamily(family);
    if (f < 0) return kSockErrHostNotFound;
    if (GetAddrInfoTry(addr, host, port, f, type, protocol)) return 0;
    std::memset(&addr, 0, sizeof(addr));
    return kSockErrHostNotFound;
  }
  const int first = preferIPv4 ? AF_INET : AF_INET6;
  const int second = preferIPv4 ? AF_INET6 : AF_INET;
  if (GetAddrInfoTry(addr, host, port, first, type, protocol)) return 0;
  std::memset(&addr, 0, sizeof(addr));
  if (GetAddrInfoTry(addr, host, port, second, type, protocol)) return 0;
  std::memset(&addr, 0, sizeof(addr));
  return kSockErrHostNotFound;
}

std::string SinAddrToText(const TVarSin& addr) {
  char text[INET6_ADDRSTRLEN + 1] = {};
  switch (RawFamily(addr)) {
    case AF_INET: {
      const sockaddr_in a = SinAs<sockaddr_in>(addr);
      if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text)) == nullptr) return {};
      return text;
    }
    case AF_INET6: {
      const sockaddr_in6 a = SinAs<sockaddr_in6>(addr);
      if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) return DottedText(a.sin6_addr.s6_addr + 12);
      // The system's form already writes each group without leading zeros.
      if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text)) == nullptr) return {};
      return text;
    }
    default:
      return {};
  }
}

// The port in host byte order, 0 for an address of another family.
int SinPort(const TVarSin& addr) {
  switch (RawFamily(addr)) {
    case AF_INET: return ntohs(SinAs<sockaddr_in>(addr).sin_port);
    case AF_INET6: return ntohs(SinAs<sockaddr_in6>(addr).sin6_port);
    default: return 0;
  }
}

// Fills list with address texts: IPv4 entries first, then IPv6, for each family the request
// covers. "localhost" in any case gives the loopback address of each family, a literal is
// re-formatted, and any other name is looked up.
void ResolveNameToIPs(const std::string& name, TSockAddrFamily family, TSockType type,
                      TSockProtocol protocol, std::vector<std::string>& list) {
  list.clear();
  const bool localhost = EqualsNoCaseAscii(name, "localhost");
  if (family == saf_IPv4 || family == saf_Unspec) {
    if (localhost) {
      list.push_back("127.0.0.1");
    } else if (IsIPv4Text(std::string_view(name))) {
      const std::string b = IPv4TextToBytes(std::string_view(name));
      list.push_back(DottedText(reinterpret_cast<const uint8_t*>(b.data())));
    } else if (std::unique_ptr<TKWAHostEntry> entry = ResolveHost(name)) {
      // The addresses are kept in network byte order, so they go into s_addr as they are.
      for (uint32_t a : entry->Addresses) {
        in_addr ia{};
        ia.s_addr = a;
        char text[INET_ADDRSTRLEN + 1] = {};
        if (inet_ntop(AF_INET, &ia, text, sizeof(text)) != nullptr) list.push_back(text);
      }
    }
  }
  if (family == saf_IPv6 || family == saf_Unspec) {
    if (localhost) {
      list.push_back("::1");
    } else if (IsIPv6Text(std::string_view(name))) {
      const std::string b = IPv6TextToBytes(std::string_view(name));
      // The unspecified address, sixteen zero bytes, is not listed.
      if (b != std::string(16, '\0')) list.push_back(UToUtf8(IPv6BytesToText(b)));
    } else if (name.find('\0') == std::string::npos) {
      addrinfo hints{};
      hints.ai_family = AF_INET6;
      hints.ai_socktype = type == sst_Raw ? 0 : SysSockType(type);
      hints.ai_protocol = type == sst_Raw ? 0 : SysProtocol(protocol);
      addrinfo* result = nullptr;
      if (hints.ai_socktype >= 0 && hints.ai_protocol >= 0 &&
          getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0) {
        // At most 254 addresses; the resolver repeats an address once per socket type when no
        // type is given, and each address is listed once.
        std::vector<std::string> found;
        for (addrinfo* r = result; r != nullptr && found.size() < 254; r = r->ai_next) {
          if (r->ai_family != AF_INET6 || r->ai_addr == nullptr) continue;
          sockaddr_in6 a{};
          std::memcpy(&a, r->ai_addr, sizeof(a));
          char text[INET6_ADDRSTRLEN + 1] = {};
          if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text)) == nullptr) continue;
          bool seen = false;
          for (const std::string& f : found) seen = seen || f == text;
          if (!seen) found.push_back(text);
        }
        freeaddrinfo(result);
        list.insert(list.end(), found.begin(), found.end());
      }
    }
  }
  if (list.empty()) list.push_back("127.0.0.1");
}

// Returns the port in host byte order, or 0 when the text names none.
int ResolvePortNumber(const std::string& port, TSockAddrFamily family, TSockType type,
                      TSockProtocol protocol) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    // A decimal text is a port number; one beyond 65535 is no port at all (the resolver would
    // take it modulo 65536 and name another port).
    uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit: "70000" passes 7, 70, 700, 7000 and stops at 70000. Leading
      // zeros are allowed, so "0080" gives 80.
      if (value > 65535) return 0;
    }
    return static_cast<int>(value);
  }
  // A service name is looked up with a null host and AI_PASSIVE, which needs no name resolution;
  // only the port of the result is read.
  if (port.empty() || port.find('\0') != std::string::npos) return 0;
  addrinfo hints{};
  hints.ai_family = SysAddrFamily(family);
  hints.ai_socktype = type == sst_Raw ? 0 : SysSockType(type);
  hints.ai_protocol = type == sst_Raw ? 0 : SysProtocol(protocol);
  hints.ai_flags = AI_PASSIVE;
  if (hints.ai_family < 0 || hints.ai_socktype < 0 || hints.ai_protocol < 0) return 0;
  addrinfo* result = nullptr;
  if (getaddrinfo(nullptr, port.c_str(), &hints, &result) != 0 || result == nullptr) return 0;
  TVarSin a{};
  if (result->ai_addr != nullptr && result->ai_addrlen <= kVarSinSize) {
    SinFromSys(a, result->ai_addr, result->ai_addrlen);
  }
  freeaddrinfo(result);
  return SinPort(a);
}

// bytes receives 4 or 16 bytes in network order, and is empty whenever false is returned.
bool SockInetPton(TSockAddrFamily family, const std::string& text, std::string& bytes) {
  bytes.clear();
  // A text with an embedded zero byte would be cut there and name another address.
  if (text.find('\0') != std::string::npos) return false;
  unsigned char b[16];
  switch (family) {
    case saf_IPv4:
      if (inet_pton(AF_INET, text.c_str(), b) != 1) return false;
      bytes.assign(reinterpret_cast<const char*>(b), 4);
      return true;
    case saf_IPv6:
      if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
      bytes.assign(reinterpret_cast<const char*>(b), 16);
      return true;
    default:
      return false;
  }
}

// The size alone decides the family: 4 bytes are IPv4, 16 are IPv6, any other size is refused.
bool SockInetNtop(std::string_view bytes, std::string& text) {
  text.clear();
  int family;
  if (bytes.size() == 4) {
    family = AF_INET;
  } else if (bytes.size() == 16) {
    family = AF_INET6;
  } else {
    return false;
  }
  unsigned char b[16];
  std::memcpy(b, bytes.data(), bytes.size());
  char out[INET6_ADDRSTRLEN + 1] = {};
  if (inet_ntop(family, b, out, sizeof(out)) == nullptr) return false;
  text = out;
  return true;
}

// Sockets need no library to load on this platform, so loading and unloading always succeed.
bool LoadSocketLibrary(const std::string&) { return true; }

bool UnloadSocketLibrary() { return true; }

// Returns null when the name is not found or holds a zero byte.
std::unique_ptr<TKWAHostEntry> ResolveHost(const std::string& name) {
  if (name.find('\0') != std::string::npos) return nullptr;
  std::vector<char> buffer(2048);
  hostent entry{};
  hostent* result = nullptr;
  int herr = 0;
  for (;;) {
    const int r =
        gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result, &herr);
    // The buffer doubles on ERANGE from 2048 bytes up to 1 MiB; once it reaches 1048576 another
    // ERANGE ends the lookup with null.
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r != 0 || result == nullptr) return nullptr;
    break;
  }
  auto e = std::make_unique<TKWAHostEntry>();
  if (result->h_name != nullptr) e->Name = result->h_name;
  for (char** a = result->h_aliases; a != nullptr && *a != nullptr; ++a) e->Aliases.push_back(*a);
  // Only IPv4 entries give addresses; they are copied as raw bytes, so they stay in network byte
  // order.
  if (result->h_addrtype == AF_INET && result->h_length == 4) {
    for (char** a = result->h_addr_list; a != nullptr && *a != nullptr; ++a) {
      uint32_t v = 0;
      std::memcpy(&v, *a, 4);
      e->Addresses.push_back(v);
    }
  }
  return e;
}

// ---- Socket utilities -----------------------------------------------------------------------

UStr SocketSysErrorText(int code) {
  switch (code) {
    case -1: return u"Too many processes";
    case -2: return u"Network subsystem is unusable";
    case -3: return u"Winsock DLL cannot support this application";
    case -4: return u"Winsock not initialized";
    case -5: return u"Disconnect";
    case -6: return u"Valid name, no data record of requested type";
    case -7: return u"Host not found";
    default: break;
  }
  char buffer[256] = {};
  // The GNU form returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  return Utf8ToU(text != nullptr ? text : "");
}

// Returns 0 or an error number. A would-block read returns 0 with count 0, and a read of zero
// bytes, the peer's orderly close, is reported as ECONNRESET so callers can tell it apart from
// "nothing yet".
int SocketRecv(TSocket s, void* buffer, int size, int& count, int flags) {
  count = 0;
  const int f = SysMsgFlags(flags);
  if (f < 0) return EINVAL;
  // A negative size is treated as 0.
  const ssize_t r = recv(s, buffer, size < 0 ? 0 : static_cast<size_t>(size), f);
  if (r > 0) {
    count = static_cast<int>(r);
    return 0;
  }
  if (r == 0) return ECONNRESET;
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return 0;
  return e;
}

// Only EAGAIN and EWOULDBLOCK count as no progress here; count stays 0 and 0 is returned.
int SocketSend(TSocket s, const void* buffer, int length, int& count, int flags) {
  count = 0;
  const int f = SysMsgFlags(flags);
  if (f < 0) return EINVAL;
  const ssize_t r =
      send(s, buffer, length < 0 ? 0 : static_cast<size_t>(length), f | MSG_NOSIGNAL);
  if (r >= 0) {
    count = static_cast<int>(r);
    return 0;
  }
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) return 0;
  return e;
}

// value holds the socket's pending error, 0 when there is none; the return is the error of
// getsockopt itself.
int SocketGetError(TSocket s, int& value) {
  value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return errno;
  return 0;
}

// The setsockopt result is not checked; only close decides what is returned.
int SocketClose(TSocket s) {
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  return close(s) == 0 ? 0 : errno;
}

// Resets the handle even when close fails, so a second call finds kInvalidSocket and returns 0
// without closing anything again.
int SocketCloseAndReset(TSocket& s) {
  if (s == kInvalidSocket) return 0;
  const int r = SocketClose(s);
  s = kInvalidSocket;
  return r;
}

// The result of close is not checked; fd is -1 afterwards, so the call can be repeated.
void CloseIfOpen(int& fd) {
  if (fd != -1) {
    close(fd);
    fd = -1;
  }
}

// Read-modify-write, so every other file status flag keeps its value.
int SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return errno;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
  return 0;
}
