// The command channel: answer table, request lines on the wire, answer reading against a small
// loopback server, time-outs, refused connections, outcome reporting, the request parsers and the
// "Command" section of the configuration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/ini.hpp"
#include "base/sockstart.hpp"
#include "support/tempdir.hpp"
#include "vaq/channel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, so wall-clock changes cannot distort the timing
// checks.
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A one-shot command port on 127.0.0.1: accepts one connection, reads the request line, waits
// aDelayMs, writes aReply (nothing when aSilent) and closes once the client has closed (or after
// aHoldMs).
class TLoopServer {
 public:
  explicit TLoopServer(std::string aReply, int aDelayMs = 0, bool aSilent = false,
                       int aHoldMs = 5000)
      : TLoopServer(std::vector<std::string>{std::move(aReply)}, aDelayMs, aSilent, aHoldMs) {}
  // One connection after the other, each answered with its reply.
  TLoopServer(std::vector<std::string> aReplies, int aDelayMs, bool aSilent, int aHoldMs)
      : fReplies(std::move(aReplies)), fDelayMs(aDelayMs), fSilent(aSilent), fHoldMs(aHoldMs) {
    // Binding port 0 on loopback lets the kernel pick a free port. getsockname reads it back into
    // Port before the thread starts. Listening starts first, so a client that connects as soon as
    // the constructor returns waits in the backlog.
    fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fListen, 4), 0);
    socklen_t l = sizeof a;
    getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &l);
    Port = ntohs(a.sin_port);
    // Started last because Run reads the fields set above.
    fThread = std::thread([this] { Run(); });
  }
  ~TLoopServer() {
    // Joined before the listening socket is closed, so Serve never polls a closed descriptor.
    if (fThread.joinable()) fThread.join();
    close(fListen);
  }
  // The bytes received up to and including the first CR LF (waits for the server to finish).
  std::string Request() { return Requests().at(0); }
  // Joining first makes fRequests safe to read, since only the server thread writes it. An empty
  // entry is added when no connection was served, so Request returns an empty string instead of
  // throwing from at(0).
  std::vector<std::string> Requests() {
    if (fThread.joinable()) fThread.join();
    if (fRequests.empty()) fRequests.emplace_back();
    return fRequests;
  }
  int Port = 0;

 private:
  // Stops at the first connection that does not arrive within 5 s; a request is stored only for a
  // served connection, so fRequests can be shorter than fReplies.
  void Run() {
    for (const std::string& reply : fReplies) {
      std::string request;
      if (!Serve(reply, request)) break;
      fRequests.push_back(std::move(request));
    }
  }

  bool Serve(const std::string& aReply, std::string& aRequest) {
    pollfd p{fListen, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    const int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    const auto start = Clock::now();
    char buf[512];
    // Reads until a CR LF has arrived, the peer closes or 5 s pass. The request may hold more than
    // one line if the client sent more in the same read.
    while (aRequest.find("\r\n") == std::string::npos && MsSince(start) < 5000) {
      pollfd q{c, POLLIN, 0};
      // Short polls keep the 5 s limit in the loop condition checked regularly.
      if (poll(&q, 1, 100) != 1) continue;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      aRequest.append(buf, static_cast<size_t>(n));
    }
    if (fDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fDelayMs));
    // A byte 0x01 in the reply is not sent: it stands for a pause of 100 ms.
    if (!fSilent) {
      // Splits the reply at each 0x01. For example, "A\x01B" sends A, sleeps 100 ms, then sends B.
      // An empty reply finds no byte, sends nothing and leaves at the first break.
      size_t from = 0;
      while (from <= aReply.size()) {
        size_t to = aReply.find('\x01', from);
        if (to == std::string::npos) to = aReply.size();
        // MSG_NOSIGNAL makes a send to a client that already closed return an error instead of
        // raising SIGPIPE in the test process.
        if (to > from) send(c, aReply.data() + from, to - from, MSG_NOSIGNAL);
        if (to == aReply.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        from = to + 1;
      }
    }
    // Hold the connection until the client closes it.
    const auto held = Clock::now();
    // With fHoldMs 0 the loop never runs and the connection closes right after the reply, which
    // ListCutByClosedConnection relies on.
    while (MsSince(held) < fHoldMs) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) == 1) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        // recv of 0 means the client closed, so the server closes as well without waiting out
        // fHoldMs.
        if (n <= 0) break;
      }
    }
    close(c);
    return true;
  }

  // One reply per connection, served in order.
  std::vector<std::string> fReplies;
  int fDelayMs;
  bool fSilent;
  int fHoldMs;
  int fListen = -1;
  // Written only by the server thread; read through Requests after the join.
  std::vector<std::string> fRequests;
  std::thread fThread;
};

TVaqCommandChannelParams ParamsFor(int aPort) {
  TVaqCommandChannelParams p;
  p.cfg_CmdPort = aPort;
  // IPv4 only, to match the IPv4 loopback listeners used by these tests.
  p.cfg_CmdIPVersion = ipver_4;
  return p;
}

