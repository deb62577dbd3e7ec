// The manager's audio paths: received voice from the ring to the engine, captured blocks to the
// protocol, the carrier detector and the local mute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/hpf_agc.hpp"
#include "mngr_access.hpp"

namespace {

constexpr int32_t kMarker = 0x01000000;  // bit 24 of a level word
constexpr int32_t kPoolSize = 750;

using A = TMngrTestAccess;

// Ring events of a script: "S<id>" a start of that speaker, "D<n>" n blocks, "P" a stop,
// "C<n>" a client list of n clients.
void AddScript(TMngrRig& r, const std::string& aScript) {
  // Tokens are split on whitespace and the first character picks the event, so "D70" adds 70
  // blocks and "S12" a start of speaker "12"; an empty script adds nothing. A token "D" or "C"
  // with no number makes std::stoi throw. FAIL() returns only from this function, so the caller
  // goes on with a failed test.
  std::istringstream in(aScript);
  std::string token;
  while (in >> token) {
    // For a one-character token such as "P" this is the empty string, which AddStop does not use.
    const std::string arg = token.substr(1);
    switch (token[0]) {
      case 'S': r.AddStart(arg); break;
      case 'D': r.AddData(std::stoi(arg)); break;
      case 'P': r.AddStop(); break;
      case 'C': r.AddClients(std::stoi(arg)); break;
      default: FAIL() << "bad script token " << token;
    }
  }
}

// Joins the speaker ids of every RxStarted event in the order they were raised, separated by
// commas, giving "" when there is none.
std::string Starts(const TMngrRig& r) {
  std::string text;
  for (const std::string& e : r.Events) {
    // rfind with position 0 tests only for the prefix, so other events such as "Ptt(1)" are
    // skipped.
    if (e.rfind("RxStarted(", 0) != 0) continue;
    if (!text.empty()) text += ',';
    // "RxStarted(" is 10 characters, so for "RxStarted(A)" (12 characters) substr(10, 1) gives "A"
    // and leaves out the closing parenthesis.
    text += e.substr(10, e.size() - 11);
  }
  return text;
}

// ---- Received voice -----------------------------------------------------------------------------

struct TRingRow {
  // One replay case: First is drained, the engine's playing flag is set, Then is drained, and the
  // fields after Then are what must hold at the end.
  const char* Name;
  const char* First;   // drained first
  bool EnginePlaying;  // then: blocks still queued in the engine (or its play buffer not empty)
  const char* Then;    // drained next
  // Expected speaker ids in the comma-separated form that Starts() builds.
  const char* Starts;
  // Manager state expected after the second drain.
  TVaqManagerState After;
  bool Ptt;
  // How many RxStopped events the whole row must raise.
  int32_t RxStopped;
};

// Each row starts from a fresh rig in CONNECTED. The rows cover a stop that must wait while the
// engine still plays, a stop with the next start behind it in the same drain, and client lists
// between voice entries. They also cover a reception of 70 blocks, which is more than one take.
// After every row the ring must be empty and the pool whole.
TEST(MngrAudioRing, ReplayTable) {
  const TVaqManagerState kRx = MGR_STATE_RX;
  const TVaqManagerState kConn = MGR_STATE_CONNECTED;
  const TRingRow rows[] = {
      {"same speaker twice", "SA D3", true, "SA D2", "A", kRx, true, 0},
      {"another speaker", "SA D3", true, "SB D2", "A,B", kRx, true, 0},
      {"data while connected", "", false, "D4", "", kConn, false, 0},
      {"stop while the engine plays", "SA D3", true, "P", "A", MGR_STATE_RX_WAITS_PLAY_STOP, true,
       0},
      {"stop with a start behind it", "SA D3", true, "P SB D1", "A,B", kRx, true, 0},
      {"stop after the engine played all", "SA D3", false, "P", "A", kConn, false, 1},
      {"client lists around", "C2 SA D2", false, "C3 P", "A", kConn, false, 1},
      {"more blocks than one take", "SA D70", false, "P", "A", kConn, false, 1},
  };
  for (const TRingRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMngrRig r;
    // The manager is put straight into CONNECTED so that the ring is drained as it would be on a
    // live link.
    r->SetStateForTest(MGR_STATE_CONNECTED);
    AddScript(r, row.First);
    A::DrainRing(*r);
    // Set between the two drains, this decides whether the stop in Then ends the reception at once
    // or leaves it waiting for the engine.
    r.Audio->Playing = row.EnginePlaying;
    AddScript(r, row.Then);
    A::DrainRing(*r);
    EXPECT_EQ(Starts(r), row.Starts);
    EXPECT_EQ(r->State(), row.After);
    EXPECT_EQ(r->PttLineStatus(), row.Ptt);
    EXPECT_EQ(r.CountEvents("RxStopped"), row.RxStopped);
    EXPECT_EQ(r->RingForTest().UsedCount(), 0);
    EXPECT_EQ(r->BufferPoolCount(), kPoolSize);  // played blocks went back through the engine
  }
}

// The first reception's start, its three blocks and its stop are cancelled before anything is
// drained. The drain must skip all five entries without starting or playing them, so only B starts
// and one block is played. The cancelled blocks must still come back, or the pool check fails.
TEST(MngrAudioRing, CancelledEntriesAreSkipped) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  AddScript(r, "SA D3 P");
  r->RingForTest().ClearFirstPlayInfo();  // the start, its blocks and its stop become NONE
  AddScript(r, "SB D1 P");
  A::DrainRing(*r);
  EXPECT_EQ(Starts(r), "B");
  EXPECT_EQ(r.Audio->PlayedBlocks, 1);
  EXPECT_EQ(r->RingForTest().UsedCount(), 0);
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize);
}

