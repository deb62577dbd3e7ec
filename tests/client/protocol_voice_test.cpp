// Voice in the protocol thread: sound markers into the received-voice ring, captured blocks paced
// out as voice lines, and the approval, rejection and stop paths around them. Real libgsm, real
// loopback connection, injected ticks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "audio/gsm.hpp"
#include "protocol_rig.hpp"
#include "support/tempdir.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"

using namespace protorig;

namespace {

std::string TlvClient(const std::string& aId, const std::string& aCallsign = "") {
  return "00" + TlvItem('8', aId) + TlvItem('2', aCallsign);
}

// The client list as the server sends it (TLV format), ids with the callsigns "CS-<id>"; its
// snapshot is taken out of the ring and its events are forgotten.
void SetClients(TProtocolRig& rig, const std::vector<std::string>& aIds) {
  std::string marker = "\x83" + BE16(0) + std::to_string(aIds.size()) + "\n";
  for (const std::string& id : aIds) marker += TlvClient(id, "CS-" + id) + "\n";
  rig.Marker(marker);
  TVaqQueueFlatCmd cmd;
  while (rig.Flat.GetCommand(cmd)) {
  }
  rig.ClearEvents();
}

// The speaker info as the server sends it. The marker needs SpeakerInfo in the work flags; the
// flags are left as they were, so that a case can go on without it.
void SetSpeakerInfo(TProtocolRig& rig, const std::string& aId) {
  uint32_t& flags = rig.Proto->Values().f_ExtProtoFlagsWork;
  const uint32_t kept = flags;
  flags |= VAQ_EXT_SPEAKER_INFO;
  rig.Marker("\x8e" + TlvClient(aId) + "\n");
  flags = kept;
  rig.ClearEvents();
}

// One pass's transmit pacing at aTick.
void Pace(TProtocolRig& rig, TKwaTick32 aTick) {
  rig.Tick = aTick;
  rig.Proto->SetLoopTick(aTick);
  rig.Proto->TxPacing();
}

std::string Frame(uint16_t aIndex, const std::vector<TVaqGSMBlock>& aBlocks) {
  std::string s(1, static_cast<char>(aBlocks.size() == 1 ? vsm_SoundShort : vsm_Sound));
  s += BE16(aIndex);
  for (const TVaqGSMBlock& b : aBlocks) s.append(reinterpret_cast<const char*>(b.data()), b.size());
  return s;
}

std::string SilenceFrame(uint16_t aIndex) {
  return Frame(aIndex, std::vector<TVaqGSMBlock>(5, VaqGsmSilenceBlock));
}

const std::string kKeepAlive(1, '\0');

// What the consumer takes out of the ring: "S:<id>" "D" "P" "C" "N", with the blocks' samples.
struct TDrained {
  std::vector<std::string> Kinds;
  std::vector<TVaqPCMBlock> Data;
  std::string Joined() const {
    std::string s;
    for (const std::string& k : Kinds) s += (s.empty() ? "" : " ") + k;
    return s;
  }
  int Count(const std::string& aKind) const {
    return static_cast<int>(std::count(Kinds.begin(), Kinds.end(), aKind));
  }
};

TDrained Drain(TProtocolRig& rig, int aMax = 1 << 30) {
  TDrained out;
  TVaqQueueFlatCmd cmd;
  while (aMax-- > 0 && rig.Flat.GetCommand(cmd)) {
    switch (cmd.CommandCode) {
      case QCMD_PLAY_START:
        out.Kinds.push_back("S:" + UToUtf8(cmd.RxStartedRec.cr_ClientIdU));
        break;
      case QCMD_PLAY_DATA:
        out.Kinds.push_back("D");
        out.Data.push_back(*cmd.RxData.Data);
        rig.Pool.ReturnBufferToPool(cmd.RxData.Data);
        break;
      case QCMD_PLAY_STOP:
        out.Kinds.push_back("P");
        break;
      case QCMD_CLIENTSLIST:
        out.Kinds.push_back("C");
        break;
      case QCMD_NONE:
        out.Kinds.push_back("N");
        break;
    }
  }
  return out;
}

// Events without the ones every write fires.
std::vector<std::string> Events(const TProtocolRig& rig) {
  std::vector<std::string> out;
  for (const std::string& e : rig.Events())
    if (e != "OnTxDataWritten") out.push_back(e);
  return out;
}

int Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

int MaxAbs(const TVaqPCMBlock& b) {
  int m = 0;
  for (int16_t s : b) m = std::max(m, std::abs(static_cast<int>(s)));
  return m;
}

TVaqPCMBlock Tone(int aBlock, double aHz = 1000.0, double aAmp = 8000.0) {
  TVaqPCMBlock b;
  for (int i = 0; i < 320; ++i) {
    const double t = (aBlock * 320 + i) / 8000.0;
    const double v = aAmp * std::sin(2 * std::numbers::pi * aHz * t);
    b[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
  }
  return b;
}

// Captured blocks as the audio side puts them into the transmit FIFO.
void FillTxFifo(TProtocolRig& rig, int aCount, int aFirstBlock = 0) {
  for (int i = 0; i < aCount; ++i) {
    void* b = rig.Pool.GetBufferFromPool();
    *static_cast<TVaqPCMBlock*>(b) = Tone(aFirstBlock + i);
    rig.TxFifo.PushData(rig.TxFifo.Own(b));
  }
}

// Splits what the client wrote into voice lines; other lines (TX0, RX0) are kept as they are.
std::vector<std::string> Lines(const std::string& aWire) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < aWire.size()) {
    if (aWire.compare(i, 5, "TX1\r\n") == 0) {
      out.push_back(aWire.substr(i, VaqVoiceLineFullSize));
      i += VaqVoiceLineFullSize;
    } else if (aWire.compare(i, 5, "TX8\r\n") == 0) {
      out.push_back(aWire.substr(i, VaqVoiceLineShortSize));
      i += VaqVoiceLineShortSize;
    } else {
      const size_t e = aWire.find("\r\n", i);
      if (e == std::string::npos) {
        out.push_back(aWire.substr(i));
        break;
      }
      out.push_back(aWire.substr(i, e + 2 - i));
      i = e + 2;
    }
  }
  return out;
}

