#include "vaq/dynpassfile.hpp"

#include <cerrno>
#include <string_view>

#include "base/datetime.hpp"
#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"

namespace {

constexpr size_t kTimingLength = 14;
constexpr TFileMode kOwnerOnlyMode = kFileModeOwnerRead | kFileModeOwnerWrite;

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

std::string_view TrimField(std::string_view field) {
  const char* start = field.data();
  ptrdiff_t length = static_cast<ptrdiff_t>(field.size());
  TrimBufA(start, length);
  return std::string_view(start, static_cast<size_t>(length));
}

std::string NowTiming() { return DateTimeToCompactA(NowLocalDateTime()); }

// Up to four "|"-separated fields of a line; further separators and what follows them are ignored
// (a cache entry has four fields, and a dynamic password is made of letters and digits only).
size_t SplitFour(std::string_view line, std::string_view (&fields)[4]) {
  size_t count = 0;
  size_t pos = 0;
  while (count < 4) {
    const size_t bar = line.find('|', pos);
    if (bar == std::string_view::npos) {
      fields[count++] = line.substr(pos);
      break;
    }
    fields[count++] = line.substr(pos, bar - pos);
    pos = bar + 1;
  }
  return count;
}

// The replacement takes over the permission bits of the file it replaces. So that the new cache is
// never readable by others, an old cache that is readable by group or others is first made
// owner-only (opened without following a link); an entry of another kind at the cache's name (a
// symbolic link, a pipe) is removed, since its bits are not ours to copy and a link is never
// followed. A directory is left for the replacement to refuse.
void PrepareOwnerOnlyTarget(UView path) {
  const std::string sys = FileNameToSys(path);
  const int fd =
      FileOps().open(sys.c_str(), kFileOpenRead | kFileOpenNoFollow | kFileOpenNonBlock, 0);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) RaiseFileDeleteError(FileOps().unlink(sys.c_str()) == 0 ? 0 : errno, path);
    // A missing cache needs nothing; any other trouble is met by the replacement itself.
    return;
  }
  TFileStatus st;
  int rc = FileStatusOfDescriptor(fd, st);
  bool removeEntry = false;
  if (rc == 0 && st.Kind == fk_Regular) {
    if ((st.Mode & kFileModeGroupOther) != 0 &&
        FileOps().fchmod(fd, st.Mode & kFileModeOwnerAll) != 0)
      rc = errno;
  } else if (rc == 0 && st.Kind != fk_Directory) {
    removeEntry = true;
  }
  FileOps().close(fd);
  RaiseFileSetAttrError(rc, path);
  if (removeEntry) RaiseFileDeleteError(FileOps().unlink(sys.c_str()) == 0 ? 0 : errno, path);
}

// Replaces the cache through a rewrite protector whose temporary folder lies beside the file.
void ReplaceDynPassFile(UView filePath, const TDynPassArray& entries) {
  const UStr fullName = ExpandFileName(filePath);
  TFileRewriteProtector protector(fullName, ExtractFilePath(fullName));
  WriteDynPassFile(protector.TmpFileName(), entries);
  PrepareOwnerOnlyTarget(fullName);
  protector.Update();
}

}  // namespace

bool ReadDynPassFile(UView path, TDynPassArray& entries) {
  entries.clear();
  TTextFile f;
  const int rc = TextOpenRead(f, path);
  if (rc == ENOENT) return false;
  RaiseFileOpenError(rc, path);
  bool repaired = false;
  std::string line;
  while (TextReadLineOrRaise(f, line)) {
    const std::string_view trimmed = TrimField(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    std::string_view fields[4];
    const size_t count = SplitFour(trimmed, fields);
    if (count < 3) continue;  // no Server field or no DynPass field
    const std::string_view email = TrimField(fields[0]);
    const std::string_view pass = TrimField(fields[2]);
    if (email.empty() || pass.empty()) continue;
    TDynPassArrayRecord rec;
    rec.EMail = Utf8ToU(email);
    rec.Server = Utf8ToU(TrimField(fields[1]));
    rec.DynPass = Utf8ToU(pass);
    const std::string_view timing = count > 3 ? TrimField(fields[3]) : std::string_view();
    if (timing.size() == kTimingLength) {
      rec.Timing.assign(timing);
    } else {
      rec.Timing = NowTiming();
      repaired = true;
    }
    entries.push_back(std::move(rec));
  }
  RaiseFileReadError(f.Close(), path);
  return repaired;
}

void WriteDynPassFile(UView path, const TDynPassArray& entries) {
  std::string content;
  for (const TDynPassArrayRecord& e : entries) {
    content += UToUtf8(e.EMail);
    content += '|';
    content += UToUtf8(e.Server);
    content += '|';
    content += UToUtf8(e.DynPass);
    content += '|';
    content += e.Timing;
    content += kTextLineEnd;
  }
  // "Create or truncate" without ever opening an existing entry: truncating a file in place would
  // keep whatever permission bits it has and would follow a planted link.
  const int del = DeleteFileNotify(path);
  if (del != 0 && del != ENOENT) RaiseFileDeleteError(del, path);
  TTextFile f;
  f.Assign(FileNameToSys(path));
  RaiseFileCreateError(f.CreateExclusive(kOwnerOnlyMode), path);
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

UStr GetDynamicPasswordFilePath(UView fileName, UView writeDir, UView exeDir) {
  return ExpandWorkFileName(fileName, writeDir, exeDir);
}

void SaveDynamicPassword(UView filePath, UView email, UView server, UView password) {
  TDynPassArray entries;
  // A repaired Timing needs no rewrite of its own here: the whole list is written below.
  (void)ReadDynPassFile(filePath, entries);
  TDynPassArrayRecord* found = nullptr;
  for (TDynPassArrayRecord& e : entries) {
    if (SameAsciiNoCase(e.EMail, email) && SameAsciiNoCase(e.Server, server)) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    entries.emplace_back();
    found = &entries.back();
    found->EMail.assign(email);
    found->Server.assign(server);
  }
  found->DynPass.assign(password);
  found->Timing = NowTiming();
  ReplaceDynPassFile(filePath, entries);
}

void FindDynamicPassword(UView filePath, UView email, UView server, UStr& password,
                         UStr& newestPassword) {
  password.clear();
  newestPassword.clear();
  TDynPassArray entries;
  if (ReadDynPassFile(filePath, entries)) ReplaceDynPassFile(filePath, entries);
  bool havePassword = false;
  const TDynPassArrayRecord* newest = nullptr;
  for (const TDynPassArrayRecord& e : entries) {
    if (!SameAsciiNoCase(e.EMail, email)) continue;
    if (!havePassword && SameAsciiNoCase(e.Server, server)) {
      password = e.DynPass;
      havePassword = true;
    }
    if (newest == nullptr || e.Timing > newest->Timing) newest = &e;
  }
  if (newest != nullptr) newestPassword = newest->DynPass;
}

UStr TextEMailServerPair(UView email, UView server) {
  UStr s;
  s.reserve(email.size() + server.size() + 3);
  s += u'[';
  s += email;
  s += u'/';
  s += server;
  s += u']';
  return s;
}
