#include "platform/unix/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/iptext.hpp"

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

int SinAddrLength(const TVarSin& addr) {
  switch (addr.Addr.sa_family) {
    case AF_INET:
      return static_cast<int>(sizeof(sockaddr_in));
    case AF_INET6:
      return static_cast<int>(sizeof(sockaddr_in6));
    default:
      return 0;
  }
}

TSocket SockCreate(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int SockClose(TSocket s) { return close(s); }

int SockBind(TSocket s, const TVarSin& addr) {
  return bind(s, &addr.Addr, static_cast<socklen_t>(SinAddrLength(addr)));
}

int SockConnect(TSocket s, const TVarSin& addr) {
  return connect(s, &addr.Addr, static_cast<socklen_t>(SinAddrLength(addr)));
}

int SockListen(TSocket s, int backlog) { return listen(s, backlog) == 0 ? 0 : -1; }

TSocket SockAccept(TSocket s, TVarSin& addr) {
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  return accept4(s, &addr.Addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int SockShutdown(TSocket s, int how) { return shutdown(s, how); }

int SockSend(TSocket s, const void* buffer, int length, int flags) {
  return static_cast<int>(
      sendto(s, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL, nullptr, 0));
}

int SockRecv(TSocket s, void* buffer, int length, int flags) {
  return static_cast<int>(recvfrom(s, buffer, static_cast<size_t>(length), flags, nullptr, nullptr));
}

int SockSendTo(TSocket s, const void* buffer, int length, int flags, const TVarSin& to) {
  return static_cast<int>(sendto(s, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                                 &to.Addr, static_cast<socklen_t>(SinAddrLength(to))));
}

int SockRecvFrom(TSocket s, void* buffer, int length, int flags, TVarSin& from) {
  socklen_t len = sizeof(from);
  return static_cast<int>(
      recvfrom(s, buffer, static_cast<size_t>(length), flags, &from.Addr, &len));
}

int SockGetSockName(TSocket s, TVarSin& addr) {
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  return getsockname(s, &addr.Addr, &len);
}

int SockGetPeerName(TSocket s, TVarSin& addr) {
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  return getpeername(s, &addr.Addr, &len);
}

int SockSetOpt(TSocket s, int level, int name, const void* value, int length) {
  return setsockopt(s, level, name, value, static_cast<socklen_t>(length));
}

int SockGetOpt(TSocket s, int level, int name, void* value, int& length) {
  socklen_t len = length < 0 ? 0 : static_cast<socklen_t>(length);
  const int r = getsockopt(s, level, name, value, &len);
  length = static_cast<int>(len);
  return r;
}

int SockIoctl(TSocket s, unsigned long request, int& argument) {
  return ioctl(s, request, &argument);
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

int SockPoll(TSocket s, int wanted, int timeoutMs, int& ready) {
  ready = 0;
  pollfd p{};
  p.fd = s;
  if (wanted & kSockPollRead) p.events |= POLLIN;
  if (wanted & kSockPollWrite) p.events |= POLLOUT;
  const int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (r <= 0) return r;
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  if (p.revents & POLLIN) ready |= kSockPollRead;
  if (p.revents & POLLOUT) ready |= kSockPollWrite;
  if (p.revents & (POLLERR | POLLHUP)) ready |= kSockPollError;
  return 1;
}

uint32_t SockHtoNL(uint32_t value) { return htonl(value); }
uint32_t SockNtoHL(uint32_t value) { return ntohl(value); }
uint16_t SockHtoNS(uint16_t value) { return htons(value); }
uint16_t SockNtoHS(uint16_t value) { return ntohs(value); }

std::string LocalHostName() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.nodename;
}

// ---- Names and addresses --------------------------------------------------------------------

namespace {

// One getaddrinfo try; true when the first result was copied into addr.
bool GetAddrInfoTry(TVarSin& addr, const std::string& host, const std::string& port, int family,
                    int type, int protocol) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_protocol = protocol;
  const char* node = host.c_str();
  const char* service = port.c_str();
  if (type == SOCK_RAW) {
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
  if (result->ai_addr != nullptr && result->ai_addrlen <= sizeof(TVarSin)) {
    std::memcpy(&addr, result->ai_addr, result->ai_addrlen);
    ok = true;
  }
  freeaddrinfo(result);
  return ok;
}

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

std::string DottedText(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

int FillSockAddr(TVarSin& addr, const std::string& host, const std::string& port, int family,
                 bool preferIPv4, int type, int protocol) {
  std::memset(&addr, 0, sizeof(addr));
  if (family != 0) {
    return GetAddrInfoTry(addr, host, port, family, type, protocol) ? 0 : kSockErrHostNotFound;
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
  if (addr.Addr.sa_family == AF_INET) {
    if (inet_ntop(AF_INET, &addr.Sin4.sin_addr, text, sizeof(text)) == nullptr) return {};
    return text;
  }
  if (addr.Addr.sa_family == AF_INET6) {
    const uint8_t* b = addr.Sin6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&addr.Sin6.sin6_addr)) return DottedText(b + 12);
    // The system's form already writes each group without leading zeros.
    if (inet_ntop(AF_INET6, &addr.Sin6.sin6_addr, text, sizeof(text)) == nullptr) return {};
    return text;
  }
  return {};
}

int SinPort(const TVarSin& addr) {
  if (addr.Addr.sa_family == AF_INET) return ntohs(addr.Sin4.sin_port);
  if (addr.Addr.sa_family == AF_INET6) return ntohs(addr.Sin6.sin6_port);
  return 0;
}

void ResolveNameToIPs(const std::string& name, int family, int type, int protocol,
                      std::vector<std::string>& list) {
  list.clear();
  const bool localhost = EqualsNoCaseAscii(name, "localhost");
  if (family == AF_INET || family == 0) {
    if (localhost) {
      list.push_back("127.0.0.1");
    } else if (IsIPv4Text(std::string_view(name))) {
      const std::string b = IPv4TextToBytes(std::string_view(name));
      list.push_back(DottedText(reinterpret_cast<const uint8_t*>(b.data())));
    } else if (std::unique_ptr<TKWAHostEntry> entry = ResolveHost(name)) {
      for (uint32_t a : entry->Addresses) {
        in_addr ia{};
        ia.s_addr = a;
        char text[INET_ADDRSTRLEN + 1] = {};
        if (inet_ntop(AF_INET, &ia, text, sizeof(text)) != nullptr) list.push_back(text);
      }
    }
  }
  if (family == AF_INET6 || family == 0) {
    if (localhost) {
      list.push_back("::1");
    } else if (IsIPv6Text(std::string_view(name))) {
      const std::string b = IPv6TextToBytes(std::string_view(name));
      if (b != std::string(16, '\0')) list.push_back(UToUtf8(IPv6BytesToText(b)));
    } else if (name.find('\0') == std::string::npos) {
      addrinfo hints{};
      hints.ai_family = AF_INET6;
      hints.ai_socktype = type == SOCK_RAW ? 0 : type;
      hints.ai_protocol = type == SOCK_RAW ? 0 : protocol;
      addrinfo* result = nullptr;
      if (getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0) {
        // At most 254 addresses; the resolver repeats an address once per socket type when no
        // type is given, and each address is listed once.
        std::vector<std::string> found;
        for (addrinfo* r = result; r != nullptr && found.size() < 254; r = r->ai_next) {
          if (r->ai_family != AF_INET6 || r->ai_addr == nullptr) continue;
          TVarSin a{};
          std::memcpy(&a, r->ai_addr, sizeof(sockaddr_in6));
          char text[INET6_ADDRSTRLEN + 1] = {};
          if (inet_ntop(AF_INET6, &a.Sin6.sin6_addr, text, sizeof(text)) == nullptr) continue;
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

int ResolvePortNumber(const std::string& port, int family, int type, int protocol) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    // A decimal text is a port number; one beyond 65535 is no port at all (the resolver would
    // take it modulo 65536 and name another port).
    uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return 0;
    }
    return static_cast<int>(value);
  }
  if (port.empty() || port.find('\0') != std::string::npos) return 0;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = type == SOCK_RAW ? 0 : type;
  hints.ai_protocol = type == SOCK_RAW ? 0 : protocol;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  if (getaddrinfo(nullptr, port.c_str(), &hints, &result) != 0 || result == nullptr) return 0;
  TVarSin a{};
  if (result->ai_addr != nullptr && result->ai_addrlen <= sizeof(TVarSin)) {
    std::memcpy(&a, result->ai_addr, result->ai_addrlen);
  }
  freeaddrinfo(result);
  return SinPort(a);
}

bool LoadSocketLibrary(const std::string&) { return true; }

bool UnloadSocketLibrary() { return true; }

std::unique_ptr<TKWAHostEntry> ResolveHost(const std::string& name) {
  if (name.find('\0') != std::string::npos) return nullptr;
  std::vector<char> buffer(2048);
  hostent entry{};
  hostent* result = nullptr;
  int herr = 0;
  for (;;) {
    const int r =
        gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result, &herr);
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

int SocketRecv(TSocket s, void* buffer, int size, int& count, int flags) {
  count = 0;
  const ssize_t r = recv(s, buffer, size < 0 ? 0 : static_cast<size_t>(size), flags);
  if (r > 0) {
    count = static_cast<int>(r);
    return 0;
  }
  if (r == 0) return ECONNRESET;
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return 0;
  return e;
}

int SocketSend(TSocket s, const void* buffer, int length, int& count, int flags) {
  count = 0;
  const ssize_t r =
      send(s, buffer, length < 0 ? 0 : static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (r >= 0) {
    count = static_cast<int>(r);
    return 0;
  }
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) return 0;
  return e;
}

int SocketGetError(TSocket s, int& value) {
  value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return errno;
  return 0;
}

int SocketClose(TSocket s) {
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  return close(s) == 0 ? 0 : errno;
}

int SocketCloseAndReset(TSocket& s) {
  if (s == kInvalidSocket) return 0;
  const int r = SocketClose(s);
  s = kInvalidSocket;
  return r;
}

void CloseIfOpen(int& fd) {
  if (fd != -1) {
    close(fd);
    fd = -1;
  }
}

int SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return errno;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
  return 0;
}
