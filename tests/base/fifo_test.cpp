#include "base/fifo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t V(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Exposes the block chain and records every element the FIFO disposes of.
class TProbeFifo : public TFifoThreadSafe {
 public:
  explicit TProbeFifo(int32_t cap) : TFifoThreadSafe(cap) {}
  ~TProbeFifo() override { Clear(); }

  int Blocks() const {
    int n = 0;
    for (const TFifoBlock* b = f_First; b != nullptr; b = b->Header.Next) ++n;
    return n;
  }
  const TFifoHeader& FirstHeader() const { return f_First->Header; }
  bool SingleBlock() const { return f_First == f_Last && f_First->Header.Next == nullptr; }

  std::vector<uintptr_t> deleted;

 protected:
  void DeleteData(void* aData) override { deleted.push_back(V(aData)); }
};

void PushRange(TFifoThreadSafe& f, uintptr_t from, uintptr_t to) {
  for (uintptr_t v = from; v <= to; ++v) f.PushData(P(v));
}

std::vector<uintptr_t> Range(uintptr_t from, uintptr_t to) {
  std::vector<uintptr_t> r;
  for (uintptr_t v = from; v <= to; ++v) r.push_back(v);
  return r;
}

std::vector<uintptr_t> PullAll(TFifoThreadSafe& f) {
  std::vector<uintptr_t> r;
  void* p;
  while (f.PullData(p)) r.push_back(V(p));
  return r;
}

const int64_t kBlockBytes16 = int64_t(sizeof(TFifoBlock)) + 16 * int64_t(sizeof(void*));

}  // namespace

TEST(FifoThreadSafe, BlockCapacityIsClamped) {
  struct Case {
    int32_t wish, cap;
  } cases[] = {{-5, 16}, {0, 16}, {1, 16}, {16, 16}, {100, 100}, {4096, 4096}, {10000, 4096}};
  for (const auto& c : cases) {
    TFifoThreadSafe f(c.wish);
    EXPECT_EQ(f.BlockCapacity(), c.cap) << c.wish;
    EXPECT_EQ(f.FifoMemoryUsage(), int64_t(sizeof(TFifoBlock)) + int64_t(c.cap) * int64_t(sizeof(void*)))
        << c.wish;
  }
}

TEST(FifoThreadSafe, SecondBlockIsLinkedAndReleasedInOrder) {
  TProbeFifo f(16);
  PushRange(f, 1, 17);
  EXPECT_EQ(f.Count(), 17);
  EXPECT_EQ(f.Blocks(), 2);
  EXPECT_EQ(f.FifoMemoryUsage(), 2 * kBlockBytes16);
  EXPECT_EQ(V(f.PeekData()), 1u);
  EXPECT_EQ(PullAll(f), Range(1, 17));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(f.SingleBlock());
  EXPECT_EQ(f.FirstHeader().Head, 0);
  EXPECT_EQ(f.FirstHeader().Tail, 0);
  EXPECT_EQ(f.FirstHeader().Used, 0);
  EXPECT_EQ(f.FifoMemoryUsage(), kBlockBytes16);
  EXPECT_TRUE(f.deleted.empty());
}

