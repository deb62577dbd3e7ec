/*
 * Keeps byte-string keys in sorted order, each with a borrowed object pointer, in a vector whose
 * first f_Count slots hold items and whose other slots stay empty. WordAt treats missing bytes as
 * zero, so a key whose length is not a multiple of 4 compares as if padded, and no byte past the
 * key is read. ComparePadded compares keys word by word, and when all shared words match, the
 * shorter key is the smaller. SearchSorted is the one binary search behind Find and FindFast, and
 * through Find also AddObject and AddObjectIfNotExist. InsertItem and Delete keep the items packed
 * by shifting them.
 */
#include "base/sortedlist.hpp"

#include <algorithm>

EKwaObjectDuplicateString::EKwaObjectDuplicateString()
    : EKwaObjectException(UStr(u"Duplicate string")) {}

// ---- Padded keys ---------------------------------------------------------------------------------

std::string PaddedKeyFromString(std::string_view s) {
  // Worked example: "abcde" has 5 bytes, so rest is 1 and 3 zero bytes are added, giving 8; an
  // 8-byte key has rest 0 and stays as it is.
  std::string key(s);
  const size_t rest = key.size() % 4;
  if (rest != 0) key.append(4 - rest, '\0');
  return key;
}

std::string PaddedKeyFromBuf(const char* start, ptrdiff_t length) {
  // A null start or a non-positive length gives the empty key before any string_view is built from
  // the pointer.
  if (length <= 0 || start == nullptr) return std::string();
  return PaddedKeyFromString(std::string_view(start, static_cast<size_t>(length)));
}

namespace {

// The little-endian word at byte offset `at`; bytes beyond the key count as the zero padding.
uint32_t WordAt(std::string_view key, size_t at) {
  // Byte i goes into bits 8*i, so the bytes 01 02 read as 0x0201; a word that starts past the end
  // is 0.
  uint32_t w = 0;
  for (size_t i = 0; i < 4 && at + i < key.size(); ++i)
    w |= uint32_t(static_cast<unsigned char>(key[at + i])) << (8 * i);
  return w;
}

// Rounds up: 5 bytes is 2 words, 0 bytes is 0 words.
size_t WordCount(std::string_view key) { return (key.size() + 3) / 4; }

int32_t LengthDifference(std::string_view a, std::string_view b) {
  // Keys never come near 2^31 bytes, but the difference is kept in range anyway.
  const int64_t d = int64_t(a.size()) - int64_t(b.size());
  // Clamps the 64-bit difference so that the result fits an int32_t.
  return d < 0 ? (d < INT32_MIN ? INT32_MIN : int32_t(d)) : (d > INT32_MAX ? INT32_MAX : int32_t(d));
}

template <bool Signed>
int32_t ComparePadded(std::string_view a, std::string_view b) {
  // Only the words both keys have are compared; if they all match, the length difference decides.
  // "ab" against "ab\0\0" gives -2, so the unpadded key sorts first.
  const size_t words = std::min(WordCount(a), WordCount(b));
  for (size_t i = 0; i < words; ++i) {
    const uint32_t wa = WordAt(a, i * 4), wb = WordAt(b, i * 4);
    if (wa == wb) continue;
    // The two modes differ only when the top bits differ: a key whose fourth byte is 0x80 gives a
    // negative word, so in signed mode it sorts before one with 0x00 there, and in unsigned mode
    // after it.
    if constexpr (Signed) return static_cast<int32_t>(wa) < static_cast<int32_t>(wb) ? -1 : 1;
    else return wa < wb ? -1 : 1;
  }
  return LengthDifference(a, b);
}

// Binary search over the first aCount items: Index gets the position of the first key that does
// not compare below the searched text (aCompare(key) gives <0, 0 or >0 as key - text), where an
// insertion keeps the order; true when a key there compares equal.
template <class TCompare>
bool SearchSorted(const TVaqSortedAnsiStringItemList& aList, int32_t aCount, int32_t& Index,
                  TCompare aCompare) {
  bool found = false;
  // With aCount 0 the loop never runs, so Index is 0 and the result is false.
  int32_t low = 0, high = aCount - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;  // (low + high) div 2 without overflow
    const int32_t c = aCompare(aList[size_t(mid)].f_String);
    // A key below the text moves low up; any other key moves high down. So low ends at the first
    // key that is not smaller, and with unique keys an equal match can only be at that spot.
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  Index = low;
  return found;
}

}  // namespace

