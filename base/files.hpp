// File helpers and file events.
//
// Every file operation comes in two forms: one returns the platform's error code (0 for success;
// on unix an errno value) and one raises EFileException with a message naming the operation, the
// code, the file and the system's text for the code. Besides those: path routines, a buffered file
// copy, move-or-copy, recursive directory copy and delete, the program's own location, and the
// helpers that the safe file replacement of the mover and of the ini file share.
//
// File names are 16-bit texts; they reach the system in the locale charset.
//
// TFileEventer is an observer that every routine accepts as an optional last argument and
// notifies before it acts. The program itself never creates one (all calls pass none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.hpp"
#include "base/types.hpp"

// ---- Errors ----------------------------------------------------------------------------------------

class EFileException : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// Raised with the "error [%d] of opening file" text.
class EFileExceptionOpenError : public EFileException {
 public:
  using EFileException::EFileException;
};

// ---- File events -------------------------------------------------------------------------------------

enum TFileEventerEventType : int32_t {
  feet_FileOpen,
  feet_FileClose,
  feet_Rename,
  feet_DirectoryCreate,
  feet_DirectoryDelete,
  feet_Read,
  feet_Write,
  feet_AttrGet,
  feet_AttrSet,
  feet_DateGet,
  feet_DateSet,
  feet_FileDelete,
  feet_FileTruncate,
  feet_Flush,
};

struct TFileEventerEventData {
  TFileEventerEventType EventType = feet_FileOpen;
  UStr Str1;  // the (first) name
  UStr Str2;  // the new name of a rename
  int32_t Int = 0;  // attributes (attribute set) or byte count (read, write)
  int64_t Int64 = 0;
  double DateTime = 0;  // date set
};

class TFileEventer;
using TFileEventer_FileEvent = std::function<void(TFileEventer* sender, const TFileEventerEventData& data)>;

class TFileEventer {
 public:
  TFileEventer() = default;
  virtual ~TFileEventer() = default;
  TFileEventer(const TFileEventer&) = delete;
  TFileEventer& operator=(const TFileEventer&) = delete;

  const TFileEventer_FileEvent& OnFileEvent() const { return f_OnFileEvent; }
  void SetOnFileEvent(TFileEventer_FileEvent handler) { f_OnFileEvent = std::move(handler); }

  // Each does nothing without a handler; otherwise it fills the one reused record and calls it.
  virtual void EventFileOpen(UView name);
  virtual void EventFileClose(UView name);
  virtual void EventRename(UView oldName, UView newName);
  virtual void EventDirectoryCreate(UView name);
  virtual void EventDirectoryDelete(UView name);
  virtual void EventRead(UView name, int32_t count);
  virtual void EventWrite(UView name, int32_t count);
  virtual void EventAttrSet(UView name, int32_t attributes);
  virtual void EventAttrGet(UView name);
  virtual void EventDateSet(UView name, double dateTime);
  virtual void EventDateGet(UView name);
  virtual void EventFileDelete(UView name);
  virtual void EventFileTruncate(UView name);
  virtual void EventFlush(UView name);

 protected:
  void Fire(TFileEventerEventType type, UView str1, UView str2 = {}, int32_t intValue = 0,
            double dateTime = 0);

  TFileEventer_FileEvent f_OnFileEvent;
  TFileEventerEventData f_Data;
};

// ---- Messages ----------------------------------------------------------------------------------------

// The system's message text for an error code (implemented by the platform layer).
UStr SysErrorText(int code);

UStr FormatFileOpenError(int code, UView fileName);
UStr FormatFileCreateError(int code, UView fileName);
UStr FormatFileDeleteError(int code, UView fileName);
UStr FormatFileWriteError(int code, UView fileName);

// Each raises nothing for code 0. The open error raises EFileExceptionOpenError, the others
// EFileException.
void RaiseFileWriteError(int code, UView fileName);
void RaiseFileGeneralError(int code, UView fileName);
void RaiseFileReadError(int code, UView fileName);
void RaiseFileOpenError(int code, UView fileName);
void RaiseFileCreateError(int code, UView fileName);
void RaiseFileSeekError(int code, UView fileName);
void RaiseFileOpenOrCreateError(int code, UView fileName);
void RaiseDirCreateError(int code, UView dirName);
void RaiseFileDeleteError(int code, UView fileName);
void RaiseFileSetAttrError(int code, UView fileName);
void RaiseFileGetAttrError(int code, UView fileName);
void RaiseFileRenameError(int code, UView oldName, UView newName);
void RaiseFileMoveError(int code, UView source, UView destination);

// ---- Names for the system ------------------------------------------------------------------------------

// A file name in the form the system takes (the locale charset).
std::string FileNameToSys(UView name);
UStr FileNameFromSys(std::string_view name);