TEST(FifoThreadSafe, PullDataArrayTakesFromTheFirstBlockOnly) {
  TProbeFifo f(16);
  PushRange(f, 1, 17);
  void* out[20];
  EXPECT_EQ(f.PullDataArray(out, 0), 0);
  EXPECT_EQ(f.PullDataArray(out, -3), 0);
  ASSERT_EQ(f.PullDataArray(out, 20), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(V(out[i]), uintptr_t(i + 1));
  EXPECT_EQ(f.Blocks(), 1);
  ASSERT_EQ(f.PullDataArray(out, 20), 1);
  EXPECT_EQ(V(out[0]), 17u);
  EXPECT_EQ(f.PullDataArray(out, 20), 0);
  EXPECT_TRUE(f.SingleBlock());
  EXPECT_EQ(f.FirstHeader().Head, 0);
  EXPECT_EQ(f.FirstHeader().Tail, 0);
}

TEST(FifoThreadSafe, PushDataArrayKeepsOrderAcrossBlocks) {
  TProbeFifo f(16);
  std::vector<void*> in;
  for (uintptr_t v = 1; v <= 50; ++v) in.push_back(P(v));
  f.PushDataArray(in.data(), 0);
  EXPECT_EQ(f.Count(), 0);
  f.PushDataArray(in.data(), 50);
  EXPECT_EQ(f.Count(), 50);
  EXPECT_EQ(f.Blocks(), 4);
  EXPECT_EQ(PullAll(f), Range(1, 50));
}

TEST(FifoThreadSafe, SkipDropsThroughDeleteData) {
  TProbeFifo f(16);
  PushRange(f, 1, 17);
  f.Skip(0);
  f.Skip(-4);
  EXPECT_EQ(f.Count(), 17);
  f.Skip(20);
  EXPECT_EQ(f.deleted, Range(1, 17));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(f.SingleBlock());
  EXPECT_EQ(f.FirstHeader().Head, 0);
  EXPECT_EQ(f.FirstHeader().Tail, 0);
  // Still usable afterwards.
  PushRange(f, 100, 102);
  EXPECT_EQ(PullAll(f), Range(100, 102));
}

TEST(FifoThreadSafe, KeepLastLeavesTheNewest) {
  struct Case {
    int32_t keep;
    uintptr_t firstKept;  // 41 = nothing kept
  } cases[] = {{5, 36}, {40, 1}, {100, 1}, {0, 41}, {-1, 41}};
  for (const auto& c : cases) {
    TProbeFifo f(16);
    PushRange(f, 1, 40);
    ASSERT_EQ(f.Blocks(), 3);
    f.KeepLast(c.keep);
    EXPECT_EQ(f.deleted, c.firstKept > 1 ? Range(1, c.firstKept - 1) : std::vector<uintptr_t>{})
        << c.keep;
    EXPECT_EQ(PullAll(f), c.firstKept <= 40 ? Range(c.firstKept, 40) : std::vector<uintptr_t>{})
        << c.keep;
    EXPECT_TRUE(f.SingleBlock());
  }
}

TEST(FifoThreadSafe, ClearDisposesOfEveryElementOnce) {
  TProbeFifo f(16);
  PushRange(f, 1, 200);  // 13 blocks; cleared in batches of up to 64
  void* p;
  ASSERT_TRUE(f.PullData(p));
  f.Clear();
  EXPECT_EQ(f.deleted, Range(2, 200));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(f.SingleBlock());
  EXPECT_EQ(f.FifoMemoryUsage(), kBlockBytes16);
  f.deleted.clear();
  f.Clear();
  EXPECT_TRUE(f.deleted.empty());
}

TEST(FifoThreadSafe, DestructionOfADescendantDisposesOfTheRest) {
  std::vector<uintptr_t> seen;
  struct TRecording : TFifoThreadSafe {
    std::vector<uintptr_t>& out;
    TRecording(std::vector<uintptr_t>& o) : TFifoThreadSafe(16), out(o) {}
    ~TRecording() override { Clear(); }
    void DeleteData(void* d) override { out.push_back(V(d)); }
  };
  {
    TRecording f(seen);
    PushRange(f, 1, 20);
  }
  EXPECT_EQ(seen, Range(1, 20));
}

TEST(FifoThreadSafe, EmptyFifoPeekAndPull) {
  TFifoThreadSafe f(16);
  EXPECT_EQ(f.PeekData(), nullptr);
  void* p = P(0xABCD);
  EXPECT_FALSE(f.PullData(p));
  EXPECT_EQ(V(p), 0xABCDu);
  void* arr[4];
  EXPECT_EQ(f.PullDataArray(arr, 4), 0);
}

// Interleaved pushes and pulls that wrap inside blocks, checked against a plain deque.
TEST(FifoThreadSafe, RandomOperationsMatchAQueue) {
  std::mt19937 rng(12345);
  TProbeFifo f(16);
  std::deque<uintptr_t> model;
  uintptr_t next = 1;
  for (int step = 0; step < 20000; ++step) {
    int op = int(rng() % 10);
    if (op < 4) {
      f.PushData(P(next));
      model.push_back(next++);
    } else if (op == 4) {
      int n = int(rng() % 40);
      std::vector<void*> in;
      for (int i = 0; i < n; ++i) {
        in.push_back(P(next));
        model.push_back(next++);
      }
      f.PushDataArray(in.data(), n);
    } else if (op < 8) {
      void* p;
      bool got = f.PullData(p);
      ASSERT_EQ(got, !model.empty());
      if (got) {
        ASSERT_EQ(V(p), model.front());
        model.pop_front();
      }
    } else if (op == 8) {
      void* arr[32];
      int n = f.PullDataArray(arr, 1 + int(rng() % 32));
      ASSERT_LE(size_t(n), model.size());
      ASSERT_TRUE(n > 0 || model.empty());
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(V(arr[i]), model.front());
        model.pop_front();
      }
    } else {
      void* peek = f.PeekData();
      ASSERT_EQ(V(peek), model.empty() ? 0u : model.front());
    }
    ASSERT_EQ(size_t(f.Count()), model.size());
    // Blocks never outnumber what the elements need plus the partly used first and last block.
    ASSERT_LE(f.Blocks(), int(model.size() / 16) + 2);
  }
  EXPECT_TRUE(f.deleted.empty());
}

