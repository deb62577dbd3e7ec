/*
 * Routes all file access through a replaceable table of open, read, write, fsync and close
 * functions, and gives TTextFile buffered writes and line reads over one descriptor. A file is
 * named by Assign or bound to stdout or stderr, then opened through OpenWith. Write and WriteLine
 * gather bytes in fWriteBuf until Flush, while ReadLine and PeekRead/SkipRead share fReadBuf,
 * fReadPos and fReadLen. Opening or assigning first closes the previous descriptor, which flushes
 * pending bytes. Results are errno values, with 0 for success.
 */
#include "base/textfile.hpp"

#include <cerrno>

// ---- File-operation layer ------------------------------------------------------------------------

namespace {
const TFileOps* gFileOps = nullptr;  // none installed: the default table
}  // namespace

const TFileOps& FileOps() { return gFileOps ? *gFileOps : DefaultFileOps(); }
const TFileOps* SetFileOps(const TFileOps* ops) {
  // The previous table is returned as a pointer even when none was installed, so passing it back
  // later installs the default table explicitly.
  const TFileOps* old = gFileOps ? gFileOps : &DefaultFileOps();
  gFileOps = ops;
  return old;
}

// ---- Text file -------------------------------------------------------------------------------------

// The implicit closes and flushes below drop their result: a write error is kept in WriteError
// (until the file is opened or assigned again), and a caller that wants the result of a close
// calls Close itself first.
TTextFile::~TTextFile() { (void)Close(); }

void TTextFile::Assign(std::string path) {
  (void)Close();
  fName = std::move(path);
}

void TTextFile::SetBufferSize(size_t size) {
  (void)Flush();
  fBufSize = size;
}

int TTextFile::AssignStdout() {
  (void)Close();
  fName.clear();
  fFd = 1;
  fOwnsFd = false;
  fWriteError = 0;
  return 0;
}

int TTextFile::AssignStderr() {
  (void)Close();
  fName.clear();
  fFd = 2;
  fOwnsFd = false;
  fWriteError = 0;
  return 0;
}

int TTextFile::OpenWith(int flags, TFileMode mode) {
  (void)Close();
  int fd;
  do {
    // Interrupted opens are retried; any other failure returns errno and leaves the file closed.
    fd = FileOps().open(fName.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fFd = fd;
  fOwnsFd = true;
  fReadPos = fReadLen = 0;
  fReadEof = false;
  fWriteError = 0;
  return 0;
}

int TTextFile::OpenRead() { return OpenWith(kFileOpenRead); }
int TTextFile::Rewrite() { return OpenWith(kFileOpenWrite | kFileOpenCreate | kFileOpenTruncate); }
int TTextFile::Append() { return OpenWith(kFileOpenWrite | kFileOpenAppend); }

int TTextFile::OpenAppendOrCreate() {
  int rc = Append();
  // Append alone does not create, so only a missing file (ENOENT) leads to a second open with
  // create.
  if (rc == ENOENT) rc = OpenWith(kFileOpenWrite | kFileOpenAppend | kFileOpenCreate);
  return rc;
}

int TTextFile::CreateExclusive(TFileMode mode) {
  return OpenWith(kFileOpenWrite | kFileOpenCreate | kFileOpenExclusive | kFileOpenNoFollow, mode);
}

static int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ptrdiff_t w = FileOps().write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;  // a write that makes no progress would loop for ever
    p += w;
    n -= size_t(w);
  }
  return 0;
}

int TTextFile::Write(std::string_view bytes) {
  if (fFd < 0) return NoteWrite(EBADF);
  if (fBufSize == 0) return NoteWrite(WriteAll(fFd, bytes.data(), bytes.size()));
  // E.g. with fBufSize 4096 and 4000 bytes buffered, 200 more bytes flush the 4000 and are then
  // buffered, while 5000 bytes flush and go straight to the descriptor.
  if (fWriteBuf.size() + bytes.size() > fBufSize) {
    if (int rc = Flush()) return rc;
    if (bytes.size() >= fBufSize) return NoteWrite(WriteAll(fFd, bytes.data(), bytes.size()));
  }
  fWriteBuf.append(bytes);
  return 0;
}

int TTextFile::WriteLine(std::string_view bytes) {
  if (int rc = Write(bytes)) return rc;
  return Write(kTextLineEnd);
}

int TTextFile::Flush() {
  if (fFd < 0 || fWriteBuf.empty()) return 0;
  int rc = WriteAll(fFd, fWriteBuf.data(), fWriteBuf.size());
  // Cleared even when the write fails, so those bytes are not sent again.
  fWriteBuf.clear();
  return NoteWrite(rc);
}

int TTextFile::Sync() {
  if (fFd < 0) return EBADF;
  if (int rc = Flush()) return rc;
  if (FileOps().fsync(fFd) != 0) return errno;
  return 0;
}

int TTextFile::Close() {
  if (fFd < 0) return 0;
  int rc = Flush();
  // Only owned descriptors are closed, so stdout and stderr stay open; a flush error takes
  // precedence over a close error.
  if (fOwnsFd && FileOps().close(fFd) != 0 && rc == 0) rc = errno;
  fFd = -1;
  fOwnsFd = false;
  fReadBuf.clear();
  fReadPos = fReadLen = 0;
  fReadEof = false;
  return rc;
}

int TTextFile::FillReadBuffer() {
  // A zero fBufSize, meaning unbuffered writes, still reads in 4096-byte blocks.
  if (fReadBuf.size() < (fBufSize ? fBufSize : 4096)) fReadBuf.resize(fBufSize ? fBufSize : 4096);
  for (;;) {
    ptrdiff_t r = FileOps().read(fFd, fReadBuf.data(), fReadBuf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    fReadPos = 0;
    fReadLen = size_t(r);
    if (r == 0) fReadEof = true;
    return 0;
  }
}

int TTextFile::ReadLine(std::string& line, bool& eof) {
  line.clear();
  eof = false;
  if (fFd < 0) return EBADF;
  bool any = false;
  for (;;) {
    if (fReadPos >= fReadLen) {
      if (fReadEof) break;
      if (int rc = FillReadBuffer()) return rc;
      if (fReadEof) break;
    }
    char c = fReadBuf[fReadPos++];
    any = true;
    if (c == '\n') return 0;
    if (c == '\r') {
      // A CR LF pair or a lone CR ends the line.
      if (fReadPos >= fReadLen && !fReadEof) {
        if (int rc = FillReadBuffer()) return rc;
      }
      if (fReadPos < fReadLen && fReadBuf[fReadPos] == '\n') ++fReadPos;
      return 0;
    }
    line += c;
  }
  // eof is set only when no byte was consumed, so a last line without a terminator is returned
  // first and eof comes on the next call.
  eof = !any;
  return 0;
}

int TTextFile::PeekRead(const char*& data, size_t& length) {
  data = nullptr;
  length = 0;
  if (fFd < 0) return EBADF;
  if (fReadPos >= fReadLen) {
    if (fReadEof) return 0;
    if (int rc = FillReadBuffer()) return rc;
  }
  data = fReadBuf.data() + fReadPos;
  length = fReadLen - fReadPos;
  return 0;
}

void TTextFile::SkipRead(size_t count) {
  // Clamped, so a count beyond the peeked bytes stops at their end.
  fReadPos = count < fReadLen - fReadPos ? fReadPos + count : fReadLen;
}

void TTextFile::EndReading() {
  fReadPos = fReadLen;
  fReadEof = true;
}