int32_t ComparePaddedKeysSigned(std::string_view a, std::string_view b) {
  return ComparePadded<true>(a, b);
}

int32_t ComparePaddedKeysUnsigned(std::string_view a, std::string_view b) {
  return ComparePadded<false>(a, b);
}

// ---- Sorted list -------------------------------------------------------------------------------

TVaqSortedAnsiStringList::TVaqSortedAnsiStringList(bool aTextCompare)
    : TVaqSortedAnsiStringList(64, aTextCompare) {}

TVaqSortedAnsiStringList::TVaqSortedAnsiStringList(int32_t aCapacity, bool aTextCompare)
    : f_TextCompare(aTextCompare) {
  // A requested capacity below 8 is raised to 8.
  f_Capacity = std::max<int32_t>(aCapacity, 8);
  f_List.resize(static_cast<size_t>(f_Capacity));
}

std::unique_ptr<TVaqSortedAnsiStringList> TVaqSortedAnsiStringList::CreateCapacity(
    int32_t aCapacity, bool aTextCompare) {
  return std::make_unique<TVaqSortedAnsiStringList>(aCapacity, aTextCompare);
}

int32_t TVaqSortedAnsiStringList::Compare(std::string_view a, std::string_view b) const {
  return f_TextCompare ? ComparePaddedKeysUnsigned(a, b) : ComparePaddedKeysSigned(a, b);
}

void TVaqSortedAnsiStringList::CheckIndex(int32_t Index, int32_t limit) const {
  if (Index < 0 || Index > limit)
    throw EKwaObjectException("List index out of bounds (" + std::to_string(Index) + ")");
}

void TVaqSortedAnsiStringList::SetCapacity(int32_t n) {
  // Keeping n at least f_Count means a shrink never drops items that are in use.
  n = std::max({n, f_Count, int32_t(8)});
  if (n == f_Capacity) return;
  f_List.resize(static_cast<size_t>(n));
  f_Capacity = n;
}

void TVaqSortedAnsiStringList::Grow() {
  // Worked example: capacity 64 grows to 64 + 16 + 4 = 84. The 64-bit sum is clamped at INT32_MAX.
  const int64_t next = int64_t(f_Capacity) + f_Capacity / 4 + 4;
  SetCapacity(next > INT32_MAX ? INT32_MAX : int32_t(next));
}

bool TVaqSortedAnsiStringList::Find(std::string_view S, int32_t& Index) const {
  return SearchSorted(f_List, f_Count, Index,
                      [&](const std::string& key) { return Compare(key, S); });
}

int32_t TVaqSortedAnsiStringList::FindExact(std::string_view S) const {
  int32_t index = 0;
  return Find(S, index) ? index : -1;
}

TKwaObject* TVaqSortedAnsiStringList::FindObject(std::string_view S, int32_t& Index) const {
  return Find(S, Index) ? f_List[size_t(Index)].f_Object : nullptr;
}

TKwaObject* TVaqSortedAnsiStringList::FindObjectObj(std::string_view S) const {
  int32_t index = 0;
  return FindObject(S, index);
}

bool TVaqSortedAnsiStringList::FindFast(std::string_view S, int32_t& Index) const {
  // The shortcut compares first words as signed numbers, which matches only the binary-mode order.
  if (f_TextCompare) throw EKwaObjectException("Not allowed in text mode");
  // The first-word shortcut needs four bytes on both sides; shorter keys take the full
  // comparison, which gives the same answer.
  const bool sLong = S.size() >= 4;
  const int32_t sFirst = sLong ? static_cast<int32_t>(WordAt(S, 0)) : 0;
  return SearchSorted(f_List, f_Count, Index, [&](const std::string& key) -> int32_t {
    // The first word is the first pair that ComparePadded looks at, so when both keys have 4 or
    // more bytes and their first words differ, that word alone gives the same sign as the full
    // comparison.
    if (sLong && key.size() >= 4 && static_cast<int32_t>(WordAt(key, 0)) != sFirst)
      return static_cast<int32_t>(WordAt(key, 0)) < sFirst ? -1 : 1;
    return ComparePaddedKeysSigned(key, S);
  });
}

