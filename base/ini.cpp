#include "base/ini.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/charset.hpp"
#include "base/text.hpp"

namespace {

constexpr size_t kIniFileBufferSize = 32768;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The form of a file that has no line yet.
#ifdef _WIN32
constexpr std::string_view kNewFileMark = kUtf8Mark;
#else
constexpr std::string_view kNewFileMark = "";
#endif

UStr LineMessage(const char* text, int32_t line) { return Utf8ToU(text + std::to_string(line)); }

UChar AsciiLower(UChar c) { return (c >= u'A' && c <= u'Z') ? UChar(c + 32) : c; }

bool SameName(UView a, UView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The characters that make a line unreadable.
bool HasControlCharsW(UView s) {
  for (UChar c : s)
    if (c < 9 || (c >= 10 && c < 32)) return true;
  return false;
}

bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

UStr Decode(const char* p, size_t n) { return Utf8BufToStr(p, std::ptrdiff_t(n)); }

// What the reader takes from a line (without its line end and byte-order mark, free of control
// characters): the kind, and the byte ranges of the name and of the value.
enum class TParsedKind { Other, Header, EmptyHeader, Pair };
struct TParsedLine {
  TParsedKind Kind = TParsedKind::Other;
  size_t NameBegin = 0, NameEnd = 0, ValueBegin = 0;
};

TParsedLine ParseLine(std::string_view t) {
  TParsedLine r;
  size_t i = 0;
  while (i < t.size() && IsBlankByte(t[i])) ++i;
  if (i == t.size() || t[i] == ';' || t[i] == '#') return r;
  if (t[i] == '[') {
    const size_t close = t.find(']', i + 1);
    if (close == std::string_view::npos) return r;  // not a header: ignored, the section stays
    size_t b = i + 1, e = close;
    while (b < e && IsBlankByte(t[b])) ++b;
    while (e > b && IsBlankByte(t[e - 1])) --e;
    r.Kind = b == e ? TParsedKind::EmptyHeader : TParsedKind::Header;
    r.NameBegin = b;
    r.NameEnd = e;
    return r;
  }
  const size_t eq = t.find('=', i);
  if (eq == std::string_view::npos || eq == i) return r;
  size_t nameEnd = eq;
  while (nameEnd > i && (t[nameEnd - 1] == ' ' || t[nameEnd - 1] == '\t')) --nameEnd;
  r.Kind = TParsedKind::Pair;
  r.NameBegin = i;
  r.NameEnd = nameEnd;
  r.ValueBegin = eq + 1;
  return r;
}

UStr NameOf(std::string_view t, const TParsedLine& r) {
  return Decode(t.data() + r.NameBegin, r.NameEnd - r.NameBegin);
}

// A name is stored only when its line, read back, gives the same name: the reader trims and
// skips (blanks around a section name, blanks before and blanks or tabs after a parameter name,
// empty names), ends a section name at the first "]", a parameter name at the first "=", and takes
// a line beginning with ";", "#" or "[" for something else than a parameter. Refusing such a name
// is safer than trimming it: a trimmed name would change another key than the one asked for.
bool SectionNameReadsBack(UView name) {
  const std::string line = "[" + UnicodeToUtf8A(name) + "]";
  const TParsedLine r = ParseLine(line);
  return r.Kind == TParsedKind::Header && NameOf(line, r) == name;
}

bool ParamNameReadsBack(UView name) {
  const std::string line = UnicodeToUtf8A(name) + "=";
  const TParsedLine r = ParseLine(line);
  return r.Kind == TParsedKind::Pair && NameOf(line, r) == name;
}

bool IsBlankText(std::string_view t) {
  return std::all_of(t.begin(), t.end(), IsBlankByte);
}

}  // namespace

EIniFileUTF8ExceptionInvalidCharacters::EIniFileUTF8ExceptionInvalidCharacters(int32_t line)
    : EIniFileUTF8Exception(LineMessage("Invalid characters on text line ", line)), fLine(line) {}

EIniFileUTF8ExceptionWrongFormat::EIniFileUTF8ExceptionWrongFormat(int32_t line)
    : EIniFileUTF8Exception(LineMessage("Wrong format on text line ", line)), fLine(line) {}

// ---- Line reader ---------------------------------------------------------------------------------------

namespace {

// Room for need bytes and the zero: the target grows to 1024, then 8192, then by one eighth of the
// allocation at a time.
void GrowLine(FastStringA& s, int64_t need) {
  while (!s.fs_Str || int64_t(s.fs_All) < need + 1) {
    const int64_t all = s.fs_Str ? s.fs_All : 0;
    const int64_t target = all < 1024 ? 1024 : all < 8192 ? 8192 : all + all / 8;
    FastStringGrow(s, target);
  }
}

void AppendLine(FastStringA& s, const char* p, size_t n) {
  if (n == 0) return;
  GrowLine(s, int64_t(s.fs_Len) + int64_t(n));
  std::memcpy(s.fs_Str.get() + s.fs_Len, p, n);
  s.fs_Len += int32_t(n);
}

}  // namespace

int TextReadLineFast(TTextFile& f, FastStringA& line, bool& eof) {
  eof = false;
  if (!line.fs_Str) FastStringGrow(line, 0);
  line.fs_Len = 0;
  line.fs_Str[0] = '\0';
  bool any = false;
  for (;;) {
    const char* data;
    size_t len;
    if (int rc = f.PeekRead(data, len)) return rc;
    if (len == 0) break;  // end of the file
    any = true;
    size_t i = 0;
    while (i < len && data[i] != '\n' && data[i] != kTextEndOfFileByte) ++i;
    AppendLine(line, data, i);
    if (i == len) {
      f.SkipRead(len);
      continue;
    }
    if (data[i] == '\n') {
      f.SkipRead(i + 1);
    } else {
      f.EndReading();  // nothing after the end-of-file byte is read
    }
    break;
  }
  while (line.fs_Len > 0 && line.fs_Str[line.fs_Len - 1] == '\r') --line.fs_Len;
  line.fs_Str[line.fs_Len] = '\0';
  eof = !any;
  return 0;
}

bool TextReadLineFastOrRaise(TTextFile& f, FastStringA& line) {
  bool eof = false;
  RaiseFileReadError(TextReadLineFast(f, line, eof), FileNameFromSys(f.Name()));
  return !eof;
}

// ---- Loading ---------------------------------------------------------------------------------------------

TIniFileUTF8::TIniFileUTF8(UView aIniFileName, bool aCheckFileExists)
    : f_IniFileName(aIniFileName), f_CheckFileExists(aCheckFileExists) {
  Load();
}

void TIniFileUTF8::Load() {
  f_Mark = std::string(kNewFileMark);
  f_LineEnd = std::string(kTextLineEnd);
  TTextFile f;
  const int rc = TextOpenReadBuf(f, f_IniFileName, kIniFileBufferSize);
  if (rc == ENOENT && !f_CheckFileExists) return;
  RaiseFileOpenError(rc, f_IniFileName);
  f_Exists = true;
  // The whole file: its lines are kept as they are for the save.
  std::string bytes;
  for (;;) {
    const char* data;
    size_t len;
    RaiseFileReadError(f.PeekRead(data, len), f_IniFileName);
    if (len == 0) break;
    bytes.append(data, len);
    f.SkipRead(len);
  }
  (void)f.Close();  // only read: everything is in memory already

  const size_t eofByte = bytes.find(kTextEndOfFileByte);
  if (eofByte != std::string::npos) {
    f_Tail = bytes.substr(eofByte);  // not read, but kept
    bytes.resize(eofByte);
  }
  if (bytes.empty()) return;  // nothing to take the form from: a new file's form
  size_t pos = 0;
  f_Mark.clear();
  if (bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) {
    f_Mark = std::string(kUtf8Mark);
    pos = kUtf8Mark.size();
  }
  bool lineEndKnown = false;
  int32_t lineNo = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    const size_t next = lf == std::string::npos ? bytes.size() : lf + 1;
    size_t textEnd = lf == std::string::npos ? bytes.size() : lf;
    while (textEnd > pos && bytes[textEnd - 1] == '\r') --textEnd;
    ++lineNo;
    TLine line;
    line.Text = bytes.substr(pos, textEnd - pos);
    line.End = bytes.substr(textEnd, next - textEnd);
    pos = next;
    if (!lineEndKnown && lf != std::string::npos) {
      // The first line end of the file decides the form of new lines.
      f_LineEnd = line.End.size() > 1 ? "\r\n" : "\n";
      lineEndKnown = true;
    }
    if (HasControlCharsA(line.Text.data(), std::ptrdiff_t(line.Text.size())))
      throw EIniFileUTF8ExceptionInvalidCharacters(lineNo);
    const TParsedLine r = ParseLine(line.Text);
    switch (r.Kind) {
      case TParsedKind::EmptyHeader:
        throw EIniFileUTF8ExceptionWrongFormat(lineNo);
      case TParsedKind::Header:
        line.Kind = TLineKind::Header;
        line.Name = NameOf(line.Text, r);
        break;
      case TParsedKind::Pair:
        line.Kind = TLineKind::Pair;
        line.Name = NameOf(line.Text, r);
        line.Value = Decode(line.Text.data() + r.ValueBegin, line.Text.size() - r.ValueBegin);
        break;
      case TParsedKind::Other:
        break;
    }
    f_Lines.push_back(std::move(line));
  }
  Reindex();
}

