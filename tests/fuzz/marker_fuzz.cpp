// Fuzz target: a logged-in protocol object reads arbitrary bytes as the server's markers.
//
// The first two bytes of the input are the work flags (and a few switches); the rest is what the
// server sends. It reaches the protocol over a loopback TCP connection whose server side has
// finished sending, so every read ends at once (data or the end of the stream) and no read waits
// for its time-out. Markers are read until the stream is used up or an error of the program's own
// tree ends the connection. Findings: a crash, a sanitizer report, a foreign exception, a hang, and
// a pool buffer that does not come back once the received-voice ring is cleared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/charset.hpp"
#include "base/pool.hpp"
#include "client/protocol.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/queueflat.hpp"
#include "vaq/servers.hpp"
#include "vaq/sockconn.hpp"

namespace {

class TNoOwner : public IVaqProtocolOwner {
 public:
  void AnswerToChannelWithCode(TVaqChannelCommandAnswer, TVaqCLICommandThread*, int32_t) override {}
  void AnswerToChannelWithText(std::string, TVaqCLICommandThread*, int32_t) override {}
};

TVaqAccount FuzzAccount() {
  TVaqAccount a;
  a.acc_Callsign = u"N0CALL";
  a.acc_EMailAddress = u"op@example.org";
  a.acc_CharsetName = u"UTF-8";
  return a;
}

// Everything that outlives one input: the shared pool and ring are checked after each input.
struct TFuzzWorld {
  TFuzzWorld()
      : Pool(static_cast<int32_t>(sizeof(TVaqPCMBlock)), 64),
        TxFifo(&Pool, 64),
        Flat(16, &Pool),
        Maker(Internet, nullptr),
        Login(FuzzAccount()) {
    Attr.SetLoginInfo(&Login);
    Attr.SetServer(&Server);
    Listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Listen < 0 || ::bind(Listen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(Listen, 4) != 0 || ::getsockname(Listen, reinterpret_cast<sockaddr*>(&a), &len))
      std::abort();
    Port = ntohs(a.sin_port);
  }

  TKwaPoolBuffers Pool;
  TKwaPoolFifo TxFifo;
  TVaqQueueFlat Flat;
  TVaqInternetParameters Internet;
  TVaqConnectionMaker Maker;
  TVaqLoginInfo Login;
  TVaqServer Server;
  TVaqLinkAttr Attr;
  TNoOwner Owner;
  int Listen = -1;
  int Port = 0;
};

bool SendAll(int aFd, const uint8_t* aData, size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::send(aFd, aData, aSize, MSG_NOSIGNAL);
    if (n <= 0) return false;
    aData += n;
    aSize -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  static TFuzzWorld* world = new TFuzzWorld();
  TFuzzWorld& w = *world;
  const int32_t freeAtStart = w.Pool.CanGetBuffersFromPool();

  // Bits 0-12 are the work flags; bit 13 turns LogCache on, bit 14 selects a single-byte account
  // charset, bit 15 the Zadrot setting.
  const uint32_t word = data[0] | (uint32_t(data[1]) << 8);
  TVaqProtocolSettings settings;
  settings.Zadrot = (word & 0x8000) != 0;
  settings.PrivateAutoResponse = u"away";

  int server = -1;
  {
    TVaqProtocol proto(&w.Owner, settings, w.Maker, w.Attr, w.Flat, w.Pool, w.TxFifo);
    TKwaTick32 tick = 1000000;
    proto.f_GetTick = [&tick] { return tick; };
    proto.Converter().SetCharsetName((word & 0x4000) != 0 ? u"ISO-8859-1" : u"UTF-8");
    proto.SetLogCache((word & 0x2000) != 0);

    TVaqConnection& c = proto.Connection();
    TVaqConnectionMaker::ApplyConnectionParams(c, w.Maker, fupf_NOPROXY);
    c.SetConnectAddress(u"127.0.0.1");
    c.SetConnectPort(w.Port);
    c.Connect();
    c.SetFastEOF(true);
    // The stream is complete before the first read; a short time-out only guards against a read
    // that would wait anyway.
    c.SetReadTimeoutTicks(50);
    server = ::accept(w.Listen, nullptr, nullptr);
    if (server < 0) std::abort();
    if (!SendAll(server, data + 2, size - 2)) std::abort();
    ::shutdown(server, SHUT_WR);

    proto.Values().f_ExtProtoFlagsWork = word & 0x1FFF;
    proto.Values().f_Last_ServerActivity = tick;
    proto.Values().f_Last_P_Answer = tick;
    proto.SetLoopTick(tick);
    proto.SetStateForTest(PROTO_STATE_IDLE);

    try {
      // Each marker takes at least one byte, so the loop ends with the stream.
      while (c.CanReadBytes() > 0) {
        tick += 40;
        proto.SetLoopTick(tick);
        proto.ReadMarker();
      }
    } catch (const EKwaBase&) {
      // An error of the marker or the end of the stream: the connection ends here.
    }
  }
  ::close(server);

  w.Flat.Clear();
  if (w.Pool.CanGetBuffersFromPool() != freeAtStart) std::abort();
  return 0;
}
