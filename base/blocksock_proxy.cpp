// TSocksBlockSocket and TTCPBlockSocket: SOCKS4/SOCKS5 and HTTP CONNECT tunnels, blocking and
// asynchronous, and the choice between them and the direct connect.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/base64md5.hpp"
#include "base/blocksock.hpp"
#include "base/iptext.hpp"
#include "base/waiter.hpp"

namespace {

// Turns a number into its decimal text, e.g. 1080 gives u"1080"; the SOCKS replies and the stored
// async target port are kept as this text.
UStr DecimalU(int64_t value) { return Utf8ToU(std::to_string(value)); }

// Drops every byte up to 0x20 (blank, tab, CR, LF and the other controls) from both ends, e.g.
// "HTTP/1.0 200 OK\r" gives "HTTP/1.0 200 OK". A line of only such bytes gives an empty string,
// which the header loops take as the blank line that ends the headers.
std::string TrimControls(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  // b never passes e, so the substring always stays inside s.
  return std::string(s.substr(b, e - b));
}

int32_t PortNumber(UView port) {
  // Port text goes through the library's port resolver for a TCP stream socket; the number it
  // gives is what the wire formats and the host:port texts use.
  return ResolvePortNumber(UToUtf8(port), saf_Unspec, sst_Stream, spr_TCP);
}

// The ASCII-compatible form of a host for a proxy request. A host without one, or with bytes
// that no host name or address text holds (controls, blanks, DEL), is refused: written into a
// request it would end or split the request line and smuggle text of its own to the proxy.
bool ProxyHostBytes(UView host, std::string& ascii) {
  // A host with no ASCII form is refused before its bytes are looked at.
  if (!IdnToAscii(host, ascii)) return false;
  for (unsigned char c : ascii) {
    // This range covers CR, LF, blank and tab, the bytes that could end or split a request line.
    if (c <= 0x20 || c == 0x7F) {
      // Cleared so that a caller never gets a partial host on refusal.
      ascii.clear();
      return false;
    }
  }
  return true;
}

// Milliseconds left of limit since start; 0 means the time is used up, and a limit of 0 or less
// counts as used up at once. Example: limit 60000 with 15000 passed gives 45000. The result is
// clipped to the int32 range because callers hand in summed 64-bit limits.
int32_t TimeLeftFrom(TKwaTick32 start, int64_t limit) {
  if (limit <= 0) return 0;
  // passed is unsigned, so the comparison below widens it to 64 bits before it meets the signed
  // limit.
  const uint32_t passed = TickDiff(start, GetTick());
  if (static_cast<int64_t>(passed) >= limit) return 0;
  const int64_t left = limit - passed;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(left);
}

std::string DottedBytes(std::string_view b) {
  std::string s;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) s += '.';
    s += std::to_string(i < b.size() ? static_cast<unsigned char>(b[i]) : 0);
  }
  return s;
}

// A SOCKS failure with no code of its own gets this code, which is the same as the
// network-subsystem-unusable code.
const int32_t& kSocksRefused = kSockErrNetSubsystemUnusable;

}  // namespace

// ---- SOCKS wire format ------------------------------------------------------------------------

std::string TSocksBlockSocket::SocksGreetingBytes() const {
  // SOCKS5 greeting: version 5, the number of methods, then the methods. Without a user name only
  // method 00 (no authentication) is offered. With one, methods 02 (user name and password) and 00
  // are offered.
  if (FSocksUsername.empty()) return std::string("\x05\x01\x00", 3);
  return std::string("\x05\x02\x02\x00", 4);
}

// User name and password message: version byte 01, then each field as a length byte followed by
// its UTF-8 bytes. Example: user "bob" and password "pw" give 01 03 'b' 'o' 'b' 02 'p' 'w', eight
// bytes.
bool TSocksBlockSocket::SocksAuthBytes(std::string& Auth) const {
  // The lengths count bytes; a field that does not fit its length byte is refused rather than
  // cut or wrapped, which would make the proxy read the following bytes as something else.
  const std::string user = UToUtf8(FSocksUsername);
  const std::string pass = UToUtf8(FSocksPassword);
  Auth.clear();
  // The check comes before anything is appended, so a refusal leaves Auth empty.
  if (user.size() > 255 || pass.size() > 255) return false;
  Auth += '\x01';
  Auth += static_cast<char>(user.size());
  Auth += user;
  Auth += static_cast<char>(pass.size());
  Auth += pass;
  return true;
}

// Builds the address part of a request: port then address for SOCKS4, address type, address, then
// port for SOCKS5. A SOCKS5 name over 255 bytes returns false with ErrorCode still 0, and each
// caller turns that into a code of its own.
bool TSocksBlockSocket::SocksCode(UView IP, UView Port, std::string& Code, int32_t& ErrorCode) {
  Code.clear();
  ErrorCode = 0;
  // The port is taken first; the cast below keeps its low 16 bits.
  const int32_t port = PortNumber(Port);
  UStr host(IP);
  // Only a name with the proxy resolver off is resolved here; literal addresses and names with the
  // resolver on go to the proxy as they are.
  if (!FSocksResolver && !IsIPv4Text(UView(host)) && !IsIPv6Text(UView(host))) {
    // The proxy gets an address: the name is resolved here first (SOCKS4 knows IPv4 only).
    std::string ascii;
    TVarSin sin{};
    // The port "0" is a placeholder because only the address is wanted. SOCKS4 forces the IPv4
    // family, so the result always fits its four address bytes.
    if (!ProxyHostBytes(host, ascii) ||
        FillSockAddr(sin, ascii, "0", FSocksType == ST_Socks4 ? saf_IPv4 : saf_Unspec, FPreferIP4,
                     sst_Stream, spr_TCP) != 0) {
      ErrorCode = kSockErrHostNotFound;
      return false;
    }
    // The host becomes the address text, so the branches below see a literal.
    host = Utf8ToU(SinAddrToText(sin));
  }
  // Two bytes, high byte first, e.g. 443 gives 01 BB.
  const std::string portBytes = Word16ToBytesBE(static_cast<uint16_t>(port));
  if (FSocksType == ST_Socks4) {
    Code += portBytes;
    // SOCKS4 with an IPv4 literal: four address bytes, then the user name bytes and a NUL.
    if (IsIPv4Text(UView(host))) {
      Code += IPv4TextToBytes(UView(host));
      Code += UToUtf8(FSocksUsername);
      Code += '\0';
    } else {
      // SOCKS4a: the address 0.0.0.1 tells the proxy that a host name follows the user name.
      std::string name;
      if (!ProxyHostBytes(host, name)) {
        Code.clear();
        ErrorCode = kSockErrHostNotFound;
        return false;
      }
      // An IPv6 literal also takes this SOCKS4a path and is sent as a name, because SOCKS4 has no
      // field for an IPv6 address.
      Code += std::string("\x00\x00\x00\x01", 4);
      Code += UToUtf8(FSocksUsername);
      Code += '\0';
      Code += name;
      Code += '\0';
    }
    return true;
  }
  // SOCKS5 address types: 01 with 4 bytes, 04 with 16 bytes, 03 with a length byte and a name.
  if (IsIPv4Text(UView(host))) {
    Code += '\x01';
    Code += IPv4TextToBytes(UView(host));
  } else if (IsIPv6Text(UView(host))) {
    Code += '\x04';
    Code += IPv6TextToBytes(UView(host));
  } else {
    std::string name;
    if (!ProxyHostBytes(host, name)) {
      ErrorCode = kSockErrHostNotFound;
      return false;
    }
    // One length byte: a longer name cannot be written.
    if (name.size() > 255) return false;
    // Example: "example.org" gives 03 0B followed by its 11 bytes.
    Code += '\x03';
    Code += static_cast<char>(name.size());
    Code += name;
  }
  // In SOCKS5 the port comes last; in SOCKS4 it came first.
  Code += portBytes;
  return true;
}

