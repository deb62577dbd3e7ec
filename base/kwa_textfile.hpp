// Buffered text file on a file descriptor: the program's "text file" object.
// Standard output is a text file too (AssignStdout); the log file replaces it when a command logs
// to a file. Operations return 0 or the system's error number; they never raise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

class TTextFile {
 public:
  TTextFile() = default;
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  void Assign(std::string path);
  const std::string& Name() const { return fName; }
  bool IsOpen() const { return fFd >= 0; }

  // Buffer size for writing and reading (default 4096; 0 writes through).
  void SetBufferSize(size_t size);

  int AssignStdout();  // the process's standard output; Close() leaves descriptor 1 open
  int OpenRead();
  int Rewrite();       // create or truncate
  int Append();        // open existing for appending (fails when missing)
  int OpenAppendOrCreate();

  int Write(std::string_view bytes);
  int WriteLine(std::string_view bytes);  // bytes followed by the platform line end
  int Flush();
  int Close();

  // Reads one line without its end (LF, CR LF or a lone CR). Returns 0 and sets eof when nothing
  // was left to read.
  int ReadLine(std::string& line, bool& eof);

 private:
  int OpenWith(int flags);
  int FillReadBuffer();

  std::string fName;
  int fFd = -1;
  bool fOwnsFd = false;
  size_t fBufSize = 4096;
  std::string fWriteBuf;
  std::vector<char> fReadBuf;
  size_t fReadPos = 0;
  size_t fReadLen = 0;
  bool fReadEof = false;
};
