/*
 * Exercises a byte ring and a pointer ring through their public calls, checking results, positions
 * and warning callbacks against expected values. Probe subclasses expose protected offsets, the
 * raw area and the thresholds so tests can assert on layout, while small helpers build byte
 * sequences, read bytes back and fill pointer rings with consecutive integer-valued pointers.
 * Byte-ring tests cover capacity rounding, wrap-around, failures that change nothing, scanning,
 * and a long random run compared with a deque. Pointer-ring tests cover threshold rounding, one
 * warning per crossing, array and transfer calls, and several threads sharing one ring.
 */
#include "base/ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns a small integer into a pointer value so tests can push recognisable entries that are never
// dereferenced; V reverses it for comparisons.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t V(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Exposes the positions and the area of a byte ring.
class TProbeBytes : public TKwaBufferThreadUnSafe {
 public:
  using TKwaBufferThreadUnSafe::TKwaBufferThreadUnSafe;
  // Head is the read position and Tail the write position inside the area, as the wrap tests show:
  // after reading 8 bytes Head is 8, and a wrapped write leaves Tail below Head.
  int32_t Head() const { return HeadOffset(); }
  int32_t Tail() const { return TailOffset(); }
  // Raw view of the whole storage area, free bytes included; used to check the fill of a fresh
  // ring.
  const uint8_t* Area() const { return fB; }
};

// Exposes the thresholds of a pointer ring.
class TProbePtrs : public TKwaBufferPtr {
 public:
  using TKwaBufferPtr::TKwaBufferPtr;
  // Counts at which the under- and overflow warnings fire, compared against the rounding cases
  // below.
  int32_t Under() const { return f_ThresholdUnderflow; }
  int32_t Over() const { return f_ThresholdOverflow; }
};

// Builds count consecutive byte values starting at from, wrapping modulo 256 through the cast;
// Seq(10, 12) gives 10 to 21.
std::vector<uint8_t> Seq(int from, int count) {
  std::vector<uint8_t> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = static_cast<uint8_t>(from + i);
  return v;
}

// Reads exactly count bytes; with too little stored the call throws, so callers expect that inside
// EXPECT_THROW.
std::vector<uint8_t> Get(TKwaBufferThreadUnSafe& b, int count) {
  std::vector<uint8_t> v(static_cast<std::size_t>(count));
  b.GetFromBuffer(v.data(), count);
  return v;
}

// Stores the values from to to inclusive with one put each, so every single put can raise its own
// warning; PutSeq(r, 1, 5) stores five entries.
void PutSeq(TKwaBufferPtr& r, uintptr_t from, uintptr_t to) {
  for (uintptr_t v = from; v <= to; ++v) r.PutPointerToBuffer(P(v));
}

// Counts the warnings of a pointer ring and notes its fill at each one.
struct TWarnings {
  // Counters plus the fill level recorded at each warning, so tests see exactly where a crossing
  // was reported.
  int under = 0, over = 0;
  std::vector<int32_t> underAt, overAt;
  // The handlers capture this and r by reference, so both the TWarnings object and the ring must
  // outlive every call that can warn.
  void Attach(TKwaBufferPtr& r) {
    r.SetOnUnderflowWarning([this, &r] {
      ++under;
      // Reading CanGetCount from inside the handler calls back into the same ring, which
      // HandlersMayCallIntoTheSameRing shows is allowed.
      underAt.push_back(r.CanGetCount());
    });
    r.SetOnOverflowWarning([this, &r] {
      ++over;
      overAt.push_back(r.CanGetCount());
    });
  }
};

}  // namespace

// ---- Byte ring ---------------------------------------------------------------------------------------

TEST(ByteRing, CapacityIsAtLeastEightAndAMultipleOfEight) {
  // Sizes round up to a multiple of eight with eight as the minimum; zero, negative and INT32_MIN
  // all give eight, and 1000, already a multiple, stays.
  const struct {
    int32_t wish, cap;
  } cases[] = {{1, 8}, {13, 16}, {8, 8}, {9, 16}, {16, 16}, {0, 8}, {-5, 8}, {INT32_MIN, 8}, {1000, 1000}};
  for (const auto& c : cases) {
    TProbeBytes b(c.wish);
    EXPECT_EQ(b.Capacity(), c.cap) << c.wish;
    EXPECT_EQ(b.CanGetFromBuffer(), 0);
    EXPECT_EQ(b.CanPutToBuffer(), c.cap);
    // Every byte of a fresh area must hold 0xFF, not just the first few.
    for (int32_t i = 0; i < c.cap; ++i) ASSERT_EQ(b.Area()[i], 0xFF) << c.wish << " at " << i;
  }
  // The capacity rounded up from INT32_MAX cannot be allocated, and the expected result is
  // std::bad_alloc.
  EXPECT_THROW(TKwaBufferThreadUnSafe(INT32_MAX), std::bad_alloc);
}

