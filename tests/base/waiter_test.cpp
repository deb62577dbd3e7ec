// The platform-independent part of the waiter: capacity, the resource table and its compaction,
// the checks and the leftover report. The waits themselves are tested with the platform's waiter.
#include "base/waiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The extra field makes the record larger than the base resource, and the registration test checks
// that it is zeroed as well.
struct TTableRecord : TWaiter2Resource {
  int extra;
};

// A waiter without a system wait: it records the table callbacks.
class TTableWaiter : public TWaiter2Base {
 public:
  // The record size is passed as sizeof(TTableRecord). claimLeak raises the memory count by one,
  // so the destructor has a memory leftover to report.
  explicit TTableWaiter(int32_t wish, int32_t maxCap = 0, bool claimLeak = false)
      : TWaiter2Base(wish, sizeof(TTableRecord), maxCap) {
    if (claimLeak) ++f_MemCount;
  }
  // SetWaitMode only stores the flags in the record, and WaitForHandler returns a timeout without
  // waiting, so no system wait ever runs.
  void SetWaitMode(PWaiter2Resource r, uint8_t f) override { r->wtr_LastWaiterFlags = f; }
  TWaiterResult WaitForHandler(TWaiter2WaitParams&) override { return wr_Timeout; }
  void SetInterrupt() override {}
  void Reset() override {}
  void SetHandling(bool h) { f_Handling = h; }
  int32_t ResourceCount() const { return f_ResourceCount; }

  std::vector<std::string> calls;

 protected:
  std::size_t GetResourceSize() const override { return sizeof(TTableRecord); }
  // Each table callback appends one text entry. Tests compare the whole sequence, so the order of
  // the callbacks during compaction is checked exactly.
  void ResourceAdded(PWaiter2Resource r) override {
    calls.push_back("added " + std::to_string(r->wtr_InternalIndex));
  }
  void ResourceRemoving(int32_t i) override { calls.push_back("removing " + std::to_string(i)); }
  void ResourceMoved(int32_t i) override { calls.push_back("moved " + std::to_string(i)); }
  void ResourceSlotCleared(int32_t i) override { calls.push_back("cleared " + std::to_string(i)); }
};

std::vector<std::string> gReports;
// Collects the what() text of each leftover report in the order the reports arrive.
void CaptureReport(const EKwaBase& e) { gReports.push_back(e.what()); }

// Installs CaptureReport for its own lifetime and restores the previous report hook on
// destruction, so other tests keep the hook they had.
class LeftoverCapture {
 public:
  LeftoverCapture() {
    gReports.clear();
    fOld = SetWaiter2LeftoverReport(&CaptureReport);
  }
  ~LeftoverCapture() { SetWaiter2LeftoverReport(fOld); }

 private:
  TWaiter2LeftoverReport fOld;
};

// The addresses of these elements are distinct context pointers for registrations.
int gCtx[8];

}  // namespace

TEST(WaiterBase, CapacityIsTheWishClampedToTheLimit) {
  struct Case {
    int32_t wish, maxCap, cap, maxOut;
  } cases[] = {{5, 0, 5, 1000000},     {-3, 0, 0, 1000000}, {0, 0, 0, 1000000},
               {2000000, 0, 1000000, 1000000}, {100, 63, 63, 63}, {10, 63, 10, 63}};
  for (const auto& c : cases) {
    TTableWaiter w(c.wish, c.maxCap);
    EXPECT_EQ(w.Capacity(), c.cap) << c.wish;
    EXPECT_EQ(w.MaxCapacity(), c.maxOut) << c.wish;
    // The table always has one slot more than the capacity, because slot 0 holds no resource.
    EXPECT_EQ(w.IntObjs().size(), size_t(c.cap) + 1) << c.wish;
    EXPECT_EQ(w.Count(), 0);
  }
}

