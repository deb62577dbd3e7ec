/*
 * Builds halt exceptions, formats their messages and maps any exception that ends a command to an
 * exit code and a text. CreateFmt walks the format once, consumes TFmtArg values in order and
 * writes integers through AppendDecimal. VaqExceptionExit rethrows the stored exception so that
 * ordinary catch clauses, most specific first, choose the outcome.
 */
#include "vaq/halt.hpp"

#include <cstddef>
#include <utility>

namespace {

// Digits are collected least significant first and then emitted in reverse; 20 slots hold the
// longest uint64_t. For example, negative with magnitude 305 collects 5, 0, 3 and writes "-305".
// Zero still writes "0" because of the do-while.
void AppendDecimal(UStr& out, bool negative, uint64_t magnitude) {
  UChar digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<UChar>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out.push_back(u'-');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

EVaqHaltException::EVaqHaltException(int32_t haltCode, UStr message)
    : EKwaBase(std::move(message)), HaltCode(haltCode) {}

EVaqHaltException EVaqHaltException::CreateFmt(int32_t haltCode, UView format,
                                               std::initializer_list<TFmtArg> args) {
  auto bad = [&]() -> EConvertError {
    UStr message = u"Format '";
    message.append(format).append(u"' invalid or incompatible with argument");
    return EConvertError(std::move(message));
  };
  UStr out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    UChar c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A lone '%' at the very end of the format has no specifier and is rejected.
    if (i + 1 >= format.size()) throw bad();
    UChar spec = format[++i];
    if (spec == u'%') {
      out.push_back(u'%');
      continue;
    }
    if ((spec != u's' && spec != u'd') || next == args.end()) throw bad();
    const TFmtArg& arg = *next++;
    if (spec == u's') {
      if (!arg.fIsText) throw bad();
      out.append(arg.fText);
    } else {
      if (arg.fIsText) throw bad();
      AppendDecimal(out, arg.fNegative, arg.fMagnitude);
    }
  }
  return EVaqHaltException(haltCode, std::move(out));
}

TVaqExitOutcome VaqExceptionExit(std::exception_ptr aError) {
  TVaqExitOutcome outcome;
  try {
    // Rethrowing is the only way to inspect an exception_ptr. A null pointer skips to the fixed
    // text and keeps the default vec_OtherError.
    if (aError) std::rethrow_exception(aError);
    outcome.exo_Text = u"Unknown error";
  } catch (const EVaqHaltException& e) {
    outcome.exo_ExitCode = e.HaltCode;
    outcome.exo_Text = e.Message();
  } catch (const EKwaBase& e) {
    outcome.exo_Text = e.Message();
  } catch (const std::exception& e) {
    outcome.exo_Text = Utf8ToU(e.what());
  } catch (...) {
    outcome.exo_Text = u"Unknown error";
  }
  return outcome;
}