TEST(ByteRing, WrappedWriteReadsBackInOrderAndReturnsToStart) {
  TProbeBytes b(16);
  b.PutToBuffer(Seq(0, 10).data(), 10);
  EXPECT_EQ(Get(b, 8), Seq(0, 8));
  EXPECT_EQ(b.Head(), 8);
  b.PutToBuffer(Seq(10, 12).data(), 12);  // 6 bytes to the end of the area, 6 from its start
  // Tail = (10 + 12) mod 16 = 6; stored 2 + 12 = 14, free 16 - 14 = 2.
  EXPECT_EQ(b.Tail(), 6);
  EXPECT_EQ(b.CanGetFromBuffer(), 14);
  EXPECT_EQ(b.CanPutToBuffer(), 2);
  // Offsets 0..7 lie before the wrap, 8..13 after it.
  EXPECT_EQ(b.PeekByte(7), 15);
  // PeekByte counts from the read position: offset 8 is area index (8 + 8) mod 16 = 0, which holds
  // the first wrapped byte, 16.
  EXPECT_EQ(b.PeekByte(8), 16);
  EXPECT_EQ(b.PeekByte(13), 21);
  EXPECT_EQ(Get(b, 14), Seq(8, 14));
  // Head would otherwise be (8 + 14) mod 16 = 6; emptying the ring resets both positions to offset
  // 0.
  EXPECT_EQ(b.Head(), 0);
  EXPECT_EQ(b.Tail(), 0);
}

// Builds a wrapped ring, then runs each failing call and checks that count, Head and Tail are
// unchanged afterwards, so a failed call leaves no partial effect.
TEST(ByteRing, FailedOperationsRaiseAndChangeNothing) {
  TProbeBytes b(16);
  b.PutToBuffer(Seq(0, 12).data(), 12);
  // After 12 written and 8 skipped, Head is 8 and Tail 12; the next 8 bytes wrap Tail to (12 + 8)
  // mod 16 = 4.
  b.Skip(8);
  b.PutToBuffer(Seq(12, 8).data(), 8);  // 12 stored, wrapped, 4 free
  // Sizes are chosen one past the limit: 13 against 12 stored, 5 against 4 free, and offset 12
  // just past the last stored byte; negative offsets get their own message. Lambdas capture
  // nothing so they convert to function pointers.
  const struct {
    const char* name;
    std::string text;
    void (*op)(TKwaBufferThreadUnSafe&);
  } cases[] = {
      {"get", "Not enough data in buffer",
       [](TKwaBufferThreadUnSafe& r) { uint8_t x[16]; r.GetFromBuffer(x, 13); }},
      {"skip", "Not enough data in buffer", [](TKwaBufferThreadUnSafe& r) { r.Skip(13); }},
      {"put", "Not enough free space in buffer",
       [](TKwaBufferThreadUnSafe& r) { uint8_t x[5] = {}; r.PutToBuffer(x, 5); }},
      {"fill", "Not enough free space in buffer", [](TKwaBufferThreadUnSafe& r) { r.InsertFill(5, 7); }},
      {"peek at count", "Not enough data in buffer", [](TKwaBufferThreadUnSafe& r) { r.PeekByte(12); }},
      {"peek far", "Not enough data in buffer", [](TKwaBufferThreadUnSafe& r) { r.PeekByte(INT32_MAX); }},
      {"peek negative", "Invalid offset", [](TKwaBufferThreadUnSafe& r) { r.PeekByte(-1); }},
      {"peek most negative", "Invalid offset", [](TKwaBufferThreadUnSafe& r) { r.PeekByte(INT32_MIN); }},
  };
  for (const auto& c : cases) {
    try {
      c.op(b);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EKwaBufferException& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    }
    EXPECT_EQ(b.CanGetFromBuffer(), 12) << c.name;
    EXPECT_EQ(b.Head(), 8) << c.name;
    EXPECT_EQ(b.Tail(), 4) << c.name;
  }
  // The stored bytes 8 to 19 read back intact after all the failures.
  EXPECT_EQ(Get(b, 12), Seq(8, 12));
}

