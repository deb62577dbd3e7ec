/*
 * Tests TVaqQueueFlat, a fixed ring of commands (play start, PCM data block, play stop, client
 * list) whose data blocks are lent from a TKwaPoolBuffers. An Add returns false on a full ring and
 * leaves its item with the caller. Get moves an entry out and resets its slot. Skip, Clear and
 * ClearFirstPlayInfo give data blocks back to the pool. Counters track the queued starts and
 * stops. The final test runs a producer thread against a consumer to check order and that every
 * buffer returns.
 */
#include "vaq/queueflat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exposes the entry array and the head of a ring.
class TProbeFlat : public TVaqQueueFlat {
 public:
  using TVaqQueueFlat::TVaqQueueFlat;
  // Entry reads a slot by raw array index, not by position from the oldest entry. Head is the slot
  // the next Add writes.
  const TVaqQueueFlatCmd* Entry(int32_t i) const { return &f_Cmds[static_cast<size_t>(i)]; }
  int32_t Head() const { return f_Head; }
};

// Lends a pool buffer as a PCM block. The tests check the pool's free count, so every block taken
// must end up back in the pool.
TVaqPCMBlock* Block(TKwaPoolBuffers& pool) {
  return static_cast<TVaqPCMBlock*>(pool.GetBufferFromPool());
}

TVaqClientRec Speaker(const char16_t* id) {
  TVaqClientRec r;
  r.cr_ClientIdU = id;
  r.cr_CallsignOpname = u"A1AAA, Al";
  r.cr_Country = u"Testland";
  r.cr_CityCityPart = u"Town";
  r.cr_BandChannel = u"145.500FM";
  r.cr_Description = u"Remote gw";
  r.cr_CacheCounter = 77;
  r.cr_Status = vs_Absent;
  r.cr_Muted = true;
  r.cr_ListenOnly = true;
  r.cr_ClientType = clt_GATEWAY;
  r.cr_Unicode = true;
  return r;
}

}  // namespace

TEST(QueueFlat, CommandTypeNames) {
  EXPECT_EQ(VaqQueueCommandTypeNames[QCMD_NONE], u"NONE");
  EXPECT_EQ(VaqQueueCommandTypeNames[QCMD_PLAY_START], u"PLAY_START");
  EXPECT_EQ(VaqQueueCommandTypeNames[QCMD_PLAY_STOP], u"PLAY_STOP");
  EXPECT_EQ(VaqQueueCommandTypeNames[QCMD_PLAY_DATA], u"PLAY_DATA");
  // The client list code's name is "CLIENT_LIST", spelled differently from its constant.
  EXPECT_EQ(VaqQueueCommandTypeNames[QCMD_CLIENTSLIST], u"CLIENT_LIST");
}

// Every kind of Add is refused by a full ring, leaves the ring as it was, and the refused buffer
// stays with the caller. After one entry is taken the next Add wraps to index 0.
TEST(QueueFlat, FullRingRefusesEveryAddAndWrapsAfterATake) {
  // 8 pool buffers and a ring of 3 entries, filled with one command of three kinds.
  TKwaPoolBuffers pool(640, 8);
  TProbeFlat ring(3, &pool);
  auto list = std::make_shared<const TVaqClientsArray>(2);
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"1")));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddClients(list));
  EXPECT_EQ(ring.UsedCount(), 3);
  EXPECT_EQ(ring.FreeCount(), 0);

  TVaqPCMBlock* refused = Block(pool);
  EXPECT_FALSE(ring.AddRxData(refused));
  EXPECT_FALSE(ring.AddRxStarted(Speaker(u"2")));
  EXPECT_FALSE(ring.AddRxStop(1, 2, 3, 4));
  EXPECT_FALSE(ring.AddClients(list));
  EXPECT_EQ(ring.UsedCount(), 3);
  EXPECT_EQ(ring.PlayStartCnt(), 1);
  EXPECT_EQ(ring.PlayStopCnt(), 0);
  // A count of 2 shows that the refused AddClients kept no reference.
  EXPECT_EQ(list.use_count(), 2);  // the test's and the one queued entry's
  pool.ReturnBufferToPool(refused);
  // 8 buffers minus the one still queued leaves 7 once the refused block is back.
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 7);

  TVaqQueueFlatCmd got;
  ASSERT_TRUE(ring.GetCommand(got));
  EXPECT_EQ(got.CommandCode, QCMD_PLAY_START);
  // After 3 adds into 3 slots, the write position has wrapped to 0; taking the oldest entry frees
  // that slot.
  EXPECT_EQ(ring.Head(), 0);
  ASSERT_TRUE(ring.AddRxStop(100, 40, 5, 6));
  EXPECT_EQ(ring.Entry(0)->CommandCode, QCMD_PLAY_STOP);
  EXPECT_EQ(ring.Entry(0)->RxStopped.prstat_TotalTicks, 100u);
  EXPECT_EQ(ring.Head(), 1);
  // The wrapped add filled the ring again.
  EXPECT_FALSE(ring.AddRxStop(1, 1, 1, 1));

  // Order is kept across the wrap.
  std::vector<TVaqQueueCommandType> order;
  while (ring.GetCommand(got)) {
    order.push_back(got.CommandCode);
    // A data block taken by Get belongs to the consumer, which returns it here.
    if (got.CommandCode == QCMD_PLAY_DATA) pool.ReturnBufferToPool(got.RxData.Data);
  }
  EXPECT_EQ(order,
            (std::vector<TVaqQueueCommandType>{QCMD_PLAY_DATA, QCMD_CLIENTSLIST, QCMD_PLAY_STOP}));
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 8);
  EXPECT_EQ(ring.PlayStopCnt(), 0);
  // Dropping the reference that got still holds leaves the test's own reference as the only one.
  got.List.Clients.reset();
  EXPECT_EQ(list.use_count(), 1);
}

