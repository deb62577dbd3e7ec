#include "base/fifo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

// Read-only view of a core's block chain.
struct TFifoThreadSafeInspector {
  static int Blocks(const TFifoThreadSafe& f) {
    int n = 0;
    for (const TFifoBlock* b = f.f_First; b != nullptr; b = b->Header.Next) ++n;
    return n;
  }
  static const TFifoHeader& FirstHeader(const TFifoThreadSafe& f) { return f.f_First->Header; }
  static bool SingleBlock(const TFifoThreadSafe& f) {
    return f.f_First == f.f_Last && f.f_First->Header.Next == nullptr;
  }
};

namespace {

using Inspect = TFifoThreadSafeInspector;

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t V(void* p) { return reinterpret_cast<uintptr_t>(p); }

// A disposer that records every element the core drops into the vector given as context.
void RecordDisposal(void* aContext, void* aData) noexcept {
  static_cast<std::vector<uintptr_t>*>(aContext)->push_back(V(aData));
}

// A core of tag values that records what it disposes of.
struct TProbeFifo {
  explicit TProbeFifo(int32_t cap) : f(cap, TFifoDisposer{&RecordDisposal, &deleted}) {}
  std::vector<uintptr_t> deleted;  // declared first: the core disposes into it up to its end
  TFifoThreadSafe f;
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
    TFifoThreadSafe f(c.wish, TFifoDisposer{});
    EXPECT_EQ(f.BlockCapacity(), c.cap) << c.wish;
    EXPECT_EQ(f.FifoMemoryUsage(), int64_t(sizeof(TFifoBlock)) + int64_t(c.cap) * int64_t(sizeof(void*)))
        << c.wish;
  }
}

TEST(FifoThreadSafe, SecondBlockIsLinkedAndReleasedInOrder) {
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
  PushRange(f, 1, 17);
  EXPECT_EQ(f.Count(), 17);
  EXPECT_EQ(Inspect::Blocks(f), 2);
  EXPECT_EQ(f.FifoMemoryUsage(), 2 * kBlockBytes16);
  EXPECT_EQ(V(f.PeekData()), 1u);
  EXPECT_EQ(PullAll(f), Range(1, 17));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(Inspect::SingleBlock(f));
  EXPECT_EQ(Inspect::FirstHeader(f).Head, 0);
  EXPECT_EQ(Inspect::FirstHeader(f).Tail, 0);
  EXPECT_EQ(Inspect::FirstHeader(f).Used, 0);
  EXPECT_EQ(f.FifoMemoryUsage(), kBlockBytes16);
  EXPECT_TRUE(probe.deleted.empty());
}

TEST(FifoThreadSafe, PullDataArrayTakesFromTheFirstBlockOnly) {
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
  PushRange(f, 1, 17);
  void* out[20];
  EXPECT_EQ(f.PullDataArray(out, 0), 0);
  EXPECT_EQ(f.PullDataArray(out, -3), 0);
  ASSERT_EQ(f.PullDataArray(out, 20), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(V(out[i]), uintptr_t(i + 1));
  EXPECT_EQ(Inspect::Blocks(f), 1);
  ASSERT_EQ(f.PullDataArray(out, 20), 1);
  EXPECT_EQ(V(out[0]), 17u);
  EXPECT_EQ(f.PullDataArray(out, 20), 0);
  EXPECT_TRUE(Inspect::SingleBlock(f));
  EXPECT_EQ(Inspect::FirstHeader(f).Head, 0);
  EXPECT_EQ(Inspect::FirstHeader(f).Tail, 0);
}

TEST(FifoThreadSafe, PushDataArrayKeepsOrderAcrossBlocks) {
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
  std::vector<void*> in;
  for (uintptr_t v = 1; v <= 50; ++v) in.push_back(P(v));
  f.PushDataArray(in.data(), 0);
  EXPECT_EQ(f.Count(), 0);
  f.PushDataArray(in.data(), 50);
  EXPECT_EQ(f.Count(), 50);
  EXPECT_EQ(Inspect::Blocks(f), 4);
  EXPECT_EQ(PullAll(f), Range(1, 50));
}

TEST(FifoThreadSafe, SkipDropsThroughDeleteData) {
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
  PushRange(f, 1, 17);
  f.Skip(0);
  f.Skip(-4);
  EXPECT_EQ(f.Count(), 17);
  f.Skip(20);
  EXPECT_EQ(probe.deleted, Range(1, 17));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(Inspect::SingleBlock(f));
  EXPECT_EQ(Inspect::FirstHeader(f).Head, 0);
  EXPECT_EQ(Inspect::FirstHeader(f).Tail, 0);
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
    TProbeFifo probe(16);
    TFifoThreadSafe& f = probe.f;
    PushRange(f, 1, 40);
    ASSERT_EQ(Inspect::Blocks(f), 3);
    f.KeepLast(c.keep);
    EXPECT_EQ(probe.deleted, c.firstKept > 1 ? Range(1, c.firstKept - 1) : std::vector<uintptr_t>{})
        << c.keep;
    EXPECT_EQ(PullAll(f), c.firstKept <= 40 ? Range(c.firstKept, 40) : std::vector<uintptr_t>{})
        << c.keep;
    EXPECT_TRUE(Inspect::SingleBlock(f));
  }
}