int32_t TVaqSortedAnsiStringList::FindExactFast(std::string_view S) const {
  int32_t index = 0;
  return FindFast(S, index) ? index : -1;
}

int32_t TVaqSortedAnsiStringList::AddObject(std::string_view S, TKwaObject* AObject) {
  int32_t index = 0;
  if (Find(S, index)) throw EKwaObjectDuplicateString();
  InsertItem(index, S, AObject);
  return index;
}

int32_t TVaqSortedAnsiStringList::AddObjectIfNotExist(std::string_view S, TKwaObject* AObject) {
  int32_t index = 0;
  // The complement makes every present-key result negative: index 0 gives -1 and index 5 gives -6.
  if (Find(S, index)) return ~index;
  InsertItem(index, S, AObject);
  return index;
}

void TVaqSortedAnsiStringList::InsertItem(int32_t Index, std::string_view S, TKwaObject* AObject) {
  CheckIndex(Index, f_Count);
  // Growing before the shift makes sure the slot at f_Count exists.
  if (f_Count == f_Capacity) Grow();
  // Shift the tail one slot up (the slot at f_Count is free), then fill the gap.
  for (int32_t i = f_Count; i > Index; --i) f_List[size_t(i)] = std::move(f_List[size_t(i - 1)]);
  f_List[size_t(Index)].f_String.assign(S);
  f_List[size_t(Index)].f_Object = AObject;
  ++f_Count;
}

void TVaqSortedAnsiStringList::Delete(int32_t Index) {
  CheckIndex(Index, f_Count - 1);
  for (int32_t i = Index; i < f_Count - 1; ++i) f_List[size_t(i)] = std::move(f_List[size_t(i + 1)]);
  --f_Count;
  // Resets the freed last slot, so the slot drops its string and holds no object pointer.
  f_List[size_t(f_Count)] = TVaqSortedAnsiStringItem();
}

int32_t TVaqSortedAnsiStringList::IndexOfObject(const TKwaObject* AObject) const {
  // The search runs from the end, so the highest matching index is the one returned.
  for (int32_t i = f_Count - 1; i >= 0; --i)
    if (f_List[size_t(i)].f_Object == AObject) return i;
  return -1;
}

void TVaqSortedAnsiStringList::Clear() {
  f_List.clear();
  f_Count = 0;
  // Clearing first and then resizing gives 8 new, empty slots.
  f_List.resize(8);
  f_Capacity = 8;
}

void TVaqSortedAnsiStringList::FreeObjects() {
  for (int32_t i = f_Count - 1; i >= 0; --i) {
    TKwaObject* object = f_List[size_t(i)].f_Object;
    // The reference is cleared before the delete, so the item never holds a pointer to a freed
    // object. The count is left unchanged.
    f_List[size_t(i)].f_Object = nullptr;
    delete object;
  }
}

std::unique_ptr<TVaqSortedAnsiStringList> TVaqSortedAnsiStringList::Copy() const {
  // Each insert goes at position i, which equals the copy's count, so nothing is shifted, and with
  // the same capacity nothing grows.
  auto copy = std::make_unique<TVaqSortedAnsiStringList>(f_Capacity, f_TextCompare);
  for (int32_t i = 0; i < f_Count; ++i)
    copy->InsertItem(i, f_List[size_t(i)].f_String, f_List[size_t(i)].f_Object);
  return copy;
}

const std::string& TVaqSortedAnsiStringList::Get(int32_t Index) const {
  CheckIndex(Index, f_Count - 1);
  return f_List[size_t(Index)].f_String;
}

TKwaObject* TVaqSortedAnsiStringList::GetObject(int32_t Index) const {
  CheckIndex(Index, f_Count - 1);
  return f_List[size_t(Index)].f_Object;
}

void TVaqSortedAnsiStringList::PutObject(int32_t Index, TKwaObject* AObject) {
  CheckIndex(Index, f_Count - 1);
  f_List[size_t(Index)].f_Object = AObject;
}
