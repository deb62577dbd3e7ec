#include "client/mngr_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/waiter.hpp"
#include "vaq/errors.hpp"

namespace {

// Stand-ins for command threads: only their addresses are compared.
struct FakeThread {
  char pad = 0;
};
TVaqCLICommandThread* ThreadId(FakeThread& t) {
  return reinterpret_cast<TVaqCLICommandThread*>(&t);
}

// One end of a socket pair goes into a record; the test keeps the other end and sees whether the
// record's end was closed.
struct SocketPair {
  int mine = -1;
  int theirs = -1;
  SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      mine = sv[0];
      theirs = sv[1];
    }
  }
  ~SocketPair() {
    if (mine >= 0) close(mine);
    if (theirs >= 0) close(theirs);
  }
  // True when the record's end was closed (our end reads end of file); a non-blocking read on an
  // open, silent peer finds nothing instead.
  bool TheirsClosed() const {
    char c;
    ssize_t r = recv(mine, &c, 1, MSG_DONTWAIT);
    return r == 0;
  }
};

TVaqCLIManagerQueueRecordPtr Rec(int32_t code) {
  auto r =
      std::make_unique<TVaqCLIManagerQueueRecord>(static_cast<TVaqCLIManagerQueueCommand>(code));
  return r;
}

// A manager stand-in that records what the dispatcher gives it.
class RecordingHandler : public IVaqManagerQueueHandler {
 public:
  bool connected = true;
  bool checkServerType = false;  // raise as the manager does for a server type other than 0, 1
  std::vector<int32_t> handled;
  std::vector<std::vector<int32_t>> answers;  // code, request number
  std::vector<TVaqCLICommandThread*> answeredThreads;
  TVaqCLIManagerQueue* passOnTo = nullptr;  // when set, records are passed on there
  TVaqCLIManagerQueueRecordPtr last;        // the last handled record, kept for inspection

  bool ProtocolConnected() override { return connected; }
  void AnswerChannelCode(int32_t aCode, TVaqCLICommandThread* aThread, int32_t aUniq) override {
    answers.push_back({aCode, aUniq});
    answeredThreads.push_back(aThread);
  }
  void HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord) override {
    handled.push_back(rRecord->mqr_Cmd);
    if (checkServerType && rRecord->mqr_Cmd == mqc_Checker_ServerOnline && rRecord->mqr_Int1 > 1) {
      throw EVaqError("Invalid server type for \"Server online\" event");
    }
    if (passOnTo != nullptr) {
      passOnTo->PushData(std::move(rRecord));
    } else {
      last = std::move(rRecord);
    }
  }
};

// Which queues each code goes to, written out group by group.
uint8_t ExpectedTargets(int32_t code) {
  const std::set<int32_t> protocolOnly = {0,  1,  2,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  const std::set<int32_t> managerAndProtocol = {3, 4, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 38};
  const std::set<int32_t> managerAndCommand = {24, 25, 41, 42};
  const std::set<int32_t> commandOnly = {39};
  const std::set<int32_t> nobody = {52, 125};
  if (protocolOnly.count(code)) return VaqMqTargetProtocol;
  if (managerAndProtocol.count(code)) return VaqMqTargetManager | VaqMqTargetProtocol;
  if (managerAndCommand.count(code)) return VaqMqTargetManager | VaqMqTargetCommand;
  if (commandOnly.count(code)) return VaqMqTargetCommand;
  if (nobody.count(code)) return 0;
  return VaqMqTargetManager;
}

}  // namespace

TEST(ManagerQueueRecord, StartsEmptyWithoutASocket) {
  TVaqCLIManagerQueueRecord r;
  EXPECT_TRUE(r.mqr_Raw1.empty());
  EXPECT_TRUE(r.mqr_Uni1.empty());
  EXPECT_TRUE(r.mqr_Uni2.empty());
  EXPECT_EQ(r.mqr_Obj1, nullptr);
  EXPECT_EQ(r.mqr_Obj2, nullptr);
  EXPECT_EQ(r.mqr_Sock1, kInvalidSocket);
  EXPECT_EQ(r.mqr_Int1, 0);
  EXPECT_EQ(r.mqr_Int2, 0);
  EXPECT_EQ(r.mqr_Cmd, 0);
  EXPECT_FALSE(r.mqr_Bool1);
  // An accept record that never received a socket closes nothing on disposal (descriptor 0 in
  // particular stays open).
  const bool stdinOpen = fcntl(0, F_GETFD) != -1;
  { TVaqCLIManagerQueueRecord accept(mqc_AcceptPeerCommand); }
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdinOpen);
}

