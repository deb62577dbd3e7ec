// Sorted list of byte-string keys with attached objects, and the padded keys it works on.
//
// Keys are stored in a padded form: the key bytes followed by zero bytes up to the next multiple
// of 4 (a key whose length is already a multiple of 4 is unchanged, the empty key stays empty).
// Two padded keys compare four bytes at a time: each group of 4 bytes is read as a little-endian
// 32-bit word, the first unequal pair of words decides, and when every word of the shorter key
// equals the other's, the shorter key is the smaller. In binary mode the words are compared as
// signed numbers, in text mode as unsigned ones. The order only serves the search; it is never
// shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.hpp"

// Base of the objects that can be attached to list items; FreeObjects deletes them through it.
class TKwaObject {
 public:
  virtual ~TKwaObject() = default;
};

class EKwaObjectException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// "Duplicate string".
class EKwaObjectDuplicateString : public EKwaObjectException {
 public:
  EKwaObjectDuplicateString();
};

// ---- Padded keys ---------------------------------------------------------------------------------

std::string PaddedKeyFromString(std::string_view s);
// Empty for length <= 0.
std::string PaddedKeyFromBuf(const char* start, ptrdiff_t length);

// Comparison of two padded keys: negative, 0 or positive. A key whose length is not a multiple
// of 4 (not padded) is compared as if it were padded; nothing beyond its bytes is read.
int32_t ComparePaddedKeysSigned(std::string_view a, std::string_view b);
int32_t ComparePaddedKeysUnsigned(std::string_view a, std::string_view b);

// ---- Sorted list -------------------------------------------------------------------------------

struct TVaqSortedAnsiStringItem {
  std::string f_String;           // the padded key
  TKwaObject* f_Object = nullptr;  // borrowed; only FreeObjects deletes it
};
using TVaqSortedAnsiStringItemList = std::vector<TVaqSortedAnsiStringItem>;

// Items 0 .. Count - 1 are in ascending key order and keys are unique. Callers pass only padded
// keys. An index outside 0 .. Count - 1 (0 .. Count for InsertItem) raises EKwaObjectException
// "List index out of bounds (<index>)".
class TVaqSortedAnsiStringList {
 public:
  // Empty, capacity 64.
  explicit TVaqSortedAnsiStringList(bool aTextCompare = false);
  // Empty, capacity aCapacity (at least 8).
  TVaqSortedAnsiStringList(int32_t aCapacity, bool aTextCompare);
  static std::unique_ptr<TVaqSortedAnsiStringList> CreateCapacity(int32_t aCapacity,
                                                                  bool aTextCompare);
  TVaqSortedAnsiStringList(const TVaqSortedAnsiStringList&) = delete;
  TVaqSortedAnsiStringList& operator=(const TVaqSortedAnsiStringList&) = delete;

  int32_t Count() const noexcept { return f_Count; }
  int32_t Capacity() const noexcept { return f_Capacity; }
  bool TextCompare() const noexcept { return f_TextCompare; }
  // The item array (Capacity slots; the first Count are in use).
  const TVaqSortedAnsiStringItemList& ObjectsList() const noexcept { return f_List; }

  // Never below Count and never below 8; the array is resized when the value changes.
  void SetCapacity(int32_t n);

  // Binary search: true when found, with Index at the key; otherwise Index is where the key would
  // be inserted. Index always ends at the first position whose key is not smaller.
  bool Find(std::string_view S, int32_t& Index) const;
  int32_t FindExact(std::string_view S) const;  // index or -1
  TKwaObject* FindObject(std::string_view S, int32_t& Index) const;
  TKwaObject* FindObjectObj(std::string_view S) const;
  // Binary mode only (text mode raises "Not allowed in text mode"): the same results as Find and
  // FindExact, deciding most probes by the first four bytes of both keys.
  bool FindFast(std::string_view S, int32_t& Index) const;
  int32_t FindExactFast(std::string_view S) const;

  // Inserts at the sorted place and returns the index; a present key raises "Duplicate string"
  // and changes nothing.
  int32_t AddObject(std::string_view S, TKwaObject* AObject);
  // The new index, or the bitwise complement (~) of the present key's index.
  int32_t AddObjectIfNotExist(std::string_view S, TKwaObject* AObject);
  // Inserts at the given position (the caller keeps the order); a full array grows to
  // capacity + capacity / 4 + 4.
  void InsertItem(int32_t Index, std::string_view S, TKwaObject* AObject);
  // Removes the item; the object is not freed.
  void Delete(int32_t Index);
  // The highest index whose object is AObject, -1 if none.
  int32_t IndexOfObject(const TKwaObject* AObject) const;
  // Removes all items and shrinks the array to 8 slots.
  void Clear();
  // Deletes every attached object, from the last item to the first, and clears the references.
  void FreeObjects();
  // A new list with the same mode, capacity, keys and objects.
  std::unique_ptr<TVaqSortedAnsiStringList> Copy() const;

  const std::string& Get(int32_t Index) const;
  TKwaObject* GetObject(int32_t Index) const;
  void PutObject(int32_t Index, TKwaObject* AObject);
  const std::string& Strings(int32_t Index) const { return Get(Index); }
  TKwaObject* Objects(int32_t Index) const { return GetObject(Index); }

 private:
  int32_t Compare(std::string_view a, std::string_view b) const;
  void CheckIndex(int32_t Index, int32_t limit) const;
  void Grow();

  TVaqSortedAnsiStringItemList f_List;
  int32_t f_Count = 0;
  int32_t f_Capacity = 0;
  bool f_TextCompare = false;
};