TVaqGSMBlock BlockOf(const std::string& aLine, int aIndex) {
  TVaqGSMBlock b;
  std::memcpy(b.data(), aLine.data() + 5 + 65 * aIndex, 65);
  return b;
}

class ProtocolVoice : public ::testing::Test {
 protected:
  // A logged-in rig with voice accepted (as the owner enables it after each login).
  static void Ready(TProtocolRig& rig, TVaqProtocolState aState = PROTO_STATE_IDLE,
                    uint32_t aFlags = fplf_VAQ) {
    rig.LogIn(aState, aFlags);
    rig.Queue(mqc_RxEnable);
    rig.ClearEvents();
  }
  static void ExpectPoolFull(TProtocolRig& rig, int aBuffers = 750) {
    EXPECT_EQ(rig.Pool.CanGetBuffersFromPool(), aBuffers);
  }
};

// ---- Receiving ----------------------------------------------------------------------------------

TEST_F(ProtocolVoice, SilenceFramePlaysBetweenStartAndStop) {
  TProtocolRig rig;
  Ready(rig);
  SetClients(rig, {"alice", "bob"});

  rig.Marker(SilenceFrame(1));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_RX);
  rig.Marker(kKeepAlive);
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);

  const TDrained d = Drain(rig);
  EXPECT_EQ(d.Joined(), "S:alice D D D D D P");
  for (const TVaqPCMBlock& b : d.Data) EXPECT_LT(MaxAbs(b), 64);
  EXPECT_EQ(Events(rig), (std::vector<std::string>{"OnRxStart:alice", "OnRxData", "OnRxData",
                                                   "OnRxData", "OnRxData", "OnRxData",
                                                   "OnRxStop"}));
  EXPECT_EQ(rig.Writer.Calls,
            (std::vector<std::string>{"id:alice", "prepare:S:CS-alice", "approve", "data:640",
                                      "data:640", "data:640", "data:640", "data:640", "close"}));
  EXPECT_EQ(rig.Received(20), "");
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoice, NothingWithoutReceiveEnabledAndNothingInLoginSequence) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(SilenceFrame(1));  // voice not enabled: the payload is read and dropped
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
  rig.Queue(mqc_RxEnable);
  rig.Proto->SetStateForTest(PROTO_STATE_LOGIN_SEQ);
  rig.Marker(SilenceFrame(1));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_LOGIN_SEQ);
  EXPECT_EQ(rig.Flat.UsedCount(), 0);
  EXPECT_TRUE(rig.Events().empty());
  // Both payloads were read whole: the next marker byte is the next one sent.
  rig.Proto->SetStateForTest(PROTO_STATE_IDLE);
  rig.Marker(Frame(0, {VaqGsmSilenceBlock}));
  EXPECT_EQ(Drain(rig).Joined(), "S: D");
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoice, SoundInOtherStatesIsOnlyReported) {
  struct Case {
    bool shortFrame;
    TVaqProtocolState state;
    const char* warning;
  } cases[] = {
      {false, PROTO_STATE_DISCONNECTING,
       "OnWarning:Got marker SOUND(2) in state PROTO_STATE_DISCONNECTING"},
      {true, PROTO_STATE_LOGIN_P2,
       "OnWarning:Got marker SOUND_SHORT(81H) in state PROTO_STATE_LOGIN_P2"},
  };
  for (const Case& c : cases) {
    TProtocolRig rig;
      Ready(rig);
    rig.Proto->SetStateForTest(c.state);
    rig.Marker(c.shortFrame ? Frame(1, {VaqGsmSilenceBlock}) : SilenceFrame(1));
    EXPECT_EQ(rig.Proto->StateInThread(), c.state);
    EXPECT_EQ(Events(rig), std::vector<std::string>{c.warning});
    EXPECT_EQ(rig.Flat.UsedCount(), 0);
  }
}