TEST(FifoThreadSafe, ClearDisposesOfEveryElementOnce) {
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
  PushRange(f, 1, 200);  // 13 blocks; cleared in batches of up to 64
  void* p;
  ASSERT_TRUE(f.PullData(p));
  f.Clear();
  EXPECT_EQ(probe.deleted, Range(2, 200));
  EXPECT_EQ(f.Count(), 0);
  EXPECT_TRUE(Inspect::SingleBlock(f));
  EXPECT_EQ(f.FifoMemoryUsage(), kBlockBytes16);
  probe.deleted.clear();
  f.Clear();
  EXPECT_TRUE(probe.deleted.empty());
}

// The disposer is fixed at creation, so the core's own destructor reaches it.
TEST(FifoThreadSafe, DestructionDisposesOfTheRestThroughTheDisposer) {
  std::vector<uintptr_t> seen;
  {
    TFifoThreadSafe f(16, TFifoDisposer{&RecordDisposal, &seen});
    PushRange(f, 1, 20);
    void* p;
    ASSERT_TRUE(f.PullData(p));
  }
  EXPECT_EQ(seen, Range(2, 20));
}

TEST(FifoThreadSafe, EmptyFifoPeekAndPull) {
  TFifoThreadSafe f(16, TFifoDisposer{});  // tags, not owned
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
  TProbeFifo probe(16);
  TFifoThreadSafe& f = probe.f;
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
    ASSERT_LE(Inspect::Blocks(f), int(model.size() / 16) + 2);
  }
  EXPECT_TRUE(probe.deleted.empty());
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
  TFifoThreadSafe f(16, TFifoDisposer{});  // tags, not owned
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

// ---- TFifoOwning -------------------------------------------------------------------------------

namespace {

// Counts, per id, how often an element was destroyed, and how many are alive.
struct TTally {
  explicit TTally(int aIds) : destroyed(static_cast<size_t>(aIds)) {}
  std::vector<std::atomic<int>> destroyed;
  std::atomic<int> live{0};

