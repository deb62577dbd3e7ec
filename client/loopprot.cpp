/*
 * Decides whether an automatic reply to a received private message may go out, keyed on the
 * (sender, text) pair. MakeKey turns the sender's UTF-16 id and the first bytes of the text into
 * one byte key. Check looks that key up in the sorted list: it inserts an owned entry for a new
 * key, and otherwise refuses a locked pair still inside its protection span. ClearCache, called
 * with the same clock, unlocks entries whose protection span has passed and deletes unlocked
 * entries older than the detection span. The list owns every entry, and the destructor frees them.
 */
#include "client/loopprot.hpp"

#include <algorithm>
#include <utility>

#include "vaq/clienttext.hpp"

// ---- TVaqCLILoopLockerData ----------------------------------------------------------------------

void TVaqCLILoopLockerData::ClearProtection(TKwaTick32 aTick) {
  f_StartTick = aTick;
  f_Locked = false;
  f_Counter = 1;
}

// ---- TVaqCLILoopLocker --------------------------------------------------------------------------

TVaqCLILoopLocker::TVaqCLILoopLocker(int64_t aLoopProtectionTime, int64_t aLoopDetectionTime,
                                     int32_t aLoopDetectionCount)
    : f_SortList(false),
      f_DetectionTicks(static_cast<uint32_t>(NormalizeLoopDetectionTime(aLoopDetectionTime)) *
                       1000u),
      f_ProtectionTicks(static_cast<uint32_t>(NormalizeLoopProtectionTime(aLoopProtectionTime)) *
                        1000u),
      f_DetectionCount(NormalizeLoopDetectionCount(aLoopDetectionCount)) {}

// The list keeps raw entry pointers, so the entries are freed here and not by the list.
TVaqCLILoopLocker::~TVaqCLILoopLocker() { f_SortList.FreeObjects(); }

std::string TVaqCLILoopLocker::MakeKey(UView aSenderId, std::string_view aRawText) {
  // Two messages from one sender that differ only after byte 200 share one entry.
  const std::string_view text = aRawText.substr(0, std::min(aRawText.size(), kKeyTextLimit));
  std::string key;
  key.reserve(aSenderId.size() * 2 + 1 + text.size());
  for (UChar ch : aSenderId) {
    // Each UTF-16 unit becomes two bytes; for example 'A' (0x0041) gives 0x41 then 0x00.
    key.push_back(static_cast<char>(static_cast<uint16_t>(ch) & 0xFF));
    key.push_back(static_cast<char>(static_cast<uint16_t>(ch) >> 8));
  }
  key.push_back(kKeySeparator);
  key.append(text);
  return PaddedKeyFromString(key);
}

TVaqCLILoopLockerData* TVaqCLILoopLocker::Find(UView aSenderId, std::string_view aRawText) const {
  return static_cast<TVaqCLILoopLockerData*>(
      f_SortList.FindObjectObj(MakeKey(aSenderId, aRawText)));
}

bool TVaqCLILoopLocker::Check(UView aSenderId, std::string_view aRawText, TKwaTick32 aTick) {
  const std::string key = MakeKey(aSenderId, aRawText);
  int32_t index = 0;
  if (!f_SortList.Find(key, index)) {
    auto entry = std::make_unique<TVaqCLILoopLockerData>(this, aTick);
    // The entry is released only after InsertItem returns, so an insert that throws still frees
    // it; after that the list owns it.
    f_SortList.InsertItem(index, key, entry.get());
    entry.release();
    return true;
  }
  auto* entry = static_cast<TVaqCLILoopLockerData*>(f_SortList.GetObject(index));
  if (entry->f_Locked) {
    // The span counts from the last allowed reply and not from the last attempt. With 10 s (10000
    // ticks), a repeat 4000 ticks after the start is refused and the start tick stays as it was.
    if (TickDiff(entry->f_StartTick, aTick) < f_ProtectionTicks) return false;
    entry->f_StartTick = aTick;
    return true;
  }
  entry->f_Locked = true;
  entry->f_StartTick = aTick;
  return true;
}

void TVaqCLILoopLocker::ClearCache(TKwaTick32 aTick) {
  // Walks backwards so that Delete(i) shifts only entries already visited.
  for (int32_t i = f_SortList.Count() - 1; i >= 0; --i) {
    auto* entry = static_cast<TVaqCLILoopLockerData*>(f_SortList.GetObject(i));
    const uint32_t age = TickDiff(entry->f_StartTick, aTick);
    if (entry->f_Locked) {
      if (age >= f_ProtectionTicks) entry->ClearProtection(aTick);
    } else if (age >= f_DetectionTicks) {
      f_SortList.Delete(i);
      delete entry;
    }
  }
}