// The speaker record by list format: the list entry (index + 1) where a list is kept, the speaker
// info where none is kept and the server sends it, else a cleared record.
TEST_F(ProtocolVoice, SpeakerRecordByListFormat) {
  struct Case {
    uint32_t flags;
    bool infoSet;
    uint16_t index;
    const char* start;
  } cases[] = {
      {fplf_VAQ, true, 2, "S:bob"},
      {fplf_DIFF, false, 1, "S:alice"},
      {fplf_VAQ, false, 3, "S:"},  // outside the list
      {fplf_VAQ, false, 0, "S:"},
      {fplf_NOLIST | VAQ_EXT_SPEAKER_INFO, true, 1, "S:info"},
      {fplf_COUNT | VAQ_EXT_CACHE_LIST, true, 1, "S:info"},
      {fplf_COUNT | VAQ_EXT_CACHE_LIST, false, 1, "S:"},
      {fplf_NOLIST, true, 1, "S:"},  // speaker info not in the work flags
  };
  for (const Case& c : cases) {
    TProtocolRig rig;
      Ready(rig, PROTO_STATE_IDLE, c.flags);
    SetClients(rig, {"alice", "bob"});
    if (c.infoSet) SetSpeakerInfo(rig, "info");
    rig.Marker(Frame(c.index, {VaqGsmSilenceBlock}));
    EXPECT_EQ(Drain(rig).Joined(), std::string(c.start) + " D") << c.flags << " " << c.index;
  }
}

TEST_F(ProtocolVoice, NewSpeakerEndsTheReceptionAndStartsAnother) {
  TProtocolRig rig;
  Ready(rig);
  SetClients(rig, {"alice", "bob"});
  rig.Marker(Frame(1, {VaqGsmSilenceBlock}));
  rig.Marker(Frame(1, {VaqGsmSilenceBlock}));
  rig.Marker(Frame(2, {VaqGsmSilenceBlock}));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig).Joined(), "S:alice D D P S:bob D P");
  EXPECT_EQ(Count(rig.Events(), "OnRxStart:alice") + Count(rig.Events(), "OnRxStart:bob"), 2);
  EXPECT_EQ(Count(rig.Events(), "OnRxStop"), 2);
  ExpectPoolFull(rig);
}