// Every one of the 127 codes is posted to each queue it belongs to, wakes that queue's consumer,
// and arrives there intact: the manager's dispatcher hands its own codes to the handler and
// refuses the others; the protocol and command threads pull theirs as posted.
TEST(ManagerQueue, EveryCodeIsPostedAndDispatchedToItsQueues) {
  const std::unique_ptr<TWaiter2Base> managerWait = CreateWaiter2Socket(4);
  const std::unique_ptr<TWaiter2Base> protocolWait = CreateWaiter2Socket(4);
  const std::unique_ptr<TWaiter2Base> commandWait = CreateWaiter2Socket(4);
  TVaqCLIManagerQueue managerQ(128), protocolQ(64), commandQ(16);
  FakeThread asker;
  int posts = 0;
  for (int32_t code = 0; code < VaqManagerQueueCommandCount; ++code) {
    const uint8_t targets = ExpectedTargets(code);
    ASSERT_EQ(VaqManagerQueueTargets(code), targets) << code;
    EXPECT_EQ(VaqManagerQueueHandledByManager(code), (targets & VaqMqTargetManager) != 0) << code;

    struct Queue {
      uint8_t bit;
      TVaqCLIManagerQueue* q;
      TWaiter2Base* w;
    };
    for (const Queue& t : {Queue{VaqMqTargetManager, &managerQ, managerWait.get()},
                           Queue{VaqMqTargetProtocol, &protocolQ, protocolWait.get()},
                           Queue{VaqMqTargetCommand, &commandQ, commandWait.get()}}) {
      if ((targets & t.bit) == 0) continue;
      auto r = Rec(code);
      r->mqr_Uni1 = u"text " + Utf8ToU(std::to_string(code));
      r->mqr_Raw1 = "+1\r\n";
      r->mqr_Int1 = code * 3;
      r->mqr_Int2 = 1000 + code;
      r->mqr_Bool1 = code % 2 == 0;
      r->mqr_Obj2 = ThreadId(asker);
      if (code == mqc_MessageToServerFromChannel || code == mqc_BackMessageFromChannelToGUI) {
        r->mqr_Obj1 = std::make_unique<TVaqMessage>(fms_OutChannel);
      }
      VaqPostManagerQueueRecord(*t.q, std::move(r), t.w);
      ++posts;
      EXPECT_EQ(t.w->WaitFor(0), wr_Interrupt) << code;

      TVaqCLIManagerQueueRecordPtr got;
      if (t.bit == VaqMqTargetManager) {
        RecordingHandler h;
        EXPECT_EQ(VaqDispatchManagerQueue(managerQ, h), 1) << code;
        ASSERT_EQ(h.handled, std::vector<int32_t>{code});
        EXPECT_TRUE(h.answers.empty());
        got = std::move(h.last);
      } else {
        got = t.q->PullData();
        ASSERT_NE(got, nullptr) << code;
      }
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->mqr_Cmd, code);
      EXPECT_EQ(got->mqr_Uni1, u"text " + Utf8ToU(std::to_string(code)));
      EXPECT_EQ(got->mqr_Raw1, "+1\r\n");
      EXPECT_EQ(got->mqr_Int1, code * 3);
      EXPECT_EQ(got->mqr_Int2, 1000 + code);
      EXPECT_EQ(got->mqr_Bool1, code % 2 == 0);
      EXPECT_EQ(got->mqr_Obj2, ThreadId(asker));
      EXPECT_EQ(got->mqr_Obj1 != nullptr,
                code == mqc_MessageToServerFromChannel || code == mqc_BackMessageFromChannelToGUI);
    }

    // A code the manager does not handle, found in its queue, is an error of the dispatch.
    if ((targets & VaqMqTargetManager) == 0) {
      managerQ.PushData(Rec(code));
      RecordingHandler h;
      try {
        VaqDispatchManagerQueue(managerQ, h);
        ADD_FAILURE() << "no error for " << code;
      } catch (const EVaqError& e) {
        EXPECT_EQ(e.Message(), u"Unknown manager queue command: " + Utf8ToU(std::to_string(code)));
      }
      EXPECT_TRUE(h.handled.empty());
    }
  }
  EXPECT_EQ(posts, 127 + 13 + 4 - 2);  // two-queue codes twice, never-posted codes not at all
  EXPECT_EQ(managerQ.Count(), 0);
  EXPECT_EQ(protocolQ.Count(), 0);
  EXPECT_EQ(commandQ.Count(), 0);
  // Values outside the codes are unknown as well.
  EXPECT_EQ(VaqManagerQueueTargets(-1), 0);
  EXPECT_EQ(VaqManagerQueueTargets(127), 0);
  EXPECT_FALSE(VaqManagerQueueHandledByManager(200));
}

