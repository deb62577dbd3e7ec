/*
 * Implements the waiter's platform-independent part: the error texts, the process-wide leftover
 * report and the resource table. Resources occupy f_IntObjs slots 1..Count with no gaps.
 * Registering appends a zero-filled record at Count+1, and removing shifts the later records down
 * and renumbers them. Virtual hooks tell the platform class of each change.
 */
#include "base/waiter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

// ---- Errors ------------------------------------------------------------------------------------------

EWaiterIndexOutOfRange::EWaiterIndexOutOfRange() : EWaiterException("Index out of range") {}

EWaiterTooLargeTime::EWaiterTooLargeTime(TKwaTick32 aTimeout)
    : EWaiterException("Timeout is too large: " + std::to_string(aTimeout)) {}

EWaiterResourceIsNULL::EWaiterResourceIsNULL() : EWaiterException("Resource is null") {}

EWaiterResourcesNotMatch::EWaiterResourcesNotMatch() : EWaiterException("Resources not match") {}

EWaiterNoFreeResources::EWaiterNoFreeResources() : EWaiterException("No free wait resources") {}

EWaiterTooManyResources::EWaiterTooManyResources() : EWaiterException("Too many resources") {}

// Two upper-case hex digits of a byte, high nibble first: 0x1F gives "1F".
static std::string HexByteUpper(uint8_t aValue) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[aValue >> 4], kDigits[aValue & 0x0F]};
}

EWaiterInvalidWaitFlags::EWaiterInvalidWaitFlags(uint8_t aFlags)
    : EWaiterException("Invalid wait flags: " + HexByteUpper(aFlags)) {}

EWaiterRegisterNotAllowed::EWaiterRegisterNotAllowed()
    : EWaiterException("Register or unregister operations are not allowed during event handling") {}

// ---- Leftover report -----------------------------------------------------------------------------------

static void DefaultLeftoverReport(const EKwaBase& aError) {
  std::fprintf(stderr, "Waiter: %s\n", aError.what());
}

// Atomic because SetWaiter2LeftoverReport may run on any thread while a waiter's destructor loads
// the procedure.
static std::atomic<TWaiter2LeftoverReport> gLeftoverReport{&DefaultLeftoverReport};

TWaiter2LeftoverReport SetWaiter2LeftoverReport(TWaiter2LeftoverReport aReport) {
  return gLeftoverReport.exchange(aReport != nullptr ? aReport : &DefaultLeftoverReport);
}

// ---- TWaiter2Base ------------------------------------------------------------------------------------

namespace {
constexpr int32_t kDefaultMaxCapacity = 1000000;
}

TWaiter2Base::TWaiter2Base(int32_t aWishedCapacity, std::size_t aResourceSize, int32_t aMaxCapacity)
    : f_AllocSize(std::max(aResourceSize, sizeof(TWaiter2Resource))),
      f_MaxCapacity(aMaxCapacity != 0 ? aMaxCapacity : kDefaultMaxCapacity) {
  // Slot 0 is internal, so the table gets Capacity + 1 entries: a wish of 10 gives entries 0..10,
  // and a negative wish gives capacity 0.
  f_Capacity = std::clamp(aWishedCapacity, int32_t{0}, f_MaxCapacity);
  f_IntObjs.assign(static_cast<std::size_t>(f_Capacity) + 1, nullptr);
}

TWaiter2Base::~TWaiter2Base() {
  // Frees each non-null record from slot Count down to slot 0. A nonzero resource count is
  // reported in preference to the memory count.
  for (int32_t i = f_Count; i >= 0; --i) {
    if (f_IntObjs[i] != nullptr) {
      std::free(f_IntObjs[i]);
      f_IntObjs[i] = nullptr;
      --f_MemCount;
    }
  }
  TWaiter2LeftoverReport report = gLeftoverReport.load();
  if (f_ResourceCount != 0) {
    report(EKwaBase("Resource count: " + std::to_string(f_ResourceCount)));
  } else if (f_MemCount != 0) {
    report(EKwaBase("Memory count: " + std::to_string(f_MemCount)));
  }
}

void TWaiter2Base::ResourceAdded(PWaiter2Resource) {}
void TWaiter2Base::ResourceRemoving(int32_t) {}
void TWaiter2Base::ResourceMoved(int32_t) {}
void TWaiter2Base::ResourceSlotCleared(int32_t) {}

