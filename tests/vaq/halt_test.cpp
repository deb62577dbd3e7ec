/*
 * Tests the halt exception and the mapping from exceptions to exit results. A halt carries an
 * integer code and a UTF-16 message. CreateFmt fills a format with %s for texts and %d for
 * integers, and throws EConvertError when the format and arguments disagree. VaqExceptionExit
 * turns the exception in flight, or one kept in an exception_ptr, into an exit code and a text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "vaq/errors.hpp"
#include "vaq/halt.hpp"

namespace {

TEST(VaqTypesHalt, CreateKeepsCodeAndMessage) {
  try {
    throw EVaqHaltException(4, u"PID file exists: \u00E9");
  } catch (const EKwaBase& e) {
    // The exception is caught through the base type, so this cast checks that the dynamic type
    // survives the throw.
    const auto* h = dynamic_cast<const EVaqHaltException*>(&e);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->HaltCode, 4);
    EXPECT_EQ(e.Message(), u"PID file exists: \u00E9");
    // what() is the UTF-8 form of the message: U+00E9 becomes the two bytes C3 A9.
    EXPECT_STREQ(e.what(), "PID file exists: \xC3\xA9");
    // A halt is not an error of the Vaq connection tree.
    EXPECT_EQ(dynamic_cast<const EVaqError*>(&e), nullptr);
  }
}

TEST(VaqTypesHalt, CreateFmtFillsTextsAndIntegers) {
  const UStr name = u"Auth";
  struct Case {
    EVaqHaltException got;
    UStr expected;
  };
  // %d takes signed and unsigned integers of 32 and 64 bits, and the minimum values check that
  // negatives print in full. %% gives one percent sign, and arguments beyond the format's
  // conversions are ignored.
  const Case cases[] = {
      {EVaqHaltException::CreateFmt(2, u"Config: %s", u"bad value"), u"Config: bad value"},
      {EVaqHaltException::CreateFmt(2, u"[%s] %s", name, UView(u"x")), u"[Auth] x"},
      {EVaqHaltException::CreateFmt(3, u"line %d: %s", 17, u"oops"), u"line 17: oops"},
      {EVaqHaltException::CreateFmt(3, u"%d", INT32_MIN), u"-2147483648"},
      {EVaqHaltException::CreateFmt(3, u"%d", std::numeric_limits<int64_t>::min()),
       u"-9223372036854775808"},
      {EVaqHaltException::CreateFmt(3, u"%d", std::numeric_limits<uint64_t>::max()),
       u"18446744073709551615"},
      {EVaqHaltException::CreateFmt(3, u"%d%%", 0), u"0%"},
      {EVaqHaltException::CreateFmt(3, u"no arguments"), u"no arguments"},
      {EVaqHaltException::CreateFmt(3, u"%s", u"surplus", 1, 2), u"surplus"},
      {EVaqHaltException::CreateFmt(3, u""), u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.Message(), c.expected);
  }
  EXPECT_EQ(EVaqHaltException::CreateFmt(-7, u"%s", u"x").HaltCode, -7);
}

TEST(VaqTypesHalt, CreateFmtRejectsAFormatThatDoesNotMatch) {
  // Each call's result is thrown away, so the error has to come from checking the format against
  // the arguments, and it must be EConvertError rather than some other exception.
  const std::function<void()> bad[] = {
      [] { EVaqHaltException::CreateFmt(2, u"Config: %s"); },       // missing argument
      [] { EVaqHaltException::CreateFmt(2, u"%s", 5); },            // integer for a text
      [] { EVaqHaltException::CreateFmt(2, u"%d", u"5"); },         // text for an integer
      [] { EVaqHaltException::CreateFmt(2, u"%x", 5); },            // unknown conversion
      [] { EVaqHaltException::CreateFmt(2, u"100%", 5); },          // lone percent at the end
      [] { EVaqHaltException::CreateFmt(2, u"%d %d", 5); },         // second argument missing
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(bad[i](), EConvertError);
  }
}

// ---- Exception to exit code -------------------------------------------------------------------

TEST(VaqExceptionExit, EachKindGivesItsCodeAndText) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int32_t code;
    UStr text;
  };
  // Halt codes below 1 become vec_Done and other halts keep their code, while the non-halt kinds
  // shown all give vec_OtherError. A std::exception's what() is read back as UTF-8 into the text.
  const Case cases[] = {
      {"halt", [] { throw EVaqHaltException(vec_PidFileExists, u"PID \u00E9"); }, vec_PidFileExists,
       u"PID \u00E9"},
      {"halt with a code below 1", [] { throw EVaqHaltException(0, u"quiet"); }, vec_Done,
       u"quiet"},
      {"configuration", [] { throw EVaqHaltException::CreateFmt(vec_Config, u"Config: %s", u"x"); },
       vec_Config, u"Config: x"},
      // The message itself, also where its UTF-8 form (what()) could not carry it.
      {"program error", [] { throw EVaqError(UStr(u"bad \xD800 half")); }, vec_OtherError,
       u"bad \xD800 half"},
      {"standard", [] { throw std::runtime_error("r\xC3\xA9sum\xC3\xA9"); }, vec_OtherError,
       u"r\u00E9sum\u00E9"},
      {"not a std::exception", [] { throw 42; }, vec_OtherError, u"Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Inside a catch block, without an argument.
    try {
      c.raise();
      ADD_FAILURE() << "no exception";
    } catch (...) {
      // Without an argument the function reads the exception being handled, so it has to be called
      // inside the catch block.
      const TVaqExitOutcome outcome = VaqExceptionExit();
      EXPECT_EQ(outcome.exo_ExitCode, c.code);
      EXPECT_EQ(outcome.exo_Text, c.text);
    }
    // From a kept exception_ptr, outside any handler.
    std::exception_ptr kept;
    try {
      c.raise();
    } catch (...) {
      kept = std::current_exception();
    }
    // The same mapping must hold after the handler has ended, from the kept pointer alone.
    const TVaqExitOutcome later = VaqExceptionExit(kept);
    EXPECT_EQ(later.exo_ExitCode, c.code);
    EXPECT_EQ(later.exo_Text, c.text);
  }
  // An empty exception_ptr is treated like an exception about which nothing is known.
  const TVaqExitOutcome none = VaqExceptionExit(std::exception_ptr());
  EXPECT_EQ(none.exo_ExitCode, vec_OtherError);
  EXPECT_EQ(none.exo_Text, u"Unknown error");
}

}  // namespace
