#include "vaq/scan.hpp"
#include "vaq/paths.hpp"

#include <cerrno>
#include <cstring>

#include "base/charset.hpp"
#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void PutHexByte(std::string& out, unsigned b) {
  out.push_back(kHexUpper[(b >> 4) & 0xF]);
  out.push_back(kHexUpper[b & 0xF]);
}

// Two hex digits at p (the caller guarantees both exist); -1 when either is not a hex digit.
int ReadHexByte(const char* p) {
  const int hi = HexDigitValue(p[0]);
  const int lo = HexDigitValue(p[1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

// Largest number of length bytes a prefix may announce: four carry every 32-bit length.
constexpr int kMaxLengthBytes = 4;

// Shared core of the three decoders. `available` is the number of characters readable at p.
// `zeroEightyValid` selects whether "80" means 128 (true) or fails. Returns the number of
// characters of the prefix, or 0 on failure.
size_t DecodePrefix(const char* p, size_t available, bool zeroEightyValid, uint32_t& value) {
  if (available < 2) return 0;
  const int b = ReadHexByte(p);
  if (b < 0) return 0;
  if (b < 0x80) {
    value = static_cast<uint32_t>(b);
    return 2;
  }
  if (b == 0x80) {
    if (!zeroEightyValid) return 0;
    value = 0x80;
    return 2;
  }
  const int n = b - 0x80;
  if (n > kMaxLengthBytes) return 0;  // would not fit into 32 bits: rejected, never wrapped
  const size_t need = 2 + 2 * static_cast<size_t>(n);
  if (available < need) return 0;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int byte = ReadHexByte(p + 2 + 2 * i);
    if (byte < 0) return 0;
    v = (v << 8) | static_cast<uint32_t>(byte);
  }
  value = v;
  return need;
}

bool IsHighSurrogate(UChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(UChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length in units of the last code point of the text (1, or 2 for a surrogate pair; 0 when empty).
size_t LastCharUnits(UView text) {
  const size_t n = text.size();
  if (n >= 2 && IsLowSurrogate(text[n - 1]) && IsHighSurrogate(text[n - 2])) return 2;
  return n == 0 ? 0 : 1;
}

// Length in units of the code point starting at index i.
size_t CharUnitsAt(UView text, size_t i) {
  if (i + 1 < text.size() && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1])) return 2;
  return 1;
}

UStr TrimSpaces(UView text) { return TrimUnicodeSpaces(UStr(text)); }


}  // namespace

// ---- Hex length prefix -------------------------------------------------------------------------

std::string HexLenPrefix(uint32_t length) {
  std::string out;
  if (length <= 0x7F) {
    PutHexByte(out, length);
    return out;
  }
  const int n = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
  out.reserve(2 + 2 * static_cast<size_t>(n));
  PutHexByte(out, 0x80u + static_cast<unsigned>(n));
  for (int i = n - 1; i >= 0; --i) PutHexByte(out, (length >> (8 * i)) & 0xFF);
  return out;
}

std::string HexLenPrefixInt(int32_t length) {
  return HexLenPrefix(length < 0 ? 0u : static_cast<uint32_t>(length));
}

std::string HexLenEncode(std::string_view bytes) {
  // Lengths beyond 32 bits cannot be announced; no text of this program comes near that.
  std::string out = HexLenPrefix(static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

std::string TlvItem(char tag, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  std::string out(1, tag);
  out += HexLenEncode(bytes);
  return out;
}

std::string TlvItemText(char tag, UView text) { return TlvItem(tag, UToUtf8(text)); }

bool HexLenDecode(const char*& cursor, const char* end, uint32_t& value) {
  if (cursor == nullptr || end == nullptr || end <= cursor) return false;
  uint32_t v = 0;
  const size_t used = DecodePrefix(cursor, static_cast<size_t>(end - cursor), true, v);
  if (used == 0) return false;
  cursor += used;
  value = v;
  return true;
}

static bool HexLenDecodeWithCount(const char*& cursor, int32_t& remaining, uint32_t& value,
                                  bool checked) {
  if (cursor == nullptr || remaining < 2) return false;
  uint32_t v = 0;
  const size_t used = DecodePrefix(cursor, static_cast<size_t>(remaining), !checked, v);
  if (used == 0) return false;
  const int32_t left = remaining - static_cast<int32_t>(used);
  if (checked && v > static_cast<uint32_t>(left)) return false;
  cursor += used;
  remaining = left;
  value = v;
  return true;
}

bool HexLenDecodeChecked(const char*& cursor, int32_t& remaining, uint32_t& value) {
  return HexLenDecodeWithCount(cursor, remaining, value, true);
}

bool HexLenDecodeUnchecked(const char*& cursor, int32_t& remaining, uint32_t& value) {
  return HexLenDecodeWithCount(cursor, remaining, value, false);
}

bool ParseHexBuf(const char* start, size_t length, uint32_t& value) {
  if (start == nullptr || length == 0) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    const int d = HexDigitValue(start[i]);
    if (d < 0) return false;
    if (v > 0x0FFFFFFFu) throw EIntOverflow(std::string_view("Integer overflow"));
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

// ---- Text helpers ------------------------------------------------------------------------------

bool MatchAbbreviation(UView keyword, UView input, int32_t minimum) {
  const size_t n = keyword.size() < input.size() ? keyword.size() : input.size();
  const size_t need = minimum < 1 ? 1 : static_cast<size_t>(minimum);
  if (n < need) return false;
  return keyword.substr(0, n) == input.substr(0, n);
}

std::string TextToCharsetLimited(TAnsiUnicodeConverter& converter, int32_t byteLimit, UView text) {
  const size_t limit = byteLimit < 0 ? 0 : static_cast<size_t>(byteLimit);
  std::string out = converter.UnicodeToAnsi(text);
  while (out.size() > limit && !text.empty()) {
    text.remove_suffix(LastCharUnits(text));
    out = converter.UnicodeToAnsi(text);
  }
  return out;
}

UStr TrimCutTextW(UView text, int32_t n) {
  UStr t = TrimSpaces(text);
  const size_t maxChars = n < 0 ? 0 : static_cast<size_t>(n);
  size_t i = 0;
  for (size_t count = 0; i < t.size() && count < maxChars; ++count) i += CharUnitsAt(t, i);
  if (i < t.size()) t.resize(i);
  return TrimUnicodeSpaces(std::move(t));
}

UStr FilterMessageText(UView text) {
  UStr out;
  out.reserve(text.size() < 2 * kMessageTextMaxChars ? text.size() : 2 * kMessageTextMaxChars);
  int32_t kept = 0;
  size_t i = 0;
  while (i < text.size() && kept < kMessageTextMaxChars) {
    const size_t units = CharUnitsAt(text, i);
    const UChar c = text[i];
    if (c == u'\t' || c >= 0x20) {
      out.append(text.data() + i, units);
      ++kept;
    }
    i += units;
  }
  return out;
}

bool ReopenLogSignalFromText(UView text, TVaqReopenLogSignal& signal) {
  const UStr t = AsciiUpperCaseW(TrimSpaces(text));
  int32_t number = 0;
  if (TryStrToIntW(t, number)) {
    if (number == rls_SIGUSR1 || number == rls_SIGUSR2) {
      signal = static_cast<TVaqReopenLogSignal>(number);
      return true;
    }
    return false;
  }
  static constexpr TVaqAbbrevWord<TVaqReopenLogSignal> kWords[] = {
      {u"SIGUSR1", 7, rls_SIGUSR1}, {u"USR1", 4, rls_SIGUSR1}, {u"U1", 2, rls_SIGUSR1},
      {u"SIGUSR2", 7, rls_SIGUSR2}, {u"USR2", 4, rls_SIGUSR2}, {u"U2", 2, rls_SIGUSR2},
  };
  return MatchAbbrevWords<TVaqReopenLogSignal>(t, kWords, signal);
}

TVaqReopenLogSignal ReopenLogSignalFromTextDef(UView text) {
  TVaqReopenLogSignal s = rls_SIGUSR1;
  return ReopenLogSignalFromText(text, s) ? s : rls_SIGUSR1;
}

UStr ResolveRelativePathDef(UView text, UView defaultName, UView baseDir) {
  UStr t = TrimSpaces(text);
  if (t.empty()) t = UStr(defaultName);
  return ResolveRelativePath(t, baseDir);
}

// ---- Write probes ------------------------------------------------------------------------------

bool CheckDirWritable(UView dir, UStr& errorText) {
  UStr name;
  uint32_t counter = 0;
  const int code = TryCreateTempSubdir(dir, u"CCD", counter, nullptr, name);
  if (code != 0) {
    errorText = SysErrorText(code);
    return false;
  }
  const UStr full = AddTrailingBackslash(dir) + name;
  if (FileOps().rmdir(FileNameToSys(full).c_str()) != 0) {
    errorText = SysErrorText(errno);
    return false;
  }
  errorText.clear();
  return true;
}

bool CheckFileWritable(UView path, UStr& errorText) {
  UStr probe(path);
  probe += u".$tmp$";
  // A probe left behind by an interrupted run (or anything planted under its name) goes first:
  // unlink removes a link itself, never its target, and the exclusive creation below then never
  // writes through a link. Without this a crash at the wrong moment would fail every later start.
  // One that cannot go is reported as what it is, not as the "file exists" of the creation.
  if (const int rc = DeleteFileNotify(probe); rc != 0 && rc != ENOENT) {
    errorText = SysErrorText(rc);
    return false;
  }
  TTextFile f;
  f.Assign(FileNameToSys(probe));
  if (const int rc = f.CreateExclusive(kFileModeOwnerRead | kFileModeOwnerWrite)) {
    errorText = SysErrorText(rc);
    return false;
  }
  const char byte = 0;
  int code = f.Write(std::string_view(&byte, 1));
  const int closeCode = f.Close();  // writes the byte out
  if (code == 0) code = closeCode;
  const int deleteCode = DeleteFileNotify(probe);
  if (code == 0) code = deleteCode;
  if (code != 0) {
    errorText = SysErrorText(code);
    return false;
  }
  errorText.clear();
  return true;
}

// ---- Normalizers -------------------------------------------------------------------------------

bool LimitInt64ToMaxInt(int64_t& value) {
  if (value < 0) return false;
  if (value > INT32_MAX) value = INT32_MAX;
  return true;
}

int32_t NormalizeInvalidStaticPasswordGuardTime(int32_t minutes) {
  if (minutes <= 0) return 20;
  if (minutes == 1) return 2;
  if (minutes > 120) return 120;
  return minutes;
}