// Checks the class tree: data and space shortages both derive from EKwaBufferNotEnought, and the
// invalid-offset error from EKwaBase; InsertFill(9, 0) asks for 9 bytes with only 8 free.
TEST(ByteRing, ErrorClassesFormTheirTree) {
  TKwaBufferThreadUnSafe b(8);
  EXPECT_THROW(b.Skip(1), EKwaBufferNotEnoughtData);
  EXPECT_THROW(b.Skip(1), EKwaBufferNotEnought);
  EXPECT_THROW(b.InsertFill(9, 0), EKwaBufferNotEnoughtFreeSpace);
  EXPECT_THROW(b.InsertFill(9, 0), EKwaBufferNotEnought);
  EXPECT_THROW(b.PeekByte(-1), EKwaBufferInvalidOffset);
  EXPECT_THROW(b.PeekByte(-1), EKwaBase);
}

// Counts of zero or below, INT32_MIN included, do nothing even with null pointers, so the 3 stored
// bytes survive.
TEST(ByteRing, ZeroAndNegativeSizesDoNothing) {
  TProbeBytes b(8);
  b.PutToBuffer(Seq(1, 3).data(), 3);
  for (int32_t n : {0, -1, INT32_MIN}) {
    b.GetFromBuffer(nullptr, n);
    b.PutToBuffer(nullptr, n);
    b.InsertFill(n, 9);
    b.Skip(n);
  }
  EXPECT_EQ(b.CanGetFromBuffer(), 3);
  EXPECT_EQ(Get(b, 3), Seq(1, 3));
}

TEST(ByteRing, ScanAndCountSeeBothPartsOfWrappedData) {
  TProbeBytes b(8);
  b.InsertFill(6, 'a');
  b.Skip(5);                            // one 'a' left at offset 5 of the area
  b.PutToBuffer("bcXdeX", 6);           // "bc" to the end, "XdeX" from the start
  // From Head 5 the stored bytes read a, b, c, X, d, e, X, and ScanChar returns these logical
  // offsets, not area indices.
  ASSERT_EQ(b.Tail(), 4);
  EXPECT_EQ(b.ScanChar('a'), 0);
  EXPECT_EQ(b.ScanChar('c'), 2);
  EXPECT_EQ(b.ScanChar('X'), 3);        // first occurrence, in the wrapped part
  EXPECT_EQ(b.ScanChar('e'), 5);
  EXPECT_EQ(b.ScanChar('z'), -1);
  EXPECT_EQ(b.ScanChar(0xFF), -1);      // free bytes of the area are not searched
  EXPECT_EQ(b.CountChar('X'), 2);
  // Area index 4 still holds a skipped 'a', yet the count is 1: only stored bytes are counted.
  EXPECT_EQ(b.CountChar('a'), 1);
  EXPECT_EQ(b.CountChar(0xFF), 0);
  EXPECT_EQ(b.PeekByte(6), 'X');
}

TEST(ByteRing, FillWrapsAndSkipToEmptyReturnsToStart) {
  TProbeBytes b(8);
  b.InsertFill(7, 1);
  b.Skip(6);
  b.InsertFill(5, 2);  // 1 byte to the end, 4 from the start
  EXPECT_EQ(Get(b, 6), (std::vector<uint8_t>{1, 2, 2, 2, 2, 2}));
  // Head would be (6 + 6) mod 8 = 4; emptying the ring by reading resets it to 0.
  EXPECT_EQ(b.Head(), 0);
  b.InsertFill(3, 4);
  b.Skip(3);
  // Fill 3 then skip 3 empties the ring through Skip, which resets the positions just as a read
  // does.
  EXPECT_EQ(b.Head(), 0);
  EXPECT_EQ(b.Tail(), 0);
  b.PutToBuffer("xy", 2);
  // Clean discards stored data and also returns both offsets to zero.
  b.Clean();
  EXPECT_EQ(b.CanGetFromBuffer(), 0);
  EXPECT_EQ(b.Head(), 0);
  EXPECT_EQ(b.Tail(), 0);
  b.PreFetchFromBuffer(nullptr, 5);  // does nothing
  EXPECT_EQ(b.CanGetFromBuffer(), 0);
}

