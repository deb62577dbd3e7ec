/*
 * Provides the program's file layer on top of the system calls reached through FileOps(): event
 * notification, error messages and exceptions, text and untyped file opening, attributes,
 * directory creation, tree copy and delete, path string helpers, and capture of a file's mode and
 * owner. Most operations come in pairs: a plain or "Notify" function returns an errno-style code,
 * 0 on success, and its "OrRaise" twin passes that code to a Raise function that throws only when
 * it is nonzero. Each name is converted with Sys right before the system call, while events and
 * messages keep the caller's Unicode name. An optional TFileEventer is told about each step before
 * the step runs, so handlers also see attempts that then fail.
 */
#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "base/charset.hpp"

// ---- File events -------------------------------------------------------------------------------------

void TFileEventer::Fire(TFileEventerEventType type, UView str1, UView str2, int32_t intValue,
                        double dateTime) {
  // Every field of the shared f_Data record is reassigned on each call, so nothing from one event
  // carries over into the next.
  f_Data.EventType = type;
  f_Data.Str1.assign(str1);
  f_Data.Str2.assign(str2);
  f_Data.Int = intValue;
  f_Data.DateTime = dateTime;
  // The handler is called without a check; Fire relies on the KWA_EVENT guard that wraps every
  // Event method below.
  f_OnFileEvent(this, f_Data);
}

// Returning early when no handler is set skips Fire and the string copies it makes. Because the
// macro expands to an if-return followed by the call, it only works as the whole body of a void
// function.
#define KWA_EVENT(call) \
  if (!f_OnFileEvent) return; \
  call
void TFileEventer::EventFileOpen(UView name) { KWA_EVENT(Fire(feet_FileOpen, name)); }
void TFileEventer::EventFileClose(UView name) { KWA_EVENT(Fire(feet_FileClose, name)); }
// A rename is the only event that carries a second name, which goes in Str2.
void TFileEventer::EventRename(UView oldName, UView newName) {
  KWA_EVENT(Fire(feet_Rename, oldName, newName));
}
void TFileEventer::EventDirectoryCreate(UView name) { KWA_EVENT(Fire(feet_DirectoryCreate, name)); }
void TFileEventer::EventDirectoryDelete(UView name) { KWA_EVENT(Fire(feet_DirectoryDelete, name)); }
// Byte counts go in the Int field with an empty second string; EventWrite does the same.
void TFileEventer::EventRead(UView name, int32_t count) { KWA_EVENT(Fire(feet_Read, name, {}, count)); }
void TFileEventer::EventWrite(UView name, int32_t count) { KWA_EVENT(Fire(feet_Write, name, {}, count)); }
void TFileEventer::EventAttrSet(UView name, int32_t attributes) {
  KWA_EVENT(Fire(feet_AttrSet, name, {}, attributes));
}
void TFileEventer::EventAttrGet(UView name) { KWA_EVENT(Fire(feet_AttrGet, name)); }
// A date change passes 0 for Int and puts the time in DateTime.
void TFileEventer::EventDateSet(UView name, double dateTime) {
  KWA_EVENT(Fire(feet_DateSet, name, {}, 0, dateTime));
}
void TFileEventer::EventDateGet(UView name) { KWA_EVENT(Fire(feet_DateGet, name)); }
void TFileEventer::EventFileDelete(UView name) { KWA_EVENT(Fire(feet_FileDelete, name)); }
void TFileEventer::EventFileTruncate(UView name) { KWA_EVENT(Fire(feet_FileTruncate, name)); }
void TFileEventer::EventFlush(UView name) { KWA_EVENT(Fire(feet_Flush, name)); }
#undef KWA_EVENT

// ---- Messages ----------------------------------------------------------------------------------------

namespace {

// Fills "%d" with the code and each "%s" with the next text.
UStr FormatMessage(std::string_view tmpl, int code, std::initializer_list<UView> texts) {
  // Works byte by byte on an ASCII template, widening every byte that is not a placeholder to one
  // UChar. For example, template "error [%d]: file \"%s\": %s" with code 2 and texts {"a.txt",
  // "X"} gives `error [2]: file "a.txt": X`. A '%' followed by anything else, or at the end of the
  // template, is copied as it stands. Texts left over once the template is used up are ignored.
  UStr out;
  auto next = texts.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 'd') {
      out += Utf8ToU(std::to_string(code));
      ++i;
    } else if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's') {
      // A "%s" with no text left expands to nothing, so reading never goes past the end of the
      // list.
      if (next != texts.end()) out.append(*next++);
      ++i;
    } else {
      out += UChar(static_cast<unsigned char>(tmpl[i]));
    }
  }
  return out;
}

// The name fills the first %s and the system error text fills the second, which fits every two-%s
// template below. The rename and move templates have three, so their raisers call FormatMessage
// directly.
UStr FileMessage(std::string_view tmpl, int code, UView name) {
  return FormatMessage(tmpl, code, {name, SysErrorText(code)});
}