TEST(QueueFlat, NegativeCapacityGivesARingThatRefusesEverything) {
  TKwaPoolBuffers pool(640, 2);
  // A negative capacity is clamped to 0. Every call below must then be a harmless no-op, and
  // PeekCommand reports a run of 0.
  TVaqQueueFlat ring(-5, &pool);
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_EQ(ring.FreeCount(), 0);
  TVaqPCMBlock* b = Block(pool);
  EXPECT_FALSE(ring.AddRxData(b));
  EXPECT_FALSE(ring.AddRxStarted(Speaker(u"1")));
  EXPECT_FALSE(ring.AddRxStop(0, 0, 0, 0));
  EXPECT_FALSE(ring.AddClients(std::make_shared<const TVaqClientsArray>()));
  int32_t n = -1;
  EXPECT_EQ(ring.PeekCommand(n), nullptr);
  EXPECT_EQ(n, 0);
  TVaqQueueFlatCmd got;
  EXPECT_FALSE(ring.GetCommand(got));
  ring.SkipCommands(3);
  ring.ClearFirstPlayInfo();
  ring.Clear();
  pool.ReturnBufferToPool(b);
}

// Runs of equal kinds, also across the end of the entry array.
TEST(QueueFlat, PeekCommandReportsTheRunAtTheHead) {
  TKwaPoolBuffers pool(640, 16);
  TVaqQueueFlat ring(5, &pool);
  // Move head and tail to index 3 so that the entries below wrap.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.AddRxStop(0, 0, 0, 0));
  ring.SkipCommands(3);

  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddRxStop(9, 8, 7, 6));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));

  struct Step {
    TVaqQueueCommandType kind;
    int32_t run;
  };
  // A data run of 2 in slots 3 and 4, the stop in slot 0 after the wrap, then a single data block
  // in slot 1.
  const Step steps[] = {{QCMD_PLAY_DATA, 2}, {QCMD_PLAY_STOP, 1}, {QCMD_PLAY_DATA, 1}};
  for (const Step& s : steps) {
    int32_t run = 0;
    PVaqQueueFlatCmd head = ring.PeekCommand(run);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->CommandCode, s.kind);
    EXPECT_EQ(run, s.run);
    PVaqQueueFlatCmd peeked[8] = {};
    // PeekCommands fills pointers from the oldest entry onward and returns how many, at most the
    // given maximum.
    EXPECT_EQ(ring.PeekCommands(peeked, 8), ring.UsedCount());
    EXPECT_EQ(peeked[0], head);
    // Skipping a data run returns its blocks, so all 16 are back at the end.
    ring.SkipCommands(run);
  }
  int32_t run = 7;
  EXPECT_EQ(ring.PeekCommand(run), nullptr);
  EXPECT_EQ(run, 0);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 16);
  PVaqQueueFlatCmd none[1];
  // A negative maximum yields 0.
  EXPECT_EQ(ring.PeekCommands(none, -1), 0);
}