// libgsm's WAV49 decoder accepts any bytes (a wrong signature nibble included), so a codec that
// reports a bad block is played by a decoder that fails on a marked block.
TEST_F(ProtocolVoice, CorruptBlockIsDroppedWithOneWarning) {
  TGSM49Processor real;
  TVaqGSMBlock wrongNibble = VaqGsmSilenceBlock;
  wrongNibble[0] = static_cast<uint8_t>((wrongNibble[0] & 0x0F) | 0x50);
  TVaqPCMBlock scratch;
  EXPECT_EQ(real.DecodeBlock49(wrongNibble, scratch), 0);

  TProtocolRig rig;
  Ready(rig);
  SetClients(rig, {"alice"});
  TVaqGSMBlock corrupt;
  corrupt.fill(0xEE);
  rig.Proto->SetRxDecoderForTest([&real](const TVaqGSMBlock& g, TVaqPCMBlock& pcm) {
    if (g[0] == 0xEE) return -1;
    return real.DecodeBlock49(g, pcm);
  });
  rig.Marker(Frame(1, {VaqGsmSilenceBlock, VaqGsmSilenceBlock, corrupt, VaqGsmSilenceBlock,
                         VaqGsmSilenceBlock}));
  EXPECT_EQ(Drain(rig).Joined(), "S:alice D D D D");
  EXPECT_EQ(Events(rig), (std::vector<std::string>{"OnRxStart:alice", "OnRxData", "OnRxData",
                                                   "OnRxData", "OnRxData",
                                                   "OnWarning:Bad GSM blocks"}));
  // A bad one-block frame: the warning follows at once.
  rig.ClearEvents();
  rig.Marker(Frame(1, {corrupt}));
  EXPECT_EQ(Events(rig), std::vector<std::string>{"OnWarning:Bad GSM blocks"});
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoice, TooFewPoolBuffersDropTheFrameWhole) {
  TRigOptions o;
  o.PoolBuffers = 10;
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice"});
  void* held[6];
  ASSERT_EQ(rig.Pool.GetBufferArrayFromPool(held, 6), 6);

  rig.Marker(SilenceFrame(1));
  EXPECT_EQ(rig.Pool.CanGetBuffersFromPool(), 4);  // the four taken went back
  EXPECT_EQ(Count(rig.Events(), "OnBufferPoolUnderflow"), 1);
  EXPECT_EQ(Count(rig.Events(), "OnRxData"), 0);

  ASSERT_EQ(rig.Pool.ReturnBufferArrayToPool(held, 6), 6);
  rig.Marker(SilenceFrame(1));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig).Joined(), "S:alice D D D D D P");
  ExpectPoolFull(rig, 10);
}

// A full ring drops voice whole: a queued start keeps room for its stop, a refused start takes
// its reception's data and stop with it, and nothing of it ends the connection.
TEST_F(ProtocolVoice, FullRingDropsVoiceConsistently) {
  TRigOptions o;
  o.RingCapacity = 3;
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice", "bob"});

  rig.Marker(SilenceFrame(1));  // start, one block, room kept for the stop
  rig.Marker(SilenceFrame(1));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(rig.Flat.UsedCount(), 3);
  // bob while the ring is full: start, data and stop all stay out.
  rig.Marker(SilenceFrame(2));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(rig.Flat.PlayStartCnt(), 1);
  EXPECT_EQ(rig.Flat.PlayStopCnt(), 1);
  // alice again after the consumer made room for a start and its stop only.
  EXPECT_EQ(Drain(rig, 2).Joined(), "S:alice D");
  rig.Marker(SilenceFrame(1));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig).Joined(), "P S:alice P");
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
  EXPECT_FALSE(rig.HasEvent("OnError"));
  EXPECT_EQ(Count(rig.Events(), "OnRxStart:alice") + Count(rig.Events(), "OnRxStart:bob"), 3);
  EXPECT_EQ(Count(rig.Events(), "OnRxStop"), 3);
  EXPECT_EQ(Count(rig.Events(), "OnRxData"), 1);
  ExpectPoolFull(rig);
}