// The sections and parameters as the reader sees the lines.
void TIniFileUTF8::Reindex() {
  f_Sections.clear();
  Section* current = nullptr;
  for (size_t i = 0; i < f_Lines.size(); ++i) {
    const TLine& line = f_Lines[i];
    if (line.Kind == TLineKind::Header) {
      current = FindSection(line.Name);
      if (!current) {
        f_Sections.push_back(Section{line.Name, {}, {}});
        current = &f_Sections.back();
      }
      current->Headers.push_back(i);
    } else if (line.Kind == TLineKind::Pair && current) {  // pairs before the first header: ignored
      Param* p = FindParam(*current, line.Name);
      if (p) {
        p->Value = line.Value;
        p->Lines.push_back(i);
      } else {
        current->Params.push_back(Param{line.Name, line.Value, {i}});
      }
    }
  }
}

TIniFileUTF8::Section* TIniFileUTF8::FindSection(UView name) {
  for (auto& s : f_Sections)
    if (SameName(s.Name, name)) return &s;
  return nullptr;
}

const TIniFileUTF8::Section* TIniFileUTF8::FindSection(UView name) const {
  for (const auto& s : f_Sections)
    if (SameName(s.Name, name)) return &s;
  return nullptr;
}

TIniFileUTF8::Param* TIniFileUTF8::FindParam(Section& s, UView name) {
  for (auto& p : s.Params)
    if (SameName(p.Name, name)) return &p;
  return nullptr;
}