// In every template the code comes first, then the name or names, then the error text. The texts
// passed in must follow the same order.
constexpr std::string_view kWriteText = "error [%d] of writing file \"%s\": %s";
constexpr std::string_view kGeneralText = "error [%d]: file \"%s\": %s";
constexpr std::string_view kReadText = "error [%d] of reading file \"%s\": %s";
constexpr std::string_view kOpenText = "error [%d] of opening file \"%s\": %s";
constexpr std::string_view kCreateText = "Error [%d] of creating file \"%s\": %s";
constexpr std::string_view kSeekText = "error [%d] of seeking on the file \"%s\": %s";
constexpr std::string_view kOpenOrCreateText = "error [%d] of opening or creating file \"%s\": %s";
constexpr std::string_view kDirCreateText = "error [%d] of creating directory \"%s\": %s";
constexpr std::string_view kDeleteText = "Error [%d] of deleting file \"%s\": %s";
constexpr std::string_view kSetAttrText = "error [%d] of setting attributes of file \"%s\": %s";
constexpr std::string_view kGetAttrText = "error [%d] of getting attributes of file \"%s\": %s";
constexpr std::string_view kRenameText = "error [%d] of renaming file/dir \"%s\" to \"%s\": %s";
constexpr std::string_view kMoveText = "error [%d] of moving of file \"%s\" into \"%s\": %s";

// Code 0 means success and nothing is thrown, so each OrRaise wrapper can pass a return code
// straight through.
void RaiseWith(std::string_view tmpl, int code, UView name) {
  if (code != 0) throw EFileException(FileMessage(tmpl, code, name));
}

}  // namespace

// These build the same message without throwing, for callers that report the error their own way.
UStr FormatFileOpenError(int code, UView fileName) { return FileMessage(kOpenText, code, fileName); }
UStr FormatFileCreateError(int code, UView fileName) { return FileMessage(kCreateText, code, fileName); }
UStr FormatFileDeleteError(int code, UView fileName) { return FileMessage(kDeleteText, code, fileName); }
UStr FormatFileWriteError(int code, UView fileName) { return FileMessage(kWriteText, code, fileName); }

void RaiseFileWriteError(int code, UView fileName) { RaiseWith(kWriteText, code, fileName); }
void RaiseFileGeneralError(int code, UView fileName) { RaiseWith(kGeneralText, code, fileName); }
void RaiseFileReadError(int code, UView fileName) { RaiseWith(kReadText, code, fileName); }
// A failed open throws the distinct EFileExceptionOpenError type, so it can be caught apart from
// the plain EFileException the other raisers throw.
void RaiseFileOpenError(int code, UView fileName) {
  if (code != 0) throw EFileExceptionOpenError(FileMessage(kOpenText, code, fileName));
}
void RaiseFileCreateError(int code, UView fileName) { RaiseWith(kCreateText, code, fileName); }
void RaiseFileSeekError(int code, UView fileName) { RaiseWith(kSeekText, code, fileName); }
void RaiseFileOpenOrCreateError(int code, UView fileName) { RaiseWith(kOpenOrCreateText, code, fileName); }
void RaiseDirCreateError(int code, UView dirName) { RaiseWith(kDirCreateText, code, dirName); }
void RaiseFileDeleteError(int code, UView fileName) { RaiseWith(kDeleteText, code, fileName); }
void RaiseFileSetAttrError(int code, UView fileName) { RaiseWith(kSetAttrText, code, fileName); }
void RaiseFileGetAttrError(int code, UView fileName) { RaiseWith(kGetAttrText, code, fileName); }
void RaiseFileRenameError(int code, UView oldName, UView newName) {
  if (code != 0) throw EFileException(FormatMessage(kRenameText, code, {oldName, newName, SysErrorText(code)}));
}
void RaiseFileMoveError(int code, UView source, UView destination) {
  if (code != 0) throw EFileException(FormatMessage(kMoveText, code, {source, destination, SysErrorText(code)}));
}

// ---- Names for the system ------------------------------------------------------------------------------

std::string FileNameToSys(UView name) { return UnicodeToAnsiDefault(name); }
UStr FileNameFromSys(std::string_view name) { return AnsiToUnicodeDefault(name); }

namespace {
// Sys and NameOf are local shorthands for the default ANSI conversion, one for each direction.
std::string Sys(UView name) { return FileNameToSys(name); }
// Gets the Unicode name back from the system name stored by Assign. It serves functions that
// receive only the file, for their events and error messages.
UStr NameOf(const TTextFile& f) { return FileNameFromSys(f.Name()); }
}  // namespace

// ---- Text files ------------------------------------------------------------------------------------------