// Without a connected protocol, channel requests that need it are answered "not connected" and
// go no further; every other manager code is handled as usual.
TEST(ManagerQueue, RequestsNeedingTheProtocolAreRefusedWhileNotConnected) {
  const std::set<int32_t> needs = {26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 38, 44};
  TVaqCLIManagerQueue managerQ(128), protocolQ(64);
  FakeThread asker;
  for (int32_t code = 0; code < VaqManagerQueueCommandCount; ++code) {
    EXPECT_EQ(VaqManagerQueueNeedsProtocol(code), needs.count(code) == 1) << code;
    if (!VaqManagerQueueHandledByManager(code)) continue;
    auto r = Rec(code);
    r->mqr_Obj2 = ThreadId(asker);
    r->mqr_Int2 = 40 + code;
    managerQ.PushData(std::move(r));
    RecordingHandler h;
    h.connected = false;
    h.passOnTo = &protocolQ;
    ASSERT_EQ(VaqDispatchManagerQueue(managerQ, h), 1);
    if (needs.count(code)) {
      EXPECT_TRUE(h.handled.empty()) << code;
      ASSERT_EQ(h.answers.size(), 1u) << code;
      EXPECT_EQ(h.answers[0],
                (std::vector<int32_t>{fsca_NotConnectedToServer, 40 + code}));
      EXPECT_EQ(h.answeredThreads[0], ThreadId(asker));
    } else {
      EXPECT_EQ(h.handled, std::vector<int32_t>{code});
      EXPECT_TRUE(h.answers.empty());
    }
  }
  // Only the handled ones were passed on; the refused mute request never reached the protocol.
  std::set<int32_t> reached;
  while (TVaqCLIManagerQueueRecordPtr got = protocolQ.PullData()) reached.insert(got->mqr_Cmd);
  EXPECT_EQ(reached.count(mqc_ChannelClientMuteUnmute), 0u);
  EXPECT_EQ(reached.count(mqc_TxRequest), 1u);
}

TEST(ManagerQueue, FortyRecordsTakeTwoPasses) {
  TVaqCLIManagerQueue q(128);
  for (int i = 0; i < 40; ++i) {
    auto r = Rec(mqc_Info);
    r->mqr_Int1 = i;
    q.PushData(std::move(r));
  }
  RecordingHandler h;
  EXPECT_EQ(VaqDispatchManagerQueue(q, h), 32);
  EXPECT_EQ(h.handled.size(), 32u);
  EXPECT_EQ(h.last->mqr_Int1, 31);
  EXPECT_EQ(VaqDispatchManagerQueue(q, h), 8);
  EXPECT_EQ(h.handled.size(), 40u);
  EXPECT_EQ(h.last->mqr_Int1, 39);
  EXPECT_EQ(VaqDispatchManagerQueue(q, h), 0);
}