  // The ids destroyed so far, ascending, each as often as it was destroyed.
  std::vector<int> DestroyedIds() const {
    std::vector<int> r;
    for (size_t i = 0; i < destroyed.size(); ++i)
      for (int k = destroyed[i].load(); k > 0; --k) r.push_back(int(i));
    return r;
  }
  // Every id from aFirst on was destroyed exactly once, and none is alive.
  bool EachDestroyedOnce(int aFirst = 0) const {
    for (size_t i = static_cast<size_t>(aFirst); i < destroyed.size(); ++i)
      if (destroyed[i].load() != 1) return false;
    return live.load() == 0;
  }
};

struct TCounted {
  TCounted(TTally& t, int i) : tally(t), id(i) { tally.live.fetch_add(1); }
  ~TCounted() {
    tally.destroyed[static_cast<size_t>(id)].fetch_add(1);
    tally.live.fetch_sub(1);
  }
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;
  TTally& tally;
  int id;
};

std::vector<int> Ids(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

void PushCounted(TFifoOwning<TCounted>& f, TTally& t, int from, int to) {
  for (int i = from; i <= to; ++i) f.PushData(std::make_unique<TCounted>(t, i));
}

// A stateful deleter: which owner it belongs to, and how many elements it disposed of.
struct TOwnerDelete {
  int* e_Disposed = nullptr;
  void operator()(TCounted* aItem) const noexcept {
    ++*e_Disposed;
    delete aItem;
  }
  friend bool operator==(const TOwnerDelete&, const TOwnerDelete&) = default;
};

}  // namespace

// Whatever way elements leave the FIFO without being pulled, each is destroyed exactly once, and
// only the dropped ones: 40 elements over three blocks of 16, the oldest five pulled first.
TEST(FifoOwning, DroppedElementsAreDisposedOfExactlyOnce) {
  struct Case {
    const char* name;
    void (*drop)(std::unique_ptr<TFifoOwning<TCounted>>&);
    int firstKept;  // 41 = nothing kept
  } cases[] = {
      {"clear", [](auto& f) { f->Clear(); }, 41},
      {"skip 10", [](auto& f) { f->Skip(10); }, 16},
      {"skip more than held", [](auto& f) { f->Skip(100); }, 41},
      {"skip 0", [](auto& f) { f->Skip(0); }, 6},
      {"keep last 7", [](auto& f) { f->KeepLast(7); }, 34},
      {"keep last 0", [](auto& f) { f->KeepLast(0); }, 41},
      {"keep more than held", [](auto& f) { f->KeepLast(50); }, 6},
      {"destruction", [](auto& f) { f.reset(); }, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTally tally(41);
    auto f = std::make_unique<TFifoOwning<TCounted>>(16);
    PushCounted(*f, tally, 1, 40);
    std::vector<std::unique_ptr<TCounted>> pulled;
    for (int i = 0; i < 5; ++i) pulled.push_back(f->PullData());
    c.drop(f);
    EXPECT_EQ(tally.DestroyedIds(), c.firstKept > 6 ? Ids(6, c.firstKept - 1) : std::vector<int>{});
    EXPECT_EQ(tally.live.load(), 5 + 41 - c.firstKept);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pulled[size_t(i)]->id, i + 1);  // the pulled ones live on
    if (f) {
      EXPECT_EQ(f->Count(), 41 - c.firstKept);
      for (int i = c.firstKept; i <= 40; ++i) {
        std::unique_ptr<TCounted> got = f->PullData();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->id, i);
      }
      EXPECT_EQ(f->PullData(), nullptr);
    }
    pulled.clear();
    f.reset();
    EXPECT_TRUE(tally.EachDestroyedOnce(1));
  }
}

TEST(FifoOwning, EmptyPointersAreNotQueued) {
  TFifoOwning<int> f(16);
  f.PushData(nullptr);
  EXPECT_EQ(f.Count(), 0);
  EXPECT_EQ(f.PullData(), nullptr);
  f.PushData(std::make_unique<int>(7));
  std::unique_ptr<int> got = f.PullData();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 7);
}

// A batch pull takes at most one chunk, only from the first block, and what the caller's array
// held in the filled places is disposed of.
TEST(FifoOwning, PullDataArrayHandsOverABatch) {
  TTally tally(200);
  TFifoOwning<TCounted> f(100);
  PushCounted(f, tally, 1, 150);  // blocks of 100 and 50
  std::unique_ptr<TCounted> out[80];
  out[0] = std::make_unique<TCounted>(tally, 199);
  EXPECT_EQ(f.PullDataArray(out, 0), 0);
  EXPECT_EQ(f.PullDataArray(out, -1), 0);
  EXPECT_EQ(tally.live.load(), 151);
  ASSERT_EQ(f.PullDataArray(out, 80), TFifoOwning<TCounted>::kPullChunk);
  EXPECT_EQ(tally.destroyed[199].load(), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i]->id, i + 1);
  EXPECT_EQ(out[64], nullptr);
  ASSERT_EQ(f.PullDataArray(out, 80), 36);  // the rest of the first block
  EXPECT_EQ(out[0]->id, 65);
  EXPECT_EQ(out[35]->id, 100);
  ASSERT_EQ(f.PullDataArray(out, 80), 50);
  EXPECT_EQ(out[49]->id, 150);
  EXPECT_EQ(f.PullDataArray(out, 80), 0);
  EXPECT_EQ(f.Count(), 0);
  EXPECT_EQ(tally.live.load(), 64);  // out still holds 101..150 and 51..64
}

