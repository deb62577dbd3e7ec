// A small JSON reader for what helper processes of the tests report (the fake Vaq server's
// records): objects, arrays, strings (with \u escapes, as UTF-8), numbers, true, false, null.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct TJsonMember;

struct TJson {
  enum TKind { Null, Bool, Number, String, Array, Object };
  TKind Kind = Null;
  bool BoolValue = false;
  double NumberValue = 0;
  std::string Text;                                    // a string, as UTF-8
  std::vector<TJson> Items;                            // an array
  std::vector<TJsonMember> Members;                    // an object, in its order

  // The member `key` of an object; a null value when there is none.
  const TJson& operator[](const std::string& key) const;
  // The text of the member `key` when it is a string, else empty.
  std::string TextOf(const std::string& key) const;
};

// A member of an object (apart from TJson: a pair over the incomplete TJson does not compile
// with every standard library).
struct TJsonMember {
  std::string Name;
  TJson Value;
};

// Parses one JSON text (blanks around it allowed); throws std::runtime_error with the offset of
// the first fault.
TJson ParseJson(std::string_view text);

}  // namespace testsupport
