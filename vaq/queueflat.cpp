#include "vaq/queueflat.hpp"

#include <algorithm>
#include <utility>


namespace {

// The six texts and five small fields of a client record; cr_CacheCounter of the target stays.
void MoveClientRecFields(TVaqClientRec& rTo, TVaqClientRec& rFrom) {
  rTo.cr_ClientIdU = std::move(rFrom.cr_ClientIdU);
  rTo.cr_CallsignOpname = std::move(rFrom.cr_CallsignOpname);
  rTo.cr_Country = std::move(rFrom.cr_Country);
  rTo.cr_CityCityPart = std::move(rFrom.cr_CityCityPart);
  rTo.cr_BandChannel = std::move(rFrom.cr_BandChannel);
  rTo.cr_Description = std::move(rFrom.cr_Description);
  rTo.cr_Status = rFrom.cr_Status;
  rTo.cr_Muted = rFrom.cr_Muted;
  rTo.cr_ListenOnly = rFrom.cr_ListenOnly;
  rTo.cr_ClientType = rFrom.cr_ClientType;
  rTo.cr_Unicode = rFrom.cr_Unicode;
}

}  // namespace

TVaqQueueFlat::TVaqQueueFlat(int32_t aCapacity, TKwaPoolBuffers* aPool)
    : f_Capacity(std::max(aCapacity, 0)),
      f_Cmds(static_cast<size_t>(std::max(aCapacity, 0))),
      e_Pool(aPool) {}

TVaqQueueFlat::~TVaqQueueFlat() = default;

