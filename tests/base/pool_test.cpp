#include "base/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t V(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Exposes the layout of a pool.
class TProbePool : public TKwaPoolBuffers {
 public:
  using TKwaPoolBuffers::TKwaPoolBuffers;
  int32_t Size() const { return f_Size; }
  const uint8_t* Memo() const { return f_Memo.get(); }
};

std::vector<void*> TakeAll(TKwaPoolBuffers& pool) {
  std::vector<void*> out;
  while (void* p = pool.GetBufferFromPoolNOBUFFER()) out.push_back(p);
  return out;
}

}  // namespace

TEST(BufferPool, SmallPoolLayout) {
  TProbePool pool(5, 3);
  ASSERT_EQ(pool.Size(), 8);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 3);
  EXPECT_EQ(pool.CanReturnBuffersIntoPool(), 0);
  std::vector<void*> got = TakeAll(pool);
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<const uint8_t*>(got[i]) - pool.Memo(), static_cast<std::ptrdiff_t>(8 * i));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(static_cast<const uint8_t*>(got[i])[k], 0xFF);
  }
  for (void* p : got) pool.ReturnBufferToPool(p);
}

TEST(BufferPool, BufferSizeIsRoundedUpToEight) {
  const struct {
    int32_t wish, size;
  } cases[] = {{1281, 1288}, {1, 8}, {8, 8}, {9, 16}, {1288, 1288}, {0, 8}, {-3, 8}, {INT32_MIN, 8}};
  for (const auto& c : cases) {
    TProbePool pool(c.wish, 2);
    EXPECT_EQ(pool.Size(), c.size) << c.wish;
  }
  EXPECT_THROW(TKwaPoolBuffers(INT32_MAX, 1), std::bad_alloc);
}

TEST(BufferPool, NoBuffersIsRefusedByTheFreeList) {
  for (int32_t count : {0, -1}) {
    try {
      TKwaPoolBuffers pool(16, count);
      ADD_FAILURE() << count;
    } catch (const EPtrBufferError& e) {
      EXPECT_STREQ(e.what(), "Capacity can not be 0");
    }
  }
}

TEST(BufferPool, DrainingAndRefillingTheClientPoolWarnsAtItsThresholds) {
  TKwaPoolBuffers pool(1281, 750);
  std::vector<int32_t> underAt, overAt;
  pool.SetOnUnderflowWarning([&] { underAt.push_back(pool.CanGetBuffersFromPool()); });
  pool.SetOnOverflowWarning([&] { overAt.push_back(pool.CanGetBuffersFromPool()); });
  ASSERT_TRUE(pool.OnUnderflowWarning());
  ASSERT_TRUE(pool.OnOverflowWarning());
  std::vector<void*> got;
  for (int i = 0; i < 750; ++i) got.push_back(pool.GetBufferFromPool());
  EXPECT_EQ(underAt, std::vector<int32_t>{188});
  try {
    (void)pool.GetBufferFromPool();
    ADD_FAILURE();
  } catch (const EPtrBufferErrorUnderflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer underflow");
  }
  EXPECT_EQ(pool.GetBufferFromPoolNOBUFFER(), nullptr);
  EXPECT_EQ(pool.CanReturnBuffersIntoPool(), 750);
  EXPECT_EQ(std::set<void*>(got.begin(), got.end()).size(), 750u);
  for (void* p : got) pool.ReturnBufferToPool(p);
  EXPECT_EQ(overAt, std::vector<int32_t>{562});
  EXPECT_EQ(underAt.size(), 1u);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 750);
}

TEST(BufferPool, ReturningIntoAFullFreeListRaises) {
  TKwaPoolBuffers pool(16, 4);
  uint8_t foreign[16];
  try {
    pool.ReturnBufferToPool(foreign);
    ADD_FAILURE();
  } catch (const EPtrBufferErrorOverflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer overflow");
  }
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
}

TEST(BufferPool, ArraysAndRingsComeAndGo) {
  TKwaPoolBuffers pool(16, 10);
  void* a[12];
  EXPECT_EQ(pool.GetBufferArrayFromPool(a, 12), 10);
  EXPECT_EQ(pool.GetBufferArrayFromPool(a, 12), 0);
  EXPECT_EQ(pool.ReturnBufferArrayToPool(a, 4), 4);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
  // The other six travel through a ring of their own.
  TKwaBufferPtr ring(10, 4);
  EXPECT_EQ(ring.PutPointerArrayToBuffer(a + 4, 6), 6);
  EXPECT_EQ(pool.ReturnBuffersCount(ring, 2), 2);
  EXPECT_EQ(pool.ReturnBuffersCount(ring, 0), 0);
  EXPECT_EQ(pool.ReturnBuffers(ring), 4);
  EXPECT_EQ(ring.CanGetCount(), 0);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 10);
  // Nothing fits into a full free list: the ring keeps its pointers.
  ring.PutPointerToBuffer(P(8));
  EXPECT_EQ(pool.ReturnBuffers(ring), 0);
  EXPECT_EQ(ring.CanGetCount(), 1);
  EXPECT_EQ(pool.ReturnBufferArrayToPool(a, 3), 0);
}