// ---- Text files ------------------------------------------------------------------------------------------
// The file object owns its buffer: the "caller-supplied buffer" forms take the buffer's size.

[[nodiscard]] int TextOpenRead(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
void TextOpenReadOrRaise(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
[[nodiscard]]
int TextOpenReadBuf(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer = nullptr);
void TextOpenReadBufOrRaise(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer = nullptr);
// Open an already assigned file for appending (it must exist) / create or truncate it.
[[nodiscard]] int TextAppendNotify(TTextFile& f, TFileEventer* eventer = nullptr);
void TextAppendOrRaise(TTextFile& f, TFileEventer* eventer = nullptr);
[[nodiscard]] int TextRewriteNotify(TTextFile& f, TFileEventer* eventer = nullptr);
void TextRewriteOrRaise(TTextFile& f, TFileEventer* eventer = nullptr);
// Assign and create or truncate.
[[nodiscard]] int TextCreate(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
void TextCreateOrRaise(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
[[nodiscard]]
int TextCreateBuf(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer = nullptr);
void TextCreateBufOrRaise(TTextFile& f, UView name, size_t bufSize, TFileEventer* eventer = nullptr);
// Assign and open for appending; a missing file is created.
[[nodiscard]] int TextOpenAppend(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
void TextOpenAppendOrRaise(TTextFile& f, UView name, TFileEventer* eventer = nullptr);
[[nodiscard]] int TextCloseNotify(TTextFile& f, TFileEventer* eventer = nullptr);
// Writes a byte range through the file's buffer (flushed whenever it is full).
[[nodiscard]]
int TextWriteBuffer(TTextFile& f, const void* data, ptrdiff_t length, TFileEventer* eventer = nullptr);
void TextWriteBufferOrRaise(TTextFile& f, const void* data, ptrdiff_t length,
                            TFileEventer* eventer = nullptr);
// Reads one line of bytes (LF, CR LF or a lone CR end it); false at the end of the file.
[[nodiscard]]
bool TextReadLineOrRaise(TTextFile& f, std::string& line, TFileEventer* eventer = nullptr);

// ---- Untyped files ---------------------------------------------------------------------------------------

// Open modes of FileOpenWithMode.
inline constexpr int fmOpenRead = 0;
inline constexpr int fmOpenWrite = 1;
inline constexpr int fmOpenReadWrite = 2;

// A file of bytes (record size 1) on a descriptor, unbuffered.
class TUntypedFile {
 public:
  TUntypedFile() = default;
  ~TUntypedFile();
  TUntypedFile(const TUntypedFile&) = delete;
  TUntypedFile& operator=(const TUntypedFile&) = delete;

  const UStr& Name() const { return fName; }
  int Descriptor() const { return fFd; }
  // Read: done = 0 at the end of the file. Write: done < count only when the system wrote less.
  [[nodiscard]] int Read(void* buffer, size_t count, size_t& done);
  [[nodiscard]] int Write(const void* buffer, size_t count, size_t& done);
  [[nodiscard]] int Close();

 private:
  friend int FileCreate(TUntypedFile&, UView, TFileEventer*);
  friend int FileOpenWithMode(TUntypedFile&, UView, int, TFileEventer*);
  UStr fName;
  int fFd = -1;
};

// Assigns and creates (or truncates) a file.
[[nodiscard]] int FileCreate(TUntypedFile& f, UView name, TFileEventer* eventer = nullptr);
void FileCreateOrRaise(TUntypedFile& f, UView name, TFileEventer* eventer = nullptr);
// Assigns and opens an existing file in an open mode (fmOpenRead, fmOpenWrite, fmOpenReadWrite).
// The mode is an argument of the call, so nothing global is changed.
[[nodiscard]]
int FileOpenWithMode(TUntypedFile& f, UView name, int mode, TFileEventer* eventer = nullptr);
void FileOpenWithModeOrRaise(TUntypedFile& f, UView name, int mode, TFileEventer* eventer = nullptr);
[[nodiscard]] int FileCloseNotify(TUntypedFile& f, TFileEventer* eventer = nullptr);

// ---- Files and directories -----------------------------------------------------------------------------

[[nodiscard]] int DeleteFileNotify(UView name, TFileEventer* eventer = nullptr);
// Renames a file or directory; on unix an existing target file is replaced.
void RenameOrRaise(UView oldName, UView newName, TFileEventer* eventer = nullptr);

// Attributes. The directory bit is 0x10 on both platforms. On unix an attribute value holds:
// 0x01 read-only (the owner may not write), 0x02 hidden (the name starts with "."), 0x10
// directory, and kFileAttrUnixMode with the permission bits (mode & 07777) in bits 16 to 27.
// Setting attributes on unix applies those permission bits when kFileAttrUnixMode is present,
// else only the read-only bit (set: all write permissions removed; clear: the owner may write).
inline constexpr int32_t kFileAttrReadOnly = 0x01;
inline constexpr int32_t kFileAttrHidden = 0x02;
inline constexpr int32_t kFileAttrDirectory = 0x10;
inline constexpr int32_t kFileAttrUnixMode = 0x8000;
[[nodiscard]]
int FileGetAttrNotify(UView name, int32_t& attributes, TFileEventer* eventer = nullptr);
int32_t FileGetAttrOrRaise(UView name, TFileEventer* eventer = nullptr);
[[nodiscard]]
int FileSetAttrNotify(UView name, int32_t attributes, TFileEventer* eventer = nullptr);
void FileSetAttrOrRaise(UView name, int32_t attributes, TFileEventer* eventer = nullptr);
bool IsDirectoryAttr(int32_t attributes);
bool IsNotDirectory(int32_t attributes);

// Creates one directory (trailing separators removed first).
[[nodiscard]] int CreateDirNotify(UView name, TFileEventer* eventer = nullptr);
void CreateDirOrRaise(UView name, TFileEventer* eventer = nullptr);
// Creates a directory with all missing parents: an I/O error gives its code, any other failure
// (an empty name, a file in the way) -1.
[[nodiscard]] int ForceDirectoriesNotify(UView name, TFileEventer* eventer = nullptr);
void ForceDirectoriesOrRaise(UView name, TFileEventer* eventer = nullptr);

// Renames; when that fails, copies (256 KB buffer) and deletes the source. A failed copy deletes
// the partial destination and returns its code. A source that cannot be deleted after a good
// copy still gives 0.
[[nodiscard]] int MoveFileOrCopy(UView source, UView destination, TFileEventer* eventer = nullptr);
void MoveFileOrCopyOrRaise(UView source, UView destination, TFileEventer* eventer = nullptr);

// Copies a file in chunks of bufSize bytes through the caller's buffer. A write shorter than the
// read gives EIO (write fault); any failure after the destination was created deletes it. The
// code form returns EINVAL for a missing buffer or a size <= 0; the raising form raises
// "invalid buffer address" / "invalid buffer size".
[[nodiscard]]
int CopyFileWithBuffer(UView source, UView destination, void* buffer, TFileEventer* eventer,
                       ptrdiff_t bufSize);
void CopyFileWithBufferOrRaise(UView source, UView destination, void* buffer, TFileEventer* eventer,
                               ptrdiff_t bufSize);
// The raising copy with its own 128 KB buffer.
void CopyFileBuffered(UView source, UView destination, TFileEventer* eventer = nullptr);
inline constexpr size_t kCopyFileBufferedSize = 128 * 1024;
inline constexpr size_t kMoveCopyBufferSize = 256 * 1024;

// Copies the source directory itself into the target directory (target/<source name>/...),
// every entry included, with the attributes of the source entries. Symbolic links are copied as
// the files they point to. Returns the first failure's code.
[[nodiscard]] int CopyDirTree(UView sourceDir, UView targetDir, TFileEventer* eventer = nullptr);
// Delete every entry of a directory / the directory with its contents. A missing directory gives
// ENOENT (path not found). Symbolic links are deleted as links, never followed. A path whose last
// component is empty ("dir/") has only its contents deleted. The root directory and an empty
// path are refused with EINVAL.
[[nodiscard]] int DeleteDirContents(UView dir, TFileEventer* eventer = nullptr);
[[nodiscard]] int DeleteDirTree(UView dir, TFileEventer* eventer = nullptr);

// ---- Paths ---------------------------------------------------------------------------------------------

#ifdef _WIN32
inline constexpr UChar kPathDelim = u'\\';
#else
inline constexpr UChar kPathDelim = u'/';
#endif
bool IsPathDelimiter(UChar c);

// The separator appended unless the path ends with one (an empty path stays empty).
UStr AddTrailingBackslash(UView path);
UStr AddTrailingBackslash2(UView path);
// All trailing separators removed; empty when there are only separators.
UStr ExcludeTrailingBackslash(UView path);
UStr ExcludeTrailingBackslash2(UView path);
// After adding a trailing separator the path holds no "/./" and no "/../" (a leading "./" or
// "../" without a separator in front is not found: callers that need every component checked
// test the components themselves).
bool IsPathWithoutDots(UView path);
bool IsDotOrDotDot(UView name);
// The directory part with its trailing separator / the name part of a path.
UStr ExtractFilePath(UView path);
UStr ExtractFileName(UView path);
// A path made absolute against the current directory with "." and ".." components resolved.
UStr ExpandFileName(UView path);

// The full path of the running program (implemented by the platform layer; empty when the system
// does not tell), its directory with and without the trailing separator.
UStr GetProgramFileName();
UStr GetProgramDirSlash();
UStr GetProgramDir();

// Appends the full path of every entry of the directory that matches the mask, directories
// excluded. The mask is a shell pattern; "*.*" and "*" match every name (names without a dot and
// hidden names included). The attribute argument is accepted and not used on unix: hidden and
// system entries are always listed. Returns 0, or the code of a directory that cannot be read.
[[nodiscard]]
int FindFilesToList(UView dir, UView mask, int32_t attributes, std::vector<UStr>& list);

// ---- Safe file replacement -----------------------------------------------------------------------------
// Shared by the ini file save and the file mover.

// Permission bits, owner and group of an existing file (stat: a link gives its target's).
struct TFileModeOwner {
  bool Exists = false;
  TFileMode Mode = 0;
  TFileOwnerId Uid = 0;
  TFileOwnerId Gid = 0;
};
// Reads them; a missing file gives 0 with Exists false; another failure its code.
[[nodiscard]] int GetFileModeOwner(UView name, TFileModeOwner& info);
// Gives an open file the permission bits and, where the process may, the owner and group of the
// file it is about to replace. A failure to set the bits is returned; a refused change of owner
// (EPERM) is not an error. Nothing happens when info.Exists is false.
[[nodiscard]] int ApplyFileModeOwner(int fd, const TFileModeOwner& info);

// ---- Exclusive change of a file ------------------------------------------------------------------------
// Implemented by the platform layer.

// An exclusive advisory lock on an existing file, held from Lock until Unlock or the end of the
// object. Those who take it on the same file run one after the other; nothing else is kept out.
// The lock belongs to the file as Lock opened it, so two locks taken by separate Lock calls exclude
// each other also inside one process (threads included).
// Made for files that are replaced by renaming a new file over their name: after the wait Lock
// checks that the name still names the file it locked, and when a holder before it has replaced
// the file meanwhile, it locks the new one instead. So the holder has the file that the name
// names, and keeps the lock while it puts its own new file in place (release it afterwards).
// The wait has no time limit: every holder is a short read-modify-write of the program itself.
class TFileLock {
 public:
  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Opens the file for reading and waits for the lock. Returns 0, or the code of the open (a
  // missing file: ENOENT), of the lock or of a look-up; then nothing is held.
  [[nodiscard]] int Lock(UView name);
  void Unlock();
  bool Locked() const { return fFd >= 0; }

 private:
  int fFd = -1;
};

// Whether the caller may change the file: 0 when the system grants it write access (by the
// effective ids) and at least one write permission bit of the file is set; EACCES otherwise, or the
// code of a failed look-up. The second condition keeps a file that nobody may write read-only also
// for a caller whom the system lets write anything (root): it was made read-only on purpose.
[[nodiscard]] int FileWritableCode(UView name);

// ---- Standard error stream (implemented by the platform layer) -------------------------------
// Catches what a library writes to the process's standard error while it starts (the audio
// library's start among them). Where the platform has no descriptors to redirect, both capture
// calls return -1 and change nothing.

// Points descriptor 2 at the null device / at the file (opened write-only, appending, created
// when missing with mode 0666 under the umask, truncated) and returns a saved copy of the old
// descriptor 2, or -1 when nothing was changed.
[[nodiscard]] int StderrToNull();
[[nodiscard]] int StderrToFile(UView fileName);
// Puts the saved descriptor back on 2 and closes it; nothing for a negative value.
void StderrRestore(int saved);

// ---- System calls of the file helpers (implemented by the platform layer) --------------------------
// Names are in the system's form (FileNameToSys). Each returns 0 or the system's error code.

// The current directory; empty when the system cannot tell it.
UStr GetCurrentDir();

enum TFileKind : int32_t { fk_Regular, fk_Directory, fk_SymLink, fk_Other };

// What the system tells about a directory entry.
struct TFileStatus {
  TFileKind Kind = fk_Other;
  TFileMode Mode = 0;  // permission bits (kFileModePermissions)
  TFileOwnerId Uid = 0;
  TFileOwnerId Gid = 0;
  uint64_t Device = 0;  // Device and Node together tell the entry: two names with the same pair
  uint64_t Node = 0;    // are links to one file
};
// followLink: a symbolic link tells about its target (unix stat); otherwise about itself (lstat).
[[nodiscard]]
int FileStatusOfName(const std::string& sysName, bool followLink, TFileStatus& status);
[[nodiscard]] int FileStatusOfDescriptor(int fd, TFileStatus& status);

// The names of a directory's entries other than "." and "..", in the system's order.
[[nodiscard]] int ListDirectoryNames(const std::string& sysDir, std::vector<std::string>& names);
// Whether a name matches a mask of the system's shell patterns ("*", "?", "[...]").
bool MatchesFileMask(const std::string& sysMask, const std::string& sysName);
