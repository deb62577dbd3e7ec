// The configuration file: a UTF-8 text file of sections and parameters, read completely into
// memory when the object is created, queried through typed reads with defaults, changed in memory
// and written back in one piece by an explicit Save().
//
// The object never writes from its destructor (a failed write must reach the caller as an error):
// changes that are not saved are dropped.
//
// Format as read: UTF-8, a byte-order mark on the first line skipped; lines end with LF, CRs right
// before the LF dropped; the end-of-file byte (Ctrl-D on unix, Ctrl-Z on Windows) ends the file.
// Any byte below 9 or from 10 to 31 is an error. Leading blanks are ignored; ";" and "#" start
// comments; "[name]" opens a section (the name trimmed, text after "]" ignored, an empty name an
// error, a "[" without "]" ignored); "name=value" inside a section sets a parameter (the name
// without trailing tabs and blanks, the value verbatim). Other lines are ignored. A repeated section
// continues; a repeated parameter replaces the value and keeps its position.
//
// Format as written: the file is an operator's text, so a save keeps it as it was and changes only
// the lines of the edits. Comments, blank lines, ignored lines, the spelling of names, the
// byte-order mark, every line's own line end and whatever follows the end-of-file byte stay byte
// for byte:
//  - a new value replaces the text after the first "=" of the parameter's line (its indentation,
//    name and blanks before the "=" stay); of a parameter that stands more than once in the
//    section, the last line is changed, since the reader takes the last value;
//  - a new parameter "name=value" goes right after the section's last parameter line (after its
//    last header line when it has none);
//  - a new section goes at the end of the file: an empty line first unless the file is empty or
//    already ends with a blank line, then "[name]";
//  - deleting a parameter removes every line of it in the section (so that no earlier value
//    comes back); deleting a section removes its header and parameter lines, comments stay.
// New lines take the line end of the file's first line; a file without one (a new or empty file)
// gets the platform's form: unix LF and no byte-order mark, Windows CR LF and the mark.
//
// Names of sections and parameters are compared case-insensitively in ASCII only (A-Z = a-z);
// other letters must match exactly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/textfile.hpp"
#include "base/types.hpp"

class EIniFileUTF8Exception : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// "Invalid characters on text line %d" (lines count from 1).
class EIniFileUTF8ExceptionInvalidCharacters : public EIniFileUTF8Exception {
 public:
  explicit EIniFileUTF8ExceptionInvalidCharacters(int32_t line);
  int32_t Line() const { return fLine; }

 private:
  int32_t fLine;
};

// "Wrong format on text line %d".
class EIniFileUTF8ExceptionWrongFormat : public EIniFileUTF8Exception {
 public:
  explicit EIniFileUTF8ExceptionWrongFormat(int32_t line);
  int32_t Line() const { return fLine; }

 private:
  int32_t fLine;
};

// Number format of ReadSingle and WriteSingle.
struct TIniFormatSettings {
  UChar DecimalSeparator = u'.';
};

class TIniFileUTF8 {
 public:
  // Loads the file. When aCheckFileExists is false a missing file gives an empty object; when it
  // is true a missing file raises the file-open error. Format errors raise the exceptions above.
  TIniFileUTF8(UView aIniFileName, bool aCheckFileExists);
  ~TIniFileUTF8() = default;
  TIniFileUTF8(const TIniFileUTF8&) = delete;
  TIniFileUTF8& operator=(const TIniFileUTF8&) = delete;

  bool Exists() const { return f_Exists; }
  bool Modified() const { return f_Modified; }

  // Whether Content() lists sections without parameters (false after creation). The file itself
  // keeps every header line it has.
  bool WriteEmptySections = false;

  // Writes the file when something was changed since loading or saving: the file's own lines with
  // the edits (see "Format as written" above). The new content goes to
  // "." + name + ".$new" in the file's directory (created exclusively, owner-only, never through
  // a link), takes over the permission bits and, where permitted, the owner of the file it
  // replaces, and is renamed over the file, so the file is at every moment either the old or the
  // new one. A failure removes the new file and raises (file errors of base/files).
  void Save();
  // The sections and parameters that the object holds, in the plain written form: sections in
  // the order they first appear (without parameters only with WriteEmptySections), an empty line
  // before each but the first section of the list, "[name]", then one "name=value" line per
  // parameter in the order of first appearance with its last value; unix LF and no byte-order
  // mark, Windows CR LF and the mark. Not what Save writes (that keeps the file's own lines).
  std::string Content() const;