// Random operations against a deque of the stored bytes.
TEST(ByteRing, RandomOperationsMatchADeque) {
  // A fixed seed makes the 20000 steps repeatable; sizes up to 44 exceed the capacity of 40, so
  // success and failure paths both run.
  std::mt19937 rng(1234);
  TKwaBufferThreadUnSafe b(40);
  std::deque<uint8_t> model;
  // Each written byte takes the next value, wrapping at 256, so a misordered read shows up as a
  // wrong byte.
  uint8_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    int32_t n = static_cast<int32_t>(rng() % 45);
    int32_t stored = static_cast<int32_t>(model.size());
    switch (rng() % 5) {
      case 0: {
        std::vector<uint8_t> in(static_cast<std::size_t>(n));
        for (auto& x : in) x = next++;
        // Free space is 40 minus the stored count; an oversized put must throw and store nothing,
        // which the count check after the switch confirms.
        if (n > 40 - stored) {
          EXPECT_THROW(b.PutToBuffer(in.data(), n), EKwaBufferNotEnoughtFreeSpace);
        } else {
          b.PutToBuffer(in.data(), n);
          model.insert(model.end(), in.begin(), in.end());
        }
        break;
      }
      case 1:
        if (n > stored) {
          EXPECT_THROW(Get(b, n), EKwaBufferNotEnoughtData);
        } else {
          std::vector<uint8_t> want(model.begin(), model.begin() + n);
          ASSERT_EQ(Get(b, n), want) << step;
          model.erase(model.begin(), model.begin() + n);
        }
        break;
      case 2:
        // Skip and fill run only when they fit, leaving their failure paths to the earlier tests.
        if (n <= stored) {
          b.Skip(n);
          model.erase(model.begin(), model.begin() + n);
        }
        break;
      case 3:
        if (n <= 40 - stored) {
          b.InsertFill(n, next);
          model.insert(model.end(), static_cast<std::size_t>(n), next);
          ++next;
        }
        break;
      case 4: {
        // Picks a byte that is stored, or 0 for an empty ring, and compares ScanChar and CountChar
        // with the deque's first position and count.
        uint8_t c = model.empty() ? 0 : model[rng() % model.size()];
        auto it = std::find(model.begin(), model.end(), c);
        int32_t want = it == model.end() ? -1 : static_cast<int32_t>(it - model.begin());
        ASSERT_EQ(b.ScanChar(c), want);
        ASSERT_EQ(b.CountChar(c), std::count(model.begin(), model.end(), c));
        if (!model.empty()) {
          std::size_t k = rng() % model.size();
          ASSERT_EQ(b.PeekByte(static_cast<int32_t>(k)), model[k]);
        }
        break;
      }
    }
    // After every step the ring's stored count must equal the model's size.
    ASSERT_EQ(b.CanGetFromBuffer(), static_cast<int32_t>(model.size()));
  }
}

// ---- Pointer ring ------------------------------------------------------------------------------------

// Halves go to the even neighbour: half away from zero would give 563 for 750 and 3 for 10.
TEST(PointerRing, ThresholdsRoundHalfToEven) {
  // The cases fit a lower threshold of capacity / factor and an upper one of capacity minus that
  // quotient, each rounded half to even and limited to 0..capacity; 10 / 4 = 2.5 gives 2, and 10 -
  // 2.5 = 7.5 gives 8.
  const struct {
    int32_t cap, factor, under, over;
  } cases[] = {
      {750, 4, 188, 562},  // 187.5 -> 188, 562.5 -> 562
      {75, 4, 19, 56},     // 18.75, 56.25
      {8, 4, 2, 6},
      {10, 4, 2, 8},       // 2.5 -> 2, 7.5 -> 8
      {6, 4, 2, 4},        // 1.5 -> 2, 4.5 -> 4
      {1, 4, 0, 1},        // 0.25, 0.75
      {1000, 2, 500, 500},
      {5, 1, 5, 0},
      {8, 0, 8, 0},        // infinite quotients, limited to the capacity
      {8, -1, 0, 8},       // -8 and 16, limited
  };
  for (const auto& c : cases) {
    TProbePtrs r(c.cap, c.factor);
    EXPECT_EQ(r.Under(), c.under) << c.cap << "/" << c.factor;
    EXPECT_EQ(r.Over(), c.over) << c.cap << "/" << c.factor;
  }
}

