// Received-voice ring: the events of a reception on their way from the protocol thread (the only
// producer) to the manager thread (the only consumer).
//
// TVaqQueueFlat is a ring of fixed capacity over entries allocated once at creation, guarded by
// one lock: the start of a transmission with the speaker's record, each decoded audio block, the
// end with its statistics, and client-list snapshots. Audio travels as pointers to buffers of the
// shared pool, so a block costs no allocation on its way through the ring.
//
// Ownership: a queued entry owns its texts, its client-list reference and its audio buffer until
// it is taken (the taker receives them) or dropped (the ring gives the buffer back to the pool and
// releases the rest). An Add that is refused leaves what was offered with the caller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/pool.hpp"
#include "base/types.hpp"
#include "vaq/records.hpp"
#include "vaq/voiceblocks.hpp"

// A client list as it is handed between threads: one counted reference to an array that nobody
// changes after it was handed over (hence const).
using TVaqClientsArrayRef = std::shared_ptr<const TVaqClientsArray>;

enum TVaqQueueCommandType : uint8_t {
  QCMD_NONE,        // free or cancelled entry
  QCMD_PLAY_START,  // a transmission starts; RxStartedRec is the speaker
  QCMD_PLAY_STOP,   // it ended; RxStopped holds its statistics
  QCMD_PLAY_DATA,   // one decoded block in RxData
  QCMD_CLIENTSLIST  // a client-list snapshot in List
};

// Display names, indexed by TVaqQueueCommandType.
inline constexpr std::array<UView, 5> VaqQueueCommandTypeNames = {
    u"NONE", u"PLAY_START", u"PLAY_STOP", u"PLAY_DATA", u"CLIENT_LIST"};

// What the protocol thread measured for one transmission it heard.
struct TVaqProtocolStatistic {
  uint32_t prstat_TotalTicks = 0;  // ms from start to end
  uint32_t prstat_SoundTicks = 0;  // ms of sound (blocks x 40)
  int32_t prstat_Loops = 0;
  int32_t prstat_Waits = 0;
};

struct TVaqQueueFlatCmd_RxData {
  TVaqPCMBlock* Data = nullptr;  // one pool buffer holding one block
};

struct TVaqQueueFlatCmd_Clients {
  TVaqClientsArrayRef Clients;
};

struct TVaqQueueFlatCmd {
  TVaqQueueCommandType CommandCode = QCMD_NONE;
  TVaqClientRec RxStartedRec;       // QCMD_PLAY_START (cr_CacheCounter is not carried)
  TVaqQueueFlatCmd_RxData RxData;   // QCMD_PLAY_DATA
  TVaqProtocolStatistic RxStopped;  // QCMD_PLAY_STOP
  TVaqQueueFlatCmd_Clients List;    // QCMD_CLIENTSLIST
};
using PVaqQueueFlatCmd = TVaqQueueFlatCmd*;
using TVaqQueueFlatCmdArray = std::vector<TVaqQueueFlatCmd>;

// One lock guards head, tail, the entries and the counters. The used count and the two event
// counters are atomics as well, because the quick tests before the lock (and the properties) read
// them without it. Lock order when buffers go back: ring, then pool; SkipCommands gives them back
// outside the ring's lock.
class TVaqQueueFlat {
 public:
  // Most buffers that SkipCommands gathers before it gives them back in one call.
  static constexpr int32_t kSkipBatch = 128;

  // A negative capacity counts as 0 (a ring that refuses every Add). aPool is borrowed.
  TVaqQueueFlat(int32_t aCapacity, TKwaPoolBuffers* aPool);
  // Entries still queued are released but their buffers are not given back to the pool: the owner
  // clears the ring first, and the pool may already be gone when the ring is freed.
  ~TVaqQueueFlat();

  TVaqQueueFlat(const TVaqQueueFlat&) = delete;
  TVaqQueueFlat& operator=(const TVaqQueueFlat&) = delete;

