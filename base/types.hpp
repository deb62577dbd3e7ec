// Basic text types and the root of the program's exception tree.
//
// Two kinds of text run through the program:
//  - 16-bit text (UTF-16 code units, UStr): user-visible and configuration texts; several derived
//    values (CRC fingerprints, loop-protection keys) hash this form, so it stays UTF-16.
//  - byte text (std::string): wire lines, file contents and texts already in some charset.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

using UChar = char16_t;
using UStr = std::u16string;
using UView = std::u16string_view;

// UTF-16 <-> UTF-8 without a charset converter (for messages, file names and tests).
// Unpaired surrogates become U+FFFD on the way to UTF-8; invalid UTF-8 becomes U+FFFD.
std::string UToUtf8(UView s);
UStr Utf8ToU(std::string_view s);

// Root of the program's exceptions: a 16-bit message, with what() giving its UTF-8 form.
class EKwaBase : public std::exception {
 public:
  explicit EKwaBase(UStr message);
  explicit EKwaBase(std::string_view utf8Message) : EKwaBase(Utf8ToU(utf8Message)) {}
  const UStr& Message() const noexcept { return fMessage; }
  const char* what() const noexcept override { return fWhat.c_str(); }

 private:
  UStr fMessage;
  std::string fWhat;
};

// The text of any exception as reports show it: an EKwaBase's own message, else what() read as
// UTF-8.
UStr ExceptionText(const std::exception& aError);
// The class name of any exception as reports show it ("EConvertError", "std::bad_alloc").
UStr ExceptionClassName(const std::exception& aError);

// A text could not be converted into a number or a byte form.
class EConvertError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// An index or a value outside its allowed range.
class ERangeError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};