// A client-list snapshot can take the room kept for a stop; the stop then waits and goes in
// before anything of a later reception.
TEST_F(ProtocolVoice, StopThatFindsNoRoomWaitsForIt) {
  TRigOptions o;
  o.RingCapacity = 3;
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice", "bob"});
  rig.Marker(Frame(1, {VaqGsmSilenceBlock}));
  ASSERT_TRUE(rig.Flat.AddClients(std::make_shared<const TVaqClientsArray>()));
  ASSERT_EQ(rig.Flat.FreeCount(), 0);
  rig.Marker(kKeepAlive);  // no room: the stop waits, nothing raises
  EXPECT_EQ(rig.Flat.PlayStopCnt(), 0);
  EXPECT_EQ(Count(rig.Events(), "OnRxStop"), 1);

  EXPECT_EQ(Drain(rig, 1).Joined(), "S:alice");
  rig.Marker(Frame(2, {VaqGsmSilenceBlock}));  // the stop goes first, bob finds no room
  EXPECT_EQ(Drain(rig).Joined(), "D C P");
  rig.Marker(kKeepAlive);
  EXPECT_EQ(rig.Flat.UsedCount(), 0);

  // The waiting stop also goes in on its own once there is room.
  rig.Marker(Frame(1, {VaqGsmSilenceBlock}));
  ASSERT_TRUE(rig.Flat.AddClients(std::make_shared<const TVaqClientsArray>()));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig, 1).Joined(), "S:alice");
  (void)rig.Proto->StateStep();  // every pass tries it first
  EXPECT_EQ(Drain(rig).Joined(), "D C P");
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoice, NoSoundSpeakerGetsNoStartAndNoStop) {
  testsupport::TempDir dir;
  TRigOptions o;
  o.Settings.IdNoSoundListFileName = Utf8ToU(dir.Write("nosound.txt", "# quiet ones\nbob\n"));
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice", "bob"});

  rig.Marker(SilenceFrame(2));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_RX);
  rig.Marker(kKeepAlive);
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
  EXPECT_EQ(Drain(rig).Joined(), "D D D D D");
  EXPECT_FALSE(rig.HasEvent("OnRxStart"));
  EXPECT_FALSE(rig.HasEvent("OnRxStop"));

  rig.Marker(SilenceFrame(1));
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig).Joined(), "S:alice D D D D D P");
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoice, LateVoiceIsSkippedOnce) {
  TRigOptions o;
  o.Settings.RxAlignEnabled = true;
  o.Settings.RxAlignTime = 400;
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice"});

  const TKwaTick32 t0 = rig.Tick;
  rig.Marker(SilenceFrame(1));  // sound time 200 ms at real time 0
  rig.Tick = t0 + 800;            // 600 ms behind
  for (int i = 0; i < 4; ++i) rig.Marker(SilenceFrame(1));
  rig.Tick = t0 + 1000;
  rig.Marker(SilenceFrame(1));

  EXPECT_EQ(Count(rig.Events(), "OnRxSkipTime:600"), 1);
  EXPECT_EQ(Count(rig.Events(), "OnRxData"), 15);  // 30 blocks heard, 15 skipped
  rig.Marker(kKeepAlive);
  EXPECT_EQ(Drain(rig).Count("D"), 15);
  ExpectPoolFull(rig);
}

// ---- A reception cut off by the end of the connection -------------------------------------------

// However the connection ends, the consumer that had a play start gets its play stop.
TEST_F(ProtocolVoice, ReceptionCutOffByTheConnectionEndsWithAStop) {
  struct Case {
    const char* name;
    std::function<void(TProtocolRig&)> cut;
    const char* event;
  } cases[] = {
      {"peer closed", [](TProtocolRig& r) { r.CloseServerSide(); }, "OnPeerDisconnected"},
      {"payload cut short",
       [](TProtocolRig& r) {
         r.Send(Frame(1, {VaqGsmSilenceBlock}).substr(0, 20));
         r.CloseServerSide();
       },
       "OnPeerDisconnected"},
      {"unknown marker", [](TProtocolRig& r) { r.Send("\x7f"); }, "OnError:Unknown marker: 127"},
      {"socket gone", [](TProtocolRig& r) { r.Proto->Connection().Disconnect(); },
       "OnDisconnected"},
      // The request sets DISCONNECTING first: its path runs no receive cleanup of its own.
      {"disconnect request", [](TProtocolRig& r) { r.Queue(mqc_Disconnect); }, "OnDisconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    Ready(rig);
    SetClients(rig, {"alice"});
    rig.Marker(Frame(1, {VaqGsmSilenceBlock}));
    ASSERT_EQ(rig.Proto->StateInThread(), PROTO_STATE_RX);
    c.cut(rig);
    // The bytes or the end of the stream are on their way over loopback.
    for (int i = 0; i < 200 && rig.Proto->StateInThread() != PROTO_STATE_DISCONNECTED; ++i) {
      (void)rig.Proto->StateStep();
      if (rig.Proto->StateInThread() != PROTO_STATE_DISCONNECTED) ::usleep(1000);
    }
    EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_DISCONNECTED);
    EXPECT_TRUE(rig.HasEvent(c.event));
    EXPECT_EQ(Drain(rig).Joined(), "S:alice D P");
    // The recording of the server's voice is closed as well.
    EXPECT_EQ(rig.Writer.Calls.back(), "close");
    ExpectPoolFull(rig);
  }
}

