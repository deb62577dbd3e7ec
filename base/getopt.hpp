// Command-line option parser.
//
// TGetopt walks the program's own argument list and hands out one option per call: short option
// letters declared in an option string, and long options ("--name", "--name=value" or "--name
// value") that either stand for a short letter or carry an argument kind of their own. When the
// options end, the rest of the list, starting at the first word that is not an option, is kept as
// the remaining arguments. Options after that first plain word are not parsed.
//
// Option-string syntax: each letter is an option; a letter followed by ":" needs an argument, a
// letter followed by "::" may have one. A letter is looked up by its first occurrence; ":" is never
// an option letter.
//
// The unix build parses the byte strings of argv; the Windows build its 16-bit command line.
#pragma once

#include <string>
#include <vector>

#include "base/types.hpp"

#ifdef _WIN32
using TGetoptText = UStr;
#else
using TGetoptText = std::string;
#endif
using TGetoptChar = TGetoptText::value_type;

enum TArgumentType { atNone, atRequired, atOptional };

struct TLongopt {
  TGetoptText Name;              // without dashes, matched case-sensitively
  TGetoptChar EqualsShort = 0;   // the short letter this name stands for, or 0 for none
  TArgumentType Argument = atNone;  // used only when EqualsShort is 0
};
using TLongopts = std::vector<TLongopt>;

// A malformed option. The parse is abandoned.
class EGetoptException : public EKwaBase {
 public:
  EGetoptException(std::string_view message, int optind, TGetoptText paramStr,
                   TGetoptText offendingOption);
  // Character position (from 1) inside the offending argument at the fault.
  int Optind() const noexcept { return fOptind; }
  // The whole offending argument.
  const TGetoptText& ParamStr() const noexcept { return fParamStr; }
  // The offending long name, or the single offending character.
  const TGetoptText& OffendingOption() const noexcept { return fOffendingOption; }

 private:
  int fOptind;
  TGetoptText fParamStr;
  TGetoptText fOffendingOption;
};

class TGetopt {
 public:
  // args[0] is the program path, args[1..] the words of the command line.
  TGetopt(std::vector<TGetoptText> args, TGetoptText optString, TLongopts longopts = {});
#ifndef _WIN32
  TGetopt(int argc, const char* const* argv, TGetoptText optString, TLongopts longopts = {});
#endif

  // A long name standing for the short letter equalsShort (its argument kind comes from the option
  // string).
  void AddLongOption(TGetoptText name, TGetoptChar equalsShort);
  // A long name standing for no letter, with its own argument kind.
  void AddLongOption(TGetoptText name, TArgumentType argumentType);

  // True when one option was produced (see Option, Argument, LongOption, IsLongOption); false when
  // the options have ended (RemainingArguments is then filled). Raises EGetoptException on a
  // malformed option.
  bool getopt();

  // The remaining argument at 0-based index, trimmed of characters up to U+0020 at both ends;
  // empty past the end.
  TGetoptText GetRemain(int index) const;

  TGetoptChar Option() const noexcept { return fOption; }
  const TGetoptText& Argument() const noexcept { return fArgument; }
  const TGetoptText& LongOption() const noexcept { return fLongOption; }
  bool IsLongOption() const noexcept { return fIsLongOption; }
  const std::vector<TGetoptText>& RemainingArguments() const noexcept { return fRemainingArguments; }
  const TGetoptText& ProgramName() const noexcept { return fArgs[0]; }
  int Current() const noexcept { return fCurrent; }
  int Optind() const noexcept { return fOptind; }

 private:
  enum class TWordKind { Plain, ShortGroup, Long };

  int ArgCount() const noexcept { return static_cast<int>(fArgs.size()) - 1; }
  const TGetoptText& Arg(int index) const { return fArgs[static_cast<size_t>(index)]; }
  int ArgLen(int index) const { return static_cast<int>(Arg(index).size()); }
  static TWordKind KindOf(const TGetoptText& word);
  TArgumentType LetterKind(TGetoptChar letter) const;
  bool AdvanceArgument();
  bool AdvanceCharacter();
  void FillRemaining();
  void EndOfOptions();
  [[noreturn]] void Fail(std::string_view message, TGetoptText offendingOption) const;

  std::vector<TGetoptText> fArgs;
  int fCurrent = 1;
  int fOptind = 1;
  TLongopts fLongopts;
  TGetoptText fOptString;
  TGetoptText fArgument;
  TGetoptChar fOption = 0;
  bool fIsLongOption = false;
  TGetoptText fLongOption;
  std::vector<TGetoptText> fRemainingArguments;
  bool fStarted = false;
  bool fEnded = false;
};