bool TSocksBlockSocket::SocksRequestBytes(uint8_t Command, UView IP, UView Port,
                                          std::string& Request, int32_t& ErrorCode) {
  // Request is cleared first, so a failure leaves nothing to send.
  Request.clear();
  std::string code;
  if (!SocksCode(IP, Port, code, ErrorCode)) return false;
  if (FSocksType == ST_Socks4) {
    Request += '\x04';
    Request += static_cast<char>(Command);
  } else {
    Request += '\x05';
    Request += static_cast<char>(Command);
    Request += '\x00';
  }
  Request += code;
  return true;
}

// ---- SOCKS negotiation (blocking) -------------------------------------------------------------

bool TSocksBlockSocket::SocksOpen() {
  // Cleared first so that any failed step leaves the socket marked as not using SOCKS.
  FUsingSocks = false;
  // SOCKS4 has no greeting; its user name travels inside the request.
  if (FSocksType == ST_Socks4) {
    FUsingSocks = true;
    return true;
  }
  SendString(SocksGreetingBytes());
  if (FLastError != 0) return false;
  // The reply holds the version and the chosen method. Anything shorter than two bytes, or with
  // another version, fails.
  std::string reply = RecvBufferStr(2, FSocksTimeout);
  if (FLastError != 0 || reply.size() != 2 || reply[0] != '\x05') return false;
  // Method 02 asks for the user name and password message. In its reply only the second byte is
  // checked, and 00 means accepted.
  if (reply[1] == '\x02') {
    std::string auth;
    if (!SocksAuthBytes(auth)) return false;
    SendString(auth);
    if (FLastError != 0) return false;
    reply = RecvBufferStr(2, FSocksTimeout);
    if (FLastError != 0 || reply.size() != 2 || reply[1] != '\x00') return false;
  } else if (reply[1] != '\x00') {
    return false;
  }
  FUsingSocks = true;
  return true;
}

bool TSocksBlockSocket::SocksRequest(uint8_t Command, UView IP, UView Port) {
  std::string request;
  int32_t code = 0;
  if (!SocksRequestBytes(Command, IP, Port, request, code)) {
    // A request that cannot be written without a code (a name over 255 bytes) leaves LastError at
    // 0, and the caller then sets its own code.
    if (code != 0) SetLastErrorCode(code);
    return false;
  }
  SendString(request);
  return FLastError == 0;
}

bool TSocksBlockSocket::SocksResponse(TKwaTick32 Start, int32_t Limit, bool SharedLimit) {
  FSocksResponseIP.clear();
  FSocksResponsePort.clear();
  // FSocksLastError stays -1 until a status byte arrives, which tells a failed read apart from a
  // refusal by the proxy.
  FSocksLastError = -1;
  // The time of one read; 0 when a shared limit is used up (the time-out code is then set).
  auto timeout = [&]() -> int32_t {
    if (!SharedLimit) return Limit;
    const int32_t left = TimeLeftFrom(Start, Limit);
    if (left == 0) SetLastErrorCode(kSockErrTimedOut);
    return left;
  };
  // The first check can already fail when a shared limit is used up before anything is read.
  int32_t t = timeout();
  if (FLastError != 0) return false;
  if (FSocksType == ST_Socks4) {
    // SOCKS4 reply, 8 bytes: 00, the status, a two-byte port, then four address bytes.
    const std::string r = RecvBufferStr(8, t);
    if (FLastError != 0 || r.size() != 8 || r[0] != '\x00') return false;
    FSocksLastError = static_cast<unsigned char>(r[1]);
    // The offset counts from 1, as the call with 1 on the two-byte port string below shows, so 3
    // picks the two bytes after the status.
    FSocksResponsePort = DecimalU(BytesBEToWord16(r, 3));
    FSocksResponseIP = Utf8ToU(DottedBytes(std::string_view(r).substr(4, 4)));
  } else {
    // SOCKS5 reply head: version 05, status, a reserved byte, then the address type, which decides
    // how many bytes follow.
    const std::string r = RecvBufferStr(4, t);
    if (FLastError != 0 || r.size() != 4 || r[0] != '\x05') return false;
    FSocksLastError = static_cast<unsigned char>(r[1]);
    std::string address;
    switch (static_cast<unsigned char>(r[3])) {
      case 0x01:
        t = timeout();
        if (FLastError != 0) return false;
        address = RecvBufferStr(4, t);
        if (FLastError != 0) return false;
        FSocksResponseIP = Utf8ToU(DottedBytes(address));
        break;
      case 0x03: {
        t = timeout();
        if (FLastError != 0) return false;
        // Length byte of a host name; a zero length leaves the address empty and reads no name.
        const uint8_t n = RecvByte(t);
        if (FLastError != 0) return false;
        if (n > 0) {
          t = timeout();
          if (FLastError != 0) return false;
          address = RecvBufferStr(n, t);
          if (FLastError != 0) return false;
        }
        FSocksResponseIP = Utf8ToU(address);
        break;
      }
      case 0x04:
        t = timeout();
        if (FLastError != 0) return false;
        address = RecvBufferStr(16, t);
        if (FLastError != 0) return false;
        FSocksResponseIP = IPv6BytesToText(address);
        break;
      // An unknown address type fails with the status byte already kept in FSocksLastError.
      default:
        return false;
    }
    t = timeout();
    if (FLastError != 0) return false;
    const std::string port = RecvBufferStr(2, t);
    if (FLastError != 0) return false;
    FSocksResponsePort = DecimalU(BytesBEToWord16(port, 1));
  }
  // Granted means 00 (the SOCKS5 success code) or 90 (the SOCKS4 request-granted code).
  return FSocksLastError == 0x00 || FSocksLastError == 90;
}

// ---- TTCPBlockSocket ------------------------------------------------------------------------

