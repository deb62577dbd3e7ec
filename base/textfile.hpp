// Buffered text file on a file descriptor: the program's "text file" object.
// Standard output is a text file too (AssignStdout); the log file replaces it when a command logs
// to a file. Operations return 0 or the system's error number; they never raise.
//
// Every call that opens, reads, writes, changes or removes a file, made by this object and by the
// file helpers (base/files, base/filemover, base/ini), goes through one table of function
// pointers, the file-operation layer; the platform layer supplies the default table.
// The program always runs on the default table; tests install their own table to make a chosen
// call fail and check that no step of a file replacement can lose data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// ---- File-operation layer ------------------------------------------------------------------------

// Permission bits of a file as unix counts them (07777: set-id, sticky, owner, group, others); the
// platform layer applies them as its own. Owner and group numbers of a file.
using TFileMode = uint32_t;
using TFileOwnerId = uint32_t;
inline constexpr TFileMode kFileModePermissions = 07777;
inline constexpr TFileMode kFileModeOwnerRead = 0400;
inline constexpr TFileMode kFileModeOwnerWrite = 0200;
inline constexpr TFileMode kFileModeOwnerAll = 0700;
inline constexpr TFileMode kFileModeGroupOther = 0077;
inline constexpr TFileMode kFileModeWriteAll = 0222;

// Open flags of the file-operation layer; the platform layer maps them to its own. One of the
// three access modes, with any of the others added. Every descriptor is opened close-on-exec (and
// in binary mode where the platform knows a text mode), so no flag asks for that.
inline constexpr int kFileOpenRead = 0x00;
inline constexpr int kFileOpenWrite = 0x01;
inline constexpr int kFileOpenReadWrite = 0x02;
inline constexpr int kFileOpenAccessMask = 0x03;
inline constexpr int kFileOpenCreate = 0x04;     // a missing file is created with the mode given
inline constexpr int kFileOpenTruncate = 0x08;
inline constexpr int kFileOpenAppend = 0x10;
inline constexpr int kFileOpenExclusive = 0x20;  // with kFileOpenCreate: fails when the name exists
inline constexpr int kFileOpenNoFollow = 0x40;   // a symbolic link at the name fails (ELOOP)
inline constexpr int kFileOpenNonBlock = 0x80;   // opening a pipe or a device does not wait

// The calls have the results and the errno behaviour of the POSIX calls of the same names; open
// takes the flags above.
struct TFileOps {
  int (*open)(const char* path, int flags, TFileMode mode);
  int (*close)(int fd);
  ptrdiff_t (*read)(int fd, void* buf, size_t count);
  ptrdiff_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, TFileMode mode);
  int (*fchown)(int fd, TFileOwnerId owner, TFileOwnerId group);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, TFileMode mode);
  int (*rmdir)(const char* path);
  int (*chmod)(const char* path, TFileMode mode);
};

// The table in use.
const TFileOps& FileOps();
// The table of the plain system calls (implemented by the platform layer).
const TFileOps& DefaultFileOps();
// Installs a table (nullptr: the default one) and returns the one it replaces. Not thread-safe:
// meant for tests, which install a table while no other thread touches files.
const TFileOps* SetFileOps(const TFileOps* ops);

// ---- Text file -------------------------------------------------------------------------------------

class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  void Assign(std::string path);
  const std::string& Name() const { return fName; }
  int Descriptor() const { return fFd; }

  // Buffer size for writing and reading (default 4096; 0 writes through).
  void SetBufferSize(size_t size);

  int AssignStdout();  // the process's standard output; Close() leaves descriptor 1 open
  int AssignStderr();  // the process's standard error; Close() leaves descriptor 2 open
  [[nodiscard]] int OpenRead();
  [[nodiscard]]
  int Rewrite();       // create or truncate
  [[nodiscard]]
  int Append();        // open existing for appending (fails when missing)
  [[nodiscard]] int OpenAppendOrCreate();
  // Creates a new file for writing with the given permission bits; fails (EEXIST) when any entry
  // of that name exists, a symbolic link included, so a planted link is never followed.
  [[nodiscard]] int CreateExclusive(TFileMode mode);

  [[nodiscard]] int Write(std::string_view bytes);
  [[nodiscard]]
  int WriteLine(std::string_view bytes);  // bytes followed by the platform line end
  [[nodiscard]] int Flush();
  // The first error of a write or a flush since the file was last opened or assigned; 0 when
  // every byte handed to the file reached the system. Close keeps it, so that a caller that writes
  // through helpers which do not look at each result still learns, after the last flush, that
  // output was lost.
  int WriteError() const { return fWriteError; }
  [[nodiscard]]
  int Sync();   // flushes the buffer and the system's cache of the file to the disk
  [[nodiscard]] int Close();

  // Reads one line without its end (LF, CR LF or a lone CR). Returns 0 and sets eof when nothing
  // was left to read.
  [[nodiscard]] int ReadLine(std::string& line, bool& eof);

  // Direct access to the read buffer for line readers with rules of their own: PeekRead gives
  // the unread bytes of the buffer, refilling it when it is empty (length 0: end of file);
  // SkipRead consumes bytes of them; EndReading makes every later read see the end of file.
  [[nodiscard]] int PeekRead(const char*& data, size_t& length);
  void SkipRead(size_t count);
  void EndReading();

 private:
  int OpenWith(int flags, TFileMode mode = 0666);
  int FillReadBuffer();
  int NoteWrite(int rc) {
    if (rc != 0 && fWriteError == 0) fWriteError = rc;
    return rc;
  }

  std::string fName;
  int fFd = -1;
  bool fOwnsFd = false;
  size_t fBufSize = 4096;
  std::string fWriteBuf;
  std::vector<char> fReadBuf;
  size_t fReadPos = 0;
  size_t fReadLen = 0;
  bool fReadEof = false;
  int fWriteError = 0;
};