// A FIFO with a stateful deleter disposes with its own deleter, hands a copy of it to what it
// hands out, and refuses an element of another owner, which then goes back to that owner.
TEST(FifoOwning, StatefulDeleterBelongsToTheFifo) {
  TTally tally(5);
  int mine = 0, theirs = 0;
  using TFifo = TFifoOwning<TCounted, TOwnerDelete>;
  using TItem = TFifo::TElement;
  {
    TFifo f(16, TOwnerDelete{&mine});
    for (int i = 0; i < 4; ++i) f.PushData(TItem(new TCounted(tally, i), TOwnerDelete{&mine}));
    try {
      f.PushData(TItem(new TCounted(tally, 4), TOwnerDelete{&theirs}));
      ADD_FAILURE() << "an element of another owner was taken";
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(theirs, 1);
    EXPECT_EQ(f.Count(), 4);
    f.Skip(1);
    EXPECT_EQ(mine, 1);
    {
      TItem got = f.PullData();
      EXPECT_EQ(got.get_deleter(), TOwnerDelete{&mine});
      EXPECT_EQ(got->id, 1);
    }
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(f.PullData().get_deleter(), TOwnerDelete{&mine});  // the third, dropped at once
    EXPECT_EQ(mine, 3);
  }
  EXPECT_EQ(mine, 4);
  EXPECT_EQ(theirs, 1);
  EXPECT_TRUE(tally.EachDestroyedOnce());
}

// Producers push owned elements one by one and in runs, consumers pull singly and in batches,
// and a third party keeps dropping while they run: every element is destroyed exactly once, by
// its puller or by the FIFO, and each consumer sees the elements of one producer in push order.
TEST(FifoOwning, ProducersConsumersAndDroppers) {
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 20000;
  TTally tally(kProducers * kPerProducer);
  std::atomic<int> pulledTotal{0};
  std::atomic<bool> orderOk{true};
  {
    TFifoOwning<TCounted> f(16);
    std::atomic<int> producersLeft{kProducers};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&, p] {
        for (int s = 0; s < kPerProducer; ++s)
          f.PushData(std::make_unique<TCounted>(tally, p * kPerProducer + s));
        producersLeft.fetch_sub(1);
      });
    }
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([&, c] {
        std::vector<int> last(kProducers, -1);
        std::unique_ptr<TCounted> batch[10];
        for (;;) {
          const bool done = producersLeft.load() == 0;
          int n = 0;
          if (c == 0) {
            n = f.PullDataArray(batch, 10);
          } else if ((batch[0] = f.PullData()) != nullptr) {
            n = 1;
          }
          for (int i = 0; i < n; ++i) {
            const int p = batch[i]->id / kPerProducer, s = batch[i]->id % kPerProducer;
            if (s <= last[size_t(p)]) orderOk = false;
            last[size_t(p)] = s;
            batch[i].reset();
          }
          pulledTotal.fetch_add(n);
          if (n == 0) {
            if (done && f.Count() == 0) break;
            std::this_thread::yield();
          }
        }
      });
    }
    threads.emplace_back([&] {
      for (int round = 0; producersLeft.load() > 0; ++round) {
        if (round % 2 == 0) {
          f.Skip(3);
        } else {
          f.KeepLast(50);
        }
        std::this_thread::yield();
      }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.Count(), 0);
  }
  EXPECT_TRUE(orderOk.load());
  EXPECT_GT(pulledTotal.load(), 0);
  EXPECT_TRUE(tally.EachDestroyedOnce());
}