TEST(WaiterBase, RegistrationFillsZeroedRecordsUpToCapacity) {
  TTableWaiter w(5);
  std::vector<PWaiter2Resource> res;
  for (int i = 0; i < 5; ++i) res.push_back(w.RegisterResource(&gCtx[i], 10 + i));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(res[i]->wtr_Context, &gCtx[i]);
    EXPECT_EQ(res[i]->wtr_Socket, 10 + i);
    // GetResource takes a zero-based position, while internal indexes start at 1: the resource at
    // position i has index i + 1.
    EXPECT_EQ(res[i]->wtr_InternalIndex, i + 1);
    EXPECT_EQ(res[i]->wtr_Tag, 0);
    EXPECT_EQ(res[i]->wtr_BadMarker, 0);
    EXPECT_EQ(res[i]->wtr_LastWaiterFlags, 0);
    EXPECT_EQ(static_cast<TTableRecord*>(res[i])->extra, 0);
    EXPECT_EQ(w.GetResource(i), res[i]);
  }
  EXPECT_EQ(w.Count(), 5);
  try {
    (void)w.RegisterResource(nullptr, 99);
    FAIL() << "sixth registration accepted";
  } catch (const EWaiterNoFreeResources& e) {
    EXPECT_STREQ(e.what(), "No free wait resources");
  }
  while (w.Count() > 0) w.UnregisterResourceByIdx(0);

  // A negative wish gives capacity 0, so even the first registration is refused.
  TTableWaiter none(-1);
  EXPECT_THROW((void)none.RegisterResource(nullptr, 3), EWaiterNoFreeResources);
}

TEST(WaiterBase, UnregisterCompactsTheTable) {
  TTableWaiter w(8);
  auto* a = w.RegisterResource(&gCtx[0], 3);
  auto* b = w.RegisterResource(&gCtx[1], 4);
  auto* c = w.RegisterResource(&gCtx[2], 5);
  auto* d = w.RegisterResource(&gCtx[3], 6);
  w.calls.clear();
  // Removing b at index 2 of 1..4 moves c and d down one slot each, reports each move with the new
  // index, and then clears the old last slot 4.
  w.UnregisterResource(b);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"removing 2", "moved 2", "moved 3", "cleared 4"}));
  EXPECT_EQ(w.Count(), 3);
  EXPECT_EQ(w.IntObjs()[1], a);
  EXPECT_EQ(w.IntObjs()[2], c);
  EXPECT_EQ(w.IntObjs()[3], d);
  EXPECT_EQ(w.IntObjs()[4], nullptr);
  EXPECT_EQ(c->wtr_InternalIndex, 2);
  EXPECT_EQ(d->wtr_InternalIndex, 3);

  w.calls.clear();
  w.UnregisterResourceByIdx(2);  // d, the last one: nothing moves
  EXPECT_EQ(w.calls, (std::vector<std::string>{"removing 3", "cleared 3"}));
  EXPECT_EQ(w.ResourceCount(), 2);
  try {
    // After the removal the count is 2, so position 2 is past the end.
    w.UnregisterResourceByIdx(2);
    FAIL();
  } catch (const EWaiterIndexOutOfRange& e) {
    EXPECT_STREQ(e.what(), "Index out of range");
  }
  EXPECT_THROW(w.UnregisterResourceByIdx(-1), EWaiterIndexOutOfRange);
  w.UnregisterResource(a);
  w.UnregisterResource(c);
  EXPECT_EQ(w.Count(), 0);
  EXPECT_EQ(w.ResourceCount(), 0);
}

