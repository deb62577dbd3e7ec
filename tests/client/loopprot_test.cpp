#include "client/loopprot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kSec = 1000;

}  // namespace

TEST(LoopLocker, KeyIsSenderBytesSeparatorAndTextPadded) {
  EXPECT_EQ(TVaqCLILoopLocker::MakeKey(u"AB", "hi"), std::string("A\0B\0\x03hi", 7) + '\0');
  EXPECT_EQ(TVaqCLILoopLocker::MakeKey(u"\u0102", ""), std::string("\x02\x01\x03\0", 4));
  EXPECT_EQ(TVaqCLILoopLocker::MakeKey(u"", "abc"), std::string(1, '\x03') + "abc");
  // Only the first 200 bytes of the text count.
  const std::string longText(300, 'x');
  EXPECT_EQ(TVaqCLILoopLocker::MakeKey(u"A", longText),
            TVaqCLILoopLocker::MakeKey(u"A", longText.substr(0, 200)));
  EXPECT_EQ(TVaqCLILoopLocker::MakeKey(u"A", longText).size(), 204u);
}

TEST(LoopLocker, SettingsAreClampedAndTurnedIntoTicks) {
  struct Case {
    int64_t protection, detection;
    int32_t count;
    uint32_t protectionTicks, detectionTicks;
    int32_t countOut;
  };
  const Case cases[] = {
      {60, 6, 3, 60000, 6000, 3},
      {5, 0, 1, 10000, 1000, 2},
      {1000000, 500, 500, 86400000, 120000, 120},
      {-7, -7, -1, 10000, 1000, 3},
  };
  for (const Case& c : cases) {
    TVaqCLILoopLocker locker(c.protection, c.detection, c.count);
    EXPECT_EQ(locker.ProtectionTicks(), c.protectionTicks);
    EXPECT_EQ(locker.DetectionTicks(), c.detectionTicks);
    EXPECT_EQ(locker.DetectionCount(), c.countOut);
  }
}

// The same scenario from an ordinary start tick and from just before the tick wraps.
TEST(LoopLocker, RepeatedAutoReplyIsSuppressedWithinTheProtectionTime) {
  for (const uint32_t base : {uint32_t{5000}, uint32_t(0u - 10 * kSec)}) {
    SCOPED_TRACE(base);
    TVaqCLILoopLocker locker(60, 6, 3);
    struct Step {
      const char16_t* sender;
      const char* text;
      uint32_t at;  // seconds after base
      bool allowed;
    };
    const Step steps[] = {
        {u"A", "T", 0, true},    // first time: remembered and allowed
        {u"A", "T", 30, false},  // within 60 s: suppressed
        {u"B", "T", 30, true},   // another sender is another pair
        {u"A", "T2", 30, true},  // another text is another pair
        {u"A", "T", 59, false},
        {u"A", "T", 61, true},  // protection over: allowed, and protected again from here
        {u"A", "T", 100, false},
        {u"A", "T", 121, true},
    };
    for (const Step& s : steps) {
      EXPECT_EQ(locker.Check(s.sender, s.text, base + s.at * kSec), s.allowed)
          << "at " << s.at << " s";
    }
    EXPECT_EQ(locker.Count(), 3);
  }
}

// ClearCache unlocks an entry whose protection has run out; an unlocked entry is forgotten once
// the detection time has passed without it being seen; seen again, it is locked at once.
TEST(LoopLocker, ClearCacheUnlocksThenForgets) {
  for (const uint32_t base : {uint32_t{0}, uint32_t(0u - 65 * kSec)}) {
    SCOPED_TRACE(base);
    TVaqCLILoopLocker locker(60, 6, 3);
    ASSERT_TRUE(locker.Check(u"A", "T", base));
    ASSERT_TRUE(locker.Check(u"B", "T", base + 50 * kSec));

    locker.ClearCache(base + 59 * kSec);  // nothing is due
    ASSERT_NE(locker.Find(u"A", "T"), nullptr);
    EXPECT_TRUE(locker.Find(u"A", "T")->f_Locked);

    locker.ClearCache(base + 60 * kSec);  // A's protection has run out
    TVaqCLILoopLockerData* a = locker.Find(u"A", "T");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->f_Locked);
    EXPECT_EQ(a->f_Counter, 1);
    EXPECT_EQ(a->f_StartTick, base + 60 * kSec);
    EXPECT_TRUE(locker.Find(u"B", "T")->f_Locked);

    locker.ClearCache(base + 65 * kSec);  // 5 s unlocked: still remembered
    EXPECT_EQ(locker.Count(), 2);
    locker.ClearCache(base + 66 * kSec);  // 6 s: forgotten
    EXPECT_EQ(locker.Find(u"A", "T"), nullptr);
    EXPECT_EQ(locker.Count(), 1);

    // An unlocked entry seen again before it is forgotten is locked from that tick.
    locker.ClearCache(base + 110 * kSec);  // B unlocked
    ASSERT_FALSE(locker.Find(u"B", "T")->f_Locked);
    EXPECT_TRUE(locker.Check(u"B", "T", base + 112 * kSec));
    EXPECT_TRUE(locker.Find(u"B", "T")->f_Locked);
    EXPECT_FALSE(locker.Check(u"B", "T", base + 113 * kSec));
  }
}

TEST(MessageQueue, MessagesComeOutInOrderAndLeftoversAreFreed) {
  auto q = std::make_unique<TVaqMessageQueue>(16);
  EXPECT_EQ(q->GetMessage(), nullptr);
  for (int i = 0; i < 20; ++i) {
    auto m = std::make_unique<TVaqMessage>(fms_In);
    m->f_Validator = i;
    q->PutMessage(std::move(m));
  }
  q->PutMessage(nullptr);
  EXPECT_EQ(q->Count(), 20);
  for (int i = 0; i < 5; ++i) {
    std::unique_ptr<TVaqMessage> m = q->GetMessage();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->f_Validator, i);
  }
  // Freed with fifteen messages in it; the leak checker sees whether they were freed.
  q.reset();
}

TEST(MessageQueue, ProtocolAndManagerThreads) {
  TVaqMessageQueue q(16);
  constexpr int kMessages = 5000;
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i) {
      auto m = TVaqMessage::CreateTextMessage(fms_In, u"2001", u"text");
      m->f_Validator = i;
      q.PutMessage(std::move(m));
    }
  });
  int next = 0;
  bool inOrder = true;
  while (next < kMessages) {
    if (auto m = q.GetMessage()) {
      if (m->f_Validator != next) inOrder = false;
      ++next;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(q.GetMessage(), nullptr);
}