const UStr* TIniFileUTF8::FindValue(UView aSectionName, UView aParamName) const {
  const Section* s = FindSection(aSectionName);
  if (!s) return nullptr;
  for (const auto& p : s->Params)
    if (SameName(p.Name, aParamName)) return &p.Value;
  return nullptr;
}

// ---- Reads -----------------------------------------------------------------------------------------------

UStr TIniFileUTF8::ReadStringOriginal(UView aSectionName, UView aParamName, UView aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  return v ? *v : UStr(aDefaultValue);
}

UStr TIniFileUTF8::ReadString(UView aSectionName, UView aParamName, UView aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return UStr(aDefaultValue);
  UStr t = TrimUnicodeSpaces(*v);
  return t.empty() ? UStr(aDefaultValue) : t;
}

UStr TIniFileUTF8::ReadStringTrimLeft(UView aSectionName, UView aParamName, UView aDefaultValue) const {
  return TrimLeftW(ReadStringOriginal(aSectionName, aParamName, aDefaultValue));
}

UStr TIniFileUTF8::ReadStringDef2(UView aSectionName, UView aParamName, UView aDefaultEmpty,
                                  UView aDefaultNotExist) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return UStr(aDefaultNotExist);
  UStr t = TrimUnicodeSpaces(*v);
  return t.empty() ? UStr(aDefaultEmpty) : t;
}

int32_t TIniFileUTF8::ReadInteger(UView aSectionName, UView aParamName, int32_t aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  int32_t r;
  if (v && TryStrToIntW(TrimUnicodeSpaces(*v), r)) return r;
  return aDefaultValue;
}