TTCPBlockSocket::TTCPBlockSocket() : FSSL(std::make_unique<TSSLNone>(this)) {}

TTCPBlockSocket::~TTCPBlockSocket() = default;

// The socket is always a TCP stream socket.
TSockType TTCPBlockSocket::GetSocketType() { return sst_Stream; }
TSockProtocol TTCPBlockSocket::GetSocketProtocol() { return spr_TCP; }

UStr TTCPBlockSocket::GetErrorDescEx() {
  // A failed SSL step sets the network-subsystem-unusable code, and when the plug-in holds an
  // error of its own its text describes the failure.
  if (FLastError == kSockErrNetSubsystemUnusable && FSSL->LastError() != 0) {
    return FSSL->LastErrorDesc();
  }
  return TBlockSocket::GetErrorDescEx();
}

void TTCPBlockSocket::CloseSocket() {
  // The close goes on whatever the shutdowns answer: the handle is released below in any case.
  if (FSSL->SSLEnabled()) (void)FSSL->Shutdown();
  // Only a handle without a pending error is half-closed and purged; one in error goes straight to
  // the abort.
  if (FSocket != kInvalidSocket && FLastError == 0) {
    (void)SockShutdown(FSocket, ssm_Send);
    // Purge: whatever the peer sent and nobody read is dropped, so that the close is orderly.
    SockLibSleep(1);
    try {
      // The purge goes on while the line buffer holds bytes or the system reports unread data.
      // Each RecvPacket with a zero time-out takes what is already there, and any error ends the
      // loop.
      while (!FBuffer.empty() || WaitingData() > 0) {
        RecvPacket(0);
        if (FLastError != 0) break;
      }
    } catch (const EKwaBase&) {
      // A failing read only ends the purge.
    }
    // Errors from the purge are cleared so that they do not outlive the handle in LastError.
    ResetLastError();
  }
  // AbortSocket releases the handle in every case.
  AbortSocket();
}

int32_t TTCPBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
  if (FSSL->SSLEnabled()) {
    // With SSL on, the plug-in moves the bytes, and its error becomes the socket's error before
    // the usual error check.
    const int32_t r = FSSL->SendBuffer(Buffer, Length);
    SetLastErrorCode(FSSL->LastError());
    ExceptCheck();
    return r;
  }
  return TBlockSocket::SendBuffer(Buffer, Length);
}

int32_t TTCPBlockSocket::RecvBuffer(void* Buffer, int32_t Length) {
  if (FSSL->SSLEnabled()) {
    const int32_t r = FSSL->RecvBuffer(Buffer, Length);
    SetLastErrorCode(FSSL->LastError());
    ExceptCheck();
    return r;
  }
  return TBlockSocket::RecvBuffer(Buffer, Length);
}

int32_t TTCPBlockSocket::WaitingData() {
  // With SSL on, the count is the plug-in's own, not the system's.
  if (FSSL->SSLEnabled()) return FSSL->WaitingData();
  return TBlockSocket::WaitingData();
}

void TTCPBlockSocket::Listen() {
  if (FSocksIP.empty()) {
    // Without a SOCKS server this is the plain system listen.
    TBlockSocket::Listen();
    return;
  }
  // The proxy listens in our place: it is asked to bind for our local address and port.
  UStr ip = TBlockSocket::GetLocalSinIP();
  const int32_t port = TBlockSocket::GetLocalSinPort();
  // A socket that was never bound has no local address yet; like the any address it is named by
  // the host's own name (our choice).
  if (ip.empty() || ip == u"0.0.0.0") ip = Utf8ToU(LocalHostName());
  // Resets FBypassFlag on every way out of Listen, exceptions from the connect or the error check
  // included.
  struct TBypass {
    bool& Flag;
    ~TBypass() { Flag = false; }
  } bypass{FBypassFlag};
  FBypassFlag = true;
  FSocksLastError = -1;
  // The base connect reaches the proxy itself, so the SOCKS branch of this class is not entered
  // again.
  TBlockSocket::Connect(FSocksIP, FSocksPort);
  bool ok = FLastError == 0;
  if (ok) ok = SocksOpen();
  // Command 2 asks the proxy to bind.
  if (ok) ok = SocksRequest(2, ip, DecimalU(port));
  // The first bind reply gives the address and port where the proxy listens; each read may take
  // the whole SOCKS time-out.
  if (ok) ok = SocksResponse(GetTick(), FSocksTimeout, false);
  // A refusal, a short reply or a request that could not be written gets the no-recovery code.
  if (!ok && FLastError == 0) SetLastErrorCode(kSockErrNoRecovery);
  if (!ok) FUsingSocks = false;
  // A proxy that listens on all its addresses is reached at its own address.
  FSocksLocalIP = FSocksResponseIP == u"0.0.0.0" ? FSocksIP : FSocksResponseIP;
  FSocksLocalPort = FSocksResponsePort;
  // The peer stays unknown until Accept reads the second reply.
  FSocksRemoteIP.clear();
  FSocksRemotePort.clear();
  ExceptCheck();
  // HR_Listen is reported after the error check, so without RaiseExcept it also follows a failed
  // bind.
  DoStatus(HR_Listen, u"");
}

TSocket TTCPBlockSocket::Accept() {
  // When the bind through the proxy failed (FUsingSocks false), Accept falls back to the system
  // accept.
  if (FSocksIP.empty() || !FUsingSocks) return TBlockSocket::Accept();
  // The proxy's second reply names the peer that connected to it; from then on the connection to
  // the proxy carries that peer's data. The reply is awaited for the SOCKS time-out, and a reply
  // that refuses or cannot be read without a code of its own gives the same code as a refused
  // bind (our choice).
  ResetLastError();
  const bool ok = SocksResponse(GetTick(), FSocksTimeout, false);
  if (!ok && FLastError == 0) SetLastErrorCode(kSockErrNoRecovery);
  // The peer is the address and port from the second reply.
  FSocksRemoteIP = FSocksResponseIP;
  FSocksRemotePort = FSocksResponsePort;
  ExceptCheck();
  DoStatus(HR_Accept, u"");
  // No new handle is made: the caller gets the socket's own handle, which now carries the peer's
  // data.
  return FSocket;
}

bool TTCPBlockSocket::SSLDoConnect() {
  // Reset first, so the result reflects only this step.
  ResetLastError();
  if (!FSSL->Connect()) SetLastErrorCode(kSockErrNetSubsystemUnusable);
  ExceptCheck();
  return FLastError == 0;
}

bool TTCPBlockSocket::SSLAcceptConnection() {
  ResetLastError();
  if (!FSSL->Accept()) SetLastErrorCode(kSockErrNetSubsystemUnusable);
  ExceptCheck();
  return FLastError == 0;
}

// A failure stays in the plug-in's LastError.
void TTCPBlockSocket::SSLDoShutdown() { (void)FSSL->BiShutdown(); }