// Blocks with no start ahead of them, while CONNECTED, are dropped rather than played.
TEST(MngrAudioRing, DataWhileConnectedIsNotPlayed) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  r.AddData(100);
  // AddData takes its blocks from the pool as they are queued, so 100 are out until the drain
  // gives them back.
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize - 100);
  A::DrainRing(*r);
  EXPECT_EQ(r.Audio->PlayedBlocks, 0);
  EXPECT_FALSE(r.Log.Has("A:Play"));
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize);
  EXPECT_EQ(r->RingForTest().UsedCount(), 0);
}

TEST(MngrAudioRing, NewReceptionStartsPlaybackAndKeysPtt) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  AddScript(r, "SA D70");
  // The state is RX only after this drain, because the start entry alone moves the manager out of
  // CONNECTED.
  A::DrainRing(*r);
  // Engine stopped and started anew for the reception; 70 blocks in takes of at most 64.
  EXPECT_EQ(r.Log.Take(), "A:ClearBuf;A:Stop;A:PlayStart(0,1200,0);A:Play(64);A:Play(6)");
  // PTT is keyed before the RxStarted event is raised, and the vector comparison checks that
  // order.
  EXPECT_EQ(r.Events, (std::vector<std::string>{"Ptt(1)", "RxStarted(A)"}));
  EXPECT_EQ(r->State(), MGR_STATE_RX);
}

// With radio mode on and a CTCSS wake time of 300, the first reception starts play with 300 as its
// first value because PTT was off. A second speaker 500 later does not restart the engine. It only
// clears the buffer and raises the play limit from 1200 to 1700 before playing.
TEST(MngrAudioRing, WakeSilenceAndGrowingBufferLimit) {
  TMngrRig r;
  r->SetRadioModeWithoutThread(true);
  r->SetCTCSSWakeTime(300);
  r->SetStateForTest(MGR_STATE_CONNECTED);
  AddScript(r, "SA D1");
  A::DrainRing(*r);
  EXPECT_TRUE(r.Log.Has("A:PlayStart(300,1200,0)"));  // PTT was off: the radio wakes first
  // The first reception's calls are dropped so that the exact comparison below sees only the
  // second one.
  r.Log.Take();
  r.Clock.Now += 500;
  AddScript(r, "SB D1");
  A::DrainRing(*r);
  EXPECT_EQ(r.Log.Take(), "A:ClearBuf;A:PlayLimit(1700);A:Play(1)");

  // A new reception while PTT is still keyed plays without the wake silence.
  TMngrRig k;
  // A second rig checks the other branch, where PTT is keyed by hand before the start arrives.
  k->SetRadioModeWithoutThread(true);
  k->SetCTCSSWakeTime(300);
  k->SetStateForTest(MGR_STATE_CONNECTED);
  A::SetPttLine(*k, true);
  AddScript(k, "SA D1");
  A::DrainRing(*k);
  EXPECT_TRUE(k.Log.Has("A:PlayStart(0,1200,0)"));
}

