#include "base/ini.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "base/charset.hpp"
#include "base/text.hpp"

namespace {

constexpr size_t kIniFileBufferSize = 32768;
constexpr int32_t kIniLineBufferSize = 272;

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
    : f_IniFileName(aIniFileName), f_CheckFileExists(aCheckFileExists), f_Fast(kIniLineBufferSize) {
  Load();
}

void TIniFileUTF8::Load() {
  if (!f_CheckFileExists) {
    struct stat st;
    if (::stat(FileNameToSys(f_IniFileName).c_str(), &st) != 0 && errno == ENOENT) return;
  }
  TTextFile f;
  TextOpenReadBufOrRaise(f, f_IniFileName, kIniFileBufferSize);
  f_Exists = true;
  Section* current = nullptr;
  int32_t lineNo = 0;
  // The file closes with f in every case.
  while (TextReadLineFastOrRaise(f, f_Fast)) {
    ++lineNo;
    const char* p = f_Fast.fs_Str.get();
    size_t n = size_t(f_Fast.fs_Len);
    if (lineNo == 1 && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
      n -= 3;
    }
    LoadLine(p, n, lineNo, current);
  }
  f.Close();
}

void TIniFileUTF8::LoadLine(const char* p, size_t n, int32_t lineNo, Section*& current) {
  if (HasControlCharsA(p, std::ptrdiff_t(n))) throw EIniFileUTF8ExceptionInvalidCharacters(lineNo);
  size_t i = 0;
  while (i < n && IsBlankByte(p[i])) ++i;
  if (i == n || p[i] == ';' || p[i] == '#') return;
  if (p[i] == '[') {
    const char* close = static_cast<const char*>(std::memchr(p + i + 1, ']', n - i - 1));
    if (!close) return;  // not a header: ignored, the section stays
    const char* b = p + i + 1;
    const char* e = close;
    while (b < e && IsBlankByte(*b)) ++b;
    while (e > b && IsBlankByte(e[-1])) --e;
    if (b == e) throw EIniFileUTF8ExceptionWrongFormat(lineNo);
    UStr name = Decode(b, size_t(e - b));
    current = FindSection(name);
    if (!current) current = &AddSection(std::move(name));
    return;
  }
  if (!current) return;  // before the first section
  const char* eq = static_cast<const char*>(std::memchr(p + i, '=', n - i));
  if (!eq || eq == p + i) return;
  const char* nameEnd = eq;
  while (nameEnd > p + i && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
  SetParam(*current, Decode(p + i, size_t(nameEnd - (p + i))), Decode(eq + 1, size_t(p + n - (eq + 1))));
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

TIniFileUTF8::Section& TIniFileUTF8::AddSection(UStr name) {
  f_Sections.push_back(Section{std::move(name), {}});
  return f_Sections.back();
}

void TIniFileUTF8::SetParam(Section& s, UStr name, UStr value) {
  for (auto& p : s.Params) {
    if (SameName(p.first, name)) {
      p.second = std::move(value);
      return;
    }
  }
  s.Params.emplace_back(std::move(name), std::move(value));
}

const UStr* TIniFileUTF8::FindValue(UView aSectionName, UView aParamName) const {
  const Section* s = FindSection(aSectionName);
  if (!s) return nullptr;
  for (const auto& p : s->Params)
    if (SameName(p.first, aParamName)) return &p.second;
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
  if (HasControlCharsW(aSectionName) || HasControlCharsW(aParamName) || HasControlCharsW(aParamValue)) {
    throw EIniFileUTF8Exception(u"Invalid characters in parameter \"" + EscapeControlCharsW(aParamName) +
                                u"\" of section \"" + EscapeControlCharsW(aSectionName) + u"\"");
  }
  Section* s = FindSection(aSectionName);
  if (!s) s = &AddSection(UStr(aSectionName));
  SetParam(*s, UStr(aParamName), UStr(aParamValue));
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
  for (auto it = f_Sections.begin(); it != f_Sections.end(); ++it) {
    if (SameName(it->Name, aSectionName)) {
      f_Sections.erase(it);
      f_Modified = true;
      return true;
    }
  }
  return false;
}

bool TIniFileUTF8::DeleteParameter(UView aSectionName, UView aParamName) {
  Section* s = FindSection(aSectionName);
  if (!s) return false;
  for (auto it = s->Params.begin(); it != s->Params.end(); ++it) {
    if (SameName(it->first, aParamName)) {
      s->Params.erase(it);
      f_Modified = true;
      return true;
    }
  }
  return false;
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
      out += UnicodeToUtf8A(p.first);
      out += '=';
      out += UnicodeToUtf8A(p.second);
      out += kTextLineEnd;
    }
  }
  return out;
}

void TIniFileUTF8::Save() {
  if (!f_Modified) return;
  const std::string content = Content();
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
    DeleteFileNotify(oldName);
  } catch (...) {
    f.Close();
    DeleteFileNotify(newName);
    throw;
  }
#else
  // A stale new file of an interrupted save (or anything planted under its name) goes first; the
  // exclusive creation below then never follows a link.
  DeleteFileNotify(newName);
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
    f.Close();
    DeleteFileNotify(newName);
    throw;
  }
#endif
  f_Modified = false;
  f_Exists = true;
}

// ---- Texts -----------------------------------------------------------------------------------------------

UStr BoolToStrTF(bool value) { return value ? u"TRUE" : u"FALSE"; }
UStr YesNoText(bool value) { return value ? u"Yes" : u"No"; }