TEST(QueueFlat, GetMovesTheEntryOutAndResetsIt) {
  TKwaPoolBuffers pool(640, 4);
  TProbeFlat ring(4, &pool);
  const TVaqClientRec rec = Speaker(u"2001");
  auto list = std::make_shared<const TVaqClientsArray>(3);
  TVaqPCMBlock* b = Block(pool);
  ASSERT_TRUE(ring.AddRxStarted(rec));
  ASSERT_TRUE(ring.AddRxData(b));
  ASSERT_TRUE(ring.AddClients(list));
  ASSERT_TRUE(ring.AddRxStop(1000, 880, 3, 4));
  // AddRxStarted does not copy the cache counter into the entry.
  EXPECT_EQ(ring.Entry(0)->RxStartedRec.cr_CacheCounter, 0u);  // not carried
  EXPECT_EQ(ring.PlayStartCnt(), 1);
  EXPECT_EQ(ring.PlayStopCnt(), 1);

  TVaqQueueFlatCmd out[4];
  out[0].RxStartedRec.cr_CacheCounter = 99;
  // Asking for 10 while 4 are queued returns 4.
  ASSERT_EQ(ring.GetCommands(out, 10), 4);

  EXPECT_EQ(out[0].CommandCode, QCMD_PLAY_START);
  EXPECT_EQ(out[0].RxStartedRec.cr_ClientIdU, rec.cr_ClientIdU);
  EXPECT_EQ(out[0].RxStartedRec.cr_CallsignOpname, rec.cr_CallsignOpname);
  EXPECT_EQ(out[0].RxStartedRec.cr_Country, rec.cr_Country);
  EXPECT_EQ(out[0].RxStartedRec.cr_CityCityPart, rec.cr_CityCityPart);
  EXPECT_EQ(out[0].RxStartedRec.cr_BandChannel, rec.cr_BandChannel);
  EXPECT_EQ(out[0].RxStartedRec.cr_Description, rec.cr_Description);
  EXPECT_EQ(out[0].RxStartedRec.cr_Status, vs_Absent);
  EXPECT_TRUE(out[0].RxStartedRec.cr_Muted);
  EXPECT_TRUE(out[0].RxStartedRec.cr_ListenOnly);
  EXPECT_EQ(out[0].RxStartedRec.cr_ClientType, clt_GATEWAY);
  EXPECT_TRUE(out[0].RxStartedRec.cr_Unicode);
  // Get leaves the taker's own cache counter as it was rather than overwriting it.
  EXPECT_EQ(out[0].RxStartedRec.cr_CacheCounter, 99u);  // the taker's own value stays
  EXPECT_EQ(out[1].CommandCode, QCMD_PLAY_DATA);
  EXPECT_EQ(out[1].RxData.Data, b);
  EXPECT_EQ(out[2].CommandCode, QCMD_CLIENTSLIST);
  EXPECT_EQ(out[2].List.Clients, list);
  EXPECT_EQ(out[3].CommandCode, QCMD_PLAY_STOP);
  EXPECT_EQ(out[3].RxStopped.prstat_SoundTicks, 880u);

  // The entries are free again: no text, no buffer, no list reference left behind.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ring.Entry(i)->CommandCode, QCMD_NONE);
    EXPECT_EQ(ring.Entry(i)->RxData.Data, nullptr);
    EXPECT_EQ(ring.Entry(i)->List.Clients, nullptr);
    EXPECT_TRUE(ring.Entry(i)->RxStartedRec.cr_ClientIdU.empty());
  }
  // The list reference was moved into out[2], not copied: the slot holds none and the count is
  // still 2.
  EXPECT_EQ(list.use_count(), 2);  // the test's and out[2]'s
  EXPECT_EQ(ring.PlayStartCnt(), 0);
  EXPECT_EQ(ring.PlayStopCnt(), 0);
  EXPECT_EQ(ring.UsedCount(), 0);
  EXPECT_EQ(ring.GetCommands(out, 4), 0);
  // Block b went out through out[1], so the test returns it.
  pool.ReturnBufferToPool(b);
}