// A start that arrives while a transmit is requested must first withdraw the request: P:TxStop is
// the very first logged call, and the manager ends in RX.
TEST(MngrAudioRing, StartWhileTxRequestedWithdrawsTheRequest) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_TX_REQUESTED);
  AddScript(r, "SA D1");
  A::DrainRing(*r);
  EXPECT_EQ(r.Log.Calls.front(), "P:TxStop");
  EXPECT_EQ(r->State(), MGR_STATE_RX);
}

// A reception whose stop came while the engine played waits in RX_WAITS_PLAY_STOP. A play level
// without the marker leaves it waiting with PTT keyed. The marked level ends it: play stops, the
// engine goes back to background capture and PTT is released. The levels of both calls are still
// reported as PlayMax before RxStopped.
TEST(MngrAudioRing, EmptyPlayBufferEndsTheWaitingReception) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  AddScript(r, "SA D3");
  A::DrainRing(*r);
  r.Audio->Playing = true;
  AddScript(r, "P");
  A::DrainRing(*r);
  ASSERT_EQ(r->State(), MGR_STATE_RX_WAITS_PLAY_STOP);
  // Log and events are cleared so that the checks below see only what the two play levels cause.
  r.Log.Take();
  r.Events.clear();

  A::PlayLevel(*r, 500);  // still playing
  EXPECT_EQ(r->State(), MGR_STATE_RX_WAITS_PLAY_STOP);
  EXPECT_TRUE(r->PttLineStatus());

  // The marker is combined with a level of 20; the level part is still reported, as PlayMax(20)
  // shows.
  A::PlayLevel(*r, kMarker | 20);
  EXPECT_EQ(r->State(), MGR_STATE_CONNECTED);
  EXPECT_FALSE(r->PttLineStatus());
  EXPECT_EQ(r.Log.Take(), "A:PlayStop;A:CaptStartBack");
  EXPECT_EQ(r.Events, (std::vector<std::string>{"PlayMax(500)", "PlayMax(20)", "RxStopped(400)",
                                                "Ptt(0)"}));
  // A second empty mark changes nothing.
  A::PlayLevel(*r, kMarker);
  EXPECT_EQ(r.CountEvents("RxStopped"), 1);
}

// While the manager waits for the engine, a new drain takes the client list but holds the start of
// B and its two blocks, which are the three entries left in the ring. The marker then takes up B
// at once, with no RxStopped between and PTT still keyed. Blocks played are A's 3 plus B's 2,
// which gives 5.
TEST(MngrAudioRing, EmptyPlayBufferTakesUpTheNextReception) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  AddScript(r, "SA D3");
  A::DrainRing(*r);
  r.Audio->Playing = true;
  AddScript(r, "P");
  A::DrainRing(*r);
  ASSERT_EQ(r->State(), MGR_STATE_RX_WAITS_PLAY_STOP);
  AddScript(r, "C1 SB D2");
  A::DrainRing(*r);  // the list is taken; the rest is held while the engine drains
  EXPECT_EQ(r->RingForTest().UsedCount(), 3);
  A::PlayLevel(*r, kMarker);
  EXPECT_EQ(r->State(), MGR_STATE_RX);
  EXPECT_TRUE(r->PttLineStatus());
  EXPECT_EQ(Starts(r), "A,B");
  EXPECT_EQ(r.CountEvents("RxStopped"), 0);
  EXPECT_EQ(r.Audio->PlayedBlocks, 5);
  EXPECT_EQ(r->RingForTest().UsedCount(), 0);
}

// The engine is set to playing and five more blocks are queued. The reset must stop the engine,
// return to background capture, release PTT and give every queued block back to the pool.
TEST(MngrAudioRing, ResetAudioToListenReleasesPttAndEmptiesTheRing) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  r.Audio->Playing = true;
  AddScript(r, "SA D1");
  A::DrainRing(*r);
  r.AddData(5);
  r.Log.Take();
  A::ResetAudioToListen(*r);
  EXPECT_FALSE(r->PttLineStatus());
  EXPECT_EQ(r.Log.Take(), "A:Stop;A:CaptStartBack");
  EXPECT_EQ(r->RingForTest().UsedCount(), 0);
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize);
}

// One abort case: Before is drained, Ring is queued but not drained, and then the protocol reports
// the reception aborted.
struct TAbortRow {
  const char* Name;
  const char* Before;  // drained before the abort
  const char* Ring;    // in the ring at the abort
  const char* Starts;
  // Manager state expected after the abort; PTT must be keyed exactly when this is RX.
  TVaqManagerState After;
  int32_t RxStopped;
  // Number of clients expected from the client lists that the abort walk takes.
  int32_t Clients;
};

