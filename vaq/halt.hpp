// The halt exception: ends the program with an exit code of its own. The main body writes the
// message behind an error prefix and exits with HaltCode (unless an exit code was set before).
// VaqExceptionExit turns any exception that ends a command into its exit code and text.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <type_traits>

#include "base/types.hpp"
#include "vaq/exitcodes.hpp"

class EVaqHaltException : public EKwaBase {
 public:
  // One argument of CreateFmt: a text (for "%s") or an integer (for "%d").
  class TFmtArg {
   public:
    TFmtArg(UView text) : fIsText(true), fText(text) {}
    TFmtArg(const UStr& text) : fIsText(true), fText(text) {}
    TFmtArg(const UChar* text) : fIsText(true), fText(text) {}
    template <std::integral I>
      requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char16_t> &&
               !std::same_as<I, char32_t> && !std::same_as<I, wchar_t> && !std::same_as<I, char8_t>)
    TFmtArg(I value) {
      if constexpr (std::is_signed_v<I>) fNegative = value < 0;
      // Magnitude in unsigned arithmetic, so the most negative value is no special case.
      const uint64_t bits = static_cast<uint64_t>(value);
      fMagnitude = fNegative ? uint64_t(0) - bits : bits;
    }

   private:
    friend class EVaqHaltException;
    bool fIsText = false;
    UView fText;
    bool fNegative = false;
    uint64_t fMagnitude = 0;
  };

  // Create: halt code and message.
  EVaqHaltException(int32_t haltCode, UStr message);

  // CreateFmt: halt code, format text and arguments. The format knows "%s" (a text), "%d" (an
  // integer) and "%%" (a percent sign); arguments are taken in order and surplus ones are
  // ignored. A missing argument, an argument of the wrong kind or any other "%" sequence raises
  // EConvertError: such a format is a fault of the calling code, not of the halt.
  static EVaqHaltException CreateFmt(int32_t haltCode, UView format,
                                     std::initializer_list<TFmtArg> args);
  template <class... A>
  static EVaqHaltException CreateFmt(int32_t haltCode, UView format, const A&... args) {
    return CreateFmt(haltCode, format, std::initializer_list<TFmtArg>{TFmtArg(args)...});
  }

  int32_t HaltCode;
};

// The exit code and the text of an exception that ends a command.
struct TVaqExitOutcome {
  int32_t exo_ExitCode = vec_OtherError;
  UStr exo_Text;
};

// A halt exception gives its halt code and message; any other error of the program (EKwaBase) its
// message and vec_OtherError; any other standard exception the text of what() and vec_OtherError.
// Our choice for anything else (not an std::exception): vec_OtherError and "Unknown error".
// Without an argument it takes the exception being handled, so a catch (...) block reads:
//   const TVaqExitOutcome outcome = VaqExceptionExit();
// An empty aError gives vec_OtherError and "Unknown error" as well.
[[nodiscard]]
TVaqExitOutcome VaqExceptionExit(
    std::exception_ptr aError = std::current_exception());