int TextOpenRead(TTextFile& f, UView name, TFileEventer* eventer) {
  // Assign gets the converted name, while the event and any error message use the caller's Unicode
  // name.
  f.Assign(Sys(name));
  if (eventer) eventer->EventFileOpen(name);
  // OpenRead's code is returned unchanged; 0 means the file is open.
  return f.OpenRead();
}
void TextOpenReadOrRaise(TTextFile& f, UView name, TFileEventer* eventer) {
  RaiseFileOpenError(TextOpenRead(f, name, eventer), name);
}
int TextOpenReadBuf(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer) {
  f.Assign(Sys(name));
  f.SetBufferSize(bufSize);
  if (eventer) eventer->EventFileOpen(name);
  return f.OpenRead();
}
void TextOpenReadBufOrRaise(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer) {
  RaiseFileOpenError(TextOpenReadBuf(f, name, bufSize, eventer), name);
}
// The append and rewrite variants take a file that is already assigned, so the caller must call
// Assign first.
int TextAppendNotify(TTextFile& f, TFileEventer* eventer) {
  if (eventer) eventer->EventFileOpen(NameOf(f));
  return f.Append();
}
void TextAppendOrRaise(TTextFile& f, TFileEventer* eventer) {
  RaiseFileOpenError(TextAppendNotify(f, eventer), NameOf(f));
}
int TextRewriteNotify(TTextFile& f, TFileEventer* eventer) {
  if (eventer) eventer->EventFileOpen(NameOf(f));
  return f.Rewrite();
}
void TextRewriteOrRaise(TTextFile& f, TFileEventer* eventer) {
  RaiseFileOpenError(TextRewriteNotify(f, eventer), NameOf(f));
}
// Same as TextOpenRead but calls Rewrite; its OrRaise twin reports failures as create errors
// rather than open errors.
int TextCreate(TTextFile& f, UView name, TFileEventer* eventer) {
  f.Assign(Sys(name));
  if (eventer) eventer->EventFileOpen(name);
  return f.Rewrite();
}
void TextCreateOrRaise(TTextFile& f, UView name, TFileEventer* eventer) {
  RaiseFileCreateError(TextCreate(f, name, eventer), name);
}
int TextCreateBuf(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer) {
  f.Assign(Sys(name));
  f.SetBufferSize(bufSize);
  if (eventer) eventer->EventFileOpen(name);
  return f.Rewrite();
}
void TextCreateBufOrRaise(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer) {
  RaiseFileCreateError(TextCreateBuf(f, name, bufSize, eventer), name);
}
int TextOpenAppend(TTextFile& f, UView name, TFileEventer* eventer) {
  f.Assign(Sys(name));
  if (eventer) eventer->EventFileOpen(name);
  // Appends to an existing file or creates a new one; its OrRaise twin uses the open-or-create
  // message.
  return f.OpenAppendOrCreate();
}
void TextOpenAppendOrRaise(TTextFile& f, UView name, TFileEventer* eventer) {
  RaiseFileOpenOrCreateError(TextOpenAppend(f, name, eventer), name);
}
// The close event fires before Close, and Close's code is returned. This function has no OrRaise
// twin.
int TextCloseNotify(TTextFile& f, TFileEventer* eventer) {
  if (eventer) eventer->EventFileClose(NameOf(f));
  return f.Close();
}
int TextWriteBuffer(TTextFile& f, const void* data, ptrdiff_t length, TFileEventer* eventer) {
  // A length of zero or less succeeds without writing, before the null check, so a null pointer
  // with length 0 is accepted. A null pointer with a positive length gives EINVAL.
  if (length <= 0) return 0;
  if (!data) return EINVAL;
  // The event's count is clamped to INT32_MAX because the field is int32. Where ptrdiff_t is
  // wider, a 3,000,000,000-byte write reports 2147483647, yet the whole buffer is still written.
  if (eventer) eventer->EventWrite(NameOf(f), int32_t(std::min<ptrdiff_t>(length, INT32_MAX)));
  return f.Write(std::string_view(static_cast<const char*>(data), size_t(length)));
}
void TextWriteBufferOrRaise(TTextFile& f, const void* data, ptrdiff_t length, TFileEventer* eventer) {
  RaiseFileWriteError(TextWriteBuffer(f, data, length, eventer), NameOf(f));
}
// Returns true while a line was read and false at end of file. A read error throws before any
// event fires, and end of file fires no read event.
bool TextReadLineOrRaise(TTextFile& f, std::string& line, TFileEventer* eventer) {
  bool eof = false;
  int rc = f.ReadLine(line, eof);
  RaiseFileReadError(rc, NameOf(f));
  // The count reported is the line's length in bytes.
  if (eventer && !eof) eventer->EventRead(NameOf(f), int32_t(std::min<size_t>(line.size(), INT32_MAX)));
  return !eof;
}

// ---- Untyped files ---------------------------------------------------------------------------------------

// Nothing can be reported from a destructor: a caller that wrote through the file closes it itself.
TUntypedFile::~TUntypedFile() { (void)Close(); }

// Makes one read call and retries only on EINTR, so done may be less than count and is 0 at end of
// file. Callers loop until they get 0, as CopyFileImpl does. A file that is not open gives EBADF.
int TUntypedFile::Read(void* buffer, size_t count, size_t& done) {
  done = 0;
  if (fFd < 0) return EBADF;
  for (;;) {
    ptrdiff_t r = FileOps().read(fFd, buffer, count);
    if (r < 0) {
      if (errno == EINTR) continue;
      // errno is returned right after the failed call, before anything else can change it.
      return errno;
    }
    done = size_t(r);
    return 0;
  }
}