// Unlike the byte ring, which rounds such sizes up, a capacity of zero or below throws
// EPtrBufferError.
TEST(PointerRing, ZeroCapacityIsRefused) {
  for (int32_t cap : {0, -1, INT32_MIN}) {
    try {
      TKwaBufferPtr r(cap, 4);
      ADD_FAILURE() << cap;
    } catch (const EPtrBufferError& e) {
      EXPECT_STREQ(e.what(), "Capacity can not be 0");
    }
  }
}

// Capacity 8 and factor 4 give thresholds 2 and 6: the over warning fires when the count reaches
// 6, the under warning when it falls to 2, each once per crossing.
TEST(PointerRing, WarningsFireOncePerCrossing) {
  TKwaBufferPtr r(8, 4);
  TWarnings w;
  w.Attach(r);
  PutSeq(r, 1, 5);
  EXPECT_EQ(w.over, 0);
  r.PutPointerToBuffer(P(6));
  EXPECT_EQ(w.over, 1);
  EXPECT_EQ(w.overAt, std::vector<int32_t>{6});
  PutSeq(r, 7, 8);
  EXPECT_EQ(w.over, 1);
  EXPECT_EQ(w.under, 0);
  // Full: the 9th raises and stores nothing.
  try {
    r.PutPointerToBuffer(P(9));
    ADD_FAILURE();
  } catch (const EPtrBufferErrorOverflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer overflow");
  }
  EXPECT_EQ(r.CanGetCount(), 8);
  // Down from 8 to 3: no warning; to 2: one; further down: none.
  for (uintptr_t v = 1; v <= 5; ++v) EXPECT_EQ(V(r.GetPointerFromBuffer()), v);
  EXPECT_EQ(w.under, 0);
  EXPECT_EQ(V(r.GetPointerFromBuffer()), 6u);
  EXPECT_EQ(w.under, 1);
  EXPECT_EQ(w.underAt, std::vector<int32_t>{2});
  // With data present the NOBUFFER variant returns the entry like the throwing one; on an empty
  // ring it gives nullptr instead.
  EXPECT_EQ(V(r.GetPointerFromBufferNOBUFFER()), 7u);
  EXPECT_EQ(V(r.GetPointerFromBuffer()), 8u);
  EXPECT_EQ(w.under, 1);
  EXPECT_EQ(w.over, 1);
}

// Stepping 5 to 6 and back warns each time 6 is reached again, and 3 to 2 warns each time 2 is
// reached from above; moves that stay on one side never warn.
TEST(PointerRing, OscillationWarnsOnEachNewCrossingOnly) {
  TKwaBufferPtr r(8, 4);
  TWarnings w;
  w.Attach(r);
  PutSeq(r, 1, 5);
  for (int i = 0; i < 3; ++i) {
    r.PutPointerToBuffer(P(100));  // 5 -> 6: crossing up
    (void)r.GetPointerFromBuffer();  // 6 -> 5: above the lower threshold, nothing
  }
  EXPECT_EQ(w.over, 3);
  EXPECT_EQ(w.under, 0);
  for (int i = 0; i < 3; ++i) (void)r.GetPointerFromBuffer();  // 5 -> 2
  EXPECT_EQ(w.under, 1);
  for (int i = 0; i < 3; ++i) {
    r.PutPointerToBuffer(P(100));  // 2 -> 3
    (void)r.GetPointerFromBuffer();  // 3 -> 2: crossing down
  }
  EXPECT_EQ(w.under, 4);
  EXPECT_EQ(w.over, 3);
}