TEST(WaiterBase, VerifyResource) {
  TTableWaiter w(4);
  auto* a = w.RegisterResource(nullptr, 3);
  auto* b = w.RegisterResource(nullptr, 4);
  EXPECT_NO_THROW(w.VerifyResource(a));
  EXPECT_NO_THROW(w.VerifyResource(b));

  // stranger is never registered, so its index decides which check fails. Indexes 0, 3 and -1 lie
  // outside 1..2. Index 2 is in range, but slot 2 holds b.
  TWaiter2Resource stranger{};
  struct Case {
    PWaiter2Resource res;
    int32_t index;
    const char* message;
  } cases[] = {{nullptr, 0, "Resource is null"},
               {&stranger, 0, "Index out of range"},
               {&stranger, 3, "Index out of range"},
               {&stranger, -1, "Index out of range"},
               {&stranger, 2, "Resources not match"}};
  for (const auto& c : cases) {
    if (c.res != nullptr) c.res->wtr_InternalIndex = c.index;
    try {
      w.VerifyResource(c.res);
      ADD_FAILURE() << c.message;
    } catch (const EWaiterException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  w.UnregisterResource(a);
  w.UnregisterResource(b);
}

TEST(WaiterBase, VerifyWaitFlagsLooksAtTheLowFourBits) {
  // Only the low nibble is checked. 0, 1, 2, 3, 4 and 8 pass whatever the high nibble is, so 0x13
  // and 0xF8 are accepted.
  for (int f : {0, 1, 2, 3, 4, 8, 0x13, 0x10, 0xF8, 0x24}) {
    EXPECT_NO_THROW(TWaiter2Base::VerifyWaitFlags(uint8_t(f))) << f;
  }
  struct Case {
    int flags;
    const char* message;
  } bad[] = {{5, "Invalid wait flags: 05"},  {6, "Invalid wait flags: 06"},
             {7, "Invalid wait flags: 07"},  {9, "Invalid wait flags: 09"},
             {0x0C, "Invalid wait flags: 0C"}, {0x0F, "Invalid wait flags: 0F"},
             {0x1F, "Invalid wait flags: 1F"}, {0xAB, "Invalid wait flags: AB"}};
  // The message shows the whole byte in two uppercase hex digits: 0xAB fails on its low nibble B
  // and is printed as AB.
  for (const auto& c : bad) {
    try {
      TWaiter2Base::VerifyWaitFlags(uint8_t(c.flags));
      ADD_FAILURE() << c.flags;
    } catch (const EWaiterInvalidWaitFlags& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(WaiterBase, RegistrationIsRefusedWhileHandlersRun) {
  TTableWaiter w(4);
  auto* a = w.RegisterResource(nullptr, 3);
  // While handling is set, registration and both forms of unregistration are refused until it is
  // cleared.
  w.SetHandling(true);
  try {
    (void)w.RegisterResource(nullptr, 4);
    FAIL();
  } catch (const EWaiterRegisterNotAllowed& e) {
    EXPECT_STREQ(e.what(),
                 "Register or unregister operations are not allowed during event handling");
  }
  EXPECT_THROW(w.UnregisterResource(a), EWaiterRegisterNotAllowed);
  EXPECT_THROW(w.UnregisterResourceByIdx(0), EWaiterRegisterNotAllowed);
  w.SetHandling(false);
  w.UnregisterResource(a);
}

TEST(WaiterBase, WaitForRefusesRegisteredResources) {
  TTableWaiter w(4);
  // With an empty table, WaitFor reaches WaitForHandler, which returns a timeout. Once one
  // resource is registered, this waiter refuses the call instead.
  EXPECT_EQ(w.WaitFor(0), wr_Timeout);
  auto* a = w.RegisterResource(nullptr, 3);
  try {
    (void)w.WaitFor(0);
    FAIL();
  } catch (const EWaiterTooManyResources& e) {
    EXPECT_STREQ(e.what(), "Too many resources");
  }
  w.UnregisterResource(a);
}

TEST(WaiterBase, TooLargeTimeMessage) {
  EWaiterTooLargeTime e(86390001u);
  EXPECT_STREQ(e.what(), "Timeout is too large: 86390001");
  // The timeout is printed as an unsigned decimal, so 0xFFFFFFFE shows as 4294967294.
  EWaiterTooLargeTime big(0xFFFFFFFEu);
  EXPECT_STREQ(big.what(), "Timeout is too large: 4294967294");
}

TEST(WaiterBase, MemoryUsageCountsSlotsBelowTheLast) {
  TTableWaiter w(4);
  // No slot holds a record yet, so nothing is counted.
  EXPECT_EQ(w.GetMemoryUsage(), 0);
  auto* a = w.RegisterResource(nullptr, 3);
  auto* b = w.RegisterResource(nullptr, 4);
  // Slot 0 is empty in this waiter; slot 1 counts, slot 2 (the last) is not looked at.
  EXPECT_EQ(w.GetMemoryUsage(), int64_t(sizeof(TTableRecord)));
  w.UnregisterResource(a);
  w.UnregisterResource(b);
}

TEST(WaiterBase, DestructorReportsLeftovers) {
  LeftoverCapture capture;
  {
    // This waiter is destroyed with one resource still registered, which gives the first report.
    // The clean waiter reports nothing, and the leaky one gives the memory report last.
    TTableWaiter w(4);
    (void)w.RegisterResource(nullptr, 3);
    (void)w.RegisterResource(nullptr, 4);
    w.UnregisterResourceByIdx(0);
  }
  {
    TTableWaiter clean(4);
    clean.UnregisterResource(clean.RegisterResource(nullptr, 3));
  }
  { TTableWaiter leaky(4, 0, /*claimLeak=*/true); }
  EXPECT_EQ(gReports, (std::vector<std::string>{"Resource count: 1", "Memory count: 1"}));
}