// From the rows: a start at the head is dropped together with its blocks, whether or not its stop
// follows. For the reception that is playing, its data, its client lists and its stop are
// consumed, the lists still count, and RxStopped is raised once. A start queued after that stop
// begins a new reception in RX. RxAborted is raised exactly once in every row.
TEST(MngrAudioRing, AbortedReceptionWalk) {
  const TAbortRow rows[] = {
      {"start at the head is dropped", "", "SB D2 P", "", MGR_STATE_CONNECTED, 0, 0},
      {"start without its stop", "", "SB D2", "", MGR_STATE_CONNECTED, 0, 0},
      {"data, lists and the stop", "SA D2", "D3 C2 P", "A", MGR_STATE_CONNECTED, 1, 2},
      {"empty ring", "SA D1 P", "", "A", MGR_STATE_CONNECTED, 1, 0},
      {"a playing reception without its stop", "SA D2", "D1", "A", MGR_STATE_CONNECTED, 1, 0},
      {"the next reception goes on", "SA D1", "D2 P SB D1 P", "A,B", MGR_STATE_RX, 0, 0},
  };
  for (const TAbortRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMngrRig r;
    r->SetStateForTest(MGR_STATE_CONNECTED);
    AddScript(r, row.Before);
    A::DrainRing(*r);
    AddScript(r, row.Ring);
    A::RxAborted(*r);
    EXPECT_EQ(Starts(r), row.Starts);
    EXPECT_EQ(r->State(), row.After);
    EXPECT_EQ(r->PttLineStatus(), row.After == MGR_STATE_RX);
    EXPECT_EQ(r.CountEvents("RxStopped"), row.RxStopped);
    EXPECT_EQ(r.CountEvents("RxAborted"), 1);
    EXPECT_EQ(A::ClientsCount(*r), row.Clients);
    // The reset empties whatever the walk left queued, so that the pool can be checked the same
    // way for every row.
    A::ResetAudioToListen(*r);
    EXPECT_EQ(r->BufferPoolCount(), kPoolSize);
  }
}

// Pseudo-random mix of receptions, aborts, client lists and mute changes, checked all along for
// PTT held while CONNECTED and at the end for an empty ring and a whole pool. The seed is fixed so
// that a failure replays the same sequence, and every message prints it.
TEST(MngrAudioRing, LongReplayKeepsThePoolWhole) {
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  int32_t events = 0;
  int32_t speaker = 0;
  int32_t held = 0;  // passes that ended with the ring held for a draining engine
  // rng() % aMax gives a value from 0 to aMax - 1, so pick(2) is a coin toss and pick(5) picks one
  // of five cases.
  auto pick = [&](int32_t aMax) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(aMax)); };
  while (events < 2000) {
    const bool playing = pick(2) == 0;
    const int32_t blocks = 1 + pick(20);
    // Speakers cycle through S0, S1 and S2, so one reception usually follows another with a
    // different id.
    const std::string id = "S" + std::to_string(speaker++ % 3);
    // Cases 3 and 4 both fall through to default, so whole receptions make up two fifths of the
    // picks.
    switch (pick(5)) {
      case 0:  // a reception that the protocol aborts halfway
        AddScript(r, id + " D" + std::to_string(blocks));
        A::DrainRing(*r);
        r.Audio->Playing = playing;
        AddScript(r, "D" + std::to_string(blocks) + " P");
        A::RxAborted(*r);
        // Ring entries added, counted as one start, blocks twice, then one stop; for example,
        // blocks = 4 adds 10. The loop runs until this reaches 2000. Mute changes add nothing.
        events += 2 * blocks + 2;
        break;
      case 1:  // a client list
        AddScript(r, "C" + std::to_string(1 + pick(5)));
        A::DrainRing(*r);
        events += 1;
        break;
      case 2:  // the local mute changes
        // One of the first three values of the mute mode, chosen at random.
        A::LocalMute(*r, static_cast<TVaqLocalMuteMode>(pick(3)));
        break;
      default:  // a whole reception, drained in two steps
        AddScript(r, id + " D" + std::to_string(blocks));
        A::DrainRing(*r);
        r.Audio->Playing = playing;
        AddScript(r, "D" + std::to_string(blocks) + " P");
        A::DrainRing(*r);
        events += 2 * blocks + 2;
        break;
    }
    // Counts passes that leave the manager waiting for the engine to drain; the check at the end
    // requires at least one, so that this path has been run.
    if (r->State() == MGR_STATE_RX_WAITS_PLAY_STOP) ++held;
    // One pass in three stops the engine and sends the empty-buffer marker, which ends or takes up
    // any reception that is waiting.
    if (pick(3) == 0) {
      r.Audio->Playing = false;
      A::PlayLevel(*r, kMarker);
    }
    if (r->State() == MGR_STATE_CONNECTED) {
      ASSERT_FALSE(r->PttLineStatus()) << "seed " << seed << " after " << events << " events";
    }
  }
  // The final marker and drain finish any held reception before the totals are checked.
  r.Audio->Playing = false;
  A::PlayLevel(*r, kMarker);
  A::DrainRing(*r);
  EXPECT_EQ(r->State(), MGR_STATE_CONNECTED) << "seed " << seed;
  EXPECT_FALSE(r->PttLineStatus()) << "seed " << seed;
  EXPECT_EQ(r->RingForTest().UsedCount(), 0) << "seed " << seed;
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize) << "seed " << seed;
  EXPECT_GT(held, 0) << "seed " << seed;
}