// A loopback port on which nothing listens.
int RefusedPort() {
  // Binding port 0 yields a free port; closing the socket without listening leaves nothing there,
  // so a connect to it is refused.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

// Captures what a call writes to the descriptor (stdout or stderr).
std::string Capture(int aFd, const std::function<void()>& aCall) {
  // Flushes every stdio stream before the swap so output buffered earlier does not land in the
  // file. dup keeps the original descriptor for restoring. The second flush pushes what the call
  // printed through stdio into the file before the descriptor is restored.
  std::fflush(nullptr);
  const testsupport::TempDir dir;
  const std::string name = dir / "captured";
  const int tmp = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = dup(aFd);
  dup2(tmp, aFd);
  aCall();
  std::fflush(nullptr);
  dup2(saved, aFd);
  close(saved);
  std::string out;
  // The writes moved the shared file offset to the end, so it is rewound before the contents are
  // read back.
  lseek(tmp, 0, SEEK_SET);
  char buf[256];
  ssize_t n;
  while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(tmp);
  return out;
}

}  // namespace

// ---- Answer table --------------------------------------------------------------------------------

namespace {

// Code, display text, wire word and exit code of one answer. Word is empty for codes that have no
// wire word. For those, ChannelAnswerWireLine must be empty and ChannelAnswerFromWireWord must
// fail.
struct TAnswerRow {
  TVaqChannelCommandAnswer Code;
  const char16_t* Text;
  const char* Word;
  int32_t Exit;
};

// Rows follow enum order. The test checks that each index equals its code and that the row count
// equals kVaqChannelCommandAnswerCount, so a new answer needs a row at its own position. Several
// codes share exit codes 18 and 3.
const TAnswerRow kAnswerRows[] = {
    {fsca_OK, u"OK", "+OK", 0},
    {fsca_NoAnswer, u"No answer", "", 24},
    {fsca_Unknown, u"Unknown answer", "", 3},
    {fsca_NoNetwork, u"Wrong network", "-NONET", 25},
    {fsca_InvalidParameter, u"Wrong parameter(s)", "", 1},
    {fsca_NotSupported, u"Not supported", "-NOSUPPORT", 20},
    {fsca_NoClientOnline, u"No client online", "-NOCLIENT", 27},
    {fsca_Fake, u"Fake", "-FAKE", 26},
    {fsca_Denied, u"Operation denied", "-DENIED", 18},
    {fsca_Busy, u"Busy", "-BUSY", 21},
    {fsca_NotConnectedToServer, u"Not connected", "-NOTCONNECTED", 19},
    {fsca_AnswerTimeout, u"Answer timed out", "", 28},
    {fsca_NotAdmin, u"Not admin", "-NOTADMIN", 18},
    {fsca_NotOwner, u"Not owner", "-NOTOWNER", 18},
    {fsca_NoListMode, u"No clients list mode", "-NOLIST", 29},
    {fsca_OperationError, u"Operation error", "-ERROR", 3},
    {fsca_NoManager, u"Vaq System Manager not found", "-NOMANAGER", 30},
    {fsca_TooManyManagers, u"Found too many Vaq System Managers", "-TOOMANYMANAGERS", 31},
    {fsca_WrongText, u"Wrong command parameters or text", "-WRONGTEXT", 32},
    {fsca_WrongEmail, u"Wrong email", "-WRONGEMAIL", 33},
    {fsca_NotRegistered, u"Not registered", "-NOTREGISTERED", 34},
    {fsca_NoSpeaker, u"No speaker", "-NOSPEAKER", 36},
};

}  // namespace

TEST(VaqChannelAnswers, TableOfTextsWordsAndExitCodes) {
  // ASSERT stops the test here if the table and the enum disagree in size, before the loop
  // compares rows against the wrong codes.
  ASSERT_EQ(std::size(kAnswerRows), static_cast<size_t>(kVaqChannelCommandAnswerCount));
  for (size_t i = 0; i < std::size(kAnswerRows); ++i) {
    const TAnswerRow& r = kAnswerRows[i];
    SCOPED_TRACE(r.Word);
    EXPECT_EQ(static_cast<size_t>(r.Code), i);
    EXPECT_EQ(ChannelAnswerText(r.Code), r.Text);
    EXPECT_EQ(ChannelAnswerWireWord(r.Code), r.Word);
    EXPECT_EQ(ChannelAnswerExitCode(r.Code), r.Exit);
    const std::string w = r.Word;
    EXPECT_EQ(ChannelAnswerWireLine(r.Code), w.empty() ? std::string() : w + "\r\n");
    // Preset to a code no empty word maps to, and only compared when the word is not empty.
    TVaqChannelCommandAnswer back = fsca_NoSpeaker;
    EXPECT_EQ(ChannelAnswerFromWireWord(w, back), !w.empty());
    if (!w.empty()) {
      EXPECT_EQ(back, r.Code);
    }
  }
  // Out-of-range values fall back to the unknown answer rather than reading past the table.
  const auto bad = static_cast<TVaqChannelCommandAnswer>(22);
  EXPECT_EQ(ChannelAnswerText(bad), u"Unknown answer");
  EXPECT_EQ(ChannelAnswerExitCode(bad), 3);
  EXPECT_EQ(ChannelAnswerWireWord(bad), "");
  TVaqChannelCommandAnswer a = fsca_OK;
  // Wire words match exactly: a trailing space or lower case is refused.
  EXPECT_FALSE(ChannelAnswerFromWireWord("-BUSY ", a));
  EXPECT_FALSE(ChannelAnswerFromWireWord("-busy", a));
}