TEST(FifoStringThreadSafeU, TextsRoundTrip) {
  TFifoStringThreadSafeU f(16);
  UStr a = u"alpha";
  f.PushData(a);
  f.PushData(UStr());
  f.PushData(UStr(u"gr\u00fc\u00dfe \U0001F600"));
  EXPECT_EQ(a, u"alpha");  // the FIFO holds its own copy
  UStr out = u"untouched";
  ASSERT_TRUE(f.PullData(out));
  EXPECT_EQ(out, u"alpha");
  ASSERT_TRUE(f.PullData(out));
  EXPECT_EQ(out, u"");
  ASSERT_TRUE(f.PullData(out));
  EXPECT_EQ(out, u"gr\u00fc\u00dfe \U0001F600");
  out = u"untouched";
  EXPECT_FALSE(f.PullData(out));
  EXPECT_EQ(out, u"untouched");
}

// The sanitizer build's leak checker proves the texts are released by Skip, KeepLast and the
// destructor.
TEST(FifoStringThreadSafeU, DroppedTextsAreReleased) {
  TFifoStringThreadSafeU f(16);
  for (int i = 0; i < 50; ++i) f.PushData(UStr(200, u'x'));
  f.Skip(10);
  f.KeepLast(30);
  EXPECT_EQ(f.Count(), 30);
}

// Several producers and consumers on one FIFO: every element arrives exactly once, and each
// consumer sees the elements of one producer in push order.
TEST(FifoThreadSafe, ProducersAndConsumersStress) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr uintptr_t kPerProducer = 30000;
  TFifoThreadSafe f(16);
  std::atomic<int> producersLeft{kProducers};
  std::vector<std::vector<uint8_t>> seen(kProducers, std::vector<uint8_t>(kPerProducer + 1, 0));
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  std::atomic<bool> orderOk{true};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      std::vector<void*> batch;
      for (uintptr_t s = 1; s <= kPerProducer; ++s) {
        void* item = P((uintptr_t(p) << 24) | s);
        if (s % 7 == 0) {
          batch.push_back(item);
          if (batch.size() == 5) {
            f.PushDataArray(batch.data(), 5);
            batch.clear();
          }
        } else {
          if (!batch.empty()) {
            f.PushDataArray(batch.data(), int32_t(batch.size()));
            batch.clear();
          }
          f.PushData(item);
        }
      }
      if (!batch.empty()) f.PushDataArray(batch.data(), int32_t(batch.size()));
      producersLeft.fetch_sub(1);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      std::vector<uintptr_t> last(kProducers, 0);
      void* arr[10];
      for (;;) {
        bool done = producersLeft.load() == 0;
        int n = 0;
        if (c == 0) {
          n = f.PullDataArray(arr, 10);
        } else if (f.Count() > 0 && f.PullData(arr[0])) {
          n = 1;
        }
        for (int i = 0; i < n; ++i) {
          uintptr_t v = V(arr[i]);
          int p = int(v >> 24);
          uintptr_t s = v & 0xFFFFFF;
          if (s <= last[p]) orderOk = false;
          last[p] = s;
          got[c].push_back(v);
        }
        if (n == 0) {
          if (done && f.Count() == 0) break;
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(orderOk.load());
  size_t total = 0;
  for (const auto& g : got) {
    total += g.size();
    for (uintptr_t v : g) {
      uint8_t& mark = seen[v >> 24][v & 0xFFFFFF];
      EXPECT_EQ(mark, 0) << "duplicate " << v;
      mark = 1;
    }
  }
  EXPECT_EQ(total, size_t(kProducers) * kPerProducer);
  EXPECT_EQ(f.Count(), 0);
  EXPECT_EQ(f.FifoMemoryUsage(), kBlockBytes16);
}