// ---- Transmitting -------------------------------------------------------------------------------

class ProtocolVoiceTx : public ProtocolVoice {
 protected:
  // Requested and approved: "TX0" read off the wire, state TX.
  static void Approved(TProtocolRig& rig, uint32_t aFlags) {
    Ready(rig, PROTO_STATE_IDLE, aFlags);
    rig.Queue(mqc_TxRequest);
    EXPECT_EQ(rig.Received(), "TX0\r\n");
    rig.Marker("\x01" + BE16(1));
    EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_TX);
    rig.ClearEvents();
  }
};

TEST_F(ProtocolVoiceTx, SevenBlocksMakeAFrameAndAPaddedOne) {
  TProtocolRig rig;
  Approved(rig, fplf_VAQ);
  FillTxFifo(rig, 7);
  rig.Queue(mqc_ProtoIn_TxWaitsEndTxData);
  const TKwaTick32 t = rig.Tick;

  Pace(rig, t);  // the first frame is due at once
  std::vector<std::string> lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "TX1\r\n");
  EXPECT_EQ(rig.Proto->Values().f_Last_ServerActivity, t);  // no SoundAck: our voice counts

  Pace(rig, t + 80);  // two blocks, the data is done, no slot for the padding yet
  EXPECT_EQ(rig.Received(20), "");
  EXPECT_FALSE(rig.HasEvent("OnTxDataEnded"));

  Pace(rig, t + 200);  // three silence blocks fill the frame
  lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), VaqVoiceLineFullSize);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(BlockOf(lines[0], i), VaqGsmSilenceBlock) << i;
  EXPECT_NE(BlockOf(lines[0], 1), VaqGsmSilenceBlock);
  EXPECT_EQ(Events(rig), std::vector<std::string>{"OnTxDataEnded"});
  EXPECT_EQ(Count(rig.Writer.Calls, "data:640"), 7);

  Pace(rig, t + 400);
  EXPECT_EQ(rig.Received(20), "");
  EXPECT_EQ(Count(rig.Events(), "OnTxDataEnded"), 1);
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoiceTx, ShortFramesSendEveryBlockAlone) {
  TProtocolRig rig;
  Approved(rig, fplf_VAQ | VAQ_EXT_SHORT_FRAMES | VAQ_EXT_SOUND_ACK);
  FillTxFifo(rig, 7);
  rig.Queue(mqc_ProtoIn_TxWaitsEndTxData);
  const TKwaTick32 t = rig.Tick;
  const TKwaTick32 heard = rig.Proto->Values().f_Last_ServerActivity;

  Pace(rig, t);
  EXPECT_EQ(Lines(rig.Received()).size(), 1u);
  Pace(rig, t + 240);
  const std::vector<std::string> lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.substr(0, 5), "TX8\r\n");
    EXPECT_EQ(l.size(), VaqVoiceLineShortSize);
    EXPECT_NE(BlockOf(l, 0), VaqGsmSilenceBlock);
  }
  EXPECT_EQ(Events(rig), std::vector<std::string>{"OnTxDataEnded"});
  // With SoundAck the server's acknowledgements show that it is alive, not our own voice.
  EXPECT_EQ(rig.Proto->Values().f_Last_ServerActivity, heard);
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoiceTx, LatePassSendsWhatIsDueAndFramesWaitForFive) {
  TProtocolRig rig;
  Approved(rig, fplf_VAQ);
  FillTxFifo(rig, 20);
  const TKwaTick32 t = rig.Tick;
  Pace(rig, t);
  EXPECT_EQ(Lines(rig.Received()).size(), 1u);
  Pace(rig, t + 20);  // not a whole block yet
  Pace(rig, t + 120);  // three blocks' worth: they wait in the frame
  EXPECT_EQ(rig.Received(20), "");
  Pace(rig, t + 200);
  EXPECT_EQ(Lines(rig.Received()).size(), 1u);
  // The frame size follows the work flags in force: three blocks wait when ShortFrames comes.
  Pace(rig, t + 320);
  rig.Proto->Values().f_ExtProtoFlagsWork |= VAQ_EXT_SHORT_FRAMES;
  Pace(rig, t + 360);
  const std::vector<std::string> lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 5), "TX8\r\n");

  rig.Queue(mqc_ProtoIn_TxStop);
  EXPECT_EQ(rig.Received(), "RX0\r\n");
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
  EXPECT_EQ(rig.TxFifo.Count(), 0);
  ExpectPoolFull(rig);
}

