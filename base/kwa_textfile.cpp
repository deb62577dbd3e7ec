/*
 * Wraps a POSIX file descriptor as a line-oriented text file with an optional write buffer and a
 * read buffer. A name set by Assign is opened by OpenRead, Rewrite or Append, and each open or
 * assign first closes the previous descriptor. Writes collect in fWriteBuf up to fBufSize bytes;
 * Flush and Close push them out. ReadLine pulls blocks through FillReadBuffer and splits them at
 * LF, CR LF or a lone CR. Results are errno values, with 0 for success.
 */
#include "base/kwa_textfile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#ifndef O_CLOEXEC
// Defining missing flags as 0 lets them be ORed in unconditionally.
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

TTextFile::~TTextFile() { Close(); }

void TTextFile::Assign(std::string path) {
  Close();
  fName = std::move(path);
}

void TTextFile::SetBufferSize(size_t size) {
  Flush();
  fBufSize = size;
}

int TTextFile::AssignStdout() {
  Close();
  fName.clear();
  // Descriptor 1 is not owned, so Close flushes it but never closes standard output.
  fFd = 1;
  fOwnsFd = false;
  return 0;
}

int TTextFile::OpenWith(int flags) {
  Close();
  int fd;
  do {
    // An open interrupted by a signal is retried rather than reported as EINTR.
    fd = ::open(fName.c_str(), flags | O_CLOEXEC | O_BINARY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fFd = fd;
  fOwnsFd = true;
  fReadPos = fReadLen = 0;
  fReadEof = false;
  return 0;
}

int TTextFile::OpenRead() { return OpenWith(O_RDONLY); }
int TTextFile::Rewrite() { return OpenWith(O_WRONLY | O_CREAT | O_TRUNC); }
int TTextFile::Append() { return OpenWith(O_WRONLY | O_APPEND); }

int TTextFile::OpenAppendOrCreate() {
  int rc = Append();
  // The file is created only when it does not exist; other Append errors are returned as they are.
  if (rc == ENOENT) rc = OpenWith(O_WRONLY | O_APPEND | O_CREAT);
  return rc;
}

static int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= size_t(w);
  }
  return 0;
}

int TTextFile::Write(std::string_view bytes) {
  if (fFd < 0) return EBADF;
  if (fBufSize == 0) return WriteAll(fFd, bytes.data(), bytes.size());
  // When the bytes would overfill the buffer, the buffer is flushed first so output stays in
  // order. Data of at least fBufSize bytes then goes straight to the descriptor.
  if (fWriteBuf.size() + bytes.size() > fBufSize) {
    if (int rc = Flush()) return rc;
    if (bytes.size() >= fBufSize) return WriteAll(fFd, bytes.data(), bytes.size());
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
  // The buffer is cleared even when the write fails, so unwritten bytes are dropped.
  fWriteBuf.clear();
  return rc;
}

int TTextFile::Close() {
  if (fFd < 0) return 0;
  int rc = Flush();
  // A close error is reported only if the flush succeeded, so the first error wins.
  if (fOwnsFd && ::close(fFd) != 0 && rc == 0) rc = errno;
  fFd = -1;
  fOwnsFd = false;
  fReadBuf.clear();
  fReadPos = fReadLen = 0;
  fReadEof = false;
  return rc;
}

int TTextFile::FillReadBuffer() {
  // The read buffer is fBufSize bytes, or 4096 when writes are unbuffered.
  if (fReadBuf.size() < (fBufSize ? fBufSize : 4096)) fReadBuf.resize(fBufSize ? fBufSize : 4096);
  for (;;) {
    ssize_t r = ::read(fFd, fReadBuf.data(), fReadBuf.size());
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
  // A last line without a line end returns with eof false; only the following call, which reads
  // nothing, reports eof.
  eof = !any;
  return 0;
}