UStr TTCPBlockSocket::GetLocalSinIP() {
  // While SOCKS is in use, the local address is the one the proxy reported, not the system's.
  if (FUsingSocks) return FSocksLocalIP;
  return TBlockSocket::GetLocalSinIP();
}

int32_t TTCPBlockSocket::GetLocalSinPort() {
  if (FUsingSocks) return PortNumber(FSocksLocalPort);
  return TBlockSocket::GetLocalSinPort();
}

UStr TTCPBlockSocket::GetRemoteSinIP() {
  // For the remote address SOCKS comes first, then the HTTP tunnel's target, then the system's
  // peer.
  if (FUsingSocks) return FSocksRemoteIP;
  if (FHTTPTunnel) return FHTTPTunnelRemoteIP;
  return TBlockSocket::GetRemoteSinIP();
}

int32_t TTCPBlockSocket::GetRemoteSinPort() {
  // Proxy ports are kept as text and turned back into numbers here.
  if (FUsingSocks) return PortNumber(FSocksRemotePort);
  if (FHTTPTunnel) return PortNumber(FHTTPTunnelRemotePort);
  return TBlockSocket::GetRemoteSinPort();
}

void TTCPBlockSocket::DoAfterConnect() {
  if (FOnAfterConnect) FOnAfterConnect(*this);
}

// ---- Status relay -----------------------------------------------------------------------------

void TTCPBlockSocket::InstallRelay() {
  // A second install would save the relay itself as the owner's callback, so it is skipped.
  if (f_RelayInstalled) return;
  // The owner's callback is moved aside, and every status event goes through RelayStatus until
  // RestoreStatus.
  f_AsyncPrevOnStatus = std::move(FOnStatus);
  FOnStatus = [this](TBlockSocket&, THookSocketReason Reason, const UStr& Value) {
    RelayStatus(Reason, Value);
  };
  f_RelayInstalled = true;
}

void TTCPBlockSocket::RestoreStatus() {
  if (!f_RelayInstalled) return;
  // The owner's callback comes back, and the saved copy is emptied so that RelayStatus and
  // DoOwnerStatus cannot reach it after the connect.
  FOnStatus = std::move(f_AsyncPrevOnStatus);
  f_AsyncPrevOnStatus = nullptr;
  f_RelayInstalled = false;
}

void TTCPBlockSocket::RelayStatus(THookSocketReason Reason, const UStr& Value) {
  const bool socks = !FSocksIP.empty();
  const bool http = !FHTTPTunnelIP.empty();
  // With both set, SOCKS wins, as in the connect dispatch.
  const TSocketProxyType kind = socks ? spt_SocksProxy : (http ? spt_HttpProxy : spt_NoProxy);
  switch (Reason) {
    case HR_ResolvingBegin:
    case HR_Connect: {
      // Resolving and connect events of the proxy connection go to the proxy-status hook with the
      // proxy's address, not the value given. They raise an exception when no tunnel is set and
      // there is no SOCKS proxy with a hook.
      if (!http && !(socks && FOnProxyStatus)) {
        throw EKwaBase(std::string_view("Proxy handlers can not be called on direct connections"));
      }
      const UStr address = socks ? FormatHostPort(FSocksIP, PortNumber(FSocksPort))
                                 : FormatHostPort(FHTTPTunnelIP, PortNumber(FHTTPTunnelPort));
      if (FOnProxyStatus) FOnProxyStatus(*this, kind, Reason, address);
      break;
    }
    // Errors go to the proxy-status hook, or to the owner's saved callback when there is no such
    // hook.
    case HR_Error:
      if (FOnProxyStatus) {
        FOnProxyStatus(*this, kind, HR_Error, Value);
      } else if (f_AsyncPrevOnStatus) {
        f_AsyncPrevOnStatus(*this, HR_Error, Value);
      }
      break;
    // Every other event (socket creation, waits, byte counts) is dropped while the relay is
    // installed.
    default:
      break;
  }
}

void TTCPBlockSocket::DoProxyStatus(TSocketProxyType aProxyType, THookSocketReason Reason,
                                    const UStr& Value) {
  if (FOnProxyStatus) FOnProxyStatus(*this, aProxyType, Reason, Value);
}

void TTCPBlockSocket::DoOwnerStatus(THookSocketReason Reason, const UStr& Value) {
  // Reaches the owner's own callback whether or not the relay is in place.
  const THookSocketStatus& owner = f_RelayInstalled ? f_AsyncPrevOnStatus : FOnStatus;
  if (owner) owner(*this, Reason, Value);
}

UStr TTCPBlockSocket::AsyncTargetText() const {
  return FormatHostPort(f_AsyncTargetIP, f_AsyncTargetPort);
}

uint32_t TTCPBlockSocket::AsyncElapsed(TKwaTick32 aTick) const {
  // Milliseconds since the async start tick, which the SOCKS machine moves to the moment its
  // request went out.
  return TickDiff(f_AsyncConnectStartTick, aTick);
}

// Example: limit 30000 with 12000 passed sets a read wait of 18000 and returns sar_Wait. A limit
// of 0 or less, or one already passed, gives the time-out code through the error check.
TSocketAsyncResult TTCPBlockSocket::AsyncWaitForAnswerWithin(int64_t aLimit, TKwaTick32 aTick) {
  const uint32_t passed = AsyncElapsed(aTick);
  if (aLimit > 0 && static_cast<int64_t>(passed) < aLimit) {
    f_ConnectAsyncWaitFlags = kWaitFlagRead;
    f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(aLimit - passed);
    return sar_Wait;
  }
  SetLastErrorCode(kSockErrTimedOut);
  ExceptCheck();
  return sar_Error;
}

// ---- HTTP CONNECT wire format -----------------------------------------------------------------

bool TTCPBlockSocket::HTTPTunnelRequestBytes(UView IP, UView Port, std::string& Request) const {
  Request.clear();
  std::string host;
  // The host is checked before anything is written, so a refused host never reaches the request
  // line.
  if (!ProxyHostBytes(IP, host)) return false;
  // An IPv6 literal gets brackets so that the port's colon stays apart: "::1" and 8080 give
  // "CONNECT [::1]:8080 HTTP/1.0".
  if (IsIPv6Text(IP)) host = "[" + host + "]";
  Request = "CONNECT " + host + ":" + std::to_string(PortNumber(Port)) + " HTTP/1.0\r\n";
  // Basic authentication: Base64 of the UTF-8 text "user:password".
  if (!FHTTPTunnelUser.empty()) {
    // Credentials travel as UTF-8.
    Request += "Proxy-Authorization: Basic " +
               Base64Encode(UToUtf8(FHTTPTunnelUser) + ":" + UToUtf8(FHTTPTunnelPass)) + "\r\n";
  }
  // The blank line ends the request headers.
  Request += "\r\n";
  return true;
}