// Array calls store or take as many as fit and raise at most one warning per call, even when the
// threshold lies inside the step.
TEST(PointerRing, ArrayOperationsWarnOnceAcrossTheirWholeStep) {
  TKwaBufferPtr r(8, 4);
  TWarnings w;
  w.Attach(r);
  std::vector<void*> in(10);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = P(i + 1);
  EXPECT_EQ(r.PutPointerArrayToBuffer(in.data(), 5), 5);
  EXPECT_EQ(w.over, 0);
  // 10 offered into 3 free slots: 3 stored, one warning for 5 -> 8.
  EXPECT_EQ(r.PutPointerArrayToBuffer(in.data() + 5, 10), 3);
  EXPECT_EQ(w.over, 1);
  EXPECT_EQ(r.PutPointerArrayToBuffer(in.data(), 10), 0);
  EXPECT_EQ(r.PutPointerArrayToBuffer(in.data(), 0), 0);
  EXPECT_EQ(r.PutPointerArrayToBuffer(in.data(), -3), 0);
  EXPECT_EQ(w.over, 1);
  std::vector<void*> out(10);
  EXPECT_EQ(r.GetPointerArrayFromBuffer(out.data(), 10), 8);  // 8 -> 0: one warning
  EXPECT_EQ(w.under, 1);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(V(out[i]), i + 1);
  EXPECT_EQ(r.GetPointerArrayFromBuffer(out.data(), 10), 0);
  EXPECT_EQ(w.under, 1);
}

// The -99 presets show that GotElements and CanGetMoreElements are written on every call, asks of
// zero or below included.
TEST(PointerRing, GetArrayReportsWhatIsLeft) {
  TKwaBufferPtr r(8, 4);
  TWarnings w;
  w.Attach(r);
  PutSeq(r, 1, 8);
  std::vector<void*> out(8);
  const struct {
    int32_t ask, got, left, under;
  } steps[] = {{3, 3, 5, 0}, {0, 0, 5, 0}, {-2, 0, 5, 0}, {3, 3, 2, 1}, {5, 2, 0, 1}, {1, 0, 0, 1}};
  // Counts run 8, 5, 5, 5, 2 (under warning at threshold 2), 0, 0; the ask of 5 with 2 left gets
  // 2.
  uintptr_t expect = 1;
  for (const auto& s : steps) {
    TKwaBufferGetParams p;
    p.ToGetElements = s.ask;
    p.GotElements = p.CanGetMoreElements = -99;
    r.GetArrayFromBuffer(out.data(), p);
    EXPECT_EQ(p.GotElements, s.got) << s.ask;
    EXPECT_EQ(p.CanGetMoreElements, s.left) << s.ask;
    EXPECT_EQ(w.under, s.under) << s.ask;
    for (int32_t i = 0; i < s.got; ++i) EXPECT_EQ(V(out[static_cast<std::size_t>(i)]), expect++);
  }
}

// Capacity 4 gives a lower threshold of 1; the count stays at 0, so the failed take crosses
// nothing and no warning fires.
TEST(PointerRing, EmptyRingUnderflow) {
  TKwaBufferPtr r(4, 4);
  TWarnings w;
  w.Attach(r);
  try {
    (void)r.GetPointerFromBuffer();
    ADD_FAILURE();
  } catch (const EPtrBufferErrorUnderflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer underflow");
  }
  EXPECT_EQ(r.GetPointerFromBufferNOBUFFER(), nullptr);
  EXPECT_EQ(w.under, 0);
}

// Batch sizes vary over a capacity-5 ring so positions wrap many times; puts and gets are guarded
// by the counts so none throws, and values must leave in the order they entered.
TEST(PointerRing, OrderIsKeptAcrossTheWrap) {
  TKwaBufferPtr r(5, 4);
  uintptr_t put = 1, got = 1;
  for (int round = 0; round < 20; ++round) {
    int n = 1 + round % 5;
    for (int i = 0; i < n && r.CanPutCount() > 0; ++i) r.PutPointerToBuffer(P(put++));
    int m = 1 + (round * 3) % 5;
    for (int i = 0; i < m && r.CanGetCount() > 0; ++i) ASSERT_EQ(V(r.GetPointerFromBuffer()), got++);
  }
  while (void* p = r.GetPointerFromBufferNOBUFFER()) ASSERT_EQ(V(p), got++);
  EXPECT_EQ(got, put);
}