void TVaqQueueFlat::AdvanceHeadLocked() {
  f_Head = NextIndex(f_Head);
  f_Used.store(f_Used.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TVaqQueueFlat::AdvanceTailLocked() {
  f_Tail = NextIndex(f_Tail);
  f_Used.store(f_Used.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

// ---- Producer ----------------------------------------------------------------------------------

bool TVaqQueueFlat::AddRxStarted(const TVaqClientRec& aRec) {
  // Quick refusal before the lock; only this (single) producer fills entries, so the used count can
  // only fall between this test and the write. The test is repeated under the lock all the same.
  if (GetFreeCount() <= 0) return false;
  // The texts are copied before the lock, so that the lock is never held across an allocation.
  TVaqClientRec copy = aRec;
  std::lock_guard<std::mutex> lock(f_Crit);
  if (f_Used.load(std::memory_order_relaxed) >= f_Capacity) return false;
  TVaqQueueFlatCmd& e = HeadEntryLocked();
  e.CommandCode = QCMD_PLAY_START;
  MoveClientRecFields(e.RxStartedRec, copy);
  f_PlayStartCnt.fetch_add(1, std::memory_order_acq_rel);
  AdvanceHeadLocked();
  return true;
}

bool TVaqQueueFlat::AddRxStop(uint32_t aTotalTicks, uint32_t aSoundTicks, int32_t aLoops,
                              int32_t aWaits) {
  std::lock_guard<std::mutex> lock(f_Crit);
  if (f_Used.load(std::memory_order_relaxed) >= f_Capacity) return false;
  TVaqQueueFlatCmd& e = HeadEntryLocked();
  e.CommandCode = QCMD_PLAY_STOP;
  e.RxStopped = TVaqProtocolStatistic{aTotalTicks, aSoundTicks, aLoops, aWaits};
  f_PlayStopCnt.fetch_add(1, std::memory_order_acq_rel);
  AdvanceHeadLocked();
  return true;
}

bool TVaqQueueFlat::AddRxData(TVaqPCMBlock* aBuffer) {
  std::lock_guard<std::mutex> lock(f_Crit);
  if (f_Used.load(std::memory_order_relaxed) >= f_Capacity) return false;
  TVaqQueueFlatCmd& e = HeadEntryLocked();
  e.CommandCode = QCMD_PLAY_DATA;
  e.RxData.Data = aBuffer;
  AdvanceHeadLocked();
  return true;
}

bool TVaqQueueFlat::AddClients(const TVaqClientsArrayRef& aClients) {
  if (GetFreeCount() <= 0) return false;
  std::lock_guard<std::mutex> lock(f_Crit);
  if (f_Used.load(std::memory_order_relaxed) >= f_Capacity) return false;
  TVaqQueueFlatCmd& e = HeadEntryLocked();
  e.CommandCode = QCMD_CLIENTSLIST;
  e.List.Clients = aClients;  // a reference count, no allocation
  AdvanceHeadLocked();
  return true;
}

// ---- Consumer ----------------------------------------------------------------------------------

PVaqQueueFlatCmd TVaqQueueFlat::PeekCommand(int32_t& rCount) {
  std::lock_guard<std::mutex> lock(f_Crit);
  const int32_t used = f_Used.load(std::memory_order_relaxed);
  if (used == 0) {
    rCount = 0;
    return nullptr;
  }
  TVaqQueueFlatCmd* first = &f_Cmds[static_cast<size_t>(f_Tail)];
  int32_t n = 1;
  for (int32_t i = NextIndex(f_Tail); n < used; i = NextIndex(i), ++n) {
    if (f_Cmds[static_cast<size_t>(i)].CommandCode != first->CommandCode) break;
  }
  rCount = n;
  return first;
}

int32_t TVaqQueueFlat::PeekCommands(PVaqQueueFlatCmd* aCmds, int32_t aCount) {
  if (aCount <= 0) return 0;
  std::lock_guard<std::mutex> lock(f_Crit);
  const int32_t n = std::min(aCount, f_Used.load(std::memory_order_relaxed));
  for (int32_t k = 0, i = f_Tail; k < n; ++k, i = NextIndex(i))
    aCmds[k] = &f_Cmds[static_cast<size_t>(i)];
  return n;
}

void TVaqQueueFlat::MoveOutTailLocked(TVaqQueueFlatCmd& rCmd) {
  TVaqQueueFlatCmd& e = f_Cmds[static_cast<size_t>(f_Tail)];
  rCmd.CommandCode = e.CommandCode;
  switch (e.CommandCode) {
    case QCMD_PLAY_START:
      MoveClientRecFields(rCmd.RxStartedRec, e.RxStartedRec);
      VaqClientRecClear(e.RxStartedRec);
      f_PlayStartCnt.fetch_sub(1, std::memory_order_acq_rel);
      break;
    case QCMD_PLAY_STOP:
      // Our choice: the statistics travel with the entry as well, besides being readable before
      // through GetFirstPlayStopStat or the pointer from PeekCommand.
      rCmd.RxStopped = e.RxStopped;
      f_PlayStopCnt.fetch_sub(1, std::memory_order_acq_rel);
      break;
    case QCMD_PLAY_DATA:
      rCmd.RxData.Data = e.RxData.Data;
      e.RxData.Data = nullptr;
      break;
    case QCMD_CLIENTSLIST:
      rCmd.List.Clients = std::move(e.List.Clients);
      e.List.Clients.reset();
      break;
    case QCMD_NONE:
      break;
  }
  e.CommandCode = QCMD_NONE;
  AdvanceTailLocked();
}

bool TVaqQueueFlat::GetCommand(TVaqQueueFlatCmd& rCmd) {
  // Only this (single) consumer empties the ring: a ring seen non-empty stays so until it takes.
  if (UsedCount() == 0) return false;
  std::lock_guard<std::mutex> lock(f_Crit);
  if (f_Used.load(std::memory_order_relaxed) == 0) return false;
  MoveOutTailLocked(rCmd);
  return true;
}

int32_t TVaqQueueFlat::GetCommands(TVaqQueueFlatCmd* aCmds, int32_t aMax) {
  if (aMax <= 0) return 0;
  std::lock_guard<std::mutex> lock(f_Crit);
  const int32_t n = std::min(aMax, f_Used.load(std::memory_order_relaxed));
  for (int32_t k = 0; k < n; ++k) MoveOutTailLocked(aCmds[k]);
  return n;
}

TVaqPCMBlock* TVaqQueueFlat::DropTailLocked() {
  TVaqQueueFlatCmd& e = f_Cmds[static_cast<size_t>(f_Tail)];
  TVaqPCMBlock* buffer = nullptr;
  switch (e.CommandCode) {
    case QCMD_PLAY_START:
      VaqClientRecClear(e.RxStartedRec);
      f_PlayStartCnt.fetch_sub(1, std::memory_order_acq_rel);
      break;
    case QCMD_PLAY_STOP:
      f_PlayStopCnt.fetch_sub(1, std::memory_order_acq_rel);
      break;
    case QCMD_PLAY_DATA:
      buffer = e.RxData.Data;
      e.RxData.Data = nullptr;
      break;
    case QCMD_CLIENTSLIST:
      e.List.Clients.reset();
      break;
    case QCMD_NONE:
      break;
  }
  e.CommandCode = QCMD_NONE;
  AdvanceTailLocked();
  return buffer;
}

void TVaqQueueFlat::SkipCommands(int32_t aCount) {
  void* batch[kSkipBatch];
  int32_t left = aCount;
  while (left > 0) {
    int32_t collected = 0;
    {
      std::lock_guard<std::mutex> lock(f_Crit);
      while (left > 0 && collected < kSkipBatch) {
        if (f_Used.load(std::memory_order_relaxed) == 0) {
          left = 0;  // fewer queued than asked: what was queued is gone
          break;
        }
        if (TVaqPCMBlock* buffer = DropTailLocked()) batch[collected++] = buffer;
        --left;
      }
    }
    // The lock is released before the pool is touched, so it is never held for more than one
    // batch's worth of entries. The free list has room for every buffer of the pool, so it takes
    // them all (as for the pool buffer's deleter, only a buffer given back twice could be left).
    if (collected > 0 && e_Pool != nullptr)
      (void)e_Pool->ReturnBufferArrayToPool(batch, collected);
  }
}

PVaqQueueFlatCmd TVaqQueueFlat::PeekFirstRxStart() {
  if (PlayStartCnt() == 0) return nullptr;
  std::lock_guard<std::mutex> lock(f_Crit);
  const int32_t used = f_Used.load(std::memory_order_relaxed);
  for (int32_t k = 0, i = f_Tail; k < used; ++k, i = NextIndex(i)) {
    TVaqQueueFlatCmd& e = f_Cmds[static_cast<size_t>(i)];
    if (e.CommandCode == QCMD_PLAY_START) return &e;
  }
  return nullptr;
}

bool TVaqQueueFlat::GetFirstPlayStopStat(TVaqProtocolStatistic& rStat) {
  std::lock_guard<std::mutex> lock(f_Crit);
  const int32_t used = f_Used.load(std::memory_order_relaxed);
  for (int32_t k = 0, i = f_Tail; k < used; ++k, i = NextIndex(i)) {
    const TVaqQueueFlatCmd& e = f_Cmds[static_cast<size_t>(i)];
    if (e.CommandCode == QCMD_PLAY_STOP) {
      rStat = e.RxStopped;
      return true;
    }
  }
  return false;
}

void TVaqQueueFlat::ClearFirstPlayInfo() {
  std::lock_guard<std::mutex> lock(f_Crit);
  // The walk never goes beyond the queued entries, whether or not a play stop is among them.
  const int32_t used = f_Used.load(std::memory_order_relaxed);
  for (int32_t k = 0, i = f_Tail; k < used; ++k, i = NextIndex(i)) {
    TVaqQueueFlatCmd& e = f_Cmds[static_cast<size_t>(i)];
    switch (e.CommandCode) {
      case QCMD_PLAY_START:
        VaqClientRecClear(e.RxStartedRec);
        e.CommandCode = QCMD_NONE;
        f_PlayStartCnt.fetch_sub(1, std::memory_order_acq_rel);
        break;
      case QCMD_PLAY_DATA:
        if (e.RxData.Data != nullptr && e_Pool != nullptr)
          e_Pool->ReturnBufferToPool(e.RxData.Data);
        e.RxData.Data = nullptr;
        e.CommandCode = QCMD_NONE;
        break;
      case QCMD_PLAY_STOP:
        e.CommandCode = QCMD_NONE;
        f_PlayStopCnt.fetch_sub(1, std::memory_order_acq_rel);
        return;
      case QCMD_CLIENTSLIST:
      case QCMD_NONE:
        break;
    }
  }
}

void TVaqQueueFlat::Clear() {
  std::lock_guard<std::mutex> lock(f_Crit);
  while (f_Used.load(std::memory_order_relaxed) > 0) {
    TVaqPCMBlock* buffer = DropTailLocked();
    if (buffer != nullptr && e_Pool != nullptr) e_Pool->ReturnBufferToPool(buffer);
  }
}