// Every word a running client can send, read back over a real connection by both operations.
TEST(VaqChannelAnswers, EveryWireWordOverTheSocket) {
  // Each word is sent back by a real server and read through SendChannelCommand, and its exit code
  // must survive the round trip.
  for (const TAnswerRow& r : kAnswerRows) {
    const std::string w = r.Word;
    if (w.empty()) continue;
    SCOPED_TRACE(w);
    {
      TLoopServer srv(w + "\r\n");
      TVaqChannelCommandAnswer a = fsca_NoAnswer;
      EXPECT_EQ(SendChannelCommand(ParamsFor(srv.Port), "00J:00\r\n", a), 0);
      EXPECT_EQ(a, r.Code);
      EXPECT_EQ(ChannelAnswerExitCode(a), r.Exit);
    }
    // Only error words are tried with the list operation, because +OK is no valid list header
    // there (ListAnswers expects fsca_Unknown for it); the list, preloaded with "stale", must come
    // back empty on an error answer.
    if (w[0] == '-') {
      TLoopServer srv(w + "\r\n");
      TVaqChannelCommandAnswer a = fsca_OK;
      TVaqChannelCommandAnswerList lines{"stale"};
      EXPECT_EQ(SendChannelCommandList(ParamsFor(srv.Port), "00X:00\r\n", a, lines), 0);
      EXPECT_EQ(a, r.Code);
      EXPECT_TRUE(lines.empty());
    }
  }
}

// ---- Request lines -------------------------------------------------------------------------------