TEST_F(ProtocolVoiceTx, NothingIsSentBeforeTheFirstBlockArrives) {
  TProtocolRig rig;
  Approved(rig, fplf_VAQ);
  const TKwaTick32 t = rig.Tick;
  Pace(rig, t + 1000);  // the first-frame lock holds while the FIFO is empty
  EXPECT_EQ(rig.Received(20), "");
  FillTxFifo(rig, 5);
  Pace(rig, t + 1010);
  EXPECT_EQ(Lines(rig.Received()).size(), 1u);
  ExpectPoolFull(rig);
}

// Encoded by the transmit path and decoded by the receive path: a 1 kHz tone comes back. A
// codec fed the wrong half of a block (a 32/33 split swapped) gives noise instead.
TEST_F(ProtocolVoiceTx, ToneSurvivesEncodeAndDecode) {
  TProtocolRig rig;
  Approved(rig, fplf_VAQ);
  constexpr int kBlocks = 25;
  FillTxFifo(rig, kBlocks);
  Pace(rig, rig.Tick);
  Pace(rig, rig.Tick + (kBlocks - 5) * 40);
  const std::vector<std::string> lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 5u);

  rig.Queue(mqc_ProtoIn_TxStop);
  EXPECT_EQ(rig.Received(), "RX0\r\n");
  SetClients(rig, {"alice"});
  for (const std::string& l : lines) {
    std::vector<TVaqGSMBlock> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(BlockOf(l, i));
    rig.Marker(Frame(1, blocks));
  }
  const TDrained d = Drain(rig);
  ASSERT_EQ(d.Data.size(), static_cast<size_t>(kBlocks));
  double signal = 0, noise = 0;
  for (int b = 5; b < kBlocks; ++b) {  // past the codec's settling
    const TVaqPCMBlock ref = Tone(b);
    for (int i = 0; i < 320; ++i) {
      const double s = ref[static_cast<size_t>(i)];
      const double e = s - d.Data[static_cast<size_t>(b)][static_cast<size_t>(i)];
      signal += s * s;
      noise += e * e;
    }
  }
  EXPECT_GT(10 * std::log10(signal / noise), 20.0);  // about 32 dB; swapped halves give < 0
  ExpectPoolFull(rig);
}

