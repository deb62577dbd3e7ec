/*
 * Runs one TVaqProtocol over a loopback TCP connection whose server end the test holds in
 * ServerFd, with a recording owner and recorder and every protocol event logged as text. The
 * constructor builds the buffer pool, the transmit FIFO and the ring on that pool, the connection
 * maker, a fixed login and the protocol, then hooks the events. LogIn must run before Send,
 * Received or Marker, because they all use ServerFd. Marker and Queue each drive one step of the
 * protocol on the caller's thread at the rig's Tick. The event log is shared behind fLock, so a
 * running protocol thread and the test can both use it.
 */
#include "protocol_rig.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "support/sockets.hpp"

namespace protorig {

namespace {
// Turns a view into an owned UStr and then into UTF-8, so event texts and recorder calls can be
// compared as plain strings.
std::string U8(UView s) { return UToUtf8(UStr(s)); }

// A gateway account in UTF-8; its static password is the same one the constructor puts into
// li_PasswordToConnect.
TVaqAccount RigAccount() {
  TVaqAccount a;
  a.acc_Callsign = u"N0CALL";
  a.acc_OperatorName = u"Op";
  a.acc_EMailAddress = u"op@example.org";
  a.acc_City = u"Town";
  a.acc_Country = u"Land";
  a.acc_PasswordStatic = u"secret";
  a.acc_BandChannel = u"145.500";
  a.acc_Description = u"rig";
  a.acc_CharsetName = u"UTF-8";
  a.acc_ClientType = clt_GATEWAY;
  return a;
}
}  // namespace

// The enum goes in as its decimal value, for example "code:0". Answers and Uniqs grow together, so
// entry i of each belongs to the same answer.
void TRecordingOwner::AnswerToChannelWithCode(TVaqChannelCommandAnswer aCode,
                                              TVaqCLICommandThread*, int32_t aUniq) {
  Answers.push_back("code:" + std::to_string(static_cast<int>(aCode)));
  Uniqs.push_back(aUniq);
}

// The same pairing as the code answer: one Answers entry and one Uniqs entry for each call.
void TRecordingOwner::AnswerToChannelWithText(std::string aText, TVaqCLICommandThread*,
                                              int32_t aUniq) {
  Answers.push_back("text:" + aText);
  Uniqs.push_back(aUniq);
}

void TRecordingWriter::SetClientIdU(UView aClientId) { Calls.push_back("id:" + U8(aClientId)); }

// Only the direction and the callsign are kept. fsd_fromServer is written as "S" and every other
// direction as "R".
void TRecordingWriter::WriterPrepare(TVaqSoundDirection aDirection, UView, UView, UView,
                                     UView aCallsignOpname, UView) {
  Calls.push_back(std::string("prepare:") + (aDirection == fsd_fromServer ? "S" : "R") + ":" +
                  U8(aCallsignOpname));
}

// Only the byte count is recorded, so tests check how much audio reached the recorder, not its
// samples.
void TRecordingWriter::WriterData(const void*, int32_t aLen) {
  Calls.push_back("data:" + std::to_string(aLen));
}

// Each pool buffer holds exactly one PCM block. TxFifo and Flat both take buffers from Pool and
// Maker reads Internet, so these members must stay declared after Pool and Internet to be built
// after them.
TProtocolRig::TProtocolRig(const TRigOptions& aOptions)
    : Pool(static_cast<int32_t>(sizeof(TVaqPCMBlock)), aOptions.PoolBuffers),
      TxFifo(&Pool, 64),
      Flat(aOptions.RingCapacity, &Pool),
      Maker(Internet, nullptr),
      Login(RigAccount()) {
  // A short activity time-out (8 s by default) keeps tests of a silent server short.
  Maker.SetServerActivityTimeout(aOptions.ActivityTimeoutSeconds);
  Login.li_PasswordToConnect = u"secret";
  // The link attributes point at members of the rig, so the protocol sees this login and server
  // for as long as the rig lives.
  Attr.SetLoginInfo(&Login);
  Attr.SetServer(&Server);
  // The protocol is made only after Attr holds the login and the server, and it gets references to
  // the rig's pool, FIFO and ring.
  Proto = std::make_unique<TVaqProtocol>(&Owner, aOptions.Settings, Maker, Attr, Flat, Pool,
                                         TxFifo);
  // The clock reads the rig's own Tick, so a test moves time by changing Tick. Session tests
  // replace this with the real clock.
  Proto->f_GetTick = [this] { return Tick; };
  Proto->SetWriter(&Writer);
  Proto->Converter().SetCharsetName(u"UTF-8");
  // Hook writes into Proto->Events, so it can only run once Proto exists.
  Hook();
}

TProtocolRig::~TProtocolRig() {
  // Resetting first ends the protocol, and with it the event handlers that capture this, while
  // every member it points to still exists and before the sockets close.
  Proto.reset();
  if (ServerFd >= 0) ::close(ServerFd);
  if (fListen >= 0) ::close(fListen);
}

// A new listener is opened on each call, so the port changes between logins. The protocol's values
// are set directly, so no handshake bytes are exchanged.
void TProtocolRig::LogIn(TVaqProtocolState aState, uint32_t aWorkFlags,
                         TVaqClientPrivilege aPrivilege) {
  // A rig may log in again after its connection ended.
  CloseServerSide();
  // A listener left over from an earlier login is closed before a new one replaces it.
  if (fListen >= 0) ::close(fListen);
  int port = 0;
  // ListenLoopback writes the chosen port into port. A negative descriptor means no listener could
  // be opened.
  fListen = blocksock_test::ListenLoopback(port);
  if (fListen < 0) throw std::runtime_error("no loopback listener");
  TVaqConnection& c = Proto->Connection();
  // The maker's connection settings are applied with proxies turned off, so the connection goes
  // straight to 127.0.0.1.
  TVaqConnectionMaker::ApplyConnectionParams(c, Maker, fupf_NOPROXY);
  c.SetConnectAddress(u"127.0.0.1");
  c.SetConnectPort(port);
  c.Connect();
  c.SetFastEOF(true);  // as after the handshake
  // Connect comes before accept. The listener's backlog holds the pending connection, so one
  // thread can make both ends.
  ServerFd = ::accept(fListen, nullptr, nullptr);
  if (ServerFd < 0) throw std::runtime_error("no accepted connection");
  // The flags and the privilege stand in for what a login answer would have set.
  Proto->Values().f_ExtProtoFlagsWork = aWorkFlags;
  Proto->Values().f_Privilege = aPrivilege;
  // Both activity times start at the current Tick, so time-outs count from this login and not from
  // zero.
  Proto->Values().f_Last_ServerActivity = Tick;
  Proto->Values().f_Last_P_Answer = Tick;
  Proto->SetLoopTick(Tick);
  // The state is set last, after the connection and the values are ready for it.
  Proto->SetStateForTest(aState);
}

// Throws unless every byte was sent, so a test never carries on after a partial write.
void TProtocolRig::Send(const std::string& aBytes) {
  if (!blocksock_test::SendAll(ServerFd, aBytes)) throw std::runtime_error("send failed");
}

// Each poll waits up to aMs, so the read ends only after aMs with no new bytes. A client that
// keeps writing extends it. A closed peer (recv returns 0) or an error also ends it. With the
// default 100, a burst followed by 100 ms of quiet returns the whole burst.
std::string TProtocolRig::Received(int aMs) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{ServerFd, POLLIN, 0};
    if (::poll(&p, 1, aMs) <= 0) break;
    const ssize_t n = ::recv(ServerFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Safe to call twice: the descriptor becomes -1, so later calls, LogIn and the destructor skip it.
void TProtocolRig::CloseServerSide() {
  if (ServerFd >= 0) ::close(ServerFd);
  ServerFd = -1;
}

void TProtocolRig::Marker(const std::string& aBytes) {
  Send(aBytes);
  Proto->SetLoopTick(Tick);
  // The bytes are on their way over loopback; let the connection see the first one.
  for (int i = 0; i < 200 && Proto->Connection().CanReadBytes() == 0; ++i) ::usleep(1000);
  // The wait above lasts at most about 200 ms in 1 ms steps. If no byte has arrived by then,
  // ReadMarker runs anyway and sees an empty connection.
  Proto->ReadMarker();
}

// The record is pushed as the owner would push it, and the queue is handled at once. HandleQueue's
// result is dropped, and its exceptions reach the test.
void TProtocolRig::Queue(TVaqCLIManagerQueueCommand aCode, bool aBool1) {
  auto record = std::make_unique<TVaqCLIManagerQueueRecord>(aCode);
  record->mqr_Bool1 = aBool1;
  Proto->ProtoQueuePush(std::move(record));
  Proto->SetLoopTick(Tick);
  (void)Proto->HandleQueue();
}

// Returns a copy taken under the lock, so the caller can walk it while the protocol thread keeps
// logging.
std::vector<std::string> TProtocolRig::Events() const {
  std::lock_guard<std::mutex> g(fLock);
  return fEvents;
}

void TProtocolRig::ClearEvents() {
  std::lock_guard<std::mutex> g(fLock);
  fEvents.clear();
}

// rfind at position 0 matches only at the start, so "OnRxStart" also matches "OnRxStart:2001".
bool TProtocolRig::HasEvent(const std::string& aPrefix) const {
  std::lock_guard<std::mutex> g(fLock);
  for (const std::string& e : fEvents)
    if (e.rfind(aPrefix, 0) == 0) return true;
  return false;
}

// Called from the protocol's event handlers, possibly on its thread, so it appends under the same
// lock the readers take.
void TProtocolRig::Log(std::string aText) {
  std::lock_guard<std::mutex> g(fLock);
  fEvents.push_back(std::move(aText));
}

// Three factories make the handlers. plain logs the name. text appends ":" and the UTF-8 text.
// ticked ignores its tick. The names are string literals, so the pointers the lambdas keep stay
// valid. Handlers with other arguments log only the argument shown in their text.
void TProtocolRig::Hook() {
  TVaqProtocolEvents& e = Proto->Events;
  auto plain = [this](const char* name) { return [this, name] { Log(name); }; };
  auto text = [this](const char* name) {
    return [this, name](const UStr& t) { Log(std::string(name) + ":" + U8(t)); };
  };
  auto ticked = [this](const char* name) { return [this, name](TKwaTick32) { Log(name); }; };
  e.Login.OnHandshaking = [this](int32_t, const UStr&) { Log("OnHandshaking"); };
  e.Login.OnHandshaked = [this](int32_t, int32_t, const UStr&) { Log("OnHandshaked"); };
  e.Login.OnLoggingIn1 = plain("OnLoggingIn1");
  e.Login.OnLoggedIn1 = [this](TVaqClientPrivilege) { Log("OnLoggedIn1"); };
  e.Login.OnLogin2 = plain("OnLogin2");
  e.Login.OnLogged2 = plain("OnLogged2");
  e.Login.OnLogin3 = plain("OnLogin3");
  e.Login.OnProtocolAnswerWrong = [this](const UStr&, const UStr& m) {
    Log("OnProtocolAnswerWrong:" + U8(m));
  };
  e.Login.OnProtocolAnswerBlock = text("OnProtocolAnswerBlock");
  e.Login.OnProtocolAnswerDupl = text("OnProtocolAnswerDupl");
  e.Login.OnProtocolAnswerError = text("OnProtocolAnswerError");
  e.Login.OnProtocolError = [this](int32_t, const UStr& m, const UStr&) {
    Log("OnProtocolError:" + U8(m));
  };
  e.Login.ProtoOnConnectError = text("ProtoOnConnectError");
  e.OnError = text("OnError");
  e.OnWarning = text("OnWarning");
  e.OnInfo = text("OnInfo");
  e.OnProxyConnecting = [this](TVaqProxyType, const UStr&, int32_t) { Log("OnProxyConnecting"); };
  e.OnProxyConnected = plain("OnProxyConnected");
  e.OnProxyConnectError = [this](TVaqProxyType, const UStr& t) {
    Log("OnProxyConnectError:" + U8(t));
  };
  e.OnConnecting = [this](const UStr&, int32_t) { Log("OnConnecting"); };
  e.OnConnected = plain("OnConnected");
  e.OnPeerDisconnected = plain("OnPeerDisconnected");
  e.OnDisconnecting = plain("OnDisconnecting");
  e.OnDisconnected = plain("OnDisconnected");
  e.OnServerTimeout = plain("OnServerTimeout");
  e.OnNetChanged = plain("OnNetChanged");
  e.OnLogged3 = plain("OnLogged3");
  e.OnProtocolInitiated = plain("OnProtocolInitiated");
  e.OnUnknownMarker = [this](uint8_t m) { Log("OnUnknownMarker:" + std::to_string(m)); };
  e.OnKeepalive = plain("OnKeepalive");
  e.OnClientsArray = plain("OnClientsArray");
  e.OnNetworksArray = ticked("OnNetworksArray");
  e.OnAdminsArray = ticked("OnAdminsArray");
  e.OnRightsArray = ticked("OnRightsArray");
  e.OnBlocksArray = ticked("OnBlocksArray");
  e.OnMutesArray = ticked("OnMutesArray");
  e.OnModesArray = ticked("OnModesArray");
  e.OnNoticesArray = ticked("OnNoticesArray");
  e.OnMessageFromServer = plain("OnMessageFromServer");
  e.OnChannelMessageBack = [this](std::unique_ptr<TVaqMessage>) { Log("OnChannelMessageBack"); };
  e.OnSpeakerInfo = [this](const TVaqClientRec& r) { Log("OnSpeakerInfo:" + U8(r.cr_ClientIdU)); };
  e.OnMessengerInfo = [this](const TVaqClientRec& r) {
    Log("OnMessengerInfo:" + U8(r.cr_ClientIdU));
  };
  e.OnCacheSet = [this](int32_t i, const TVaqClientRec& r) {
    Log("OnCacheSet:" + std::to_string(i) + ":" + U8(r.cr_ClientIdU));
  };
  e.OnCacheSpeaker = [this](int32_t i, const TVaqClientRec&) {
    Log("OnCacheSpeaker:" + std::to_string(i));
  };
  e.OnCacheMessenger = [this](int32_t i, const TVaqClientRec&) {
    Log("OnCacheMessenger:" + std::to_string(i));
  };
  e.OnRxStart = [this](const TVaqClientRec& r) { Log("OnRxStart:" + U8(r.cr_ClientIdU)); };
  e.OnRxData = plain("OnRxData");
  e.OnRxStop = [this](const TVaqProtocolStatistic&) { Log("OnRxStop"); };
  e.OnRxAborted = plain("OnRxAborted");
  e.OnRxSkipTime = [this](int32_t ms) { Log("OnRxSkipTime:" + std::to_string(ms)); };
  e.OnBufferPoolUnderflow = plain("OnBufferPoolUnderflow");
  e.OnTxDataWritten = plain("OnTxDataWritten");
  e.OnTxDataEnded = plain("OnTxDataEnded");
  e.OnTxNotApproved = plain("OnTxNotApproved");
  e.OnTxRejected = plain("OnTxRejected");
  e.OnTxApproved = plain("OnTxApproved");
  e.OnTxAbortedByServer = plain("OnTxAbortedByServer");
}

// Big-endian: the high byte comes first, so 0x0102 becomes the two bytes 0x01 0x02.
std::string BE16(uint16_t aValue) {
  return std::string{static_cast<char>(aValue >> 8), static_cast<char>(aValue & 0xFF)};
}

// Two lowercase digits per byte, high nibble first. The byte 0xAB becomes "ab", so the output is
// always twice as long as the input.
std::string Hex(const std::string& aBytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace protorig
