/*
 * Checks UTF-16 to UTF-8 conversion in both directions, how invalid input is replaced, and how
 * exception text and class names are reported for project and standard exceptions.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/types.hpp"

TEST(Utf, RoundTripsAllPlanes) {
  // The sample needs one-, two-, three- and four-byte UTF-8 sequences; the last code point takes a
  // surrogate pair in UStr.
  const UStr s = u"a\u00e9\u0416\u3000\U0001F600z";
  EXPECT_EQ(UToUtf8(s), "a\xC3\xA9\xD0\x96\xE3\x80\x80\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToU(UToUtf8(s)), s);
}

TEST(Utf, InvalidInputBecomesReplacement) {
  EXPECT_EQ(Utf8ToU("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong '/'
  EXPECT_EQ(Utf8ToU("\xE3\x80"), u"\uFFFD\uFFFD");  // cut short
  // A lone surrogate unit cannot be encoded, so UToUtf8 writes the replacement character's three
  // bytes.
  EXPECT_EQ(UToUtf8(UStr(1, UChar(0xD800))), "\xEF\xBF\xBD");
}

TEST(ExceptionReport, TextAndClassName) {
  const ERangeError range(UStr(u"\u0416 out of range"));
  EXPECT_EQ(ExceptionText(range), u"\u0416 out of range");
  EXPECT_EQ(ExceptionClassName(range), u"ERangeError");
  const std::runtime_error plain("\xD0\x96 failed");
  EXPECT_EQ(ExceptionText(plain), u"\u0416 failed");
  EXPECT_EQ(ExceptionClassName(plain), u"std::runtime_error");
}