// ---- Carrier detector ---------------------------------------------------------------------------

struct TCosStep {
  // Times are in the same milliseconds as the catch, lost and settling times of the row.
  uint32_t At;  // ms after the start
  bool Carrier;
  bool Detected;
};

struct TCosRow {
  // One detector case: the radio, carrier and squelch settings, the manager state, and a timeline
  // of carrier edges with the detection expected after each one.
  const char* Name;
  bool Radio;
  int32_t Catch;
  int32_t Lost;
  bool CosDisabled;
  int32_t Settling;  // > 0: squelch settling restarted at the start
  TVaqManagerState State;
  std::vector<TCosStep> Steps;
};

// Without radio mode the carrier counts at once, and the catch, lost and settling times are
// ignored. With a catch time of 200 the carrier must be held that long: at 199 it does not count,
// at 200 it does, and a carrier of 100 never counts. With a lost time of 300 and the carrier off
// at 100, it stays detected through 399 and is gone at 400. With COS disabled, and in RX or
// TX_WAITS_END_DATA, the carrier is never detected.
TEST(MngrAudioCarrier, DetectorTable) {
  const TVaqManagerState kConn = MGR_STATE_CONNECTED;
  const TCosRow rows[] = {
      {"radio mode off: at once", false, 200, 0, false, 0, kConn, {{0, true, true}}},
      {"radio mode off: lost time ignored", false, 0, 300, false, 0, kConn,
       {{0, true, true}, {100, false, false}}},
      {"catch 200, carrier of 100 never counts", true, 200, 0, false, 0, kConn,
       {{0, true, false}, {100, false, false}, {400, false, false}}},
      {"catch 200, carrier held", true, 200, 0, false, 0, kConn,
       {{0, true, false}, {199, true, false}, {200, true, true}}},
      {"no catch time", true, 0, 0, false, 0, kConn, {{0, true, true}, {10, false, false}}},
      {"lost 300, gap of 200 keeps the carrier", true, 0, 300, false, 0, kConn,
       {{0, true, true}, {100, false, true}, {300, true, true}, {900, true, true}}},
      {"lost 300 passes", true, 0, 300, false, 0, kConn,
       {{0, true, true}, {100, false, true}, {399, false, true}, {400, false, false}}},
      {"COS disabled", true, 0, 0, true, 0, kConn, {{0, true, false}, {500, true, false}}},
      {"squelch settling", true, 0, 0, false, 500, kConn,
       {{100, true, false}, {499, true, false}, {500, true, true}}},
      {"settling without radio mode", false, 0, 0, false, 500, kConn, {{100, true, true}}},
      {"receiving ignores the carrier", false, 0, 0, false, 0, MGR_STATE_RX,
       {{0, true, false}, {100, true, false}}},
      {"TX end waits ignore it too", false, 0, 0, false, 0, MGR_STATE_TX_WAITS_END_DATA,
       {{0, true, false}}},
  };
  for (const TCosRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMngrRig r;
    // 0xFFFFFF00 is 256 ticks before the 32-bit tick wraps, so every step at 256 or later falls
    // after zero and must still give the expected result.
    const TKwaTick32 start = 0xFFFFFF00u;  // the steps cross the wrap of the tick
    r.Clock.Now = start;
    r->SetStateForTest(row.State);
    r->SetRadioModeWithoutThread(row.Radio);
    r->SetCarrierEmulationMode(true);  // the emulated carrier also with the radio mode on
    r->SetCarrierCatchTime(row.Catch);
    r->SetCarrierLostTime(row.Lost);
    r->SetCosDisabled(row.CosDisabled);
    if (row.Settling > 0) {
      r->SetSquelchSettlingTime(row.Settling);
      // Settling restarts at the start tick, so with 500 nothing counts before 500 even without a
      // catch time.
      A::RestartSquelchSettling(*r);
    }
    for (size_t i = 0; i < row.Steps.size(); ++i) {
      const TCosStep& step = row.Steps[i];
      r.Clock.Now = start + step.At;
      if (step.Carrier)
        r->CarrierOn();
      else
        r->CarrierOff();
      // A level without the marker runs the detector for this tick without taking any captured
      // block.
      A::CaptLevel(*r, 100);
      EXPECT_EQ(r->CarrierDetected(), step.Detected) << "step " << i << " at " << step.At;
    }
  }
}