// Keeps writing after partial writes until all of count is written, retrying on EINTR. On an error
// the return code is errno, and done still holds the bytes written so far.
int TUntypedFile::Write(const void* buffer, size_t count, size_t& done) {
  done = 0;
  if (fFd < 0) return EBADF;
  const char* p = static_cast<const char*>(buffer);
  while (done < count) {
    ptrdiff_t w = FileOps().write(fFd, p + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) break;  // the caller sees the short count
    done += size_t(w);
  }
  // Returns 0 even after a short write, so callers must compare done with count.
  return 0;
}

// Closing twice is harmless: fFd becomes -1 even when close fails, so a later call, such as the
// destructor's, returns 0 and never closes the same descriptor again.
int TUntypedFile::Close() {
  if (fFd < 0) return 0;
  int rc = FileOps().close(fFd) != 0 ? errno : 0;
  fFd = -1;
  return rc;
}

namespace {
// fdField is the caller's f.fFd, which lets this helper store the new descriptor. The open is
// retried on EINTR, and 0666 is the permission passed for a newly created file.
int OpenUntyped(TUntypedFile& f, int& fdField, UView name, int flags) {
  // A file still open is let go: a caller that wrote through it has closed it itself.
  (void)f.Close();
  std::string sys = Sys(name);
  int fd;
  do {
    fd = FileOps().open(sys.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // On failure fdField is left alone, so f stays closed with the -1 that Close set.
  if (fd < 0) return errno;
  fdField = fd;
  return 0;
}
}  // namespace

// The event fires and fName is set before the open, so a failed create still leaves fName set to
// the new name. The truncate flag empties a file that already exists.
int FileCreate(TUntypedFile& f, UView name, TFileEventer* eventer) {
  if (eventer) eventer->EventFileOpen(name);
  f.fName.assign(name);
  return OpenUntyped(f, f.fFd, name, kFileOpenReadWrite | kFileOpenCreate | kFileOpenTruncate);
}
void FileCreateOrRaise(TUntypedFile& f, UView name, TFileEventer* eventer) {
  RaiseFileCreateError(FileCreate(f, name, eventer), name);
}
int FileOpenWithMode(TUntypedFile& f, UView name, int mode, TFileEventer* eventer) {
  int flags;
  // Only the low two bits of mode choose the access. A value that matches none of the three access
  // constants returns EINVAL before any event fires or the name is stored.
  switch (mode & 3) {
    case fmOpenRead: flags = kFileOpenRead; break;
    case fmOpenWrite: flags = kFileOpenWrite; break;
    case fmOpenReadWrite: flags = kFileOpenReadWrite; break;
    default: return EINVAL;
  }
  if (eventer) eventer->EventFileOpen(name);
  f.fName.assign(name);
  return OpenUntyped(f, f.fFd, name, flags);
}
void FileOpenWithModeOrRaise(TUntypedFile& f, UView name, int mode, TFileEventer* eventer) {
  RaiseFileOpenError(FileOpenWithMode(f, name, mode, eventer), name);
}
int FileCloseNotify(TUntypedFile& f, TFileEventer* eventer) {
  // The event uses the name stored by the last create or open.
  if (eventer) eventer->EventFileClose(f.Name());
  return f.Close();
}

// ---- Files and directories -----------------------------------------------------------------------------

int DeleteFileNotify(UView name, TFileEventer* eventer) {
  // The delete event fires before unlink, whether or not the unlink then succeeds.
  if (eventer) eventer->EventFileDelete(name);
  return FileOps().unlink(Sys(name).c_str()) == 0 ? 0 : errno;
}

// Has no code-returning twin; a failure throws with both names in the message.
void RenameOrRaise(UView oldName, UView newName, TFileEventer* eventer) {
  if (eventer) eventer->EventRename(oldName, newName);
  if (FileOps().rename(Sys(oldName).c_str(), Sys(newName).c_str()) != 0)
    RaiseFileRenameError(errno, oldName, newName);
}

namespace {
// A name counts as hidden when its last component starts with '.', after trailing delimiters are
// removed. For example, "/home/u/.cache/" gives ".cache", which is hidden.
bool StartsHidden(UView path) {
  UStr name = ExtractFileName(ExcludeTrailingBackslash(path));
  return !name.empty() && name[0] == u'.';
}
}  // namespace

// Builds an attribute word in which the permission bits p are stored as p << 16 and flagged with
// kFileAttrUnixMode, so FileSetAttrNotify can restore the exact mode by shifting right by 16.
// Read-only is set when the owner-write bit is clear.
int FileGetAttrNotify(UView name, int32_t& attributes, TFileEventer* eventer) {
  if (eventer) eventer->EventAttrGet(name);
  TFileStatus st;
  // If the status lookup fails, its code is returned and attributes is left unchanged.
  if (int rc = FileStatusOfName(Sys(name), true, st)) return rc;
  int32_t a = kFileAttrUnixMode | int32_t((st.Mode & kFileModePermissions) << 16);
  if (st.Kind == fk_Directory) a |= kFileAttrDirectory;
  if (!(st.Mode & kFileModeOwnerWrite)) a |= kFileAttrReadOnly;
  if (StartsHidden(name)) a |= kFileAttrHidden;
  attributes = a;
  return 0;
}

int32_t FileGetAttrOrRaise(UView name, TFileEventer* eventer) {
  int32_t a = 0;
  RaiseFileGetAttrError(FileGetAttrNotify(name, a, eventer), name);
  return a;
}

// There are two paths. A word with kFileAttrUnixMode restores the stored permissions exactly.
// Otherwise only the read-only flag counts: it clears every write bit, or its absence adds owner
// write only. The directory and hidden flags are ignored.
int FileSetAttrNotify(UView name, int32_t attributes, TFileEventer* eventer) {
  if (eventer) eventer->EventAttrSet(name, attributes);
  std::string sys = Sys(name);
  TFileMode mode;
  if (attributes & kFileAttrUnixMode) {
    // The value is cast to uint32_t before the shift, so a set sign bit in attributes cannot
    // spread into the result.
    mode = TFileMode((uint32_t(attributes) >> 16) & kFileModePermissions);
  } else {
    TFileStatus st;
    if (int rc = FileStatusOfName(sys, true, st)) return rc;
    mode = st.Mode & kFileModePermissions;
    if (attributes & kFileAttrReadOnly)
      mode &= ~kFileModeWriteAll;
    else
      mode |= kFileModeOwnerWrite;
  }
  return FileOps().chmod(sys.c_str(), mode) == 0 ? 0 : errno;
}

void FileSetAttrOrRaise(UView name, int32_t attributes, TFileEventer* eventer) {
  RaiseFileSetAttrError(FileSetAttrNotify(name, attributes, eventer), name);
}

bool IsDirectoryAttr(int32_t attributes) { return (attributes & kFileAttrDirectory) != 0; }
bool IsNotDirectory(int32_t attributes) { return (attributes & kFileAttrDirectory) == 0; }

int CreateDirNotify(UView name, TFileEventer* eventer) {
  // Trailing delimiters are stripped, so "a/b/" reaches the event and mkdir as "a/b"; the
  // directory gets mode 0777.
  UStr dir = ExcludeTrailingBackslash(name);
  if (eventer) eventer->EventDirectoryCreate(dir);
  return FileOps().mkdir(Sys(dir).c_str(), 0777) == 0 ? 0 : errno;
}

void CreateDirOrRaise(UView name, TFileEventer* eventer) {
  // The error message uses the caller's name as given, not the stripped one.
  RaiseDirCreateError(CreateDirNotify(name, eventer), name);
}

namespace {
bool IsExistingDir(const std::string& sys) {
  TFileStatus st;
  return FileStatusOfName(sys, true, st) == 0 && st.Kind == fk_Directory;
}
}  // namespace

// Returns 0 if the directory already exists. Otherwise it creates the missing parents first,
// deepest last. A name that is empty after stripping, such as "/", returns -1, which the OrRaise
// twin throws as a create error with code -1.
int ForceDirectoriesNotify(UView name, TFileEventer* eventer) {
  UStr dir = ExcludeTrailingBackslash(name);
  if (dir.empty()) return -1;
  std::string sys = Sys(dir);
  if (IsExistingDir(sys)) return 0;
  UStr parent = ExcludeTrailingBackslash(ExtractFilePath(dir));
  // The check that parent differs from dir stops the recursion when the path cannot get shorter.
  // For example, "a" has parent "", so the recursion stops there.
  if (!parent.empty() && parent != dir) {
    if (int rc = ForceDirectoriesNotify(parent, eventer)) return rc;
  }
  if (eventer) eventer->EventDirectoryCreate(dir);
  if (FileOps().mkdir(sys.c_str(), 0777) == 0) return 0;
  int rc = errno;
  // EEXIST can mean the directory appeared since the check above, which counts as success. If
  // something other than a directory is there, the result is -1.
  if (rc == EEXIST) return IsExistingDir(sys) ? 0 : -1;
  return rc;
}

void ForceDirectoriesOrRaise(UView name, TFileEventer* eventer) {
  RaiseDirCreateError(ForceDirectoriesNotify(name, eventer), name);
}

namespace {

// Records which step failed, so the raising wrapper can pick the right message and name the right
// file.
enum class CopyStage { Ok, Open, Create, Read, Write };

// Opens the source for reading, creates or truncates the destination, copies in chunks of bufSize,
// closes both files, and deletes the destination if anything failed.
int CopyFileImpl(UView source, UView destination, char* buffer, size_t bufSize, TFileEventer* eventer,
                 CopyStage& stage) {
  stage = CopyStage::Ok;
  TUntypedFile src;
  // If the open fails nothing has been created. The same holds for a failed create, where src's
  // destructor closes the source.
  if (int rc = FileOpenWithMode(src, source, fmOpenRead, eventer)) {
    stage = CopyStage::Open;
    return rc;
  }
  // On unix the plain creation is the only one there is (the fallback creation with exclusive
  // sharing exists for Windows).
  TUntypedFile dst;
  if (int rc = FileCreate(dst, destination, eventer)) {
    stage = CopyStage::Create;
    return rc;
  }
  int rc = 0;
  for (;;) {
    size_t got = 0;
    if ((rc = src.Read(buffer, bufSize, got)) != 0) {
      stage = CopyStage::Read;
      break;
    }
    if (got == 0) break;
    // Both events use got, which is at most bufSize.
    if (eventer) eventer->EventRead(source, int32_t(got));
    if (eventer) eventer->EventWrite(destination, int32_t(got));
    size_t put = 0;
    if ((rc = dst.Write(buffer, got, put)) != 0) {
      stage = CopyStage::Write;
      break;
    }
    // A short write that reports no error is turned into EIO.
    if (put < got) {
      rc = EIO;  // write fault
      stage = CopyStage::Write;
      break;
    }
  }
  if (eventer) eventer->EventFileClose(source);
  (void)src.Close();  // only read: its close tells nothing about the copy
  if (eventer) eventer->EventFileClose(destination);
  int closeRc = dst.Close();
  // The destination's close error counts as a write failure only when nothing failed earlier, so
  // the first failure is the one kept.
  if (rc == 0 && closeRc != 0) {
    rc = closeRc;
    stage = CopyStage::Write;
  }
  // The copy's own failure is the one reported; a partial destination that cannot be deleted
  // stays.
  if (rc != 0) (void)DeleteFileNotify(destination, eventer);
  return rc;
}

}  // namespace

int CopyFileWithBuffer(UView source, UView destination, void* buffer, TFileEventer* eventer,
                       ptrdiff_t bufSize) {
  // Bad arguments are rejected before any event or file access. Only the code is returned; the
  // stage is dropped.
  if (!buffer || bufSize <= 0) return EINVAL;
  CopyStage stage;
  return CopyFileImpl(source, destination, static_cast<char*>(buffer), size_t(bufSize), eventer, stage);
}

void CopyFileWithBufferOrRaise(UView source, UView destination, void* buffer, TFileEventer* eventer,
                               ptrdiff_t bufSize) {
  // The size is checked first, so when both arguments are bad the size message wins.
  if (bufSize <= 0) throw EFileException(std::string_view("invalid buffer size"));
  if (!buffer) throw EFileException(std::string_view("invalid buffer address"));
  CopyStage stage;
  int rc = CopyFileImpl(source, destination, static_cast<char*>(buffer), size_t(bufSize), eventer, stage);
  // Stage Ok throws nothing. Open and read failures name the source; create and write failures
  // name the destination.
  switch (stage) {
    case CopyStage::Ok: break;
    case CopyStage::Open: RaiseFileOpenError(rc, source); break;
    case CopyStage::Create: RaiseFileCreateError(rc, destination); break;
    case CopyStage::Read: RaiseFileReadError(rc, source); break;
    case CopyStage::Write: RaiseFileWriteError(rc, destination); break;
  }
}

void CopyFileBuffered(UView source, UView destination, TFileEventer* eventer) {
  // The buffer lives on the heap and is freed whether the copy returns or throws.
  std::vector<char> buffer(kCopyFileBufferedSize);
  CopyFileWithBufferOrRaise(source, destination, buffer.data(), eventer, ptrdiff_t(buffer.size()));
}

// The rename event fires first. Any rename failure, whatever its cause, falls back to a copy and
// then a delete of the source. The copy path fires its own open, read, write and close events.
int MoveFileOrCopy(UView source, UView destination, TFileEventer* eventer) {
  if (eventer) eventer->EventRename(source, destination);
  if (FileOps().rename(Sys(source).c_str(), Sys(destination).c_str()) == 0) return 0;
  std::vector<char> buffer(kMoveCopyBufferSize);
  int rc = CopyFileWithBuffer(source, destination, buffer.data(), eventer, ptrdiff_t(buffer.size()));
  if (rc != 0) return rc;  // the partial destination is already deleted
  // The destination holds the data: a source left behind is a copy too many, nothing lost.
  (void)DeleteFileNotify(source, eventer);
  return 0;
}

void MoveFileOrCopyOrRaise(UView source, UView destination, TFileEventer* eventer) {
  RaiseFileMoveError(MoveFileOrCopy(source, destination, eventer), source, destination);
}

namespace {

// Copies sourceDir as a subdirectory named after its last component inside targetDir. For example,
// "/a/src/" into "/b" gives "/b/src". An existing destination directory is reused and its files
// are overwritten. The walk stops at the first error without undoing what it has already copied.
int CopyDirTreeImpl(UView sourceDir, UView targetDir, std::vector<char>& buffer, TFileEventer* eventer) {
  UStr src = ExcludeTrailingBackslash(sourceDir);
  UStr dst = AddTrailingBackslash(targetDir) + ExtractFileName(src);
  std::string srcSys = Sys(src);
  TFileStatus st;
  if (int rc = FileStatusOfName(srcSys, true, st)) return rc;
  if (st.Kind != fk_Directory) return ENOTDIR;
  std::string dstSys = Sys(dst);
  bool created = false;
  if (!IsExistingDir(dstSys)) {
    if (eventer) eventer->EventDirectoryCreate(dst);
    // The new directory gets kFileModeOwnerAll at first, not the source's mode.
    if (FileOps().mkdir(dstSys.c_str(), kFileModeOwnerAll) != 0) return errno;
    created = true;
  }
  std::vector<std::string> names;
  if (int rc = ListDirectoryNames(srcSys, names)) return rc;
  for (const std::string& n : names) {
    UStr name = FileNameFromSys(n);
    UStr from = AddTrailingBackslash(src) + name;
    TFileStatus est;
    // Each entry's status is read through the joined system path, so the name is not converted
    // back and forth.
    if (int rc = FileStatusOfName(srcSys + "/" + n, false, est)) return rc;
    if (est.Kind == fk_Directory) {
      if (int rc = CopyDirTreeImpl(from, dst, buffer, eventer)) return rc;
      continue;
    }
    // The buffer is allocated once and, being passed by reference, reused for every file at every
    // depth.
    if (buffer.empty()) buffer.resize(kMoveCopyBufferSize);
    UStr to = AddTrailingBackslash(dst) + name;
    if (int rc = CopyFileWithBuffer(from, to, buffer.data(), eventer, ptrdiff_t(buffer.size()))) return rc;
    // Attributes are copied after the content. Since the word carries kFileAttrUnixMode, the copy
    // gets the source's exact permissions.
    int32_t attr = 0;
    if (int rc = FileGetAttrNotify(from, attr, eventer)) return rc;
    if (int rc = FileSetAttrNotify(to, attr, eventer)) return rc;
  }
  // A new directory gets the source's attributes once it is filled, so that a read-only source
  // directory can still be copied.
  if (created) {
    // This event reports raw permission bits, not an attribute word.
    if (eventer) eventer->EventAttrSet(dst, int32_t(st.Mode & kFileModePermissions));
    if (FileOps().chmod(dstSys.c_str(), st.Mode & kFileModePermissions) != 0) return errno;
  }
  return 0;
}

// Deletes everything under dir, depth first, but leaves dir itself. A subdirectory is emptied
// before its rmdir.
int DeleteContentsImpl(const UStr& dir, TFileEventer* eventer) {
  std::string sys = Sys(dir);
  TFileStatus st;
  // ENOTDIR from the lookup means a part of the path is not a directory and is reported as ENOENT.
  // If dir itself is not a directory, the result is ENOTDIR.
  if (int rc = FileStatusOfName(sys, false, st)) return rc == ENOTDIR ? ENOENT : rc;
  if (st.Kind != fk_Directory) return ENOTDIR;
  std::vector<std::string> names;
  if (int rc = ListDirectoryNames(sys, names)) return rc;
  for (const std::string& n : names) {
    UStr child = AddTrailingBackslash(dir) + FileNameFromSys(n);
    std::string childSys = sys + "/" + n;
    TFileStatus cst;
    if (int rc = FileStatusOfName(childSys, false, cst)) {
      if (rc == ENOENT) continue;  // gone meanwhile
      return rc;
    }
    if (cst.Kind == fk_Directory) {
      if (int rc = DeleteContentsImpl(child, eventer)) return rc;
      if (eventer) eventer->EventDirectoryDelete(child);
      if (FileOps().rmdir(childSys.c_str()) != 0) return errno;
    } else {
      // Files and symbolic links (a link to a directory is removed as a link).
      if (eventer) eventer->EventFileDelete(child);
      if (FileOps().unlink(childSys.c_str()) != 0) return errno;
    }
  }
  return 0;
}

}  // namespace

int CopyDirTree(UView sourceDir, UView targetDir, TFileEventer* eventer) {
  std::vector<char> buffer;  // allocated on first use, shared by the whole walk
  return CopyDirTreeImpl(sourceDir, targetDir, buffer, eventer);
}

int DeleteDirContents(UView dir, TFileEventer* eventer) {
  UStr d = ExcludeTrailingBackslash(dir);
  if (d.empty()) return EINVAL;  // never empty the root directory
  return DeleteContentsImpl(d, eventer);
}

int DeleteDirTree(UView dir, TFileEventer* eventer) {
  if (int rc = DeleteDirContents(dir, eventer)) return rc;
  // Any path that ends in a delimiter keeps the directory itself. For example, "/tmp/x/" empties x
  // but leaves it, while "/tmp/x" also removes x.
  if (!dir.empty() && IsPathDelimiter(dir.back())) return 0;  // a root: contents only
  UStr d(dir);
  if (eventer) eventer->EventDirectoryDelete(d);
  return FileOps().rmdir(Sys(d).c_str()) == 0 ? 0 : errno;
}

// ---- Paths ---------------------------------------------------------------------------------------------

bool IsPathDelimiter(UChar c) {
#ifdef _WIN32
  // On Windows both kinds of slash count as delimiters.
  return c == u'\\' || c == u'/';
#else
  return c == u'/';
#endif
}

UStr AddTrailingBackslash(UView path) {
  UStr s(path);
  // An empty path stays empty rather than becoming a root; a delimiter is added only when one is
  // missing.
  if (!s.empty() && !IsPathDelimiter(s.back())) s += kPathDelim;
  return s;
}
UStr AddTrailingBackslash2(UView path) { return AddTrailingBackslash(path); }

UStr ExcludeTrailingBackslash(UView path) {
  size_t n = path.size();
  while (n > 0 && IsPathDelimiter(path[n - 1])) --n;
  return UStr(path.substr(0, n));
}
UStr ExcludeTrailingBackslash2(UView path) { return ExcludeTrailingBackslash(path); }

// Returns false when any component between delimiters is "." or "..". The trailing delimiter added
// first lets the last component be checked too: "a/.." becomes "a/../", which gives false. A
// component counts only when a delimiter comes before it.
bool IsPathWithoutDots(UView path) {
  UStr s = AddTrailingBackslash(path);
  if (s.empty()) return true;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (!IsPathDelimiter(s[i]) || s[i + 1] != u'.') continue;
    if (IsPathDelimiter(s[i + 2])) return false;
    if (i + 3 < s.size() && s[i + 2] == u'.' && IsPathDelimiter(s[i + 3])) return false;
  }
  return true;
}

bool IsDotOrDotDot(UView name) { return name == u"." || name == u".."; }

namespace {
// Returns the index just after the last delimiter, or after ':' on Windows, and 0 when there is
// none. For example, "dir/file.txt" gives 4.
size_t NameStart(UView path) {
  size_t i = path.size();
  while (i > 0 && !IsPathDelimiter(path[i - 1])
#ifdef _WIN32
         && path[i - 1] != u':'
#endif
  )
    --i;
  return i;
}
}  // namespace

// The path part keeps its trailing delimiter, so "dir/file.txt" splits into "dir/" and "file.txt".
UStr ExtractFilePath(UView path) { return UStr(path.substr(0, NameStart(path))); }
UStr ExtractFileName(UView path) { return UStr(path.substr(NameStart(path))); }

// Makes a relative path absolute by joining it to the current directory. Empty and "." components
// are then dropped, and ".." removes the component before it; a ".." at the root is ignored. For
// example, with cwd "/home/u", "../x/./y/" gives "/home/x/y/". If the current directory is
// unknown, the path is returned unchanged.
UStr ExpandFileName(UView path) {
  if (path.empty()) return UStr();
  UStr full;
  if (IsPathDelimiter(path[0])) {
    full.assign(path);
  } else {
    UStr cwd = GetCurrentDir();
    if (cwd.empty()) return UStr(path);
    full = AddTrailingBackslash(cwd) + UStr(path);
  }
  std::vector<UStr> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = i;
    while (j < full.size() && !IsPathDelimiter(full[j])) ++j;
    UStr part = full.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  UStr out;
  for (const UStr& p : parts) {
    out += kPathDelim;
    out += p;
  }
  // When every component cancels out, the result is the root. The size check below stops the root
  // from getting a second delimiter.
  if (out.empty()) out += kPathDelim;
  if (IsPathDelimiter(full.back()) && out.size() > 1) out += kPathDelim;
  return out;
}

// The first form keeps the trailing delimiter; GetProgramDir strips it.
UStr GetProgramDirSlash() { return ExtractFilePath(GetProgramFileName()); }
UStr GetProgramDir() { return ExcludeTrailingBackslash(GetProgramDirSlash()); }

// Appends the full paths of the non-directory entries that match mask, without clearing list
// first; attributes is ignored. The masks "", "*" and "*.*" match every name without calling
// MatchesFileMask.
int FindFilesToList(UView dir, UView mask, int32_t /*attributes*/, std::vector<UStr>& list) {
  std::string sysDir = Sys(ExcludeTrailingBackslash(dir));
  if (sysDir.empty()) sysDir.assign(1, '/');  // (a literal here trips a false -Wrestrict in GCC 12)
  std::vector<std::string> names;
  if (int rc = ListDirectoryNames(sysDir, names)) return rc;
  // Sorted, so that callers that walk the list in order see the same order on every system.
  std::sort(names.begin(), names.end());
  const bool all = mask.empty() || mask == u"*.*" || mask == u"*";
  const std::string sysMask = Sys(mask);
  for (const std::string& n : names) {
    if (!all && !MatchesFileMask(sysMask, n)) continue;
    TFileStatus st;
    // An entry whose status cannot be read is kept in the list.
    if (FileStatusOfName(sysDir + "/" + n, true, st) == 0 && st.Kind == fk_Directory) continue;
    list.push_back(AddTrailingBackslash(ExcludeTrailingBackslash(dir)) + FileNameFromSys(n));
  }
  return 0;
}

// ---- Safe file replacement -----------------------------------------------------------------------------

int GetFileModeOwner(UView name, TFileModeOwner& info) {
  // info is reset, so a missing file returns 0 with Exists false, while other lookup errors are
  // returned.
  info = TFileModeOwner();
  TFileStatus st;
  if (int rc = FileStatusOfName(Sys(name), true, st)) return rc == ENOENT ? 0 : rc;
  info.Exists = true;
  info.Mode = st.Mode & kFileModePermissions;
  info.Uid = st.Uid;
  info.Gid = st.Gid;
  return 0;
}

int ApplyFileModeOwner(int fd, const TFileModeOwner& info) {
  // A file that did not exist has nothing to restore. The result reflects only fchmod, since the
  // fchown result is ignored.
  if (!info.Exists) return 0;
  // Owner first: a change of owner clears the set-id bits, which the mode then restores.
  (void)FileOps().fchown(fd, info.Uid, info.Gid);  // only permitted to a privileged process
  return FileOps().fchmod(fd, info.Mode) == 0 ? 0 : errno;
}