TEST(QueueFlat, FirstPlayStartAndFirstPlayStopAreFound) {
  TKwaPoolBuffers pool(640, 4);
  TVaqQueueFlat ring(8, &pool);
  // Pre-filled so that a failed lookup can be seen to leave st untouched.
  TVaqProtocolStatistic st{1, 2, 3, 4};
  EXPECT_EQ(ring.PeekFirstRxStart(), nullptr);
  EXPECT_FALSE(ring.GetFirstPlayStopStat(st));
  EXPECT_EQ(st.prstat_TotalTicks, 1u);  // untouched

  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddRxStop(500, 400, 10, 11));
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"A")));
  ASSERT_TRUE(ring.AddRxStop(600, 480, 12, 13));
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"B")));

  // Both lookups scan from the oldest entry. The first start is A, not B, and the first stop (500,
  // 400, 10, 11) is found even though it lies before that start. Neither lookup removes anything.
  PVaqQueueFlatCmd start = ring.PeekFirstRxStart();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->RxStartedRec.cr_ClientIdU, u"A");
  ASSERT_TRUE(ring.GetFirstPlayStopStat(st));
  EXPECT_EQ(st.prstat_TotalTicks, 500u);
  EXPECT_EQ(st.prstat_SoundTicks, 400u);
  EXPECT_EQ(st.prstat_Loops, 10);
  EXPECT_EQ(st.prstat_Waits, 11);
  EXPECT_EQ(ring.UsedCount(), 5);  // both left in place
  // Clear returns the one queued data block: 4 free again.
  ring.Clear();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
}

TEST(QueueFlat, ClearFirstPlayInfoCancelsUpToTheFirstPlayStop) {
  TKwaPoolBuffers pool(640, 4);
  TVaqQueueFlat ring(8, &pool);
  auto list = std::make_shared<const TVaqClientsArray>(5);
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"A")));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddClients(list));
  ASSERT_TRUE(ring.AddRxStop(1, 2, 3, 4));
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"B")));
  ASSERT_EQ(pool.CanGetBuffersFromPool(), 3);

  // From the oldest entry up to and including the first play stop, start, data and stop entries
  // become NONE. The data block goes back to the pool, and the start and stop counters drop. The
  // client list stays in place and start B is kept.
  ring.ClearFirstPlayInfo();
  EXPECT_EQ(ring.UsedCount(), 5);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
  EXPECT_EQ(ring.PlayStartCnt(), 1);
  EXPECT_EQ(ring.PlayStopCnt(), 0);
  EXPECT_EQ(list.use_count(), 2);
  TVaqProtocolStatistic st;
  EXPECT_FALSE(ring.GetFirstPlayStopStat(st));

  // What the consumer then sees: the cancelled run, the list, the cancelled stop, the next start.
  PVaqQueueFlatCmd peeked[5];
  ASSERT_EQ(ring.PeekCommands(peeked, 5), 5);
  const TVaqQueueCommandType expected[] = {QCMD_NONE, QCMD_NONE, QCMD_CLIENTSLIST, QCMD_NONE,
                                           QCMD_PLAY_START};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peeked[i]->CommandCode, expected[i]) << i;
  EXPECT_EQ(peeked[2]->List.Clients, list);
  EXPECT_EQ(peeked[4]->RxStartedRec.cr_ClientIdU, u"B");
  int32_t run = 0;
  ASSERT_NE(ring.PeekCommand(run), nullptr);
  // The two leading NONE entries form one run. Skipping them returns no block a second time, so
  // the pool stays at 4.
  EXPECT_EQ(run, 2);
  ring.SkipCommands(run);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);  // cancelled blocks are not given back twice

  // Without any play stop queued, the walk ends at the last queued entry.
  ring.Clear();
  EXPECT_EQ(list.use_count(), 1);
  ASSERT_TRUE(ring.AddRxStarted(Speaker(u"C")));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  // With no stop queued, the start C and both data blocks are cancelled, making a run of 3.
  ring.ClearFirstPlayInfo();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
  EXPECT_EQ(ring.PlayStartCnt(), 0);
  ASSERT_NE(ring.PeekCommand(run), nullptr);
  EXPECT_EQ(run, 3);
  ring.SkipCommands(run);
  EXPECT_EQ(ring.UsedCount(), 0);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
}

