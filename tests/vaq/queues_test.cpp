/*
 * Tests the two queue types through their public calls. Client-list queues hold shared pointers,
 * so the tests read use_count after each push, pull, skip and destruction; this shows that each
 * reference the queue takes is given back. PullLastData drains the queue down to its newest entry,
 * while PullData reads in first-in-first-out order. One test drives PushData from three threads
 * while the main thread keeps pulling the newest entry. The checker queue is checked for order
 * across more entries than one block, and for freeing what is left in it.
 */
#include "vaq/queues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Wraps one id in a one-element shared list, so that each test can watch that list's reference
// count.
TVaqClientsArrayRef ListOf(const char16_t* id) {
  auto list = std::make_shared<TVaqClientsArray>(1);
  (*list)[0].cr_ClientIdU = id;
  return list;
}

}  // namespace

TEST(ClientListQueue, PullLastDataKeepsTheNewestAndReleasesTheRest) {
  TVaqClientListQueue q(16);
  const TVaqClientsArrayRef sentinel = ListOf(u"sentinel");
  TVaqClientsArrayRef out = sentinel;
  q.PullLastData(out);
  EXPECT_EQ(out, sentinel);  // empty queue: the caller's list stays

  const TVaqClientsArrayRef a = ListOf(u"1"), b = ListOf(u"2"), c = ListOf(u"3");
  q.PushData(a);
  q.PushData(b);
  q.PushData(c);
  EXPECT_EQ(q.Count(), 3);
  EXPECT_EQ(a.use_count(), 2);  // shared, not copied
  q.PullLastData(out);
  EXPECT_EQ(out, c);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 1);
  EXPECT_EQ(c.use_count(), 2);
  EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(ClientListQueue, PullDataInOrderAndDroppedListsAreReleased) {
  const TVaqClientsArrayRef a = ListOf(u"1"), b = ListOf(u"2");
  {
    TVaqClientListQueue q(16);
    TVaqClientsArrayRef out;
    EXPECT_FALSE(q.PullData(out));
    q.PushData(a);
    q.PushData(b);
    q.PushData(a);
    ASSERT_TRUE(q.PullData(out));
    EXPECT_EQ(out, a);
    out.reset();
    EXPECT_EQ(a.use_count(), 2);
    q.Skip(1);  // drops b
    EXPECT_EQ(b.use_count(), 1);
    // The queue is freed holding one more reference to a.
  }
  EXPECT_EQ(a.use_count(), 1);
}

TEST(ClientListQueue, ManyProducersOneReaderOfTheNewest) {
  TVaqClientListQueue q(16);
  const TVaqClientsArrayRef shared = ListOf(u"x");
  constexpr int kProducers = 3, kPushes = 5000;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPushes; ++i) q.PushData(shared);
      ++done;
    });
  }
  int reads = 0;
  TVaqClientsArrayRef out;
  // Keeps pulling until every producer has finished and the queue is empty, so no pushed reference
  // can stay behind for the final count check.
  while (done < kProducers || q.Count() > 0) {
    TVaqClientsArrayRef got;
    q.PullLastData(got);
    if (got) {
      EXPECT_EQ((*got)[0].cr_ClientIdU, u"x");
      ++reads;
    }
  }
  for (auto& t : producers) t.join();
  q.PullLastData(out);
  out.reset();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(CheckerQueue, RequestsComeOutInOrderAndLeftoversAreFreed) {
  auto q = std::make_unique<TVaqCLICheckerQueue>(16);
  TVaqCheckerRequest r{9, 9};
  EXPECT_FALSE(q->PullData(r));
  EXPECT_EQ(r, (TVaqCheckerRequest{9, 9}));
  for (uint8_t i = 0; i < 40; ++i) q->PushData({static_cast<uint8_t>(i % 3), i});
  for (uint8_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(q->PullData(r));
    EXPECT_EQ(r, (TVaqCheckerRequest{static_cast<uint8_t>(i % 3), i}));
  }
  // Twenty requests in blocks of 16 are freed with the queue (the leak checker watches).
  q.reset();
}