  // Reads. "Trimmed" means the Unicode space set removed at both ends. They never raise.
  UStr ReadStringOriginal(UView aSectionName, UView aParamName, UView aDefaultValue) const;
  UStr ReadString(UView aSectionName, UView aParamName, UView aDefaultValue) const;
  UStr ReadStringTrimLeft(UView aSectionName, UView aParamName, UView aDefaultValue) const;
  UStr ReadStringDef2(UView aSectionName, UView aParamName, UView aDefaultEmpty, UView aDefaultNotExist) const;
  int32_t ReadInteger(UView aSectionName, UView aParamName, int32_t aDefaultValue) const;
  int32_t ReadIntegerDef3(UView aSectionName, UView aParamName, int32_t aDefaultIfInvalid,
                          int32_t aDefaultIfEmpty, int32_t aDefaultIfNotExist) const;
  int64_t ReadInt64(UView aSectionName, UView aParamName, int64_t aDefaultValue) const;
  // TRUE or FALSE in any case, or an integer (non-zero is true).
  bool ReadBool(UView aSectionName, UView aParamName, bool aDefaultValue) const;
  bool ReadLogical(UView aSectionName, UView aParamName, bool aDefaultValue) const;
  bool ReadLogicalInt(UView aSectionName, UView aParamName, bool aDefaultValue) const;
  bool ReadLogicalInt2(UView aSectionName, UView aParamName, bool aDefaultEmptyOrInvalid,
                       bool aDefaultValueNotExist) const;
  // A decimal number: optional sign, digits with one optional decimal separator, an optional
  // exponent ("e" or "E", optional sign, digits). The default when it is not one or does not fit.
  float ReadSingle(UView aSectionName, UView aParamName, const TIniFormatSettings& aFormat,
                   float aDefaultValue) const;

  // Writes. WriteString creates a missing section at the end and sets the parameter (an existing
  // one keeps its position). It raises EIniFileUTF8Exception ("Invalid characters in parameter
  // \"%s\" of section \"%s\"") and changes nothing when the file could not give back what it
  // was asked to hold:
  //  - a section name, parameter name or value with a character that the reader rejects (below 9
  //    or from 10 to 31: line breaks among them);
  //  - a section or parameter name that would not read back as the same name from its line: a
  //    section name with "]", a parameter name with "=" or beginning with ";", "#" or "[", and
  //    names that the reader would trim or skip: empty, with leading blanks (bytes up to 32) or
  //    with trailing blanks or tabs. Such names are refused rather than trimmed, so that no other
  //    name than the one asked for is ever changed.
  void WriteString(UView aSectionName, UView aParamName, UView aParamValue);
  void WriteInteger(UView aSectionName, UView aParamName, int32_t aValue);
  void WriteInt64(UView aSectionName, UView aParamName, int64_t aValue);
  void WriteBool(UView aSectionName, UView aParamName, bool aValue);       // "TRUE" / "FALSE"
  void WriteLogicalYN(UView aSectionName, UView aParamName, bool aValue);  // "yes" / "no"
  // The shortest text that reads back as the same value.
  void WriteSingle(UView aSectionName, UView aParamName, const TIniFormatSettings& aFormat, float aValue);

  bool SectionExists(UView aSectionName) const;
  bool DeleteSection(UView aSectionName);
  bool DeleteParameter(UView aSectionName, UView aParamName);

 private:
  // What the reader makes of one line.
  enum class TLineKind : uint8_t { Other, Header, Pair };
  // One line of the file: its bytes without the line end (and without the byte-order mark), the
  // line end exactly as it was (CRs and LF; empty for a last line without one) and what the
  // reader took from it (Pair lines before the first header are ignored like Other lines).
  struct TLine {
    std::string Text;
    std::string End;
    TLineKind Kind = TLineKind::Other;
    UStr Name;   // section name of a header, parameter name of a pair
    UStr Value;  // value of a pair
  };
  struct Param {
    UStr Name;   // as first spelled
    UStr Value;  // the last one
    std::vector<size_t> Lines;  // every line of the parameter in the section, in file order
  };
  struct Section {
    UStr Name;  // as first spelled
    std::vector<Param> Params;  // in the order of first appearance
    std::vector<size_t> Headers;  // every header line of the section, in file order
  };

  void Load();
  void Reindex();
  Section* FindSection(UView name);
  const Section* FindSection(UView name) const;
  static Param* FindParam(Section& s, UView name);
  const UStr* FindValue(UView aSectionName, UView aParamName) const;
  // Inserts a new line before index at (at most the number of lines): a line end is given to the
  // line in front when it has none, and the new line gets the file's line end.
  void InsertLine(size_t at, std::string text);
  void EraseLines(std::vector<size_t> lines);

  UStr f_IniFileName;
  bool f_CheckFileExists;
  bool f_Exists = false;
  bool f_Modified = false;
  std::vector<TLine> f_Lines;
  std::string f_Mark;  // the byte-order mark the file begins with, or empty
  std::string f_LineEnd;  // the line end of new lines
  std::string f_Tail;  // the end-of-file byte and whatever follows it, or empty
  std::vector<Section> f_Sections;  // built from f_Lines
};

// "TRUE" or "FALSE"; "Yes" or "No".
UStr BoolToStrTF(bool value);
UStr YesNoText(bool value);

// Reads one line of bytes from the file's buffer straight into the string: up to LF, the
// end-of-file byte or the end of the file; the LF is consumed, CRs at the end of the line are
// removed and the line is zero-terminated. Returns 0 or the read error; eof is set (with an empty
// line) when nothing was left. After the end-of-file byte nothing more is read.
[[nodiscard]] int TextReadLineFast(TTextFile& f, FastStringA& line, bool& eof);
// The same, raising the read error; false at the end of the file.
[[nodiscard]] bool TextReadLineFastOrRaise(TTextFile& f, FastStringA& line);

#ifdef _WIN32
inline constexpr char kTextEndOfFileByte = 26;  // Ctrl-Z
#else
inline constexpr char kTextEndOfFileByte = 4;  // Ctrl-D
#endif