// A failing record ends the pass: the records after it in the batch are disposed of unhandled
// (their sockets closed, their messages freed), records handled before were handled, and what
// was beyond the batch stays queued.
TEST(ManagerQueue, AFailureDisposesOfTheRestOfTheBatch) {
  struct Case {
    const char* name;
    int32_t failingCode;
    int32_t failingInt1;
    const char16_t* message;
  };
  const Case cases[] = {
      {"never-posted code", mqc_Audio_PlayBufferIsEmpty, 0, u"Unknown manager queue command: 52"},
      {"handler error", mqc_Checker_ServerOnline, 7,
       u"Invalid server type for \"Server online\" event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVaqCLIManagerQueue q(128);
    SocketPair before, after1, after2, beyond;
    auto accept = [](int32_t code, int fd) {
      auto r = Rec(code);
      r->mqr_Sock1 = fd;
      return r;
    };
    RecordingHandler h;
    h.checkServerType = true;
    q.PushData(accept(mqc_AcceptPeerCommand, before.theirs));
    before.theirs = -1;
    auto failing = Rec(c.failingCode);
    failing->mqr_Int1 = c.failingInt1;
    q.PushData(std::move(failing));
    q.PushData(accept(mqc_AcceptPeerAmplitude, after1.theirs));
    after1.theirs = -1;
    auto msg = Rec(mqc_BackMessageFromChannelToGUI);
    msg->mqr_Obj1 = std::make_unique<TVaqMessage>(fms_In);
    q.PushData(std::move(msg));
    q.PushData(accept(mqc_AcceptPeerCommand, after2.theirs));
    after2.theirs = -1;
    for (int i = 0; i < 27; ++i) q.PushData(Rec(mqc_Info));
    q.PushData(accept(mqc_AcceptPeerCommand, beyond.theirs));  // the 33rd record
    beyond.theirs = -1;

    try {
      VaqDispatchManagerQueue(q, h);
      ADD_FAILURE() << "no error";
    } catch (const EVaqError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The first record was handled and is held by the handler: its socket is open.
    ASSERT_FALSE(h.handled.empty());
    EXPECT_EQ(h.handled[0], mqc_AcceptPeerCommand);
    EXPECT_FALSE(before.TheirsClosed());
    EXPECT_TRUE(after1.TheirsClosed());
    EXPECT_TRUE(after2.TheirsClosed());
    EXPECT_FALSE(beyond.TheirsClosed());
    EXPECT_EQ(q.Count(), 1);
    h.last.reset();
    EXPECT_TRUE(before.TheirsClosed());
    q.Clear();
    EXPECT_TRUE(beyond.TheirsClosed());
  }
}

// A record passed on is not disposed of by the pass; records left in a queue are disposed of
// when the queue is freed.
TEST(ManagerQueue, PassingOnKeepsTheRecordAndFreeingTheQueueDisposes) {
  SocketPair amplitude, command;
  auto command_q = std::make_unique<TVaqCLIManagerQueue>(16);
  {
    TVaqCLIManagerQueue managerQ(128);
    for (SocketPair* s : {&amplitude, &command}) {
      auto r = Rec(s == &amplitude ? mqc_AcceptPeerAmplitude : mqc_AcceptPeerCommand);
      r->mqr_Sock1 = s->theirs;
      s->theirs = -1;
      managerQ.PushData(std::move(r));
    }
    RecordingHandler h;
    h.passOnTo = command_q.get();
    EXPECT_EQ(VaqDispatchManagerQueue(managerQ, h), 2);
    EXPECT_FALSE(amplitude.TheirsClosed());
    EXPECT_FALSE(command.TheirsClosed());

    // One record of each owning kind and a plain one stay in the manager's queue.
    auto m26 = Rec(mqc_MessageToServerFromChannel);
    m26->mqr_Obj1 = TVaqMessage::CreateTextMessage(fms_OutChannel, u"2001", u"hello");
    managerQ.PushData(std::move(m26));
    auto m28 = Rec(mqc_BackMessageFromChannelToGUI);
    m28->mqr_Obj1 = std::make_unique<TVaqMessage>(fms_In);
    managerQ.PushData(std::move(m28));
    auto plain = Rec(mqc_ProtoOut_ServerConnectError);
    plain->mqr_Uni1 = u"Connection refused";
    managerQ.PushData(std::move(plain));
    managerQ.PushData(nullptr);  // nothing to carry: nothing queued
    EXPECT_EQ(managerQ.Count(), 3);
  }  // the leak checker sees whether the messages were freed
  EXPECT_EQ(command_q->Count(), 2);
  command_q.reset();
  EXPECT_TRUE(amplitude.TheirsClosed());
  EXPECT_TRUE(command.TheirsClosed());
}

TEST(ManagerQueue, ChannelRequestIsCurrentOnlyForTheSameThreadAndNumber) {
  FakeThread current, former;
  TVaqCLIManagerQueueRecord r(mqc_ChannelWorkStatus);
  struct Case {
    TVaqCLICommandThread* recordThread;
    int32_t recordUniq;
    TVaqCLICommandThread* currentThread;
    int32_t currentUniq;
    bool isCurrent;
  };
  const Case cases[] = {
      {ThreadId(current), 5, ThreadId(current), 5, true},
      {ThreadId(current), 5, ThreadId(current), 6, false},  // a new request began
      {ThreadId(former), 5, ThreadId(current), 5, false},   // another command thread
      {nullptr, 0, nullptr, 0, false},                      // no command thread at all
      {ThreadId(current), -1, ThreadId(current), -1, true},
  };
  for (const Case& c : cases) {
    r.mqr_Obj2 = c.recordThread;
    r.mqr_Int2 = c.recordUniq;
    EXPECT_EQ(VaqChannelRequestIsCurrent(r, c.currentThread, c.currentUniq), c.isCurrent);
  }
}

TEST(ManagerQueue, RadioControlBytes) {
  struct Case {
    int32_t byte;
    bool setCos, cosDisabled, setPtt, pttEnabled;
    uint8_t answer;
  };
  const Case cases[] = {
      {1, false, false, false, false, 1},    {2, false, false, false, false, 2},
      {3, false, false, false, false, 3},    {'A', false, false, true, true, 0},
      {'B', true, false, false, false, 0},   {'C', true, false, true, true, 0},
      {0x81, false, false, true, false, 0},  {0x82, true, true, false, false, 0},
      {0x83, true, true, true, false, 0},    {0, false, false, false, false, 0},
      {4, false, false, false, false, 0},    {'a', false, false, false, false, 0},
      {0x84, false, false, false, false, 0}, {0x141, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const TVaqRadioControlAction a = VaqRadioControlDecode(c.byte);
    EXPECT_EQ(a.SetCos, c.setCos) << c.byte;
    if (c.setCos) {
      EXPECT_EQ(a.CosDisabled, c.cosDisabled) << c.byte;
    }
    EXPECT_EQ(a.SetPtt, c.setPtt) << c.byte;
    if (c.setPtt) {
      EXPECT_EQ(a.PttEnabled, c.pttEnabled) << c.byte;
    }
    EXPECT_EQ(a.Answer, c.answer) << c.byte;
  }
  EXPECT_EQ(VaqRadioControlAnswerText(1, true, false), "+1\r\nPTT: Enabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(1, false, false), "+1\r\nPTT: Disabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(2, true, true), "+1\r\nCOS: Disabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(2, true, false), "+1\r\nCOS: Enabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(3, false, true), "+2\r\nCOS: Disabled\r\nPTT: Disabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(3, true, false), "+2\r\nCOS: Enabled\r\nPTT: Enabled\r\n");
  EXPECT_EQ(VaqRadioControlAnswerText(0, true, false), "");
}

TEST(ManagerQueue, ChannelQueryAnswers) {
  EXPECT_EQ(VaqChannelAnswerNetwork(u"TEST \u00c5"), "+1\r\nTEST \xc3\x85\r\n");
  EXPECT_EQ(VaqChannelAnswerNetworks({u"TEST", u"OTHER"}), "+2\r\nTEST\r\nOTHER\r\n");
  EXPECT_EQ(VaqChannelAnswerNetworks({}), "+0\r\n");
  EXPECT_EQ(VaqChannelAnswerWorkStatus(true), "+1\r\nWork: Started\r\n");
  EXPECT_EQ(VaqChannelAnswerWorkStatus(false), "+1\r\nWork: Stopped\r\n");
  EXPECT_EQ(VaqChannelAnswerBuffers(750), "+1\r\n750\r\n");
}

// Several threads post to the manager's queue while the manager thread waits and dispatches.
TEST(ManagerQueue, PostersAndTheDispatchingThread) {
  const std::unique_ptr<TWaiter2Base> wait = CreateWaiter2Socket(4);
  TVaqCLIManagerQueue q(128);
  constexpr int kPosters = 4, kEach = 2000;
  std::atomic<int> finished{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        auto r = Rec(mqc_ProtoOut_KeepAlive);
        r->mqr_Int1 = p;
        r->mqr_Int2 = i;
        r->mqr_Uni1 = u"keep-alive";
        VaqPostManagerQueueRecord(q, std::move(r), wait.get());
      }
      ++finished;
    });
  }
  struct OrderCheck : RecordingHandler {
    int next[kPosters] = {};
    bool inOrder = true;
    void HandleRecord(TVaqCLIManagerQueueRecordPtr& rRecord) override {
      if (rRecord->mqr_Int2 != next[rRecord->mqr_Int1]++) inOrder = false;
    }
  } h;
  int total = 0;
  while (total < kPosters * kEach) {
    if (q.Count() == 0) (void)wait->WaitFor(1000);
    total += VaqDispatchManagerQueue(q, h);
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(total, kPosters * kEach);
  EXPECT_TRUE(h.inOrder);
  EXPECT_EQ(finished, kPosters);
}