int32_t TIniFileUTF8::ReadIntegerDef3(UView aSectionName, UView aParamName, int32_t aDefaultIfInvalid,
                                      int32_t aDefaultIfEmpty, int32_t aDefaultIfNotExist) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return aDefaultIfNotExist;
  UStr t = TrimUnicodeSpaces(*v);
  if (t.empty()) return aDefaultIfEmpty;
  int32_t r;
  return TryStrToIntW(t, r) ? r : aDefaultIfInvalid;
}

int64_t TIniFileUTF8::ReadInt64(UView aSectionName, UView aParamName, int64_t aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  int64_t r;
  if (v && TryStrToInt64W(TrimUnicodeSpaces(*v), r)) return r;
  return aDefaultValue;
}

bool TIniFileUTF8::ReadBool(UView aSectionName, UView aParamName, bool aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return aDefaultValue;
  UStr t = TrimUnicodeSpaces(*v);
  if (SameName(t, u"TRUE")) return true;
  if (SameName(t, u"FALSE")) return false;
  int64_t n;
  if (TryStrToInt64W(t, n)) return n != 0;
  return aDefaultValue;
}

bool TIniFileUTF8::ReadLogical(UView aSectionName, UView aParamName, bool aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  bool r = aDefaultValue;
  if (v && TryStrToLogical(TrimUnicodeSpaces(*v), r)) return r;
  return aDefaultValue;
}

namespace {
bool LogicalIntValue(const UStr& v, bool& r) {
  int32_t n;
  if (TryStrToIntW(v, n)) {
    r = n != 0;
    return true;
  }
  return TryStrToLogical(v, r);
}
}  // namespace

bool TIniFileUTF8::ReadLogicalInt(UView aSectionName, UView aParamName, bool aDefaultValue) const {
  return ReadLogicalInt2(aSectionName, aParamName, aDefaultValue, aDefaultValue);
}

bool TIniFileUTF8::ReadLogicalInt2(UView aSectionName, UView aParamName, bool aDefaultEmptyOrInvalid,
                                   bool aDefaultValueNotExist) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return aDefaultValueNotExist;
  bool r = false;
  return LogicalIntValue(*v, r) ? r : aDefaultEmptyOrInvalid;
}

float TIniFileUTF8::ReadSingle(UView aSectionName, UView aParamName, const TIniFormatSettings& aFormat,
                               float aDefaultValue) const {
  const UStr* v = FindValue(aSectionName, aParamName);
  if (!v) return aDefaultValue;
  const UStr t = TrimUnicodeSpaces(*v);
  // Check the grammar and build the ASCII form with "." for the separator.
  std::string a;
  size_t i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    if (t[i] == u'-') a += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') a += char(t[i++]), ++digits;
  if (i < t.size() && t[i] == aFormat.DecimalSeparator) {
    a += '.';
    ++i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') a += char(t[i++]), ++digits;
  }
  if (digits == 0) return aDefaultValue;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    a += 'e';
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
      if (t[i] == u'-') a += '-';
      ++i;
    }
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') a += char(t[i++]), ++expDigits;
    if (expDigits == 0) return aDefaultValue;
  }
  if (i != t.size()) return aDefaultValue;
  float r = 0;
  auto res = std::from_chars(a.data(), a.data() + a.size(), r);
  if (res.ec != std::errc() || res.ptr != a.data() + a.size() || !std::isfinite(r)) return aDefaultValue;
  return r;
}

// ---- Writes ----------------------------------------------------------------------------------------------

