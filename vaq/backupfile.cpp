#include "vaq/backupfile.hpp"

#include <cerrno>
#include <string_view>

#include "base/datetime.hpp"
#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/iptext.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"
#include "vaq/cfgwords.hpp"

namespace {

constexpr size_t kTimingLength = 14;
constexpr int kMaxLineFields = 8;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Header lines end with CR LF in every build.
constexpr std::string_view kHeader =
    "# This file was created automatically.\r\n"
    "# DO NOT EDIT !!!!\r\n"
    "#\r\n"
    "\r\n";

struct TLineField {
  const char* Start = nullptr;
  ptrdiff_t Length = 0;
};

// Splits a byte line at every separator into at most `maximum` fields (once they are taken, the
// rest of the line is not looked at); a separator at the very end adds an empty last field; unused
// slots are set to empty. A byte below 9 or in 10..31 anywhere in the line gives -2.
int SplitLineFields(const char* line, ptrdiff_t length, char separator, TLineField* fields,
                    int maximum) {
  for (int i = 0; i < maximum; ++i) fields[i] = TLineField{};
  if (HasControlCharsA(line, length)) return -2;
  if (maximum <= 0) return 0;
  int count = 0;
  const char* start = line;
  const char* end = line + (length > 0 ? length : 0);
  while (count < maximum) {
    const char* p = start;
    while (p < end && *p != separator) ++p;
    fields[count++] = TLineField{start, p - start};
    if (p == end) break;
    start = p + 1;
  }
  return count;
}

std::string_view TrimmedField(const TLineField& field) {
  const char* start = field.Start;
  ptrdiff_t length = field.Length;
  TrimBufA(start, length);
  return length > 0 ? std::string_view(start, static_cast<size_t>(length)) : std::string_view();
}

bool ParsePort(std::string_view text, int32_t& port) {
  int32_t value = 0;
  if (!TryBufToIntA(text.data(), static_cast<ptrdiff_t>(text.size()), value)) return false;
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// An address field as it is kept: ASCII bytes are a host name in ASCII form whose "xn--" labels are
// decoded; other bytes are UTF-8. `converted` tells whether the ASCII form changed.
UStr AddressFromField(std::string_view field, bool& converted) {
  UStr text;
  if (IsAsciiStr(field)) {
    text = IdnToUnicode(field);
    converted = text != AnsiToUnicodeLatin1(field);
  } else {
    text = Utf8ToU(field);
    converted = false;
  }
  return AsciiLowerCaseW(text);
}

// A caller's address in the form reading gives, so that stored entries are found again.
UStr NormalizeAddress(UView address) {
  bool ascii = true;
  for (UChar c : address)
    if (c >= 0x80) ascii = false;
  UStr text = ascii ? IdnToUnicode(UnicodeToAsciiA(address)) : UStr(address);
  return AsciiLowerCaseW(text);
}

bool SameAsciiNoCase(UView a, UView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    UChar x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = UChar(x + 32);
    if (y >= u'A' && y <= u'Z') y = UChar(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string NowTiming() { return DateTimeToCompactA(NowLocalDateTime()); }

// A valid Timing in its written form, or false.
bool NormalizeTiming(std::string_view text, std::string& timing) {
  if (text.size() != kTimingLength) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  TKwaDateTime value = 0;
  if (!TryCompactToDateTimeA(text, value)) return false;
  timing = DateTimeToCompactA(value);
  return true;
}

// Parses one line into the array; returns false when the line is an invalid entry.
bool ParseLine(std::string_view line, TBackupServerArray& entries, bool& rewrite) {
  const char* start = line.data();
  ptrdiff_t length = static_cast<ptrdiff_t>(line.size());
  TrimBufA(start, length);
  if (length == 0 || *start == '#' || *start == ';') return true;
  TLineField fields[kMaxLineFields];
  const int count = SplitLineFields(start, length, '|', fields, kMaxLineFields);
  if (count < 4) return false;
  const std::string_view mainAddr = TrimmedField(fields[0]);
  const std::string_view mainPort = TrimmedField(fields[1]);
  const std::string_view backupAddr = TrimmedField(fields[2]);
  const std::string_view backupPort = TrimmedField(fields[3]);
  if (mainAddr.empty() || mainPort.empty() || backupAddr.empty() || backupPort.empty()) return false;
  TBackupServerArrayRecord rec;
  if (!ParsePort(mainPort, rec.bsr_Port) || !ParsePort(backupPort, rec.bsr_BackupPort)) return false;
  bool converted = false;
  rec.bsr_Server = AddressFromField(mainAddr, converted);
  if (converted) rewrite = true;
  rec.bsr_BackupServer = AddressFromField(backupAddr, converted);
  if (converted) rewrite = true;
  if (count < 5 || !NormalizeTiming(TrimmedField(fields[4]), rec.bsr_Timing)) {
    rec.bsr_Timing = NowTiming();
    rewrite = true;
  }
  entries.push_back(std::move(rec));
  return true;
}

[[noreturn]] void RaiseLineError(int32_t lineNo, const EKwaBase& e) {
  UStr message = u"line " + Utf8ToU(std::to_string(lineNo)) + u": " + e.Message();
  if (dynamic_cast<const EFileException*>(&e) != nullptr) throw EFileException(std::move(message));
  throw EKwaBase(std::move(message));
}

// Replaces the file through a rewrite protector whose temporary folder lies beside the file.
void ReplaceBackupServersFile(UView filePath, const TBackupServerArray& entries) {
  const UStr fullName = ExpandFileName(filePath);
  TFileRewriteProtector protector(fullName, ExtractFilePath(fullName));
  WriteBackupServersFile(protector.TmpFileName(), entries);
  protector.Update();
}

}  // namespace

bool ReadBackupServersFile(UView path, TBackupServerArray& entries) {
  entries.clear();
  TTextFile f;
  const int rc = TextOpenRead(f, path);
  if (rc == ENOENT) return false;
  RaiseFileOpenError(rc, path);
  bool rewrite = false;
  std::string line;
  int32_t lineNo = 0;
  for (;;) {
    ++lineNo;
    try {
      if (!TextReadLineOrRaise(f, line)) break;
      std::string_view text(line);
      if (lineNo == 1 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
      if (!ParseLine(text, entries, rewrite)) rewrite = true;
    } catch (const EKwaBase& e) {
      RaiseLineError(lineNo, e);
    }
  }
  RaiseFileReadError(f.Close(), path);
  return rewrite;
}

void WriteBackupServersFile(UView path, const TBackupServerArray& entries) {
  std::string content;
#ifdef _WIN32
  content += kUtf8Bom;
#endif
  content += kHeader;
  for (const TBackupServerArrayRecord& e : entries) {
    content += UToUtf8(e.bsr_Server);
    content += '|';
    content += std::to_string(e.bsr_Port);
    content += '|';
    content += UToUtf8(e.bsr_BackupServer);
    content += '|';
    content += std::to_string(e.bsr_BackupPort);
    content += '|';
    content += e.bsr_Timing;
    content += kTextLineEnd;
  }
  TTextFile f;
  RaiseFileCreateError(TextCreate(f, path), path);
  try {
    RaiseFileWriteError(f.Write(content), path);
    RaiseFileWriteError(f.Close(), path);
  } catch (...) {
    // The failure raised again is the one reported; the partial file goes when it can.
    (void)f.Close();
    (void)DeleteFileNotify(path);
    throw;
  }
}

UStr GetBackupServersFilePath(UView fileName, UView writeDir, UView exeDir) {
  return ExpandWorkFileName(fileName.empty() ? kBackupServersDefaultFileName : fileName, writeDir,
                            exeDir);
}

void SaveBackupServer(UView filePath, UView mainAddress, int32_t mainPort, UView backupAddress,
                      int32_t backupPort) {
  TBackupServerArray entries;
  // A flagged file needs no rewrite of its own here: the whole repaired list is written below.
  (void)ReadBackupServersFile(filePath, entries);
  const UStr server = NormalizeAddress(mainAddress);
  TBackupServerArrayRecord* found = nullptr;
  for (TBackupServerArrayRecord& e : entries) {
    if (e.bsr_Server == server && e.bsr_Port == mainPort) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    entries.emplace_back();
    found = &entries.back();
    found->bsr_Server = server;
    found->bsr_Port = mainPort;
  }
  found->bsr_BackupServer = NormalizeAddress(backupAddress);
  found->bsr_BackupPort = backupPort;
  found->bsr_Timing = NowTiming();
  ReplaceBackupServersFile(filePath, entries);
}

bool FindBackupServer(UView filePath, UView mainAddress, int32_t mainPort, UStr& backupAddress,
                      int32_t& backupPort) {
  TBackupServerArray entries;
  if (ReadBackupServersFile(filePath, entries)) ReplaceBackupServersFile(filePath, entries);
  const UStr server = NormalizeAddress(mainAddress);
  const TBackupServerArrayRecord* exact = nullptr;
  const TBackupServerArrayRecord* newest = nullptr;
  for (const TBackupServerArrayRecord& e : entries) {
    if (!SameAsciiNoCase(e.bsr_Server, server)) continue;
    if (e.bsr_Port == mainPort) {
      exact = &e;
      break;
    }
    if (newest == nullptr || e.bsr_Timing > newest->bsr_Timing) newest = &e;
  }
  const TBackupServerArrayRecord* hit = exact != nullptr ? exact : newest;
  if (hit == nullptr) return false;
  backupAddress = hit->bsr_BackupServer;
  backupPort = hit->bsr_BackupPort;
  return true;
}
