#include "base/getopt.hpp"

#include <utility>

namespace {

// Character code without sign extension of byte characters.
inline uint32_t CharCode(TGetoptChar c) {
  if constexpr (sizeof(TGetoptChar) == 1) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<uint32_t>(c);
  }
}

const TGetoptText kDoubleDash = {TGetoptChar('-'), TGetoptChar('-')};

}  // namespace

EGetoptException::EGetoptException(std::string_view message, int optind, TGetoptText paramStr,
                                   TGetoptText offendingOption)
    : EKwaBase(message),
      fOptind(optind),
      fParamStr(std::move(paramStr)),
      fOffendingOption(std::move(offendingOption)) {}

TGetopt::TGetopt(std::vector<TGetoptText> args, TGetoptText optString, TLongopts longopts)
    : fArgs(std::move(args)), fLongopts(std::move(longopts)), fOptString(std::move(optString)) {
  if (fArgs.empty()) fArgs.emplace_back();  // no program name given: an empty one
}

#ifndef _WIN32
namespace {
std::vector<TGetoptText> ArgvToList(int argc, const char* const* argv) {
  std::vector<TGetoptText> list;
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return list;
}
}  // namespace

TGetopt::TGetopt(int argc, const char* const* argv, TGetoptText optString, TLongopts longopts)
    : TGetopt(ArgvToList(argc, argv), std::move(optString), std::move(longopts)) {}
#endif

void TGetopt::AddLongOption(TGetoptText name, TGetoptChar equalsShort) {
  fLongopts.push_back(TLongopt{std::move(name), equalsShort, atNone});
}

void TGetopt::AddLongOption(TGetoptText name, TArgumentType argumentType) {
  fLongopts.push_back(TLongopt{std::move(name), TGetoptChar(0), argumentType});
}

// A word of length 0 or 1, or one that does not begin with "-", is plain; "--" followed by at least
// one character is a long option; any other word beginning with "-" is a group of short letters
// ("--" alone included).
TGetopt::TWordKind TGetopt::KindOf(const TGetoptText& word) {
  if (word.size() <= 1 || word[0] != '-') return TWordKind::Plain;
  if (word.size() >= 3 && word[1] == '-') return TWordKind::Long;
  return TWordKind::ShortGroup;
}

TArgumentType TGetopt::LetterKind(TGetoptChar letter) const {
  // A long name may stand for a letter the option string lacks: such a name takes no argument.
  if (letter == ':') return atNone;
  const size_t pos = fOptString.find(letter);
  if (pos == TGetoptText::npos) return atNone;
  if (pos + 1 < fOptString.size() && fOptString[pos + 1] == ':') {
    if (pos + 2 < fOptString.size() && fOptString[pos + 2] == ':') return atOptional;
    return atRequired;
  }
  return atNone;
}

// Moves to the next argument; Optind then points at its first plain character, the first letter
// of a short group, or the first name character of a long option.
bool TGetopt::AdvanceArgument() {
  if (fCurrent < ArgCount()) {
    ++fCurrent;
    switch (KindOf(Arg(fCurrent))) {
      case TWordKind::Plain: fOptind = 1; break;
      case TWordKind::ShortGroup: fOptind = 2; break;
      case TWordKind::Long: fOptind = 3; break;
    }
    return true;
  }
  fOptind = ArgLen(fCurrent);
  return false;
}

bool TGetopt::AdvanceCharacter() {
  if (fCurrent > ArgCount()) return false;
  if (ArgLen(fCurrent) > fOptind) {
    ++fOptind;
    return true;
  }
  if (AdvanceArgument()) return true;
  fCurrent = ArgCount() + 1;
  return false;
}

void TGetopt::FillRemaining() {
  fRemainingArguments.clear();
  if (fCurrent > ArgCount()) return;
  fRemainingArguments.push_back(Arg(fCurrent).substr(static_cast<size_t>(fOptind - 1)));
  for (int i = fCurrent + 1; i <= ArgCount(); ++i) fRemainingArguments.push_back(Arg(i));
}

void TGetopt::EndOfOptions() {
  fEnded = true;
}

void TGetopt::Fail(std::string_view message, TGetoptText offendingOption) const {
  throw EGetoptException(message, fOptind,
                         fCurrent >= 1 && fCurrent <= ArgCount() ? Arg(fCurrent) : TGetoptText(),
                         std::move(offendingOption));
}