  // Producer side. Each answers false and stores nothing when the ring is full.
  // Appends QCMD_PLAY_START with a copy of the record (all fields but cr_CacheCounter).
  [[nodiscard]] bool AddRxStarted(const TVaqClientRec& aRec);
  // Appends QCMD_PLAY_STOP with the statistics.
  [[nodiscard]]
  bool AddRxStop(uint32_t aTotalTicks, uint32_t aSoundTicks, int32_t aLoops, int32_t aWaits);
  // Appends QCMD_PLAY_DATA holding the buffer; when refused, the buffer stays with the caller.
  [[nodiscard]] bool AddRxData(TVaqPCMBlock* aBuffer);
  // Appends QCMD_CLIENTSLIST holding a new reference to the list.
  [[nodiscard]] bool AddClients(const TVaqClientsArrayRef& aClients);

  // Consumer side.
  // The oldest entry, left in place, and in rCount the number of consecutive entries from it on
  // with the same CommandCode; nullptr and 0 when empty. The pointer stays valid until the
  // consumer takes or skips that entry.
  PVaqQueueFlatCmd PeekCommand(int32_t& rCount);
  // Pointers to the oldest entries, at most aCount and at most the queued count (0 for
  // aCount <= 0).
  int32_t PeekCommands(PVaqQueueFlatCmd* aCmds, int32_t aCount);
  // Moves the oldest entry out: CommandCode and the field of its kind (the record, the statistics,
  // the buffer or the list reference); the other fields of rCmd are left as they were. False when
  // empty.
  [[nodiscard]] bool GetCommand(TVaqQueueFlatCmd& rCmd);
  // Moves out up to aMax of the oldest entries, in order, and returns how many.
  [[nodiscard]] int32_t GetCommands(TVaqQueueFlatCmd* aCmds, int32_t aMax);
  // Drops the aCount oldest entries. The callers pass the count from PeekCommand; a count above
  // the queued number drops what is queued, a count <= 0 nothing. Buffers go back to the pool in
  // batches of up to kSkipBatch, outside the lock.
  void SkipCommands(int32_t aCount);
  // The oldest queued QCMD_PLAY_START, left in place; nullptr when there is none.
  PVaqQueueFlatCmd PeekFirstRxStart();
  // Copies the statistics of the oldest queued QCMD_PLAY_STOP; false when there is none.
  [[nodiscard]] bool GetFirstPlayStopStat(TVaqProtocolStatistic& rStat);
  // Cancels the current transmission: from the oldest entry on, play starts and blocks become
  // QCMD_NONE (blocks give their buffer back), client lists stay, and the first play stop becomes
  // QCMD_NONE and ends the walk. The cancelled entries stay queued until skipped.
  void ClearFirstPlayInfo();
  // Drops every queued entry, giving each buffer back at once.
  void Clear();

  int32_t GetFreeCount() const { return f_Capacity - UsedCount(); }
  int32_t FreeCount() const { return GetFreeCount(); }
  int32_t UsedCount() const { return f_Used.load(std::memory_order_acquire); }
  int32_t PlayStartCnt() const { return f_PlayStartCnt.load(std::memory_order_acquire); }
  int32_t PlayStopCnt() const { return f_PlayStopCnt.load(std::memory_order_acquire); }
  int32_t Capacity() const { return f_Capacity; }

 protected:
  int32_t NextIndex(int32_t aIndex) const { return aIndex + 1 == f_Capacity ? 0 : aIndex + 1; }
  // Under the lock: the entry at the head, which the caller fills after checking for room, and
  // the step that then queues it.
  TVaqQueueFlatCmd& HeadEntryLocked() { return f_Cmds[static_cast<size_t>(f_Head)]; }
  void AdvanceHeadLocked();
  // Under the lock: moves the tail entry into rCmd (see GetCommand) and advances the tail.
  void MoveOutTailLocked(TVaqQueueFlatCmd& rCmd);
  // Under the lock: resets the tail entry and advances the tail; returns its buffer, if any.
  TVaqPCMBlock* DropTailLocked();
  // Under the lock: advances the tail past the oldest entry and lowers the used count.
  void AdvanceTailLocked();

  std::atomic<int32_t> f_PlayStartCnt{0};
  std::atomic<int32_t> f_PlayStopCnt{0};
  int32_t f_Capacity = 0;
  TVaqQueueFlatCmdArray f_Cmds;
  int32_t f_Head = 0;  // next entry to write
  int32_t f_Tail = 0;  // oldest entry
  std::atomic<int32_t> f_Used{0};
  TKwaPoolBuffers* e_Pool = nullptr;
  std::mutex f_Crit;
};