// The rising edge starts capture for transmit at once, before the catch time of 200 has passed. A
// carrier lost after 100, and so never detected, sends the engine back to background capture.
TEST(MngrAudioCarrier, EdgesSwitchTheCapture) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  r->SetRadioModeWithoutThread(true);
  r->SetCarrierEmulationMode(true);
  r->SetCarrierCatchTime(200);
  r->CarrierOn();
  A::CaptLevel(*r, 100);
  EXPECT_TRUE(r.Log.Has("A:CaptStart"));  // capture for transmit starts with the rising edge
  r.Log.Take();
  r.Clock.Now += 100;
  r->CarrierOff();
  A::CaptLevel(*r, 100);
  EXPECT_EQ(r.Log.Take(), "A:CaptStartBack");  // never detected: back to background capture
}

// ---- Captured blocks ----------------------------------------------------------------------------

TEST(MngrAudioCapture, MarkerWhileTxWaitsEndDataFeedsNothing) {
  // In TX_WAITS_END_DATA even a marked level takes nothing: all five captured blocks stay in the
  // engine's fifo, and nothing reaches the protocol.
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_TX_WAITS_END_DATA);
  r.Audio->PushCaptured(5, 100);
  // Drops the calls logged while the blocks were pushed, so that only the level's calls can match.
  r.Log.Take();
  A::CaptLevel(*r, kMarker | 100);
  EXPECT_EQ(r.Audio->CaptureFifo().Count(), 5);
  EXPECT_EQ(r->TxFifoForTest().Count(), 0);
  EXPECT_FALSE(r.Log.Has("P:TxData"));
}

// 70 captured blocks with one marker: 64 go to the transmit fifo with a single TxData, and 6 stay
// captured for the next marker.
TEST(MngrAudioCapture, TxTakesAtMost64BlocksPerRecord) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_TX);
  r.Audio->PushCaptured(70, 100);
  r.Log.Take();
  A::CaptLevel(*r, kMarker | 123);
  EXPECT_EQ(r->TxFifoForTest().Count(), 64);
  EXPECT_EQ(r.Audio->CaptureFifo().Count(), 6);
  EXPECT_EQ(r.Log.Take(), "P:TxData");
  EXPECT_EQ(r.Events.back(), "CaptMax(123)");  // no filter: the level of the raw read
  A::CaptLevel(*r, 50);                          // without the marker nothing is taken
  EXPECT_EQ(r->TxFifoForTest().Count(), 64);
  // Emptying both fifos must give back all 70 blocks, so the pool check shows none were lost or
  // counted twice.
  r->TxFifoForTest().Clear();
  r.Audio->CaptureFifo().Clear();
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize);
}

// The blocks and the level as the capture chain gives them: the same filter and gain control,
// run by hand on copies.
struct TChainResult {
  // The filtered blocks in the order they were run.
  std::vector<TVaqPCMBlock> Blocks;
  // Largest absolute sample over all blocks, capped at 32767.
  int32_t Peak = 0;
};