// 300 blocks are given back in batches of 128, 128 and 44, with the ring's lock free while the
// pool takes them. The pool's upper warning (225 of 300 free) shows where a batch ended, and its
// handler runs on the skipping thread: it reads the ring through a locked call.
TEST(QueueFlat, SkipGivesBuffersBackInBatchesOutsideTheLock) {
  // 300 buffers, all queued, so the pool is empty before the skip.
  TKwaPoolBuffers pool(1281, 300);
  TVaqQueueFlat ring(1500, &pool);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(ring.AddRxData(Block(pool)));
  ASSERT_EQ(pool.CanGetBuffersFromPool(), 0);

  int calls = 0;
  int32_t freeAtWarning = -1, usedAtWarning = -1, runAtWarning = -1;
  // The handler runs during SkipCommands and takes the ring's lock through PeekCommand. It could
  // only finish if the skip had released that lock before giving the batch back.
  pool.SetOnOverflowWarning([&] {
    ++calls;
    freeAtWarning = pool.CanGetBuffersFromPool();
    usedAtWarning = ring.UsedCount();
    ring.PeekCommand(runAtWarning);  // takes the ring's lock
  });
  int32_t run = 0;
  ASSERT_NE(ring.PeekCommand(run), nullptr);
  ASSERT_EQ(run, 300);
  ring.SkipCommands(run);

  EXPECT_EQ(calls, 1);
  // 128 + 128 = 256 free crosses the warning at 225. 300 - 256 = 44 entries are still queued, so
  // the ring had already dropped the batch before returning it.
  EXPECT_EQ(freeAtWarning, 256);  // crossed by the second batch of 128
  EXPECT_EQ(usedAtWarning, 44);   // the ring was updated before the batch went back
  EXPECT_EQ(runAtWarning, 44);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 300);
  EXPECT_EQ(ring.UsedCount(), 0);

  // A count beyond the queued entries drops what is there.
  ASSERT_TRUE(ring.AddRxData(Block(pool)));
  // A count of 5 with 1 entry queued just drops that entry and returns its block.
  ring.SkipCommands(5);
  EXPECT_EQ(ring.UsedCount(), 0);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 300);
  // A negative count does nothing.
  ring.SkipCommands(-1);
}

TEST(QueueFlat, ClearDropsEverythingAndFreeingLeavesBuffersAlone) {
  TKwaPoolBuffers pool(640, 4);
  auto list = std::make_shared<const TVaqClientsArray>(1);
  {
    TVaqQueueFlat ring(8, &pool);
    ASSERT_TRUE(ring.AddRxStarted(Speaker(u"A")));
    ASSERT_TRUE(ring.AddRxData(Block(pool)));
    ASSERT_TRUE(ring.AddClients(list));
    ASSERT_TRUE(ring.AddRxStop(1, 2, 3, 4));
    ring.Clear();
    EXPECT_EQ(ring.UsedCount(), 0);
    EXPECT_EQ(ring.PlayStartCnt(), 0);
    EXPECT_EQ(ring.PlayStopCnt(), 0);
    EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
    EXPECT_EQ(list.use_count(), 1);

    ASSERT_TRUE(ring.AddRxData(Block(pool)));
    ASSERT_TRUE(ring.AddRxData(Block(pool)));
    ASSERT_TRUE(ring.AddClients(list));
  }
  // The owner clears the ring before freeing it; the ring itself does not touch the pool then.
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 2);
  EXPECT_EQ(list.use_count(), 1);
}