// Status fields and both free-space getters agree on 1 free slot of 8; Clean empties without an
// under warning, and refilling warns again at 6.
TEST(PointerRing, StatusAndCleanWithoutWarning) {
  TKwaBufferPtr r(8, 4);
  TWarnings w;
  w.Attach(r);
  PutSeq(r, 1, 7);
  TKwaBufferStatus s;
  r.GetStatus(s);
  EXPECT_EQ(s.Capacity, 8);
  EXPECT_EQ(s.CanGetFromBuffer, 7);
  EXPECT_EQ(s.CanPutToBuffer, 1);
  EXPECT_EQ(r.GetCanPutCount(), 1);
  EXPECT_EQ(r.CanPutCount(), 1);
  EXPECT_EQ(r.Capacity(), 8);
  r.Clean();
  EXPECT_EQ(w.under, 0);
  EXPECT_EQ(r.CanGetCount(), 0);
  EXPECT_EQ(r.GetCanPutCount(), 8);
  PutSeq(r, 50, 57);  // refills from scratch: crossing 6 warns again
  EXPECT_EQ(w.over, 2);
  EXPECT_EQ(V(r.GetPointerFromBuffer()), 50u);
}

// At count 6 the handler sees 2 free, takes the oldest entry 1, and the ring ends with 5.
TEST(PointerRing, HandlersMayCallIntoTheSameRing) {
  TKwaBufferPtr r(8, 4);
  int32_t seenFree = -1;
  void* taken = nullptr;
  r.SetOnOverflowWarning([&] {
    seenFree = r.GetCanPutCount();
    taken = r.GetPointerFromBuffer();  // would deadlock if called under the lock
  });
  PutSeq(r, 1, 6);
  EXPECT_EQ(seenFree, 2);
  EXPECT_EQ(V(taken), 1u);
  EXPECT_EQ(r.CanGetCount(), 5);
}

// The source's lower threshold of 500 is crossed by the first chunk: its count at the warning shows
// that the chunk held exactly 512 pointers.
TEST(PointerRing, PutAllMovesInChunksOfAtMost512) {
  // Source factor 2 puts both its thresholds at 500; the target fills to its capacity and warns
  // once, reporting 750, the count after the whole transfer.
  TKwaBufferPtr source(1000, 2);
  TKwaBufferPtr target(750, 4);
  TWarnings ws, wt;
  PutSeq(source, 1, 1000);
  ws.Attach(source);
  wt.Attach(target);
  EXPECT_EQ(target.PutAllFromOtherBuffer(source), 750);
  EXPECT_EQ(ws.underAt, std::vector<int32_t>{488});
  EXPECT_EQ(wt.overAt, std::vector<int32_t>{750});
  EXPECT_EQ(source.CanGetCount(), 250);
  EXPECT_EQ(target.CanGetCount(), 750);
  // Order survives the transfer: 1 to 750 in the target, and 751 next in the source.
  for (uintptr_t v = 1; v <= 750; ++v) ASSERT_EQ(V(target.GetPointerFromBuffer()), v);
  EXPECT_EQ(V(source.GetPointerFromBuffer()), 751u);
}

TEST(PointerRing, PutAllWarnsSourceAtItsLowerThreshold) {
  TKwaBufferPtr source(1000, 4);  // thresholds 250 and 750
  TKwaBufferPtr target(750, 4);
  PutSeq(source, 1, 1000);
  TWarnings ws, wt;
  ws.Attach(source);
  wt.Attach(target);
  EXPECT_EQ(target.PutAllFromOtherBuffer(source), 750);
  EXPECT_EQ(ws.under, 1);
  EXPECT_EQ(ws.underAt, std::vector<int32_t>{250});
  EXPECT_EQ(wt.over, 1);
  EXPECT_EQ(ws.over + wt.under, 0);
  EXPECT_EQ(source.CanGetCount(), 250);
  // Full target: nothing more moves, no further warning.
  EXPECT_EQ(target.PutAllFromOtherBuffer(source), 0);
  EXPECT_EQ(wt.over, 1);
}

// Counts of zero or below move nothing; otherwise the move is limited by the count, the target's
// free space and the source's contents, so asking 100 with 6 free moves 6.
TEST(PointerRing, PutCountMovesAtMostTheCount) {
  TKwaBufferPtr source(20, 4);
  TKwaBufferPtr target(10, 4);
  PutSeq(source, 1, 20);
  const struct {
    int32_t count, moved, sourceLeft;
  } steps[] = {{0, 0, 20}, {-5, 0, 20}, {INT32_MIN, 0, 20}, {4, 4, 16}, {100, 6, 10}, {3, 0, 10}};
  for (const auto& s : steps) {
    EXPECT_EQ(target.PutCountFromOtherBuffer(source, s.count), s.moved) << s.count;
    EXPECT_EQ(source.CanGetCount(), s.sourceLeft) << s.count;
  }
  std::vector<void*> out(10);
  EXPECT_EQ(target.GetPointerArrayFromBuffer(out.data(), 10), 10);
  EXPECT_EQ(target.PutCountFromOtherBuffer(source, INT32_MAX), 10);  // source runs empty first
  EXPECT_EQ(source.CanGetCount(), 0);
  EXPECT_EQ(V(target.GetPointerFromBuffer()), 11u);
}