// Runs aCount blocks, each filled with aSample, through a newly designed filter and, when aAgc is
// not null, a gain control set up from it. Blocks are filtered one after another, so filter and
// gain state carry over from block to block. For a test to match, the manager's chain must see the
// same blocks in the same order.
TChainResult RunChain(int32_t aCount, int16_t aSample, int32_t aOrder, float aGain,
                      const TVaqAGCParams* aAgc) {
  THPFData hpf;
  HpfDesign(hpf, aOrder, aGain);
  TVaqAGCState agc;
  if (aAgc) VaqAgcSetup(agc, *aAgc);
  // One float per sample of a 320-sample block, reused for every block.
  std::vector<float> scratch(320);
  TChainResult result;
  for (int32_t i = 0; i < aCount; ++i) {
    TVaqPCMBlock block;
    block.fill(aSample);
    VaqFilterBlock(block.data(), 320, &hpf, aAgc ? &agc : nullptr, scratch.data());
    // std::abs works on the sample promoted to int, so -32768 gives 32768, and the min caps it at
    // 32767.
    for (const int16_t s : block) result.Peak = std::max(result.Peak, std::min(32767, std::abs(s)));
    result.Blocks.push_back(block);
  }
  return result;
}

// With the filter on, the reported level is the peak of the filtered blocks, not the level passed
// with the marker, and the blocks sent are the filtered ones.
TEST(MngrAudioCapture, LevelIsThePeakOfTheFilteredBlocks) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_TX);
  r->SetCaptHPFEnabled(true);
  r->SetCaptHPFOrder(10);
  r->SetCaptHPFGain(2.0f);
  const TChainResult want = RunChain(3, 3000, 10, 2.0f, nullptr);
  // Makes sure the filtered peak cannot match the raw level 77 by chance; otherwise the CaptMax
  // check below would not tell the two apart.
  ASSERT_NE(want.Peak, 77);
  r.Audio->PushCaptured(3, 3000);
  A::CaptLevel(*r, kMarker | 77);
  EXPECT_EQ(r.Events.back(), "CaptMax(" + std::to_string(want.Peak) + ")");
  ASSERT_EQ(r->TxFifoForTest().Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    auto block = r->TxFifoForTest().PullData();
    // Blocks come out of the transmit fifo in capture order, so block i must equal the i-th block
    // of the reference run.
    EXPECT_EQ(*static_cast<TVaqPCMBlock*>(block.get()), want.Blocks[static_cast<size_t>(i)]) << i;
  }
}

// Parameters given through CaptParams turn on both the filter and the gain control. The reference
// chain then runs with the gain-control parameters read back from the manager, and the reported
// peak and the first block sent must match it.
TEST(MngrAudioCapture, ChainedFilterAndGainControl) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_TX);
  TVaqAudioParams audio;
  audio.CaptAGC = {1, 80, 20.0f, 2, 50, 40.0f};
  audio.aud_CaptHpfEnabled = true;
  audio.aud_CaptHpfOrder = 12;
  audio.aud_CaptHpfGain = 1.0f;
  r->CaptParams(audio);
  ASSERT_TRUE(r->CaptAGCEnabled());
  // The other gain-control parameters stay as the manager holds them.
  TVaqAGCParams params = A::CaptAgcParams(*r);
  EXPECT_EQ(params.agcp_Level, 80);
  EXPECT_EQ(params.agcp_MaxGain, 20.0f);
  const TChainResult want = RunChain(4, 2000, 12, 1.0f, &params);
  r.Audio->PushCaptured(4, 2000);
  A::CaptLevel(*r, kMarker | 5);
  EXPECT_EQ(r.Events.back(), "CaptMax(" + std::to_string(want.Peak) + ")");
  ASSERT_EQ(r->TxFifoForTest().Count(), 4);
  auto first = r->TxFifoForTest().PullData();
  EXPECT_EQ(*static_cast<TVaqPCMBlock*>(first.get()), want.Blocks[0]);
}

TEST(MngrAudioCapture, ServerLevelMeter) {
  // Idle: the captured blocks are measured after the filter and go back to the pool.
  TMngrRig r;
  // With the server level meter while idle, the captured blocks are still filtered and measured,
  // then none are kept and the pool is whole again.
  r->SetStateForTest(MGR_STATE_CONNECTED);
  r->SetInputAudioMeterMode(fcmimm_ServerLevel);
  r->SetCaptHPFEnabled(true);
  r->SetCaptHPFOrder(10);
  const TChainResult want = RunChain(4, 1500, 10, 1.0f, nullptr);
  r.Audio->PushCaptured(4, 1500);
  A::CaptLevel(*r, kMarker | 50);
  EXPECT_EQ(r.Events.back(), "CaptMax(" + std::to_string(want.Peak) + ")");
  EXPECT_EQ(r.Audio->CaptureFifo().Count(), 0);
  EXPECT_EQ(r->BufferPoolCount(), kPoolSize);

  // Transmitting: the meter never throws away blocks that the feed left for the next record.
  TMngrRig t;
  t->SetStateForTest(MGR_STATE_TX);
  t->SetInputAudioMeterMode(fcmimm_ServerLevel);
  t.Audio->PushCaptured(70, 100);
  A::CaptLevel(*t, kMarker | 50);
  EXPECT_EQ(t->TxFifoForTest().Count(), 64);
  EXPECT_EQ(t.Audio->CaptureFifo().Count(), 6);
}