PWaiter2Resource TWaiter2Base::RegisterResource(void* aContext, TWaiter2SocketHandle aSocket) {
  if (f_Handling) throw EWaiterRegisterNotAllowed();
  // The next slot follows the last occupied one: with capacity 2 and Count 2, the slot would be 3,
  // so the call fails.
  int32_t slot = f_Count + 1;
  if (slot > f_Capacity) throw EWaiterNoFreeResources();
  // Records are plain data: calloc gives the zero-filled record the platform classes rely on.
  auto* res = static_cast<PWaiter2Resource>(std::calloc(1, f_AllocSize));
  if (res == nullptr) throw std::bad_alloc();
  ++f_MemCount;
  f_IntObjs[slot] = res;
  f_Count = slot;
  res->wtr_Context = aContext;
  res->wtr_Socket = aSocket;
  res->wtr_InternalIndex = slot;
  ResourceAdded(res);
  ++f_ResourceCount;
  return res;
}

void TWaiter2Base::RemoveAt(int32_t aIndex) {
  int32_t i = aIndex;
  // The hook runs before the record is freed, so the platform class can still read it.
  ResourceRemoving(i);
  std::free(f_IntObjs[i]);
  f_IntObjs[i] = nullptr;
  --f_MemCount;
  // Shifts the later records down to keep slots 1..Count gapless. Removing slot 1 of 3 moves slot
  // 2 to 1 and slot 3 to 2, renumbering each; then Count becomes 2 and slot 3 is cleared.
  while (i < f_Count) {
    f_IntObjs[i] = f_IntObjs[i + 1];
    f_IntObjs[i]->wtr_InternalIndex = i;
    ResourceMoved(i);
    ++i;
  }
  --f_Count;
  f_IntObjs[i] = nullptr;
  ResourceSlotCleared(i);
}

void TWaiter2Base::UnregisterResource(PWaiter2Resource aResource) {
  if (f_Handling) throw EWaiterRegisterNotAllowed();
  RemoveAt(aResource->wtr_InternalIndex);
  --f_ResourceCount;
}

void TWaiter2Base::UnregisterResourceByIdx(int32_t aExternalIndex) {
  if (f_Handling) throw EWaiterRegisterNotAllowed();
  // An index outside the registered resources would address a slot outside the table (or the
  // internal slot 0): refused instead.
  if (aExternalIndex < 0 || aExternalIndex >= f_Count) throw EWaiterIndexOutOfRange();
  RemoveAt(aExternalIndex + 1);
  --f_ResourceCount;
}

void TWaiter2Base::VerifyResource(PWaiter2Resource aResource) const {
  if (aResource == nullptr) throw EWaiterResourceIsNULL();
  int32_t idx = aResource->wtr_InternalIndex;
  // A registered record sits in slots 1..Count, and the table must hold this very pointer at its
  // slot.
  if (idx < 1 || idx > f_Count) throw EWaiterIndexOutOfRange();
  if (f_IntObjs[idx] != aResource) throw EWaiterResourcesNotMatch();
}

void TWaiter2Base::VerifyWaitFlags(uint8_t aFlags) {
  // Only the low four bits are checked, so higher bits pass: 0x13 is accepted, while 0x05 (read
  // plus accept) is refused.
  switch (aFlags & 0x0F) {
    case kWaitFlagNone:
    case kWaitFlagRead:
    case kWaitFlagWrite:
    case kWaitFlagReadWrite:
    case kWaitFlagAccept:
    case kWaitFlagConnect:
      return;
    default:
      throw EWaiterInvalidWaitFlags(aFlags);
  }
}

TWaiterResult TWaiter2Base::WaitFor(TKwaTick32 aTimeout) {
  // A plain sleep with no handlers, one pass and just the time-out, so a waiter with any
  // registered resource is refused.
  if (f_Count > 0) throw EWaiterTooManyResources();
  TWaiter2WaitParams params;
  params.w2wp_StartHandler = nullptr;
  params.w2wp_IterHandler = nullptr;
  params.w2wp_WaiterContext = nullptr;
  params.w2wp_TimeoutTicks = aTimeout;
  params.w2wp_PassTotal = 1;
  return WaitForHandler(params);
}

int64_t TWaiter2Base::GetMemoryUsage() const {
  int64_t filled = 0;
  // Slot Count is not looked at: with Count 3 and slot 0 empty, slots 1 and 2 give twice the
  // record size.
  for (int32_t i = 0; i < f_Count; ++i) {
    if (f_IntObjs[i] != nullptr) ++filled;
  }
  return filled * static_cast<int64_t>(f_AllocSize);
}