bool TGetopt::getopt() {
  fArgument.clear();
  fOption = 0;
  fLongOption.clear();
  fIsLongOption = false;
  // Once the options have ended, further calls keep the remaining list as it is.
  if (fEnded) return false;

  // The first call looks at the first argument from its start. A first word of length 0 or 1 is a
  // plain word and ends the options at once, kept whole: stepping one character into it would pass
  // over it and lose it. An empty first word is kept too (the caller sees an empty command word).
  if (!fStarted) {
    fStarted = true;
    if (ArgCount() >= 1 && ArgLen(1) <= 1) {
      FillRemaining();
      EndOfOptions();
      return false;
    }
  }

  if (!AdvanceCharacter()) {
    FillRemaining();  // past the last argument: nothing remains
    EndOfOptions();
    return false;
  }

  const TGetoptText& word = Arg(fCurrent);
  TWordKind kind = KindOf(word);

  if (kind == TWordKind::Plain) {
    if (fOptind > 1) --fOptind;  // the first argument was entered one character deep
    FillRemaining();
    EndOfOptions();
    return false;
  }
  if (word == kDoubleDash) {
    // "--" ends the options and is itself dropped: the remaining list starts with the word after
    // it, as a command line "prog -- word" usually means.
    fRemainingArguments.assign(fArgs.begin() + fCurrent + 1, fArgs.end());
    EndOfOptions();
    return false;
  }

  fOption = word[static_cast<size_t>(fOptind - 1)];
  const bool longWord = kind == TWordKind::Long;
  TArgumentType argKind = atNone;

  if (longWord) {
    fIsLongOption = true;
    const size_t start = static_cast<size_t>(fOptind - 1);
    size_t stop = start;
    while (stop < word.size() && CharCode(word[stop]) > 0x20 && word[stop] != '=') ++stop;
    TGetoptText name = word.substr(start, stop - start);
    size_t dashes = 0;
    while (name.size() - dashes > 1 && name[dashes] == '-') ++dashes;
    name.erase(0, dashes);

    const TLongopt* found = nullptr;
    for (const TLongopt& entry : fLongopts) {
      if (entry.Name == name) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) {
      Fail("Invalid long command line option encountered!",
           fLongopts.empty() ? TGetoptText(1, fOption) : name);
    }
    // Optind: the character that stopped the name, or one past the end of the word.
    fOptind = stop < word.size() ? static_cast<int>(stop) + 1 : static_cast<int>(word.size()) + 1;
    fLongOption = found->Name;
    fOption = found->EqualsShort;
    if (fOption != 0) {
      argKind = LetterKind(fOption);
      fIsLongOption = false;
    } else {
      argKind = found->Argument;
    }
  } else {
    if (fOption == ':' || fOptString.find(fOption) == TGetoptText::npos) {
      Fail("Invalid command line option encountered!", TGetoptText(1, fOption));
    }
    argKind = LetterKind(fOption);
  }

  const int len = ArgLen(fCurrent);
  switch (argKind) {
    case atNone:
      // A short letter leaves the rest of its group for the next call.
      if (longWord && len >= fOptind) {
        Fail("This long parameter expects no arguments!",
             TGetoptText(1, word[static_cast<size_t>(fOptind - 1)]));
      }
      break;
    case atRequired:
    case atOptional:
      if (len > fOptind) {
        fArgument = word.substr(static_cast<size_t>(fOptind));
        fOptind = len;
      } else if (fCurrent < ArgCount() && KindOf(Arg(fCurrent + 1)) == TWordKind::Plain) {
        AdvanceArgument();
        fArgument = Arg(fCurrent);
        fOptind = ArgLen(fCurrent);
      }
      if (argKind == atRequired && fArgument.empty()) {
        Fail("Required argument missing!", longWord ? fLongOption : TGetoptText(1, fOption));
      }
      break;
  }
  return true;
}

TGetoptText TGetopt::GetRemain(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= fRemainingArguments.size()) return {};
  const TGetoptText& s = fRemainingArguments[static_cast<size_t>(index)];
  size_t b = 0;
  size_t e = s.size();
  while (b < e && CharCode(s[b]) <= 0x20) ++b;
  while (e > b && CharCode(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}