int32_t TTCPBlockSocket::ParseHTTPTunnelAnswer(std::string_view Line, std::string& Text) {
  // Trimming removes every byte up to the blank (CR above all), not only blanks.
  const std::string line = TrimControls(Line);
  // Text is filled even when the code is -1.
  Text = line.size() > 12 ? TrimControls(std::string_view(line).substr(12)) : std::string();
  // At least 12 bytes are needed to hold the three digits at 9 to 11.
  if (line.size() <= 11 || line.compare(0, 5, "HTTP/") != 0) return -1;
  int32_t code = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    const char c = line[i];
    // Any non-digit among the three gives -1, so "HTTP/1.1 2xx" is not an answer.
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

// ---- Blocking proxy connects ------------------------------------------------------------------

void TTCPBlockSocket::Connect(UView IP, UView Port) {
  // Both flags are cleared so that the address getters do not report an earlier connection's proxy
  // while this one is being made.
  FUsingSocks = false;
  FHTTPTunnel = false;
  // A SOCKS server wins over the HTTP tunnel when both are set.
  if (!FSocksIP.empty()) {
    SocksDoConnect(IP, Port);
  } else if (!FHTTPTunnelIP.empty()) {
    HTTPTunnelDoConnect(IP, Port);
  } else {
    TBlockSocket::Connect(IP, Port);
  }
  // The after-connect hook runs only on success.
  if (FLastError == 0) DoAfterConnect();
}

void TTCPBlockSocket::SocksDoConnect(UView IP, UView Port) {
  struct TBypass {
    bool& Flag;
    ~TBypass() { Flag = false; }
  } bypass{FBypassFlag};
  FBypassFlag = true;
  FSocksLastError = -1;
  // The base connect reaches the proxy, with its own status events and error check.
  TBlockSocket::Connect(FSocksIP, FSocksPort);
  bool ok = FLastError == 0;
  if (ok) ok = SocksOpen();
  // Command 1 asks the proxy to connect to the target.
  if (ok) ok = SocksRequest(1, IP, Port);
  if (ok) ok = SocksResponse(GetTick(), FSocksTimeout, false);
  // A failure without a code (refusal, short reply, a name too long to write) gets the SOCKS
  // refusal code.
  if (!ok && FLastError == 0) SetLastErrorCode(kSocksRefused);
  // Local is the address in the proxy's reply; remote is the target as given. Both are stored even
  // when the connect failed.
  FSocksLocalIP = FSocksResponseIP;
  FSocksLocalPort = FSocksResponsePort;
  FSocksRemoteIP = UStr(IP);
  FSocksRemotePort = UStr(Port);
  if (!ok) FUsingSocks = false;
  ExceptCheck();
  // The connect event with the target goes out only on success.
  if (FLastError == 0) DoStatus(HR_Connect, UStr(IP) + u":" + UStr(Port));
}

namespace {
// Gives the owner's status callback back when a proxy connect step ends, also by an exception.
class TRelayGuard {
 public:
  explicit TRelayGuard(std::function<void()> restore) : fRestore(std::move(restore)) {}
  ~TRelayGuard() { Release(); }
  // The restore function is moved out and cleared before it runs, so it runs at most once even
  // when Release is called by hand and again by the destructor.
  void Release() {
    if (fRestore) {
      auto r = std::move(fRestore);
      fRestore = nullptr;
      r();
    }
  }

 private:
  std::function<void()> fRestore;
};
}  // namespace

void TTCPBlockSocket::HTTPTunnelDoConnect(UView IP, UView Port) {
  FHTTPTunnel = false;
  std::string request;
  // The request is built before any connection, so a host that cannot be written fails without
  // touching the network.
  if (!HTTPTunnelRequestBytes(IP, Port, request)) {
    SetLastErrorCode(kSockErrHostNotFound);
    ExceptCheck();
    return;
  }
  {
    // The relay covers only the TCP connect to the proxy. The guard gives the owner's callback
    // back even when that connect throws.
    InstallRelay();
    TRelayGuard guard([this] { RestoreStatus(); });
    TBlockSocket::Connect(FHTTPTunnelIP, FHTTPTunnelPort);
  }
  // A failed proxy connect returns with its code in LastError; the owner has then seen only the
  // relayed events.
  if (FLastError != 0) return;
  FHTTPTunnel = false;
  std::string host = UToUtf8(IP);
  if (IsIPv6Text(IP)) host = "[" + host + "]";
  const UStr target = Utf8ToU(host) + u":" + UStr(Port);
  // Here ResolvingBegin and ResolvingEnd mark the send of the CONNECT request and the read of its
  // answer, both with the target "host:port".
  DoStatus(HR_ResolvingBegin, target);
  SendString(request);
  std::string line;
  if (FLastError == 0) line = RecvTerminated(FHTTPTunnelTimeout, "\n");
  DoStatus(HR_ResolvingEnd, target);
  if (FLastError == 0) {
    std::string text;
    const int32_t code = ParseHTTPTunnelAnswer(line, text);
    if (FOnHTTPTunnelConnectAnswer) FOnHTTPTunnelConnectAnswer(*this, code, text);
    // Any code outside 200 to 299, the -1 of an unreadable line included, becomes connection
    // refused.
    if (code < 200 || code > 299) {
      SetLastErrorCode(kSockErrConnRefused);
      // A 504 (gateway time-out) is reported through the socket's own status; every other refusal
      // goes to the proxy-status hook.
      if (code == 504) {
        DoStatus(HR_Error, FLastErrorDesc);
      } else {
        DoProxyStatus(spt_HttpProxy, HR_Error, FLastErrorDesc);
      }
    } else {
      FHTTPTunnel = true;
      // Header lines are skipped until a blank line or a read error; their content is not used.
      for (;;) {
        const std::string header = RecvTerminated(FHTTPTunnelTimeout, "\n");
        if (FLastError != 0 || TrimControls(header).empty()) break;
      }
      if (FLastError == 0) {
        DoStatus(HR_Connect, target);
        // The target becomes the remote address only after the whole answer was read.
        FHTTPTunnelRemoteIP = UStr(IP);
        FHTTPTunnelRemotePort = UStr(Port);
      }
    }
  }
  // Raises or reports any code set above, as RaiseExcept decides.
  ExceptCheck();
}

// ---- Asynchronous dispatch --------------------------------------------------------------------

TSocketAsyncResult TTCPBlockSocket::ConnectAsyncStart(UView IP, UView Port) {
  FUsingSocks = false;
  FHTTPTunnel = false;
  // Same precedence as the blocking connect: SOCKS first, then the HTTP tunnel, then direct.
  if (!FSocksIP.empty()) return SocksAsyncStart(IP, Port);
  if (!FHTTPTunnelIP.empty()) return HttpAsyncStart(IP, Port);
  return TBlockSocket::ConnectAsyncStart(IP, Port);
}

TSocketAsyncResult TTCPBlockSocket::ConnectAsyncProcessForNow() {
  if (!FSocksIP.empty()) return SocksAsyncProcess(GetTick());
  if (!FHTTPTunnelIP.empty()) return HttpAsyncProcess(GetTick());
  return TBlockSocket::ConnectAsyncProcessForNow();
}

TSocketAsyncResult TTCPBlockSocket::ConnectAsyncCheckTimeForNow() {
  // With SOCKS only the tick variant checks the time; this one throws.
  if (!FSocksIP.empty()) throw EKwaBase(std::string_view("Not implemented"));
  if (!FHTTPTunnelIP.empty()) return HttpAsyncCheckTime(GetTick());
  return TBlockSocket::ConnectAsyncCheckTimeForNow();
}

TSocketAsyncResult TTCPBlockSocket::ConnectAsyncCheckTimeForTick(TKwaTick32 aTick) {
  if (!FSocksIP.empty()) return SocksAsyncCheckTime(aTick);
  if (!FHTTPTunnelIP.empty()) return HttpAsyncCheckTime(aTick);
  return TBlockSocket::ConnectAsyncCheckTimeForTick(aTick);
}

void TTCPBlockSocket::ConnectAsyncEnd() {
  // Both machines are left, whichever is set now: the settings may have changed since the start,
  // and the relay must never outlive the connect.
  SocksAsyncEnd();
  HttpAsyncEnd();
  TBlockSocket::ConnectAsyncEnd();
  if (FLastError == 0) DoAfterConnect();
}

void TTCPBlockSocket::ConnectAsyncError(int32_t aErrorCode) {
  // Tells whether the owner has a status callback, looking past the relay when it is installed.
  const bool ownerSet = f_RelayInstalled ? static_cast<bool>(f_AsyncPrevOnStatus)
                                         : static_cast<bool>(FOnStatus);
  // For a proxy connect the error text goes to the proxy-status hook, but only when the owner also
  // has a status callback. The base error step runs only for a direct connect.
  if (!FSocksIP.empty()) {
    if (FOnProxyStatus && ownerSet) {
      FOnProxyStatus(*this, spt_SocksProxy, HR_Error, SocketErrorMessageSys(aErrorCode));
    }
    SocksAsyncEnd();
    HttpAsyncEnd();
    TBlockSocket::ConnectAsyncEnd();
  } else if (!FHTTPTunnelIP.empty()) {
    if (FOnProxyStatus && ownerSet) {
      FOnProxyStatus(*this, spt_HttpProxy, HR_Error, SocketErrorMessageSys(aErrorCode));
    }
    SocksAsyncEnd();
    HttpAsyncEnd();
    TBlockSocket::ConnectAsyncEnd();
  } else {
    SocksAsyncEnd();
    HttpAsyncEnd();
    TBlockSocket::ConnectAsyncEnd();
    TBlockSocket::ConnectAsyncError(aErrorCode);
  }
}

// ---- Asynchronous SOCKS machine -----------------------------------------------------------------

TSocketAsyncResult TTCPBlockSocket::SocksAsyncFail(int32_t Code) {
  // Only sets the code: no error check runs, so nothing is raised here. The HTTP machine uses it
  // too.
  SetLastErrorCode(Code);
  return sar_Error;
}

TSocketAsyncResult TTCPBlockSocket::SocksAsyncStart(UView IP, UView Port) {
  f_AsyncTargetIP = UStr(IP);
  f_AsyncTargetPort = PortNumber(Port);
  FSocksLastError = -1;
  InstallRelay();
  f_AsyncSocksStatus = sas_SocksAsyncConnectingToTunnel;
  // The proxy connect runs under the SOCKS time-out; the owner's connection time-out is kept and
  // comes back when the request goes out or the machine ends.
  f_AsyncSavedConnectionTimeout = FConnectionTimeout;
  FConnectionTimeout = FSocksTimeout;
  // One start tick covers the proxy connect and the greeting; the SOCKS time-out is measured from
  // it.
  f_AsyncConnectStartTick = GetTick();
  TSocketAsyncResult r;
  try {
    r = TBlockSocket::ConnectAsyncStart(FSocksIP, FSocksPort);
    // A connect that stood at once goes on with the negotiation.
    if (r == sar_Ready) r = SocksAsyncTunnelConnected(GetTick());
  } catch (...) {
    // On an exception the relay and the connection time-out are put back before it passes on.
    SocksAsyncEnd();
    throw;
  }
  return r;
}

TSocketAsyncResult TTCPBlockSocket::SocksAsyncTunnelConnected(TKwaTick32 aTick) {
  // Tells the proxy-status hook that the proxy connection stands, with the target as its value.
  DoProxyStatus(spt_SocksProxy, HR_Connect, AsyncTargetText());
  if (FSocksType == ST_Socks4) {
    FUsingSocks = true;
    return SocksAsyncSendRequest(aTick);
  }
  // The SOCKS5 greeting goes out; its reply is read in the OpenReceiving1 step.
  SendString(SocksGreetingBytes());
  if (FLastError != 0) return sar_Error;
  DoOwnerStatus(HR_ResolvingBegin, AsyncTargetText());
  f_AsyncSocksStatus = sas_SocksAsyncOpenReceiving1;
  // Example: a SOCKS time-out of 60000 and a connect that took 2000 give a read wait of 58000.
  const int32_t left = TimeLeftFrom(f_AsyncConnectStartTick, FSocksTimeout);
  if (left == 0) return SocksAsyncFail(kSockErrTimedOut);
  f_ConnectAsyncWaitFlags = kWaitFlagRead;
  f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(left);
  return sar_Wait;
}

TSocketAsyncResult TTCPBlockSocket::SocksAsyncSendRequest(TKwaTick32) {
  std::string request;
  int32_t code = 0;
  if (!SocksRequestBytes(1, f_AsyncTargetIP, DecimalU(f_AsyncTargetPort), request, code)) {
    // A name too long to write comes back with code 0 and then gets the refusal code.
    return SocksAsyncFail(code != 0 ? code : kSocksRefused);
  }
  SendString(request);
  if (FLastError != 0) return sar_Error;
  if (TimeLeftFrom(f_AsyncConnectStartTick, FSocksTimeout) == 0) {
    return SocksAsyncFail(kSockErrTimedOut);
  }
  // From here on, the response is timed by the owner's connection time-out, measured from the new
  // start tick.
  FConnectionTimeout = f_AsyncSavedConnectionTimeout;
  f_AsyncSocksStatus = sas_SocksAsyncWaitResponse;
  f_AsyncConnectStartTick = GetTick();
  f_ConnectAsyncWaitFlags = kWaitFlagRead;
  // A connection time-out of 0 or less leaves no time for the response: the next process or time
  // check gives the time-out code.
  f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(FConnectionTimeout > 0 ? FConnectionTimeout : 0);
  return sar_Wait;
}

TSocketAsyncResult TTCPBlockSocket::SocksAsyncProcess(TKwaTick32 aTick) {
  switch (f_AsyncSocksStatus) {
    case sas_NoSocksAsync:
      // A call without a started SOCKS connect throws.
      throw EKwaBase(std::string_view("Invalid http proxy async status"));
    case sas_SocksAsyncConnectingToTunnel: {
      // The connect to the proxy times out by the SOCKS time-out since the start; a SOCKS time-out
      // of 0 or less fails at once.
      if (FSocksTimeout <= 0 || AsyncElapsed(aTick) >= static_cast<uint32_t>(FSocksTimeout)) {
        return SocksAsyncFail(kSockErrTimedOut);
      }
      // The direct step reads the outcome of the connect, so that a refused proxy gives the
      // refused code rather than the failure of a send on an unconnected handle.
      const TSocketAsyncResult r = TBlockSocket::ConnectAsyncProcessForTick(aTick);
      if (r != sar_Ready) return r;
      return SocksAsyncTunnelConnected(aTick);
    }
    case sas_SocksAsyncOpenReceiving1: {
      const int32_t left = TimeLeftFrom(f_AsyncConnectStartTick, FSocksTimeout);
      if (left == 0) return SocksAsyncFail(kSockErrTimedOut);
      // The method reply is read with what is left of the SOCKS time-out.
      const std::string reply = RecvBufferStr(2, left);
      if (FLastError != 0) return sar_Error;
      // 05 00: no authentication, so the request goes out at once.
      if (reply == std::string("\x05\x00", 2)) {
        FUsingSocks = true;
        return SocksAsyncSendRequest(aTick);
      }
      // 05 02: the user name and password go out, and their reply is awaited in the next state.
      if (reply == std::string("\x05\x02", 2)) {
        std::string auth;
        if (!SocksAuthBytes(auth)) return SocksAsyncFail(kSocksRefused);
        SendString(auth);
        if (FLastError != 0) return sar_Error;
        f_AsyncSocksStatus = sas_SocksAsyncOpenReceiving2;
        const int32_t left2 = TimeLeftFrom(f_AsyncConnectStartTick, FSocksTimeout);
        if (left2 == 0) return SocksAsyncFail(kSockErrTimedOut);
        f_ConnectAsyncWaitFlags = kWaitFlagRead;
        f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(left2);
        return sar_Wait;
      }
      // Any other reply, 05 FF among them, is a refusal.
      return SocksAsyncFail(kSocksRefused);
    }
    case sas_SocksAsyncOpenReceiving2: {
      const int32_t left = TimeLeftFrom(f_AsyncConnectStartTick, FSocksTimeout);
      if (left == 0) return SocksAsyncFail(kSockErrTimedOut);
      const std::string reply = RecvBufferStr(2, left);
      if (FLastError != 0) return sar_Error;
      // Only the status byte of the authentication reply is checked; 00 means accepted.
      if (reply.size() == 2 && reply[1] == '\x00') {
        FUsingSocks = true;
        return SocksAsyncSendRequest(aTick);
      }
      return SocksAsyncFail(kSocksRefused);
    }
    case sas_SocksAsyncWaitResponse: {
      // The response has the connection time-out from the moment the request went out; the
      // time checks use the same limit, so a late answer is never taken by one and refused by
      // the other.
      if (TimeLeftFrom(f_AsyncConnectStartTick, FConnectionTimeout) == 0) {
        return SocksAsyncFail(kSockErrTimedOut);
      }
      // All reads of the response share what is left of the connection time-out.
      const bool ok = SocksResponse(f_AsyncConnectStartTick, FConnectionTimeout, true);
      if (!ok) {
        // A refusal or unreadable reply without a code gets the SOCKS refusal code, and the socket
        // is marked as not using SOCKS.
        if (FLastError == 0) SetLastErrorCode(kSocksRefused);
        FUsingSocks = false;
        return sar_Error;
      }
      // Local is the address in the proxy's reply; remote is the stored target.
      FSocksLocalIP = FSocksResponseIP;
      FSocksLocalPort = FSocksResponsePort;
      FSocksRemoteIP = f_AsyncTargetIP;
      FSocksRemotePort = DecimalU(f_AsyncTargetPort);
      return sar_Ready;
    }
  }
  // Reached only for a status outside the enum.
  return sar_Error;
}

// The connect phase is timed by the base code. The negotiation is timed by the SOCKS time-out from
// the start, and the response by the connection time-out from the moment the request went out.
TSocketAsyncResult TTCPBlockSocket::SocksAsyncCheckTime(TKwaTick32 aTick) {
  int64_t limit = 0;
  switch (f_AsyncSocksStatus) {
    case sas_NoSocksAsync:
      throw EKwaBase(std::string_view("Invalid http proxy async status"));
    case sas_SocksAsyncConnectingToTunnel:
      return TBlockSocket::ConnectAsyncCheckTimeForTick(aTick);
    case sas_SocksAsyncOpenReceiving1:
    case sas_SocksAsyncOpenReceiving2:
      limit = FSocksTimeout;
      break;
    case sas_SocksAsyncWaitResponse:
      limit = FConnectionTimeout;
      break;
  }
  return AsyncWaitForAnswerWithin(limit, aTick);
}

void TTCPBlockSocket::SocksAsyncEnd() {
  // The status callback is always given back; the rest runs only while the machine is active, so a
  // second call only repeats a restore that then does nothing.
  RestoreStatus();
  if (f_AsyncSocksStatus != sas_NoSocksAsync) {
    // Puts back the connection time-out that was swapped for the SOCKS time-out at the start.
    FConnectionTimeout = f_AsyncSavedConnectionTimeout;
    f_AsyncSocksStatus = sas_NoSocksAsync;
    TBlockSocket::ConnectAsyncEnd();
  }
}

// ---- Asynchronous HTTP tunnel machine -----------------------------------------------------------

TSocketAsyncResult TTCPBlockSocket::HttpAsyncStart(UView IP, UView Port) {
  std::string request;
  // The host is checked before any connection; the error check raises when RaiseExcept is set.
  if (!HTTPTunnelRequestBytes(IP, Port, request)) {
    // A host that cannot be written into the request does not resolve; nothing is connected.
    SetLastErrorCode(kSockErrHostNotFound);
    ExceptCheck();
    return sar_Error;
  }
  f_AsyncTargetIP = UStr(IP);
  f_AsyncTargetPort = PortNumber(Port);
  InstallRelay();
  f_AsyncHttpStatus = sahs_AsyncHttp_ConnectingToTunnel;
  f_AsyncSavedConnectionTimeout = FConnectionTimeout;
  // The proxy connect runs under the tunnel time-out. The owner's value comes back only in
  // HttpAsyncEnd, so the answer limit below is the tunnel time-out twice: 30000 gives 60000 from
  // the start.
  FConnectionTimeout = FHTTPTunnelTimeout;
  f_AsyncConnectStartTick = GetTick();
  TSocketAsyncResult r;
  try {
    r = TBlockSocket::ConnectAsyncStart(FHTTPTunnelIP, FHTTPTunnelPort);
    if (r == sar_Ready) r = HttpAsyncTunnelConnected(GetTick());
  } catch (...) {
    HttpAsyncEnd();
    throw;
  }
  return r;
}

TSocketAsyncResult TTCPBlockSocket::HttpAsyncTunnelConnected(TKwaTick32) {
  FHTTPTunnel = false;
  DoProxyStatus(spt_HttpProxy, HR_Connect, AsyncTargetText());
  std::string request;
  // The request is built again from the stored target, the port as decimal text.
  if (!HTTPTunnelRequestBytes(f_AsyncTargetIP, DecimalU(f_AsyncTargetPort), request)) {
    SetLastErrorCode(kSockErrHostNotFound);
    return sar_Error;
  }
  // The request goes out line by line, each followed by the error check.
  std::size_t from = 0;
  // Example: a request with credentials goes out in three sends: the CONNECT line, the
  // authorization line, then the blank line.
  while (from < request.size()) {
    const std::size_t end = request.find("\r\n", from);
    const std::size_t next = end == std::string::npos ? request.size() : end + 2;
    SendString(std::string_view(request).substr(from, next - from));
    if (FLastError != 0) return sar_Error;
    from = next;
  }
  const int32_t left = TimeLeftFrom(f_AsyncConnectStartTick, FHTTPTunnelTimeout);
  // Only sets the time-out code; no error check runs.
  if (left == 0) return SocksAsyncFail(kSockErrTimedOut);
  // The owner's ResolvingBegin marks the start of the wait for the proxy's answer.
  DoOwnerStatus(HR_ResolvingBegin, AsyncTargetText());
  f_AsyncHttpStatus = sahs_AsyncHttp_ReceivingTunnelAnswer;
  f_ConnectAsyncWaitFlags = kWaitFlagRead;
  f_AsyncConnectWaitTicks = static_cast<TKwaTick32>(left);
  return sar_Wait;
}

TSocketAsyncResult TTCPBlockSocket::HttpAsyncProcess(TKwaTick32 aTick) {
  switch (f_AsyncHttpStatus) {
    case sahs_AsyncHttp_No:
      // A call without a started tunnel connect throws.
      throw EKwaBase(std::string_view("Invalid http proxy async status"));
    case sahs_AsyncHttp_ConnectingToTunnel: {
      // A tick before the start (the clock went back) gives a huge difference: a time-out too.
      if (FHTTPTunnelTimeout <= 0 ||
          AsyncElapsed(aTick) >= static_cast<uint32_t>(FHTTPTunnelTimeout)) {
        return SocksAsyncFail(kSockErrTimedOut);
      }
      const TSocketAsyncResult r = TBlockSocket::ConnectAsyncProcessForTick(aTick);
      if (r != sar_Ready) return r;
      return HttpAsyncTunnelConnected(aTick);
    }
    case sahs_AsyncHttp_ReceivingTunnelAnswer:
      break;
  }
  // The answer and the headers share this limit from the start tick.
  const int64_t limit = static_cast<int64_t>(FHTTPTunnelTimeout) + FConnectionTimeout;
  int32_t left = TimeLeftFrom(f_AsyncConnectStartTick, limit);
  if (left == 0) {
    SetLastErrorCode(kSockErrTimedOut);
    ExceptCheck();
    return sar_Error;
  }
  std::string line;
  {
    // The answer line is read with the status callback silenced.
    THookSocketStatus silenced = std::move(FOnStatus);
    FOnStatus = nullptr;
    TRelayGuard guard([this, &silenced] { FOnStatus = std::move(silenced); });
    line = RecvTerminated(left, "\n");
  }
  if (FLastError != 0) {
    // The read error goes through the relay, so it reaches the proxy-status hook or the owner.
    DoStatus(HR_Error, SocketErrorMessageSys(FLastError));
    return sar_Error;
  }
  std::string text;
  const int32_t code = ParseHTTPTunnelAnswer(line, text);
  if (FOnHTTPTunnelConnectAnswer) FOnHTTPTunnelConnectAnswer(*this, code, text);
  // Any code outside 200 to 299, -1 included, is a refusal. The relay goes away here, while the
  // machine's state stays until the caller ends the connect.
  if (code < 200 || code > 299) {
    SetLastErrorCode(kSockErrConnRefused);
    DoProxyStatus(spt_HttpProxy, HR_Error, SocketErrorMessageSys(kSockErrConnRefused));
    RestoreStatus();
    return sar_Error;
  }
  FHTTPTunnel = true;
  // Each header read gets what is left of the shared limit; a blank line ends the headers.
  for (;;) {
    left = TimeLeftFrom(f_AsyncConnectStartTick, limit);
    if (left == 0) {
      SetLastErrorCode(kSockErrTimedOut);
      DoStatus(HR_Error, SocketErrorMessageSys(kSockErrTimedOut));
      return sar_Error;
    }
    const std::string header = RecvTerminated(left, "\n");
    if (FLastError != 0) return sar_Error;
    if (TrimControls(header).empty()) break;
  }
  // The owner's callback comes back before sar_Ready, and the target becomes the remote address.
  RestoreStatus();
  FHTTPTunnelRemotePort = DecimalU(f_AsyncTargetPort);
  FHTTPTunnelRemoteIP = f_AsyncTargetIP;
  return sar_Ready;
}

TSocketAsyncResult TTCPBlockSocket::HttpAsyncCheckTime(TKwaTick32 aTick) {
  switch (f_AsyncHttpStatus) {
    case sahs_AsyncHttp_No:
      throw EKwaBase(std::string_view("Invalid http proxy async status"));
    case sahs_AsyncHttp_ConnectingToTunnel:
      // The connect phase is timed by the base code; the answer phase by the doubled limit from
      // the start.
      return TBlockSocket::ConnectAsyncCheckTimeForTick(aTick);
    case sahs_AsyncHttp_ReceivingTunnelAnswer:
      break;
  }
  const int64_t limit = static_cast<int64_t>(FHTTPTunnelTimeout) + FConnectionTimeout;
  return AsyncWaitForAnswerWithin(limit, aTick);
}

void TTCPBlockSocket::HttpAsyncEnd() {
  // The status callback is always given back. The connection time-out and the base async state are
  // reset only while the machine is active.
  RestoreStatus();
  if (f_AsyncHttpStatus != sahs_AsyncHttp_No) {
    FConnectionTimeout = f_AsyncSavedConnectionTimeout;
    f_AsyncHttpStatus = sahs_AsyncHttp_No;
    TBlockSocket::ConnectAsyncEnd();
  }
}