// Transferring a ring into itself returns 0 and leaves contents and order unchanged.
TEST(PointerRing, TransferIntoItselfMovesNothing) {
  TKwaBufferPtr r(8, 4);
  PutSeq(r, 1, 3);
  EXPECT_EQ(r.PutAllFromOtherBuffer(r), 0);
  EXPECT_EQ(r.PutCountFromOtherBuffer(r, 2), 0);
  EXPECT_EQ(r.CanGetCount(), 3);
  EXPECT_EQ(V(r.GetPointerFromBuffer()), 1u);
}

// Producers and consumers share one small ring; every pointer arrives exactly once, and from a
// single producer to a single consumer in order.
TEST(PointerRing, ThreadsShareTheRing) {
  constexpr int kProducers = 3, kConsumers = 3, kEach = 20000;
  TKwaBufferPtr r(64, 4);
  std::atomic<int> warnings{0};
  r.SetOnUnderflowWarning([&] { warnings.fetch_add(1, std::memory_order_relaxed); });
  r.SetOnOverflowWarning([&] { warnings.fetch_add(1, std::memory_order_relaxed); });
  std::atomic<int> done{0};
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      // Values carry p + 1 in the upper 32 bits and the index in the lower, so a consumer can tell
      // each pointer's producer and position.
      uintptr_t base = static_cast<uintptr_t>(p + 1) << 32;
      int i = 0;
      void* batch[7];
      while (i < kEach) {
        if (i % 2 == 0) {
          int n = std::min(7, kEach - i);
          for (int k = 0; k < n; ++k) batch[k] = P(base + static_cast<uintptr_t>(i + k));
          i += r.PutPointerArrayToBuffer(batch, n);  // keeps its order: the rest goes next time
        } else if (r.GetCanPutCount() > 0) {
          // Another producer may fill the ring after the free-space check, so overflow is caught
          // and the same i is retried.
          try {
            r.PutPointerToBuffer(P(base + static_cast<uintptr_t>(i)));
            ++i;
          } catch (const EPtrBufferErrorOverflow&) {
          }
        }
        if (i % 64 == 0) std::this_thread::yield();
      }
      done.fetch_add(1);
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      void* batch[5];
      for (;;) {
        // finished is read before pulling, so a consumer stops only when a pull begun after every
        // producer finished returns nothing.
        bool finished = done.load() == kProducers;
        int32_t n = r.GetPointerArrayFromBuffer(batch, 5);
        for (int32_t k = 0; k < n; ++k) got[static_cast<std::size_t>(c)].push_back(V(batch[k]));
        if (void* p = r.GetPointerFromBufferNOBUFFER()) {
          got[static_cast<std::size_t>(c)].push_back(V(p));
        } else if (n == 0 && finished) {
          break;
        }
      }
    });
  for (auto& t : threads) t.join();
  std::vector<uintptr_t> all;
  for (const auto& g : got) {
    // Within one consumer, each producer's values rise.
    std::vector<uintptr_t> last(kProducers + 1, 0);
    // Tags run 1..kProducers, hence the size kProducers + 1; one ring keeps FIFO order, so a
    // producer's values must rise within each consumer.
    std::vector<bool> seen(kProducers + 1, false);
    for (uintptr_t v : g) {
      std::size_t p = static_cast<std::size_t>(v >> 32);
      uintptr_t i = v & 0xFFFFFFFFu;
      if (seen[p]) {
        ASSERT_GT(i, last[p]);
      }
      seen[p] = true;
      last[p] = i;
    }
    all.insert(all.end(), g.begin(), g.end());
  }
  // The total matches and no two sorted values are equal, so every value arrived exactly once.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kEach));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(r.CanGetCount(), 0);
}
