/*
 * Tests a sorted list that keeps padded binary keys, each with an attached object.
 * PaddedKeyFromString and PaddedKeyFromBuf pad keys with zeros to a multiple of four bytes, and
 * keys compare as little-endian 32-bit words: signed in binary mode, unsigned in text mode, with
 * length as the tiebreak. A local reference comparator rebuilds that order, so random keys can be
 * checked against std::sort and std::lower_bound. The other tests cover duplicate rejection,
 * object lookup, capacity growth, copying and FreeObjects. They also cover the fast searches,
 * which only binary mode allows, and the index range errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/sortedlist.hpp"

namespace {

// An attachable object that records its destruction.
class Tracked : public TKwaObject {
 public:
  // The log is held by reference, so it must outlive every Tracked; the destructor appends the id,
  // which lets tests see which objects were freed and in what order.
  Tracked(int id, std::vector<int>& log) : fId(id), fLog(log) {}
  ~Tracked() override { fLog.push_back(fId); }

 private:
  int fId;
  std::vector<int>& fLog;
};

// Short helper so every key added to a list has the padded form that Strings is expected to give
// back.
std::string Key(std::string_view s) { return PaddedKeyFromString(s); }

// Reference order of padded keys: words of 4 little-endian bytes, signed or unsigned, then length.
bool ReferenceLess(const std::string& a, const std::string& b, bool textMode) {
  // Only whole words present in both keys are compared; keys equal over that shared prefix fall
  // through to the length check, so the shorter one sorts first.
  for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
    uint32_t wa = 0, wb = 0;
    // Building the word from byte 3 down to byte 0 makes it little-endian: bytes 01 00 00 00 give
    // 1, and 00 01 00 00 give 256.
    for (int k = 3; k >= 0; --k) {
      wa = (wa << 8) | static_cast<unsigned char>(a[i + size_t(k)]);
      wb = (wb << 8) | static_cast<unsigned char>(b[i + size_t(k)]);
    }
    // Binary mode reads the word as signed, so a word with the top bit set, such as 0x80000000, is
    // the smallest; text mode keeps it unsigned, and the same word is the largest.
    if (wa != wb) return textMode ? wa < wb : int64_t(int32_t(wa)) < int64_t(int32_t(wb));
  }
  return a.size() < b.size();
}

}  // namespace

// Padding reaches the next multiple of four, and a key already that long or empty is unchanged. A
// trailing zero byte in the input counts as content: "ab\0" pads to four bytes, not to "ab" plus
// two. A null buffer or a non-positive length gives an empty key.
TEST(PaddedKey, Forms) {
  EXPECT_EQ(PaddedKeyFromString("abcde"), std::string("abcde\0\0\0", 8));
  EXPECT_EQ(PaddedKeyFromString("abcd"), "abcd");
  EXPECT_EQ(PaddedKeyFromString(""), "");
  EXPECT_EQ(PaddedKeyFromString("a"), std::string("a\0\0\0", 4));
  EXPECT_EQ(PaddedKeyFromString(std::string("ab\0", 3)), std::string("ab\0\0", 4));
  const char buf[] = "xyz12";
  EXPECT_EQ(PaddedKeyFromBuf(buf, 5), std::string("xyz12\0\0\0", 8));
  EXPECT_EQ(PaddedKeyFromBuf(buf, 0), "");
  EXPECT_EQ(PaddedKeyFromBuf(buf, -3), "");
  EXPECT_EQ(PaddedKeyFromBuf(nullptr, 4), "");
}

TEST(PaddedKey, Comparison) {
  // Words are little-endian: "\x01\0\0\0" (1) is below "\0\x01\0\0" (256), unlike a byte compare.
  EXPECT_LT(ComparePaddedKeysSigned(std::string("\x01\0\0\0", 4), std::string("\0\x01\0\0", 4)), 0);
  // A set top bit makes a word negative in binary mode and large in text mode.
  const std::string high("\0\0\0\x80", 4), one("\x01\0\0\0", 4);
  EXPECT_LT(ComparePaddedKeysSigned(high, one), 0);
  EXPECT_GT(ComparePaddedKeysUnsigned(high, one), 0);
  // Equal words: the shorter key is the smaller, by the length difference.
  EXPECT_EQ(ComparePaddedKeysSigned("abcd", "abcdefgh"), -4);
  EXPECT_EQ(ComparePaddedKeysUnsigned("abcdefgh", "abcd"), 4);
  EXPECT_EQ(ComparePaddedKeysSigned("abcd", "abcd"), 0);
  EXPECT_EQ(ComparePaddedKeysSigned("", ""), 0);
  EXPECT_LT(ComparePaddedKeysSigned("", "abcd"), 0);
  // A key that is not padded compares as its padded form.
  EXPECT_EQ(ComparePaddedKeysSigned("ab", std::string("ab\0\0", 4)), -2);
  // "ab" and "abc" pad to "ab\0\0" and "abc\0"; the fourth byte of each is zero and the third
  // byte, 0 against 'c', decides.
  EXPECT_LT(ComparePaddedKeysSigned("ab", "abc"), 0);
}

// Keys in random order, bytes of the whole range, both modes: the list order equals the reference
// order; every key is found by every search; absent keys give their insertion position.
TEST(SortedAnsiStringList, MatchesReferenceOrder) {
  // A separate fixed seed per mode keeps each run reproducible while giving the two modes
  // different keys.
  for (bool textMode : {false, true}) {
    std::mt19937 rng(textMode ? 99 : 42);
    std::vector<std::string> keys;
    std::set<std::string> seen;
    while (keys.size() < 300) {
      std::string k;
      const size_t n = rng() % 13;
      // One byte in four is forced into 0x80 to 0xFF, so bytes with the top bit set are common; in
      // the fourth byte of a word they decide whether the signed and unsigned orders differ.
      for (size_t i = 0; i < n; ++i) k += char(rng() % 4 == 0 ? 0x80 + rng() % 128 : rng() % 256);
      k = Key(k);
      // Only keys not seen before are kept, since the list raises on a duplicate key.
      if (seen.insert(k).second) keys.push_back(k);
    }
    TVaqSortedAnsiStringList list(textMode);
    for (const std::string& k : keys) list.AddObject(k, nullptr);
    ASSERT_EQ(list.Count(), 300);
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), [textMode](const std::string& a, const std::string& b) {
      return ReferenceLess(a, b, textMode);
    });
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Strings(i), sorted[size_t(i)]) << i;
    for (size_t i = 0; i < sorted.size(); ++i) {
      int32_t index = -1;
      EXPECT_TRUE(list.Find(sorted[i], index));
      EXPECT_EQ(index, int32_t(i));
      EXPECT_EQ(list.FindExact(sorted[i]), int32_t(i));
      // The fast searches are run only in binary mode, because in text mode they raise
      // EKwaObjectException.
      if (!textMode) {
        index = -1;
        EXPECT_TRUE(list.FindFast(sorted[i], index));
        EXPECT_EQ(index, int32_t(i));
        EXPECT_EQ(list.FindExactFast(sorted[i]), int32_t(i));
      }
    }
    // Random absent keys check the miss case: Find returns false and sets index to the insertion
    // position, which must equal lower_bound's position in the reference order.
    for (int round = 0; round < 300; ++round) {
      std::string k;
      const size_t n = rng() % 13;
      for (size_t i = 0; i < n; ++i) k += char(rng() % 256);
      k = Key(k);
      // Keys that happen to be present were checked above and are skipped here.
      if (seen.count(k)) continue;
      const auto pos = std::lower_bound(sorted.begin(), sorted.end(), k,
                                        [textMode](const std::string& a, const std::string& b) {
                                          return ReferenceLess(a, b, textMode);
                                        });
      int32_t index = -1;
      EXPECT_FALSE(list.Find(k, index));
      EXPECT_EQ(index, int32_t(pos - sorted.begin()));
      EXPECT_EQ(list.FindExact(k), -1);
      if (!textMode) {
        index = -1;
        EXPECT_FALSE(list.FindFast(k, index));
        EXPECT_EQ(index, int32_t(pos - sorted.begin()));
        EXPECT_EQ(list.FindExactFast(k), -1);
      }
    }
  }
}

TEST(SortedAnsiStringList, DuplicatesAndObjects) {
  std::vector<int> log;
  Tracked a(1, log), b(2, log), c(3, log);
  TVaqSortedAnsiStringList list;
  for (const char* k : {"k05", "k01", "k03", "k04", "k02"}) list.AddObject(Key(k), &a);
  EXPECT_EQ(list.IndexOfObject(&a), 4);  // the highest index
  list.PutObject(3, &b);
  EXPECT_EQ(list.GetObject(3), &b);
  EXPECT_EQ(list.Strings(3), Key("k04"));

  // A duplicate key raises EKwaObjectDuplicateString and leaves the list unchanged; the count and
  // the object at index 2 confirm that.
  try {
    list.AddObject(Key("k03"), &c);
    FAIL() << "no exception";
  } catch (const EKwaObjectDuplicateString& e) {
    EXPECT_STREQ(e.what(), "Duplicate string");
  }
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Objects(2), &a);

  // For a present key the result is -(index + 1): k04 sits at index 3, giving -4. For a new key it
  // is the index where the key was inserted.
  EXPECT_EQ(list.AddObjectIfNotExist(Key("k04"), &c), -4);  // present at index 3
  EXPECT_EQ(list.AddObjectIfNotExist(Key("k00"), &c), 0);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.FindObjectObj(Key("k00")), &c);
  int32_t index = -1;
  // Inserting k00 at index 0 moved k04 from index 3 to index 4.
  EXPECT_EQ(list.FindObject(Key("k04"), index), &b);
  EXPECT_EQ(index, 4);
  // The fourth byte is the most significant of the first word, so "k035" sorts after every
  // three-byte key.
  EXPECT_EQ(list.FindObject(Key("k035"), index), nullptr);
  EXPECT_EQ(index, 6);
  EXPECT_EQ(list.FindObject(Key("k02"), index), &a);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOfObject(&c), 0);
  EXPECT_EQ(list.IndexOfObject(nullptr), -1);

  // Deleting index 0 removes k00 and shifts every later item down by one.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Strings(0), Key("k01"));
  EXPECT_EQ(list.FindExact(Key("k00")), -1);
  EXPECT_TRUE(log.empty());  // deleting never frees an object
}

TEST(SortedAnsiStringList, Capacity) {
  TVaqSortedAnsiStringList list;
  // A list built with no size starts with capacity 64 in binary mode.
  EXPECT_EQ(list.Capacity(), 64);
  EXPECT_FALSE(list.TextCompare());
  for (int i = 0; i < 64; ++i) list.AddObject(Key("id" + std::to_string(i)), nullptr);
  EXPECT_EQ(list.Capacity(), 64);
  // The 65th item grows the capacity from 64 to 84, and ObjectsList is sized to the capacity, not
  // to the count.
  list.AddObject(Key("id64"), nullptr);
  EXPECT_EQ(list.Capacity(), 84);
  EXPECT_EQ(int32_t(list.ObjectsList().size()), 84);
  list.SetCapacity(10);  // never below the count
  EXPECT_EQ(list.Capacity(), 65);
  // Clear empties the list and resets its capacity to 8, which is also the floor for SetCapacity
  // and CreateCapacity.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 8);
  list.SetCapacity(3);
  EXPECT_EQ(list.Capacity(), 8);
  list.SetCapacity(20);
  EXPECT_EQ(list.Capacity(), 20);

  EXPECT_EQ(TVaqSortedAnsiStringList::CreateCapacity(3, true)->Capacity(), 8);
  auto big = TVaqSortedAnsiStringList::CreateCapacity(100, true);
  EXPECT_EQ(big->Capacity(), 100);
  EXPECT_TRUE(big->TextCompare());
  TVaqSortedAnsiStringList small(8, false);
  for (int i = 0; i < 9; ++i) small.AddObject(Key(std::string(1, char('a' + i))), nullptr);
  EXPECT_EQ(small.Capacity(), 14);  // 8 + 2 + 4
}

// Copy keeps the capacity, the mode, the keys and the same object pointers, but the copy is a
// separate list. FreeObjects destroys the objects and nulls their slots while keeping the keys.
TEST(SortedAnsiStringList, FreeObjectsCopyAndErrors) {
  std::vector<int> log;
  auto list = std::make_unique<TVaqSortedAnsiStringList>(16, false);
  for (int i = 1; i <= 3; ++i) list->AddObject(Key("key" + std::to_string(i)), new Tracked(i, log));

  auto copy = list->Copy();
  EXPECT_EQ(copy->Capacity(), 16);
  EXPECT_FALSE(copy->TextCompare());
  ASSERT_EQ(copy->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->Strings(i), list->Strings(i));
    EXPECT_EQ(copy->Objects(i), list->Objects(i));
  }
  copy->Delete(0);
  EXPECT_EQ(list->Count(), 3);

  list->FreeObjects();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));  // last item first
  EXPECT_EQ(list->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(list->Objects(i), nullptr);

  TVaqSortedAnsiStringList text(true);
  int32_t index = 0;
  // Both fast searches are refused in text mode with the same exception type.
  EXPECT_THROW(text.FindFast(Key("abcd"), index), EKwaObjectException);
  try {
    text.FindExactFast(Key("abcd"));
    ADD_FAILURE() << "nothing was raised";
  } catch (const EKwaObjectException& e) {
    EXPECT_STREQ(e.what(), "Not allowed in text mode");
  }
  // Short and empty keys take the full comparison in the fast search.
  TVaqSortedAnsiStringList bin;
  bin.AddObject("", nullptr);
  bin.AddObject(Key("x"), nullptr);
  EXPECT_EQ(bin.FindExactFast(""), 0);
  EXPECT_EQ(bin.FindExactFast(Key("x")), 1);
  EXPECT_EQ(bin.FindExactFast("ab"), -1);

  // Index errors name the offending index. InsertItem accepts Count as a position but rejects
  // anything beyond it.
  try {
    bin.Get(2);
    FAIL() << "no exception";
  } catch (const EKwaObjectException& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  EXPECT_THROW(bin.Delete(-1), EKwaObjectException);
  EXPECT_THROW(bin.InsertItem(3, "zzzz", nullptr), EKwaObjectException);
  EXPECT_THROW(bin.PutObject(2, nullptr), EKwaObjectException);
  bin.InsertItem(2, Key("zzzz"), nullptr);  // at the end is a valid position
  EXPECT_EQ(bin.Count(), 3);
}