void TIniFileUTF8::WriteString(UView aSectionName, UView aParamName, UView aParamValue) {
  if (HasControlCharsW(aSectionName) || HasControlCharsW(aParamName) || HasControlCharsW(aParamValue) ||
      !SectionNameReadsBack(aSectionName) || !ParamNameReadsBack(aParamName)) {
    throw EIniFileUTF8Exception(u"Invalid characters in parameter \"" + EscapeControlCharsW(aParamName) +
                                u"\" of section \"" + EscapeControlCharsW(aSectionName) + u"\"");
  }
  const std::string value = UnicodeToUtf8A(aParamValue);
  Section* s = FindSection(aSectionName);
  if (s) {
    if (Param* p = FindParam(*s, aParamName)) {
      // The line whose value the reader takes: the text after its first "=" (the name cannot
      // hold one) is replaced.
      TLine& line = f_Lines[p->Lines.back()];
      line.Text.resize(line.Text.find('=') + 1);
      line.Text += value;
      line.Value = UStr(aParamValue);
      p->Value = line.Value;
      f_Modified = true;
      return;
    }
    // Right after the section's last parameter line; after its last header when it has none.
    size_t last = 0;
    for (const auto& p : s->Params) last = std::max(last, p.Lines.back());
    if (s->Params.empty()) last = s->Headers.back();
    InsertLine(last + 1, UnicodeToUtf8A(aParamName) + "=" + value);
  } else {
    if (!f_Lines.empty() && !IsBlankText(f_Lines.back().Text)) InsertLine(f_Lines.size(), "");
    InsertLine(f_Lines.size(), "[" + UnicodeToUtf8A(aSectionName) + "]");
    InsertLine(f_Lines.size(), UnicodeToUtf8A(aParamName) + "=" + value);
  }
  Reindex();
  f_Modified = true;
}

void TIniFileUTF8::InsertLine(size_t at, std::string text) {
  if (at > 0 && f_Lines[at - 1].End.empty()) f_Lines[at - 1].End = f_LineEnd;
  TLine line;
  const TParsedLine r = ParseLine(text);
  if (r.Kind == TParsedKind::Header) {
    line.Kind = TLineKind::Header;
    line.Name = NameOf(text, r);
  } else if (r.Kind == TParsedKind::Pair) {
    line.Kind = TLineKind::Pair;
    line.Name = NameOf(text, r);
    line.Value = Decode(text.data() + r.ValueBegin, text.size() - r.ValueBegin);
  }
  line.Text = std::move(text);
  line.End = f_LineEnd;
  f_Lines.insert(f_Lines.begin() + std::ptrdiff_t(at), std::move(line));
}

void TIniFileUTF8::EraseLines(std::vector<size_t> lines) {
  std::sort(lines.begin(), lines.end());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) f_Lines.erase(f_Lines.begin() + std::ptrdiff_t(*it));
  Reindex();
  f_Modified = true;
}

void TIniFileUTF8::WriteInteger(UView aSectionName, UView aParamName, int32_t aValue) {
  WriteString(aSectionName, aParamName, Utf8ToU(std::to_string(aValue)));
}

void TIniFileUTF8::WriteInt64(UView aSectionName, UView aParamName, int64_t aValue) {
  WriteString(aSectionName, aParamName, Utf8ToU(std::to_string(aValue)));
}

void TIniFileUTF8::WriteBool(UView aSectionName, UView aParamName, bool aValue) {
  WriteString(aSectionName, aParamName, BoolToStrTF(aValue));
}

void TIniFileUTF8::WriteLogicalYN(UView aSectionName, UView aParamName, bool aValue) {
  WriteString(aSectionName, aParamName, aValue ? u"yes" : u"no");
}

void TIniFileUTF8::WriteSingle(UView aSectionName, UView aParamName, const TIniFormatSettings& aFormat,
                               float aValue) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue);
  UStr text;
  for (const char* p = buf; p < res.ptr; ++p) text += *p == '.' ? aFormat.DecimalSeparator : UChar(*p);
  WriteString(aSectionName, aParamName, text);
}

bool TIniFileUTF8::SectionExists(UView aSectionName) const { return FindSection(aSectionName) != nullptr; }

bool TIniFileUTF8::DeleteSection(UView aSectionName) {
  const Section* s = FindSection(aSectionName);
  if (!s) return false;
  std::vector<size_t> lines = s->Headers;
  for (const auto& p : s->Params) lines.insert(lines.end(), p.Lines.begin(), p.Lines.end());
  EraseLines(std::move(lines));
  return true;
}

bool TIniFileUTF8::DeleteParameter(UView aSectionName, UView aParamName) {
  Section* s = FindSection(aSectionName);
  if (!s) return false;
  const Param* p = FindParam(*s, aParamName);
  if (!p) return false;
  EraseLines(p->Lines);
  return true;
}

// ---- Saving ----------------------------------------------------------------------------------------------