TEST(BufferPool, ClearRestoresAddressOrder) {
  TProbePool pool(24, 600);  // more than two chunks of 256
  std::vector<void*> got = TakeAll(pool);
  std::reverse(got.begin(), got.end());
  for (void* p : got) pool.ReturnBufferToPool(p);
  EXPECT_EQ(V(pool.GetBufferFromPool()), V(got[0]));  // the highest address came back first
  pool.ReturnBufferToPool(got[0]);
  pool.Clear();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 600);
  std::vector<void*> again = TakeAll(pool);
  ASSERT_EQ(again.size(), 600u);
  for (std::size_t i = 0; i < again.size(); ++i)
    ASSERT_EQ(static_cast<const uint8_t*>(again[i]) - pool.Memo(), static_cast<std::ptrdiff_t>(24 * i));
}

// A buffer returned while Clear refills (here by the overflow warning between two chunks) leaves no
// room for the last chunk.
TEST(BufferPool, ClearRaisesWhenTheFreeListTakesFewerThanOffered) {
  TKwaPoolBuffers pool(8, 1000);  // chunks 256, 512, 768, 1000: the upper threshold 750 in the third
  uint8_t stray[8];
  bool once = false;
  pool.SetOnOverflowWarning([&] {
    if (!once) pool.ReturnBufferToPool(stray);
    once = true;
  });
  try {
    pool.Clear();
    ADD_FAILURE();
  } catch (const EPoolBufferException& e) {
    EXPECT_STREQ(e.what(), "pool of buffers is overflow");
  }
  EXPECT_STREQ(kPoolBuffersUnderflowText, "pool of buffers is underflow");
}

TEST(PoolFifo, DroppedBuffersGoBackToThePool) {
  TKwaPoolBuffers pool(1281, 100);
  void* a[10];
  {
    TKwaPoolFifo fifo(&pool, 250);
    ASSERT_EQ(pool.GetBufferArrayFromPool(a, 10), 10);
    for (void* b : a) fifo.PushData(fifo.Own(b));
    EXPECT_EQ(pool.CanGetBuffersFromPool(), 90);
  }
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 100);

  TKwaPoolFifo fifo(&pool, 250);
  for (int i = 0; i < 30; ++i) fifo.PushData(fifo.Own(pool.GetBufferFromPool()));
  const struct {
    const char* name;
    void (*op)(TKwaPoolFifo&);
    int32_t left, free;
  } steps[] = {
      {"skip", [](TKwaPoolFifo& f) { f.Skip(5); }, 25, 75},
      {"keep last", [](TKwaPoolFifo& f) { f.KeepLast(20); }, 20, 80},
      {"clear", [](TKwaPoolFifo& f) { f.Clear(); }, 0, 100},
  };
  for (const auto& s : steps) {
    s.op(fifo);
    EXPECT_EQ(fifo.Count(), s.left) << s.name;
    EXPECT_EQ(pool.CanGetBuffersFromPool(), s.free) << s.name;
  }
  // A pulled buffer belongs to the puller: the FIFO does not return it, the puller's pointer
  // does when it lets go, or the puller hands the address on itself.
  fifo.PushData(fifo.Own(pool.GetBufferFromPool()));
  fifo.PushData(fifo.Own(pool.GetBufferFromPool()));
  TKwaPoolBufferPtr p = fifo.PullData();
  ASSERT_NE(p, nullptr);
  TKwaPoolBufferPtr q = fifo.PullData();
  ASSERT_NE(q, nullptr);
  fifo.Clear();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 98);
  p.reset();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 99);
  pool.ReturnBufferToPool(q.release());
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 100);
}

// A buffer of another pool is refused and goes back to its own pool: the FIFO would otherwise
// put a foreign address into its pool's free list when it drops it.
TEST(PoolFifo, ABufferOfAnotherPoolIsRefused) {
  TKwaPoolBuffers pool(64, 4), other(64, 4);
  TKwaPoolFifo fifo(&pool, 16), otherFifo(&other, 16);
  try {
    fifo.PushData(otherFifo.Own(other.GetBufferFromPool()));
    ADD_FAILURE() << "a buffer of another pool was taken";
  } catch (const std::invalid_argument&) {
  }
  EXPECT_EQ(fifo.Count(), 0);
  EXPECT_EQ(other.CanGetBuffersFromPool(), 4);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 4);
  fifo.PushData(nullptr);  // nothing to carry: nothing queued
  EXPECT_EQ(fifo.Count(), 0);
}