// The rig is built with false, and a marked level in TX must then feed nothing and log no call.
TEST(MngrAudioCapture, NoEngineNoFeed) {
  TMngrRig r(false);
  r->SetStateForTest(MGR_STATE_TX);
  A::CaptLevel(*r, kMarker | 10);
  EXPECT_EQ(r->TxFifoForTest().Count(), 0);
  EXPECT_EQ(r.Log.Take(), "");
}

// ---- Local mute ---------------------------------------------------------------------------------

struct TMuteRow {
  // One mute change: the state and engine mode it happens in, the mode before and after, the exact
  // calls expected, and the PTT line afterwards.
  const char* Name;
  TVaqManagerState State;
  bool Playing;  // the engine is in play mode
  TVaqLocalMuteMode From;
  TVaqLocalMuteMode To;
  const char* Calls;
  bool Ptt;
};

// From is applied first. PTT is then keyed by hand only when the engine plays and From is no mute,
// and the log is cleared so that only the change to To is compared. While playing, any mute
// releases PTT and unmuting keys it again. While idle, a server mute calls nothing and unmuting
// does not key PTT. Setting the same mode again does nothing.
TEST(MngrAudioMute, LocalMuteTable) {
  const TVaqManagerState kRx = MGR_STATE_RX;
  const TVaqManagerState kConn = MGR_STATE_CONNECTED;
  const TMuteRow rows[] = {
      {"all while receiving", kRx, true, flmm_MuteNo, flmm_MuteAll, "A:Mute(1)", false},
      {"server while receiving", kRx, true, flmm_MuteNo, flmm_MuteServer, "A:Mute(1)", false},
      {"none after all, receiving", kRx, true, flmm_MuteAll, flmm_MuteNo, "A:Mute(0)", true},
      {"none after server, receiving", kRx, true, flmm_MuteServer, flmm_MuteNo, "A:Mute(0)", true},
      {"server after all, receiving", kRx, true, flmm_MuteAll, flmm_MuteServer, "A:Mute(1)", false},
      {"server while idle", kConn, false, flmm_MuteNo, flmm_MuteServer, "", false},
      {"none while idle only unmutes", kConn, false, flmm_MuteAll, flmm_MuteNo, "A:Mute(0)", false},
      {"all while idle", kConn, false, flmm_MuteNo, flmm_MuteAll, "A:Mute(1)", false},
      {"unchanged does nothing", kRx, true, flmm_MuteNo, flmm_MuteNo, "", true},
  };
  for (const TMuteRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMngrRig r;
    r->SetStateForTest(row.State);
    // The engine's mode is what the manager reads to tell playing from background capture.
    r.Audio->ModeValue = row.Playing ? AMODE_PLAY : AMODE_CAPT_BACK;
    A::LocalMute(*r, row.From);
    A::SetPttLine(*r, row.Playing && row.From == flmm_MuteNo);
    r.Log.Take();
    A::LocalMute(*r, row.To);
    EXPECT_EQ(r.Log.Take(), row.Calls);
    EXPECT_EQ(r->PttLineStatus(), row.Ptt);
  }
}

// A reception that starts under server mute starts play with 1 as its third value, and PTT is
// never keyed, so no Ptt event is raised at all.
TEST(MngrAudioMute, ReceptionUnderServerMuteKeepsPttOff) {
  TMngrRig r;
  r->SetStateForTest(MGR_STATE_CONNECTED);
  A::LocalMute(*r, flmm_MuteServer);
  AddScript(r, "SA D2");
  A::DrainRing(*r);
  EXPECT_TRUE(r.Log.Has("A:PlayStart(0,1200,1)"));
  EXPECT_FALSE(r->PttLineStatus());
  EXPECT_EQ(r.CountEvents("Ptt("), 0);
}

}  // namespace
