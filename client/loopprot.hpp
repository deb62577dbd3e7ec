// Loop protection of automatic replies, and the queue of text messages between the protocol
// thread and the manager.
//
// When the client answers private messages automatically, two automatic repliers could answer
// each other for ever. TVaqCLILoopLocker remembers recent (sender, text) pairs and allows an
// automatic reply to the same pair at most once per protection period. It belongs to the protocol
// thread alone, which asks it for every private message received while auto-replies are enabled
// and clears expired entries every 10 seconds.
//
// TVaqMessageQueue is shared: the protocol thread puts received messages and the manager takes
// them; the manager puts outgoing ones and the protocol thread takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/fifo.hpp"
#include "base/sortedlist.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"
#include "vaq/message.hpp"

class TVaqCLILoopLocker;

// The state of one (sender, text) pair.
class TVaqCLILoopLockerData : public TKwaObject {
 public:
  TVaqCLILoopLockerData(TVaqCLILoopLocker* aLocker, TKwaTick32 aTick)
      : e_Locker(aLocker), f_Locked(true), f_StartTick(aTick) {}

  // Start tick = aTick, unlocked, counter 1.
  void ClearProtection(TKwaTick32 aTick);

  TVaqCLILoopLocker* e_Locker;
  // Kept with the entry; no rule of the locker reads it yet (nor the detection count).
  int32_t f_Counter = 0;
  bool f_Locked;
  TKwaTick32 f_StartTick;
};

class TVaqCLILoopLocker {
 public:
  // Most bytes of the received text that take part in the key.
  static constexpr size_t kKeyTextLimit = 200;
  // The byte between the sender's id and the text in a key.
  static constexpr char kKeySeparator = '\x03';

  // The three values of section Message, in seconds and as a count; they are clamped as the
  // configuration clamps them (protection 10..86400 s, detection 1..120 s, count 2..120), so the
  // tick spans always fit 32 bits.
  TVaqCLILoopLocker(int64_t aLoopProtectionTime, int64_t aLoopDetectionTime,
                    int32_t aLoopDetectionCount);
  ~TVaqCLILoopLocker();

  TVaqCLILoopLocker(const TVaqCLILoopLocker&) = delete;
  TVaqCLILoopLocker& operator=(const TVaqCLILoopLocker&) = delete;

  // The key of a pair: the sender's id as UTF-16 bytes (low byte first), 0x03, then at most 200
  // bytes of the received text as they came, zero-padded to a multiple of 4.
  static std::string MakeKey(UView aSenderId, std::string_view aRawText);

  // Whether an automatic reply to this pair is allowed at aTick:
  // a new pair is remembered, locked since aTick, and allowed; a locked pair is refused while less
  // than the protection time has passed since its start (nothing changes), else it restarts at
  // aTick and is allowed; an unlocked pair is locked since aTick and allowed.
  [[nodiscard]] bool Check(UView aSenderId, std::string_view aRawText, TKwaTick32 aTick);
  // From the last entry to the first: a locked entry whose protection time has passed since its
  // start is unlocked (ClearProtection); an unlocked entry whose detection time has passed since
  // its start is forgotten.
  void ClearCache(TKwaTick32 aTick);

  int32_t Count() const { return f_SortList.Count(); }
  uint32_t ProtectionTicks() const { return f_ProtectionTicks; }
  uint32_t DetectionTicks() const { return f_DetectionTicks; }
  int32_t DetectionCount() const { return f_DetectionCount; }
  // The entry of a pair, or nullptr.
  TVaqCLILoopLockerData* Find(UView aSenderId, std::string_view aRawText) const;

 private:
  TVaqSortedAnsiStringList f_SortList;  // padded keys with their entries (owned)
  uint32_t f_DetectionTicks;
  uint32_t f_ProtectionTicks;
  int32_t f_DetectionCount;
};

// A thread-safe FIFO of messages; a message that the queue drops itself (Clear, Skip, KeepLast,
// destruction) is freed.
class TVaqMessageQueue : public TFifoOwning<TVaqMessage> {
 public:
  using TFifoOwning::TFifoOwning;

  // Takes the message over; nothing is queued for an empty pointer. Should the push fail (no
  // memory), the message is freed.
  void PutMessage(std::unique_ptr<TVaqMessage> aMessage) { PushData(std::move(aMessage)); }
  // The oldest message, or an empty pointer when the queue is empty.
  [[nodiscard]] std::unique_ptr<TVaqMessage> GetMessage() { return PullData(); }
};