// GSM pass-through: received blocks travel packed in PCM blocks, and captured PCM blocks that
// carry such frames go out as the very GSM blocks that came in.
TEST_F(ProtocolVoiceTx, PassThroughCarriesBlocksUnchanged) {
  TRigOptions o;
  o.Settings.GsmPassMode = true;
  TProtocolRig rig(o);
  Ready(rig);
  SetClients(rig, {"alice"});
  std::vector<TVaqGSMBlock> sent;
  for (int i = 0; i < 5; ++i) {
    TVaqGSMBlock b;
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i * 65 + k);
    sent.push_back(b);
  }
  rig.Marker(Frame(1, sent));
  rig.Marker(kKeepAlive);
  const TDrained d = Drain(rig);
  ASSERT_EQ(d.Data.size(), 5u);

  rig.Queue(mqc_TxRequest);
  EXPECT_EQ(rig.Received(), "TX0\r\n");
  for (const TVaqPCMBlock& pcm : d.Data) {
    void* b = rig.Pool.GetBufferFromPool();
    *static_cast<TVaqPCMBlock*>(b) = pcm;
    rig.TxFifo.PushData(rig.TxFifo.Own(b));
  }
  Pace(rig, rig.Tick);
  const std::vector<std::string> lines = Lines(rig.Received());
  ASSERT_EQ(lines.size(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(BlockOf(lines[0], i), sent[static_cast<size_t>(i)]) << i;
  EXPECT_FALSE(rig.HasEvent("OnError"));
  ExpectPoolFull(rig);
}

// ---- Approval, rejection, abort ---------------------------------------------------------------

TEST_F(ProtocolVoiceTx, MarkersAroundARequest) {
  struct Case {
    TVaqProtocolState state;
    std::string marker;
    TVaqProtocolState after;
    std::vector<std::string> events;
    std::string wire;  // after the queue has been handled
  } cases[] = {
      {PROTO_STATE_TX_REQ_WAITS_APPROVE, "\x01" + BE16(1), PROTO_STATE_TX, {"OnTxApproved"}, ""},
      {PROTO_STATE_TX_REQ_WAITS_APPROVE, kKeepAlive, PROTO_STATE_TX_REQ_WAITS_APPROVE,
       {"OnTxNotApproved"}, ""},
      {PROTO_STATE_TX, kKeepAlive, PROTO_STATE_IDLE, {"OnTxAbortedByServer"}, "RX0\r\n"},
      {PROTO_STATE_TX_REQ_WAITS_APPROVE, SilenceFrame(1), PROTO_STATE_RX,
       {"OnTxRejected", "OnRxStart:alice"}, ""},
      {PROTO_STATE_TX, SilenceFrame(1), PROTO_STATE_RX,
       {"OnTxAbortedByServer", "OnRxStart:alice"}, "RX0\r\n"},
  };
  for (const Case& c : cases) {
    TProtocolRig rig;
      Ready(rig);
    SetClients(rig, {"alice"});
    rig.Queue(mqc_TxRequest);
    EXPECT_EQ(rig.Received(), "TX0\r\n");
    if (c.state == PROTO_STATE_TX) rig.Marker("\x01" + BE16(1));
    FillTxFifo(rig, 8);
    Pace(rig, rig.Tick);
    (void)rig.Received();
    rig.ClearEvents();

    rig.Marker(c.marker);
    (void)rig.Proto->HandleQueue();
    EXPECT_EQ(rig.Proto->StateInThread(), c.after)
        << int(c.state) << " " << Hex(c.marker.substr(0, 1));
    std::vector<std::string> events;
    for (const std::string& e : Events(rig))
      if (e != "OnRxData") events.push_back(e);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(rig.Received(20), c.wire);
    if (c.after != PROTO_STATE_TX && c.after != PROTO_STATE_TX_REQ_WAITS_APPROVE) {
      EXPECT_EQ(rig.TxFifo.Count(), 0);
    }
    Drain(rig);
    rig.Queue(mqc_ProtoIn_ResetTxBuf);
    ExpectPoolFull(rig);
  }
}

TEST_F(ProtocolVoiceTx, ApprovalHandlerThatFailsRejects) {
  TProtocolRig rig;
  Ready(rig);
  rig.Queue(mqc_TxRequest);
  (void)rig.Received();
  FillTxFifo(rig, 3);
  rig.Proto->Events.OnTxApproved = [] { throw EKwaBase(std::string_view("no capture")); };
  rig.Marker("\x01" + BE16(1));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
  EXPECT_EQ(Events(rig), (std::vector<std::string>{"OnError:no capture", "OnTxRejected"}));
  ExpectPoolFull(rig);
}

// A reception that begins while our request is pending stays one reception when the owner then
// stops the request: no stop line, no second play start.
TEST_F(ProtocolVoiceTx, StopAfterARejectingReceptionLeavesItWhole) {
  TProtocolRig rig;
  Ready(rig);
  SetClients(rig, {"alice"});
  rig.Queue(mqc_TxRequest);
  EXPECT_EQ(rig.Received(), "TX0\r\n");
  FillTxFifo(rig, 4);

  rig.Marker(SilenceFrame(1));
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_RX);
  rig.Queue(mqc_ProtoIn_TxStop);  // the owner saw the play start while it requested
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_RX);
  rig.Marker(SilenceFrame(1));
  rig.Marker(kKeepAlive);

  EXPECT_EQ(rig.Received(20), "");
  EXPECT_EQ(Drain(rig).Joined(), "S:alice D D D D D D D D D D P");
  EXPECT_EQ(Count(rig.Events(), "OnRxStart:alice"), 1);
  ExpectPoolFull(rig);
}

}  // namespace