// The protocol thread's pattern against the manager's: transmissions of numbered blocks with a
// start and a stop, client lists in between. The consumer takes data runs, sometimes skips them,
// and checks the order; in the end every pool buffer is back and every counter is 0.
TEST(QueueFlat, ProducerConsumerStressReturnsEveryBuffer) {
  // 100000 blocks at 250 per transmission make 400 transmissions through 750 buffers and 1500
  // slots.
  constexpr int32_t kBuffers = 750;
  constexpr uint32_t kBlocks = 100000;
  constexpr uint32_t kPerTransmission = 250;
  TKwaPoolBuffers pool(1281, kBuffers);
  TVaqQueueFlat ring(1500, &pool);
  auto list = std::make_shared<const TVaqClientsArray>(4);
  std::atomic<bool> producerDone{false};

  std::thread producer([&] {
    // An Add on a full ring is refused, so the producer yields and retries until the consumer
    // makes room.
    auto retry = [](auto&& add) {
      while (!add()) std::this_thread::yield();
    };
    for (uint32_t seq = 0; seq < kBlocks; ++seq) {
      const uint32_t tx = seq / kPerTransmission;
      if (seq % kPerTransmission == 0) {
        TVaqClientRec rec;
        rec.cr_ClientIdU = u"id" + Utf8ToU(std::to_string(tx));
        retry([&] { return ring.AddRxStarted(rec); });
        // A list after every third start (tx 0, 3, ..., 399) gives 134 lists, which is (400 + 2) /
        // 3.
        if (tx % 3 == 0) retry([&] { return ring.AddClients(list); });
      }
      void* raw;
      while ((raw = pool.GetBufferFromPoolNOBUFFER()) == nullptr) std::this_thread::yield();
      auto* block = static_cast<TVaqPCMBlock*>(raw);
      // The block's first 4 bytes carry its sequence number, so the consumer can check order.
      std::memcpy(block->data(), &seq, sizeof seq);
      retry([&] { return ring.AddRxData(block); });
      if (seq % kPerTransmission == kPerTransmission - 1) {
        // The stop carries the transmission number as total ticks and the last sequence number as
        // sound ticks. The consumer compares both with its counters.
        retry([&] { return ring.AddRxStop(tx, seq, 0, 0); });
      }
    }
    producerDone = true;
  });

  uint32_t nextSeq = 0, starts = 0, stops = 0, lists = 0, skipped = 0;
  bool inTx = false;
  bool failed = false;
  TVaqQueueFlatCmd cmds[64];
  while (!failed) {
    int32_t run = 0;
    PVaqQueueFlatCmd head = ring.PeekCommand(run);
    if (head == nullptr) {
      // The done flag is read before the count. Once it is set, no more adds come, so an empty
      // ring then really is the end.
      if (producerDone && ring.UsedCount() == 0) break;
      std::this_thread::yield();
      continue;
    }
    switch (head->CommandCode) {
      case QCMD_PLAY_DATA: {
        if (!inTx) failed = true;
        // Runs are dropped while nextSeq / 64 falls on every fifth window, for example nextSeq 256
        // to 319, so skipped blocks are also returned through SkipCommands.
        if ((nextSeq / 64) % 5 == 4) {  // now and then the run is dropped unplayed
          ring.SkipCommands(run);
          // Skipped blocks were still numbered, so nextSeq advances past them.
          nextSeq += static_cast<uint32_t>(run);
          skipped += static_cast<uint32_t>(run);
          break;
        }
        // At most 64 at a time, the size of cmds. Anything beyond stays queued for the next pass.
        const int32_t n = ring.GetCommands(cmds, std::min(run, 64));
        if (n != std::min(run, 64)) failed = true;
        for (int32_t i = 0; i < n; ++i) {
          uint32_t seq;
          std::memcpy(&seq, cmds[i].RxData.Data->data(), sizeof seq);
          if (cmds[i].CommandCode != QCMD_PLAY_DATA || seq != nextSeq) failed = true;
          ++nextSeq;
          pool.ReturnBufferToPool(cmds[i].RxData.Data);
        }
        break;
      }
      case QCMD_PLAY_START:
        // Starts must come in order id0, id1, and so on, and never inside an open transmission.
        if (inTx || head->RxStartedRec.cr_ClientIdU != u"id" + Utf8ToU(std::to_string(starts)))
          failed = true;
        if (!ring.GetCommand(cmds[0])) failed = true;
        inTx = true;
        ++starts;
        break;
      case QCMD_PLAY_STOP: {
        TVaqProtocolStatistic st;
        // The queued stop must carry the current transmission's number and the sequence number of
        // its last block.
        if (!ring.GetFirstPlayStopStat(st) || st.prstat_TotalTicks != stops ||
            st.prstat_SoundTicks != nextSeq - 1)
          failed = true;
        if (!ring.GetCommand(cmds[0])) failed = true;
        inTx = false;
        ++stops;
        break;
      }
      case QCMD_CLIENTSLIST:
        if (!ring.GetCommand(cmds[0])) failed = true;
        if (cmds[0].List.Clients != list) failed = true;
        // The copy is released at once, so only the test's reference remains at the end.
        cmds[0].List.Clients.reset();
        ++lists;
        break;
      case QCMD_NONE:
        // Cancelled entries, if any, are simply skipped.
        ring.SkipCommands(run);
        break;
    }
  }
  producer.join();
  ASSERT_FALSE(failed) << "at block " << nextSeq;
  EXPECT_EQ(nextSeq, kBlocks);
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(starts, kBlocks / kPerTransmission);
  EXPECT_EQ(stops, kBlocks / kPerTransmission);
  EXPECT_EQ(lists, (kBlocks / kPerTransmission + 2) / 3);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), kBuffers);
  EXPECT_EQ(ring.UsedCount(), 0);
  EXPECT_EQ(ring.PlayStartCnt(), 0);
  EXPECT_EQ(ring.PlayStopCnt(), 0);
  EXPECT_EQ(list.use_count(), 1);
}