TEST(VaqChannelRequests, ExactBytesOfEverySender) {
  using A = TVaqChannelCommandAnswer;
  using L = TVaqChannelCommandAnswerList;
  // Expected holds the exact request bytes. List says whether the sender reads a list answer. Send
  // wraps each sender in one common signature so a single loop drives them all.
  struct Row {
    const char* Expected;
    bool List;
    std::function<int32_t(const TVaqCommandChannelParams&, A&, L&)> Send;
  };
  const std::u16string s200(200, u'x');
  // Worked example: mute for 300 sends "00D:", then 00 (an empty string), 03 and the digits 300,
  // 02 and ab, and the flag 1. A value of 0 travels as an empty string, 00. héllo! has 6
  // characters but 7 UTF-8 bytes, so its length is 07. The move time 500 = 0x1F4 uses the long
  // form 82 with two bytes 01F4.
  const Row rows[] = {
      {"00D:000002ab1\r\n", false, [](auto& p, A& a, L&) { return SendChannelMute(p, u"ab", 0, a); }},
      {"00D:000330002ab1\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelMute(p, u"ab", 300, a); }},
      {"00D:000002ab0\r\n", false, [](auto& p, A& a, L&) { return SendChannelUnmute(p, u"ab", a); }},
      {"00E:00024002ab1\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelBlock(p, u"ab", 40, a); }},
      {"00E:000002ab1\r\n", false, [](auto& p, A& a, L&) { return SendChannelBlock(p, u"ab", 0, a); }},
      {"00E:000002ab0\r\n", false, [](auto& p, A& a, L&) { return SendChannelUnblock(p, u"ab", a); }},
      {"00F:0003N0C1\r\n", false, [](auto& p, A& a, L&) { return SendChannelAdminAdd(p, u"N0C", a); }},
      {"00F:0003N0C0\r\n", false, [](auto& p, A& a, L&) { return SendChannelAdminDel(p, u"N0C", a); }},
      {"00G:0005a@b.c1\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelRightAdd(p, u"a@b.c", a); }},
      {"00G:0005a@b.c0\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelRightDel(p, u"a@b.c", a); }},
      {"00H:0005a@b.c1\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelRightMark(p, u"a@b.c", a); }},
      {"00H:0005a@b.c0\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelRightUnmark(p, u"a@b.c", a); }},
      {"00I:0007h\xC3\xA9llo!\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelNoticeSet(p, u"h\u00e9llo!", a); }},
      {"00J:00\r\n", false, [](auto& p, A& a, L&) { return SendChannelNoticeClear(p, a); }},
      {"00K:001\r\n", false, [](auto& p, A& a, L&) { return SendChannelConnEnable(p, a); }},
      {"00K:000\r\n", false, [](auto& p, A& a, L&) { return SendChannelConnDisable(p, a); }},
      {"00K:00?\r\n", true, [](auto& p, A& a, L& l) { return SendChannelConnStatus(p, a, l); }},
      {"00L:001\r\n", false, [](auto& p, A& a, L&) { return SendChannelTalkEnable(p, a); }},
      {"00L:000\r\n", false, [](auto& p, A& a, L&) { return SendChannelTalkDisable(p, a); }},
      {"00L:00?\r\n", true, [](auto& p, A& a, L& l) { return SendChannelTalkStatus(p, a, l); }},
      {"00M:00\r\n", false, [](auto& p, A& a, L&) { return SendChannelReopenLog(p, a); }},
      {"00B:00\r\n", false, [](auto& p, A& a, L&) { return SendChannelStop(p, a); }},
      {"00T:0000\r\n", false, [](auto& p, A& a, L&) { return SendChannelDisconnect(p, a); }},
      {"00R:00\r\n", true, [](auto& p, A& a, L& l) { return SendChannelUptime(p, a, l); }},
      {"00X:00\r\n", true, [](auto& p, A& a, L& l) { return SendChannelPid(p, a, l); }},
      {"00C:00\r\n", true, [](auto& p, A& a, L& l) { return SendChannelListClients(p, a, l); }},
      {"00S:02ab0004Home8201F4\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelMoveClient(p, u"ab", u"Home", 500, a); }},
      {"00S:02ab0004Home00\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelMoveClient(p, u"ab", u"Home", 0, a); }},
      // A negative time travels as 0.
      {"00S:02ab0004Home00\r\n", false,
       [](auto& p, A& a, L&) { return SendChannelMoveClient(p, u"ab", u"Home", -5, a); }},
      {"00W:05hello\r\n", false, [](auto& p, A& a, L&) { return SendChannelLogText(p, u"hello", a); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Expected);
    // A list sender gets a header announcing one line and that line; every other sender gets +OK.
    TLoopServer srv(r.List ? "+1\r\nline\r\n" : "+OK\r\n");
    A a = fsca_NoAnswer;
    L l;
    // 0 means the socket exchange succeeded; the answer code comes back separately in a.
    EXPECT_EQ(r.Send(ParamsFor(srv.Port), a, l), 0);
    EXPECT_EQ(a, fsca_OK);
    EXPECT_EQ(srv.Request(), r.Expected);
    if (r.List) {
      EXPECT_EQ(l, L{"line"});
    }
  }
}

// A 200-byte string gets the four-character prefix "81C8"; the log text is cut to 500 characters,
// a character outside the basic plane counting as one and never split.
TEST(VaqChannelRequests, LongStringsAndTheLogTextCut) {
  {
    TLoopServer srv("+OK\r\n");
    TVaqChannelCommandAnswer a;
    EXPECT_EQ(SendChannelNoticeSet(ParamsFor(srv.Port), std::u16string(200, u'n'), a), 0);
    EXPECT_EQ(srv.Request(), "00I:0081C8" + std::string(200, 'n') + "\r\n");
  }
  {
    std::u16string text;
    // 499 ASCII characters plus one emoji make exactly 500 characters when the surrogate pair
    // counts as one.
    for (int i = 0; i < 499; ++i) text += u'a';
    text += u"\U0001F600";  // the 500th character: kept whole
    // Everything from here lies past the 500-character cut and must not appear on the wire.
    text += u"tail";
    TLoopServer srv("+OK\r\n");
    TVaqChannelCommandAnswer a;
    EXPECT_EQ(SendChannelLogText(ParamsFor(srv.Port), text, a), 0);
    // 499 + 4 bytes = 503 = 0x1F7.
    EXPECT_EQ(srv.Request(), "00W:8201F7" + std::string(499, 'a') + "\xF0\x9F\x98\x80\r\n");
  }
}

// ---- Answers ------------------------------------------------------------------------------------

TEST(VaqChannelClient, SingleLineAnswers) {
  struct Row {
    const char* Reply;
    TVaqChannelCommandAnswer Code;
  };
  // A + followed by anything counts as OK, and an empty line is no answer. An unknown - word, a
  // line without a sign and a word with a trailing space all give fsca_Unknown. The return stays 0
  // in each case because the exchange itself worked.
  const Row rows[] = {
      {"+OK\r\n", fsca_OK},   {"+5\r\n", fsca_OK},        {"+\r\n", fsca_OK},
      {"\r\n", fsca_NoAnswer}, {"-BUSY\r\n", fsca_Busy}, {"-NOPE\r\n", fsca_Unknown},
      {"OK\r\n", fsca_Unknown}, {"-BUSY \r\n", fsca_Unknown},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Reply);
    TLoopServer srv(r.Reply);
    TVaqChannelCommandAnswer a = fsca_Fake;
    EXPECT_EQ(SendChannelCommand(ParamsFor(srv.Port), "00M:00\r\n", a), 0);
    EXPECT_EQ(a, r.Code);
  }
}

TEST(VaqChannelClient, ListAnswers) {
  struct Row {
    const char* Reply;
    TVaqChannelCommandAnswer Code;
    TVaqChannelCommandAnswerList Lines;
  };
  // A list answer is a header +N followed by N lines. A header that is not a plain number (+OK,
  // +1x) or does not fit (+99999999999) gives fsca_Unknown. Every row starts from a list holding
  // "stale", so each expected list also shows that old contents are dropped.
  const Row rows[] = {
      {"+0\r\n", fsca_OK, {}},
      {"+1\r\nPTT: Enabled\r\n", fsca_OK, {"PTT: Enabled"}},
      {"+2\r\nCOS: Disabled\r\nPTT: Enabled\r\n", fsca_OK, {"COS: Disabled", "PTT: Enabled"}},
      // Empty lines and UTF-8 bytes are kept as they are.
      {"+3\r\n\r\nNetz \xC3\xBC\r\nx\r\n", fsca_OK, {"", "Netz \xC3\xBC", "x"}},
      // Bytes beyond the announced count are not read.
      {"+1\r\none\r\ntwo\r\n", fsca_OK, {"one"}},
      {"+OK\r\n", fsca_Unknown, {}},
      {"+1x\r\n", fsca_Unknown, {}},
      {"+99999999999\r\n", fsca_Unknown, {}},
      {"-NOTCONNECTED\r\n", fsca_NotConnectedToServer, {}},
      {"-WHATEVER\r\n", fsca_Unknown, {}},
      {"1\r\n", fsca_Unknown, {}},
      {"\r\n", fsca_NoAnswer, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Reply);
    TLoopServer srv(r.Reply);
    TVaqChannelCommandAnswer a = fsca_Fake;
    TVaqChannelCommandAnswerList lines{"stale"};
    // The server never inspects the request, so any line serves here.
    EXPECT_EQ(SendChannelCommandList(ParamsFor(srv.Port), "00e:03\r\n", a, lines), 0);
    EXPECT_EQ(a, r.Code);
    EXPECT_EQ(lines, r.Lines);
  }
}

// ---- Failures -----------------------------------------------------------------------------------

TEST(VaqChannelClient, SilentServerTimesOutWithinTheReadTimeout) {
  {
    // The default read time-out of 2000 ms.
    TLoopServer srv("", 0, true, 4000);
    TVaqChannelCommandAnswer a = fsca_OK;
    const auto t = Clock::now();
    // A silent peer makes the call return the time-out socket error and leaves the answer at
    // fsca_NoAnswer; the request must still have reached the server.
    EXPECT_EQ(SendChannelCommand(ParamsFor(srv.Port), "00M:00\r\n", a), kSockErrTimedOut);
    const int64_t ms = MsSince(t);
    // The window around the 2000 ms default leaves room for scheduling delays.
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 3500);
    EXPECT_EQ(a, fsca_NoAnswer);
    EXPECT_EQ(srv.Request(), "00M:00\r\n");
  }
  {
    // The server holds the connection for 2000 ms, well past the 300 ms read time-out, so the
    // time-out and not a close ends the read.
    TLoopServer srv("", 0, true, 2000);
    TVaqCommandCommunicator c(ParamsFor(srv.Port));
    // Overrides the default read time-out for this communicator only, in milliseconds as the
    // timing bounds below show.
    c.ReadTimeout = 300;
    TVaqChannelCommandAnswer a = fsca_OK;
    TVaqChannelCommandAnswerList lines{"stale"};
    const auto t = Clock::now();
    EXPECT_EQ(c.SendCommandAndGetAnswerList("00X:00\r\n", a, lines), kSockErrTimedOut);
    const int64_t ms = MsSince(t);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 1500);
    EXPECT_TRUE(lines.empty());
  }
}

// The lines of a list share one deadline: read time-out plus 10 ms per announced line.
TEST(VaqChannelClient, ListLinesThatStopComingTimeOut) {
  // Three lines are announced but only two are sent, so the deadline is 300 + 3 × 10 = 330 ms.
  // Unlike a missing header, this returns 0 with fsca_AnswerTimeout, and the two lines that did
  // arrive are not kept.
  TLoopServer srv("+3\r\nA\r\nB\r\n", 0, false, 3000);
  TVaqCommandCommunicator c(ParamsFor(srv.Port));
  c.ReadTimeout = 300;
  TVaqChannelCommandAnswer a = fsca_OK;
  TVaqChannelCommandAnswerList lines;
  const auto t = Clock::now();
  EXPECT_EQ(c.SendCommandAndGetAnswerList("00C:00\r\n", a, lines), 0);
  const int64_t ms = MsSince(t);
  EXPECT_EQ(a, fsca_AnswerTimeout);
  EXPECT_TRUE(lines.empty());
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(ChannelAnswerExitCode(a), 28);
}

// Lines that come in pieces and late, but within the deadline, are all collected.
TEST(VaqChannelClient, ListLinesArrivingInPiecesWithinTheDeadline) {
  // Each 0x01 is a 100 ms pause, three in all, so the answer takes at least about 300 ms. One
  // line's CR and LF are split across two sends and must still be joined into one line, all within
  // the 1030 ms deadline.
  TLoopServer srv("+3\r\nA\x01\r\nB\r\x01\n\x01" "C\r\n");
  TVaqCommandCommunicator c(ParamsFor(srv.Port));
  c.ReadTimeout = 1000;
  TVaqChannelCommandAnswer a = fsca_Fake;
  TVaqChannelCommandAnswerList lines;
  const auto t = Clock::now();
  EXPECT_EQ(c.SendCommandAndGetAnswerList("00C:00\r\n", a, lines), 0);
  EXPECT_GE(MsSince(t), 250);
  EXPECT_EQ(a, fsca_OK);
  EXPECT_EQ(lines, (TVaqChannelCommandAnswerList{"A", "B", "C"}));
}

// A peer that closes in the middle of a list: the read error is returned and the list emptied.
TEST(VaqChannelClient, ListCutByClosedConnection) {
  // With a hold time of 0 the server closes right after sending one of three announced lines. The
  // client must then see a read error rather than a time-out.
  TLoopServer srv("+3\r\nA\r\n", 0, false, 0);
  TVaqChannelCommandAnswer a = fsca_OK;
  TVaqChannelCommandAnswerList lines;
  const int32_t rc = SendChannelCommandList(ParamsFor(srv.Port), "00C:00\r\n", a, lines);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kSockErrTimedOut);
  EXPECT_TRUE(lines.empty());
}

TEST(VaqChannelClient, RefusedPortGivesTheSocketErrorAndExitCode16) {
  const TVaqCommandChannelParams p = ParamsFor(RefusedPort());
  TVaqChannelCommandAnswer a = fsca_OK;
  const auto t = Clock::now();
  // A refused connect must fail fast, well under the default read time-out.
  const int32_t rc = SendChannelStop(p, a);
  EXPECT_LT(MsSince(t), 2000);
  EXPECT_EQ(rc, kSockErrConnRefused);
  TVaqChannelCommandAnswerList lines{"stale"};
  // The list operation empties the list even when it never gets to connect.
  EXPECT_EQ(SendChannelPid(p, a, lines), kSockErrConnRefused);
  EXPECT_TRUE(lines.empty());
  int32_t code = -1;
  // ReportChannelResult turns a non-zero socket error into exit code 16 and prints the command
  // name with the system message for that error to descriptor 1.
  const std::string err = Capture(1, [&] {
    code = ReportChannelResult(rc, fsca_NoAnswer, u"stop", u"UTF-8", nullptr);
  });
  EXPECT_EQ(code, 16);
  EXPECT_EQ(err, "stop: " + UToUtf8(SocketErrorMessageSys(rc)) + "\n");
}

// ---- Outcome printing ---------------------------------------------------------------------------

TEST(VaqChannelOutcome, ReportLinesAndExitCodes) {
  struct Row {
    TVaqChannelCommandAnswer Code;
    int32_t Exit;
    const char* Output;
  };
  // With a return of 0, fsca_OK prints nothing and gives exit 0. Every other answer prints "name:
  // answer text" and gives that answer's exit code from the table.
  const Row rows[] = {
      {fsca_OK, 0, ""},
      {fsca_Busy, 21, "Mute: Busy\n"},
      {fsca_NotOwner, 18, "Mute: Not owner\n"},
      {fsca_NoAnswer, 24, "Mute: No answer\n"},
      {fsca_Unknown, 3, "Mute: Unknown answer\n"},
  };
  for (const Row& r : rows) {
    int32_t code = -1;
    const std::string err =
        Capture(1, [&] { code = ReportChannelResult(0, r.Code, u"Mute", u"UTF-8", nullptr); });
    EXPECT_EQ(code, r.Exit);
    EXPECT_EQ(err, r.Output);
  }
  // Converted to the output charset.
  const std::string latin1 = Capture(1, [] {
    (void)ReportChannelResult(0, fsca_Denied, u"\u00c4nderung", u"ISO-8859-1", nullptr);
  });
  EXPECT_EQ(latin1, "\xC4nderung: Operation denied\n");
}

TEST(VaqChannelOutcome, PrintListInOutputCharset) {
  // Lines are held as UTF-8 and converted on output, so Grüß becomes the bytes FC and DF in
  // ISO-8859-1, and each line ends with a newline.
  const TVaqChannelCommandAnswerList lines{"Client uptime: 1d / 86400 seconds", "Gr\xC3\xBC\xC3\x9F"};
  EXPECT_EQ(Capture(1, [&] { PrintChannelAnswerList(lines, nullptr, u"UTF-8"); }),
            "Client uptime: 1d / 86400 seconds\nGr\xC3\xBC\xC3\x9F\n");
  EXPECT_EQ(Capture(1, [&] { PrintChannelAnswerList(lines, nullptr, u"ISO-8859-1"); }),
            "Client uptime: 1d / 86400 seconds\nGr\xFC\xDF\n");
}

TEST(VaqChannelOutcome, BusyAnswerOnAnAcceptedConnection) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  // The server answers with SendChannelBusy without reading the request first; the client must
  // still get fsca_Busy with a return of 0.
  std::thread server([l] {
    const int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    SendChannelBusy(c);
  });
  TVaqChannelCommandAnswer ans = fsca_OK;
  EXPECT_EQ(SendChannelCommand(ParamsFor(ntohs(a.sin_port)), "00M:00\r\n", ans), 0);
  server.join();
  close(l);
  EXPECT_EQ(ans, fsca_Busy);
  EXPECT_EQ(ChannelAnswerExitCode(ans), 21);
}

// ---- Request parsers ----------------------------------------------------------------------------

TEST(VaqChannelParsers, StringParameters) {
  struct Row {
    std::string Input;
    bool Ok;
    const char* Utf8;
    int32_t Left;  // characters remaining after the parse
  };
  // A string is a two-character hex length followed by that many bytes, trimmed of blanks and
  // control bytes. For example, 02ab1 yields ab and leaves 1. The long form 81 is followed by one
  // hex length byte, so 8103abc yields abc.
  const Row rows[] = {
      {"00", true, "", 0},
      {"02ab1", true, "ab", 1},
      {"04 ab\t1", true, "ab", 1},          // trimmed of blanks and control bytes
      {"03   ", true, "", 0},                // only blanks: empty
      {"02\xC3\xA9", true, "\xC3\xA9", 0},   // UTF-8
      {"8103abc", true, "abc", 0},           // long form for a small length
      {"0", false, "", 0},                   // prefix incomplete
      {"03ab", false, "", 0},                // length beyond what remains
      {"80", false, "", 0},                  // "80" refused
      {"81", false, "", 0},                  // length byte missing
      {"zz", false, "", 0},
      {"01\xFF", false, "", 0},              // malformed UTF-8
      {"02\xC3", false, "", 0},              // truncated sequence (plus a byte beyond)
      {"03\xED\xA0\x80", false, "", 0},      // encoded surrogate
      {"02\xC0\xAF", false, "", 0},          // overlong
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Input);
    std::string in = r.Input;
    // The extra x makes the two declared bytes C3 78, a lead byte followed by a byte that cannot
    // continue it.
    if (in == "02\xC3") in += "x";
    const char* cur = in.data();
    int32_t rem = static_cast<int32_t>(in.size());
    TCommandParse_Str rec;
    ASSERT_EQ(ParseCommandStr(cur, rem, rec), r.Ok);
    if (!r.Ok) continue;
    EXPECT_EQ(rec.cpn_Str1UTF8, r.Utf8);
    EXPECT_EQ(rec.cpn_Str1UCS2, Utf8ToU(r.Utf8));
    // The pointer and length must describe the same bytes as the UTF-8 string.
    EXPECT_EQ(std::string(rec.cpn_str1_ptr, rec.cpn_str1_len), r.Utf8);
    EXPECT_EQ(rem, r.Left);
    // cur must advance by exactly the bytes consumed, matching rem.
    EXPECT_EQ(cur, in.data() + in.size() - r.Left);
  }
  // A 200-byte string behind its "81C8" prefix.
  const std::string big = "81C8" + std::string(200, 'q');
  const char* cur = big.data();
  int32_t rem = static_cast<int32_t>(big.size());
  TCommandParse_Str rec;
  ASSERT_TRUE(ParseCommandStr(cur, rem, rec));
  EXPECT_EQ(rec.cpn_Str1UTF8.size(), 200u);
  EXPECT_EQ(rem, 0);
}

TEST(VaqChannelParsers, MuteRequestParameters) {
  struct Row {
    std::string Input;
    bool Ok;
    uint32_t Value;
    const char* Id;
  };
  // The number travels as a length-prefixed decimal string between an empty first string and the
  // id, and the trailing flag is left unparsed. In 000A429496729502ab1, 0A announces ten digits,
  // the largest uint32; one more is refused.
  const Row rows[] = {
      {"000002ab1", true, 0, "ab"},
      {"000330002ab1", true, 300, "ab"},
      {"000A429496729502ab1", true, 4294967295u, "ab"},
      {"000A429496729602ab1", false, 0, ""},  // beyond 32 bits
      {"00023a02ab1", false, 0, ""},            // not digits
      {"0002-102ab1", false, 0, ""},
      {"0003 7 02ab1", true, 7, "ab"},          // trimmed before the digit check
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Input);
    const char* cur = r.Input.data();
    int32_t rem = static_cast<int32_t>(r.Input.size());
    TCommandParse_StrUInt32Str rec;
    ASSERT_EQ(ParseCommandStrUInt32Str(cur, rem, rec), r.Ok);
    if (!r.Ok) continue;
    EXPECT_EQ(rec.cpntc_UInt32, r.Value);
    EXPECT_EQ(rec.cpntc_Str2UTF8, r.Id);
    EXPECT_EQ(rec.cpntc_Str1UTF8, "");
    EXPECT_EQ(rem, 1);
    EXPECT_EQ(*cur, '1');
  }
}

TEST(VaqChannelParsers, StrStrAndMoveRequests) {
  {
    const std::string in = "0005a@b.c1";
    const char* cur = in.data();
    int32_t rem = static_cast<int32_t>(in.size());
    TCommandParse_StrStr rec;
    ASSERT_TRUE(ParseCommandStrStr(cur, rem, rec));
    EXPECT_EQ(rec.cpne_Str1UTF8, "");
    EXPECT_EQ(rec.cpne_Str2UCS2, u"a@b.c");
    EXPECT_EQ(std::string(rec.cpne_str2_ptr, rec.cpne_str2_len), "a@b.c");
    EXPECT_EQ(rem, 1);
  }
  struct Row {
    std::string Input;
    bool Ok;
    int32_t Time;
  };
  // The optional fourth field is a hex number. In the long form, 82 is followed by two bytes, so
  // 8201F4 is 0x1F4 = 500, and 84 is followed by four, so 847FFFFFFF is INT32_MAX. A short form
  // such as 7F is read directly as 127.
  const Row rows[] = {
      {"02ab0004Home8201F4", true, 500},
      {"02ab0004Home", true, 0},        // number omitted
      {"02ab0004Home0", true, 0},       // fewer than two characters: omitted
      {"02ab0004Home7F", true, 127},
      {"02ab0004Home80", true, 128},    // the unchecked form reads "80" as 128
      {"02ab0004Home847FFFFFFF", true, 2147483647},
      {"02ab0004Home8480000000", false, 0},  // beyond the signed range: refused
      {"02ab0004HomeZZ", false, 0},
      {"02ab00", false, 0},                  // third string missing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Input);
    const char* cur = r.Input.data();
    int32_t rem = static_cast<int32_t>(r.Input.size());
    TCommandParse_StrStrStrInt32 rec;
    ASSERT_EQ(ParseCommandStrStrStrInt32(cur, rem, rec), r.Ok);
    if (!r.Ok) continue;
    EXPECT_EQ(rec.cpcnn_Str1UTF8, "ab");
    EXPECT_EQ(rec.cpcnn_Str2UTF8, "");
    EXPECT_EQ(rec.cpcnn_Str3UCS2, u"Home");
    EXPECT_EQ(rec.cpcnn_int32, r.Time);
  }
}

// ---- Configuration ------------------------------------------------------------------------------

class VaqChannelConfig : public ::testing::Test {
 protected:
  // Writes a fresh file with only a Command section and the given keys. Fields are preloaded with
  // -1 so every default must be written by ReadCommandChannelParams. aIPv6 is passed through and
  // shows up as cfg_SystemSupportsIPv6.
  TVaqCommandChannelParams Read(const std::string& aBody, bool aIPv6 = true) {
    const auto path = fDir / "vaq.ini";
    // The temporary stream is flushed and closed at the end of this statement, before the INI file
    // opens the path.
    std::ofstream(path) << "[Command]\n" << aBody;
    TIniFileUTF8 ini(Utf8ToU(path.string()), true);
    TVaqCommandChannelParams p;
    p.cfg_CmdPort = -1;  // everything must be overwritten
    p.cfg_CmdTimeout1 = -1;
    TVaqCommandChannelDefaults d;
    ReadCommandChannelParams(ini, u"Command", aIPv6, p, d);
    return p;
  }
  const testsupport::TempDir fTemp;
  const std::filesystem::path fDir = fTemp.str();
};

TEST_F(VaqChannelConfig, DefaultsWhenTheSectionIsEmpty) {
  const TVaqCommandChannelParams p = Read("", false);
  EXPECT_FALSE(p.cfg_SystemSupportsIPv6);
  EXPECT_FALSE(p.cfg_CmdEnabled);
  EXPECT_EQ(p.cfg_CmdPort, 10022);
  EXPECT_EQ(p.cfg_CmdIPVersion, ipver_46);
  EXPECT_TRUE(p.cfg_CmdPreferIPV4);
  EXPECT_EQ(p.cfg_CmdLogLevel, 0);
  EXPECT_EQ(p.cfg_CmdTimeout1, 1);
  EXPECT_EQ(p.cfg_CmdTimeout2, 2);
  EXPECT_FALSE(p.cfg_AmpEnabled);
  EXPECT_EQ(p.cfg_AmpPort, 10020);
}

TEST_F(VaqChannelConfig, KeysAndTheirRules) {
  // CommandTimeout1=0 is raised to 1 and CommandTimeout2=9 lowered to 5. TRUE is accepted as a
  // boolean, and the IP version is trimmed before parsing.
  const TVaqCommandChannelParams p = Read(
      "CommandEnabled=1\nCommandIPVersion= 4 \nCommandPort=12000\nCommandPreferIPv4=0\n"
      "CommandLogLevel=3\nCommandTimeout1=0\nCommandTimeout2=9\nAmplitudeEnabled=TRUE\n"
      "AmplitudePort=12001\n");
  EXPECT_TRUE(p.cfg_SystemSupportsIPv6);
  EXPECT_TRUE(p.cfg_CmdEnabled);
  EXPECT_EQ(p.cfg_CmdIPVersion, ipver_4);
  EXPECT_EQ(p.cfg_CmdPort, 12000);
  EXPECT_FALSE(p.cfg_CmdPreferIPV4);
  EXPECT_EQ(p.cfg_CmdLogLevel, 3);
  EXPECT_EQ(p.cfg_CmdTimeout1, 1);
  EXPECT_EQ(p.cfg_CmdTimeout2, 5);
  EXPECT_TRUE(p.cfg_AmpEnabled);
  EXPECT_EQ(p.cfg_AmpPort, 12001);

  struct Row {
    const char* Version;
    TSockListenerIPVersions Want;
  };
  // An IP version that does not parse, such as 5 or x, falls back to ipver_46.
  for (const Row& r : {Row{"64", ipver_46}, Row{"46", ipver_46}, Row{"6", ipver_6},
                       Row{"5", ipver_46}, Row{"x", ipver_46}}) {
    EXPECT_EQ(Read(std::string("CommandIPVersion=") + r.Version + "\n").cfg_CmdIPVersion, r.Want)
        << r.Version;
  }
  // Values that fail their rules fall back to the defaults: an out-of-range or unparsable port, a
  // negative log level and negative time-outs.
  const TVaqCommandChannelParams bad = Read(
      "CommandPort=70000\nAmplitudePort=abc\nCommandLogLevel=-4\nCommandTimeout1=-1\n"
      "CommandTimeout2=-1\n");
  EXPECT_EQ(bad.cfg_CmdPort, 10022);
  EXPECT_EQ(bad.cfg_AmpPort, 10020);
  EXPECT_EQ(bad.cfg_CmdLogLevel, 0);
  EXPECT_EQ(bad.cfg_CmdTimeout1, 1);
  EXPECT_EQ(bad.cfg_CmdTimeout2, 2);
  // 3 is kept, so 1 is a lower bound for CommandTimeout1 and not a fixed value.
  EXPECT_EQ(Read("CommandTimeout1=3\n").cfg_CmdTimeout1, 3);
}

// One communicator serves several requests, each on its own connection; bytes left over from an
// earlier answer never leak into the next one.
TEST(VaqChannelClient, CommunicatorServesRequestsOneAfterAnother) {
  // Three replies, one per connection. The first announces one line but carries two, and that
  // extra line must not reach the second request. The third reply is +OK sent to a list request,
  // which must give fsca_Unknown and an empty list.
  TLoopServer srv({"+1\r\none\r\ntwo\r\n", "-NOTOWNER\r\n", "+OK\r\n"}, 0, false, 5000);
  TVaqCommandCommunicator c(ParamsFor(srv.Port));
  TVaqChannelCommandAnswer a = fsca_Fake;
  TVaqChannelCommandAnswerList lines;
  EXPECT_EQ(c.SendCommandAndGetAnswerList("00X:00\r\n", a, lines), 0);
  EXPECT_EQ(a, fsca_OK);
  EXPECT_EQ(lines, TVaqChannelCommandAnswerList{"one"});
  EXPECT_EQ(c.SendCommandAndGetAnswer("00F:0002ab1\r\n", a), 0);
  EXPECT_EQ(a, fsca_NotOwner);
  EXPECT_EQ(c.SendCommandAndGetAnswerList("00M:00\r\n", a, lines), 0);
  EXPECT_EQ(a, fsca_Unknown);
  EXPECT_TRUE(lines.empty());
  // The three requests arrive in order as separate connections, each served by its own reply.
  EXPECT_EQ(srv.Requests(),
            (std::vector<std::string>{"00X:00\r\n", "00F:0002ab1\r\n", "00M:00\r\n"}));
}