std::string TIniFileUTF8::Content() const {
  std::string out;
#ifdef _WIN32
  out += "\xEF\xBB\xBF";
#endif
  for (size_t i = 0; i < f_Sections.size(); ++i) {
    const Section& s = f_Sections[i];
    if (s.Params.empty() && !WriteEmptySections) continue;
    // The empty line goes before every section but the first of the list, even when that first
    // one was not written.
    if (i > 0) out += kTextLineEnd;
    out += '[';
    out += UnicodeToUtf8A(s.Name);
    out += ']';
    out += kTextLineEnd;
    for (const auto& p : s.Params) {
      out += UnicodeToUtf8A(p.Name);
      out += '=';
      out += UnicodeToUtf8A(p.Value);
      out += kTextLineEnd;
    }
  }
  return out;
}

void TIniFileUTF8::Save() {
  if (!f_Modified) return;
  std::string content = f_Mark;
  for (const auto& line : f_Lines) {
    content += line.Text;
    content += line.End;
  }
  content += f_Tail;
  const UStr dir = ExtractFilePath(f_IniFileName);
  const UStr name = ExtractFileName(f_IniFileName);
  const UStr newName = dir + u"." + name + u".$new";

  TFileModeOwner live;
  if (int rc = GetFileModeOwner(f_IniFileName, live)) RaiseFileGetAttrError(rc, f_IniFileName);

#ifdef _WIN32
  // Windows cannot rename over an existing file: the old file goes to "." + name + ".$old" first
  // and comes back when the new one cannot take its place.
  const UStr oldName = dir + u"." + name + u".$old";
  if (!live.Exists) {
    TTextFile empty;
    TextCreateOrRaise(empty, f_IniFileName);
    RaiseFileWriteError(empty.Close(), f_IniFileName);
  }
  TTextFile f;
  TextCreateBufOrRaise(f, newName, kIniFileBufferSize);
  try {
    TextWriteBufferOrRaise(f, content.data(), std::ptrdiff_t(content.size()));
    RaiseFileWriteError(f.Close(), newName);
    RenameOrRaise(f_IniFileName, oldName);
    try {
      RenameOrRaise(newName, f_IniFileName);
    } catch (...) {
      FileOps().rename(FileNameToSys(oldName).c_str(), FileNameToSys(f_IniFileName).c_str());
      throw;
    }
    // The new file is in place; an old copy that cannot be deleted stays as a hidden file.
    (void)DeleteFileNotify(oldName);
  } catch (...) {
    // The failure raised again is the one reported; the partial new file goes when it can.
    (void)f.Close();
    (void)DeleteFileNotify(newName);
    throw;
  }
#else
  // A stale new file of an interrupted save (or anything planted under its name) goes first; the
  // exclusive creation below then never follows a link. One that cannot go is reported as what it
  // is, not as the "file exists" of the creation that would follow.
  const int staleRc = DeleteFileNotify(newName);
  if (staleRc != 0 && staleRc != ENOENT) RaiseFileDeleteError(staleRc, newName);
  TTextFile f;
  f.Assign(FileNameToSys(newName));
  f.SetBufferSize(kIniFileBufferSize);
  // Owner-only until it takes over the mode of the file it replaces.
  RaiseFileCreateError(f.CreateExclusive(0600), newName);
  try {
    TextWriteBufferOrRaise(f, content.data(), std::ptrdiff_t(content.size()));
    RaiseFileWriteError(f.Flush(), newName);
    RaiseFileSetAttrError(ApplyFileModeOwner(f.Descriptor(), live), newName);
    RaiseFileWriteError(f.Sync(), newName);
    RaiseFileWriteError(f.Close(), newName);
    // One step: the name holds the old file until it holds the whole new one. No ".$old" copy is
    // needed, since the old file never leaves its name.
    RenameOrRaise(newName, f_IniFileName);
  } catch (...) {
    // The failure raised again is the one reported; the partial new file goes when it can.
    (void)f.Close();
    (void)DeleteFileNotify(newName);
    throw;
  }
#endif
  f_Modified = false;
  f_Exists = true;
}

// ---- Texts -----------------------------------------------------------------------------------------------

UStr BoolToStrTF(bool value) { return value ? u"TRUE" : u"FALSE"; }
UStr YesNoText(bool value) { return value ? u"Yes" : u"No"; }