// The ring's lower threshold of 500 is crossed by the first chunk, so its count at the warning
// shows the chunk size.
TEST(PoolFifo, PushFromBufferMovesInChunksOfAtMost512) {
  TKwaPoolBuffers pool(8, 1000);
  TKwaBufferPtr ring(1000, 2);
  std::vector<void*> got = TakeAll(pool);
  ASSERT_EQ(ring.PutPointerArrayToBuffer(got.data(), 1000), 1000);
  std::vector<int32_t> underAt;
  ring.SetOnUnderflowWarning([&] { underAt.push_back(ring.CanGetCount()); });
  TKwaPoolFifo fifo(&pool, 250);
  EXPECT_EQ(fifo.PushFromBuffer(ring, 0), 0);
  EXPECT_EQ(fifo.PushFromBuffer(ring, -1), 0);
  EXPECT_EQ(fifo.PushFromBuffer(ring, 700), 700);
  EXPECT_EQ(underAt, std::vector<int32_t>{488});
  EXPECT_EQ(ring.CanGetCount(), 300);
  EXPECT_EQ(fifo.Count(), 700);
  for (std::size_t i = 0; i < 3; ++i) {
    TKwaPoolBufferPtr p = fifo.PullData();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p.get(), got[i]);
    pool.ReturnBufferToPool(p.release());
  }
  EXPECT_EQ(fifo.PushFromBuffer(ring, 5000), 300);  // stops when the ring is empty
  EXPECT_EQ(ring.CanGetCount(), 0);
  fifo.Clear();
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 1000);
}

// Producers take buffers, stamp them and push them into pool FIFOs; consumers pull, check the stamp
// and give them back, one by one or through a ring. Afterwards all 750 are free and distinct.
TEST(BufferPool, StressReturnsToAllBuffers) {
  constexpr int kProducers = 3, kConsumers = 3, kEach = 20000;
  TKwaPoolBuffers pool(1281, 750);
  std::atomic<int> warnings{0};  // the handlers run on the worker threads while they share the pool
  pool.SetOnUnderflowWarning([&] { warnings.fetch_add(1, std::memory_order_relaxed); });
  pool.SetOnOverflowWarning([&] { warnings.fetch_add(1, std::memory_order_relaxed); });
  TKwaPoolFifo fifo(&pool, 250);
  std::atomic<int> producing{kProducers};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      auto stamp = [p](void* b) {
        std::memcpy(b, &p, sizeof p);
        static_cast<uint8_t*>(b)[1280] = static_cast<uint8_t>(p);
      };
      TKwaBufferPtr staged(32, 4);
      int made = 0;
      while (made < kEach) {
        if (made % 2 == 0) {
          void* b = pool.GetBufferFromPoolNOBUFFER();
          if (b == nullptr) {
            std::this_thread::yield();
            continue;
          }
          stamp(b);
          fifo.PushData(fifo.Own(b));
          ++made;
        } else {
          void* arr[4];
          int32_t n = pool.GetBufferArrayFromPool(arr, std::min(4, kEach - made));
          if (n == 0) {
            (void)fifo.PushFromBuffer(staged, 32);
            std::this_thread::yield();
            continue;
          }
          for (int32_t k = 0; k < n; ++k) stamp(arr[k]);
          if (staged.PutPointerArrayToBuffer(arr, n) != n) bad.fetch_add(1);
          made += n;
          if (staged.CanGetCount() >= 16) (void)fifo.PushFromBuffer(staged, 16);
        }
      }
      // The staging ring is empty afterwards: everything it held went into the FIFO.
      (void)fifo.PushFromBuffer(staged, 32);
      if (staged.CanGetCount() != 0) bad.fetch_add(1);
      producing.fetch_sub(1);
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      TKwaBufferPtr back(16, 4);
      TKwaPoolBufferPtr owned[8];
      void* arr[8];
      for (;;) {
        bool finished = producing.load() == 0;
        int32_t n = fifo.PullDataArray(owned, 8);
        for (int32_t k = 0; k < n; ++k) {
          int who;
          std::memcpy(&who, owned[k].get(), sizeof who);
          uint8_t tail = static_cast<uint8_t*>(owned[k].get())[1280];
          if (who < 0 || who >= kProducers || tail != static_cast<uint8_t>(who)) bad.fetch_add(1);
        }
        if (c == 0) {
          for (int32_t k = 0; k < n; ++k) owned[k].reset();  // the pointer gives it back
        } else if (c == 1) {
          for (int32_t k = 0; k < n; ++k) arr[k] = owned[k].release();
          if (back.PutPointerArrayToBuffer(arr, n) != n) bad.fetch_add(1);
          if (pool.ReturnBuffers(back) != n) bad.fetch_add(1);
        } else {
          for (int32_t k = 0; k < n; ++k) arr[k] = owned[k].release();
          int32_t given = pool.ReturnBufferArrayToPool(arr, n);
          if (given != n) bad.fetch_add(1);
        }
        if (n == 0) {
          if (finished) break;
          std::this_thread::yield();
        }
      }
      if (back.CanGetCount() != 0) bad.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(fifo.Count(), 0);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), 750);
  EXPECT_EQ(pool.CanReturnBuffersIntoPool(), 0);
  std::vector<void*> all = TakeAll(pool);
  EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), 750u);
  for (void* b : all) pool.ReturnBufferToPool(b);
}
