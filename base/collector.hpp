// Stream collectors: assembling input from a non-blocking source without ever blocking.
//
// The owner starts a collection (a text line, a block of bytes, or a pure wait), then calls a check
// whenever its waiter reports the source readable or its time ran out. Each check reads what the
// source has and reports whether the collection is complete, the input ended, an error occurred,
// the time-out passed or the line got too long.
//
// TCollectorBase holds the buffer and the logic and reads through one abstract operation
// (ReadFromSource); TCollectorSocket reads from a socket handle. The source must never block: a
// check reads again after every read that brought data, until the source says "no data".
//
// All input passes through one fixed buffer allocated at creation; the buffer modes hand out spans
// of that buffer without copying (valid until the next check).
//
// A collector belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/sockstart.hpp"
#include "base/strings.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"

enum TCollectorMode : int32_t {
  colm_None = 0,  // no data wanted: a pure wait for the time, the end or the failure of the input
  colm_String = 1,
  colm_Binary = 2,
  colm_FastStr = 3,
  colm_BufString = 4,
  colm_BufBinary = 5,
};

enum TCollectorCheckResult : int32_t {
  colr_NotReady = 0,
  colr_Ready = 1,
  colr_EOF = 2,
  colr_Error = 3,
  colr_Timeout = 4,
  colr_ExceededStringLength = 5,
};

// What a line longer than its maximum does.
enum TCollectorExceedStringLengthMode : int32_t {
  ceslm_Flag = 0,       // cut the line at the maximum, set StringLengthExceeded, go on
  ceslm_Result = 1,     // the check returns colr_ExceededStringLength (the collection stays active)
  ceslm_Exception = 2,  // the check raises ECollectorExceededStringLength
};

// Results of ReadFromSource.
inline constexpr int kCollectorReadData = 0;   // data or nothing: count >= 0 bytes placed
inline constexpr int kCollectorReadEnded = 1;  // the input ended
inline constexpr int kCollectorReadError = 2;  // failure: the source keeps its code and its text

// The running time-out value that means "no limit" (what -1 is in a 32-bit tick). It is also the
// waiter's value for an unlimited wait, so RemainWait... can be handed to a wait as it is.
inline constexpr TKwaTick32 kCollectorNoTimeout = 0xFFFFFFFFu;

// ---- Errors ------------------------------------------------------------------------------------

class ECollectorError : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};
class ECollectorBusy : public ECollectorError {
 public:
  ECollectorBusy() : ECollectorError(std::string_view("Collector busy")) {}
};
class ECollectorInvalidMode : public ECollectorError {
 public:
  ECollectorInvalidMode() : ECollectorError(std::string_view("Collector mode is invalide")) {}
};
class ECollectorExceededStringLength : public ECollectorError {
 public:
  ECollectorExceededStringLength()
      : ECollectorError(std::string_view("Collector got too long string")) {}
};
class ECollectorSizeTooBig : public ECollectorError {
 public:
  ECollectorSizeTooBig() : ECollectorError(std::string_view("Size too big")) {}
};

class TCollectorBase;
// An information callback with a text; the collector itself never calls it.
using TCollectorEventInfo = std::function<void(TCollectorBase& aSender, const UStr& aText)>;

// ---- TCollectorBase ----------------------------------------------------------------------------

class TCollectorBase {
 public:
  // The buffer holds aInputBufSize bytes raised to a multiple of 128 (an exact multiple stays as
  // it is), at least 128; 32 spare bytes are allocated beyond it. A size whose rounding does not
  // fit a signed 32-bit count raises ECollectorSizeTooBig.
  explicit TCollectorBase(int32_t aInputBufSize);
  virtual ~TCollectorBase();
  TCollectorBase(const TCollectorBase&) = delete;
  TCollectorBase& operator=(const TCollectorBase&) = delete;

  // Drops all buffered input; mode colm_None; clears StringLengthExceeded, Eof and FastEof; the
  // running time-out becomes "no limit" and the error code -1.
  void Clear();

  // Starting a collection. Every operation raises ECollectorBusy while a collection other than
  // the pure wait runs. Start... copy Timeout into the running time-out and, when it is neither 0
  // nor "no limit", take the start tick (now or the given one). Next... of the buffer modes copy
  // Timeout but keep the start tick; the other Next... keep both.
  //
  // A line into CollectedString (emptied first), at most aMaxLen bytes. The maximum applies to the
  // bytes before the LF, a CR before the LF included (the CR is dropped after the length rule).
  void StartStringFromNow(int32_t aMaxLen);
  void StartStringFromTick(TKwaTick32 aTick, int32_t aMaxLen);
  void NextString(int32_t aMaxLen);
  // The same into the caller's fast string (emptied first; it must outlive the collection). It
  // always stays terminated by a zero byte.
  void StartFastStringFromNow(FastStringA& aFast, int32_t aMaxLen);
  void StartFastStringFromTick(TKwaTick32 aTick, FastStringA& aFast, int32_t aMaxLen);
  void NextFastString(FastStringA& aFast, int32_t aMaxLen);
  // aLength bytes into the caller's memory (a negative length counts as 0). BinSize tells how many
  // arrived.
  void StartBinaryFromNow(void* aPtr, int32_t aLength);
  void StartBinaryFromTick(TKwaTick32 aTick, void* aPtr, int32_t aLength);
  void NextBinary(void* aPtr, int32_t aLength);
  // A line inside the buffer (BufDataPtr, BufDataLen), without its LF and a CR before it; the CR
  // does not count toward aMaxLen. aMaxLen above the buffer size - 2 raises ECollectorSizeTooBig.
  // Under ceslm_Flag the bytes of a line beyond aMaxLen are dropped as they arrive.
  void StartBufStringFromNow(int32_t aMaxLen);
  void StartBufStringFromTick(TKwaTick32 aTick, int32_t aMaxLen);
  void NextBufString(int32_t aMaxLen);
  TCollectorCheckResult StartBufStringAndCheck(int32_t aMaxLen, TKwaTick32 aTick);
  // aLength bytes inside the buffer; above the buffer size raises ECollectorSizeTooBig. At the
  // end of the input, bytes that arrived are delivered (BufDataLen below aLength) unless FastEof
  // is set, as the binary mode does.
  void StartBufBinaryFromNow(int32_t aLength);
  void StartBufBinaryFromTick(TKwaTick32 aTick, int32_t aLength);
  void NextBufBinary(int32_t aLength);
  // No data wanted: only the time and the end or failure of the input.
  void StartWaitFromNow();
  void StartWaitFromTick(TKwaTick32 aTick);
  void NextWait();

  // One check; the result is also kept in LastCheckResult.
  TCollectorCheckResult CheckCollectorWithTick(TKwaTick32 aTick);
  TCollectorCheckResult CheckCollectorWithNow();

  // The ms left of the running time-out: kCollectorNoTimeout when there is no limit; 0 when it is
  // 0 or has passed (it is then set to 0); else the rest.
  TKwaTick32 RemainWaitFromTheTick(TKwaTick32 aTick);
  TKwaTick32 RemainWaitFromNow();
  // false without a limit; true for 0 or when the time has passed.
  bool IsTimeout(TKwaTick32 aTick) const;

  void SetWaitStartTickToNow();
  void SetWaitStartTickToTick(TKwaTick32 aTick);
  void SetError(int32_t aCode, UStr aText);
  // Bytes filled minus bytes consumed.
  int32_t RemainNonCollectedBytesInLinearBuffer() const { return f_BufTotal - f_BufUsed; }

  // ---- Properties ----
  const char* Buffer() const { return f_Buf.get(); }
  int32_t BufSize() const { return f_BufSize; }
  const char* BufDataPtr() const { return f_BufDataPtr; }
  int32_t BufDataLen() const { return f_BufDataLen; }
  int32_t DirtyLen() const { return f_BufDirty; }
  const char* DirtyStart() const { return f_Buf.get() + f_BufUsed; }
  const std::string& CollectedString() const { return f_String; }
  int32_t BinSize() const { return f_BinSize; }
  bool Eof() const { return f_Eof; }
  bool FastEof() const { return f_FastEof; }
  void SetFastEof(bool aValue) { f_FastEof = aValue; }
  int32_t ErrorCode() const { return f_ErrorCode; }
  const UStr& ErrorDesc() const { return f_ErrorDesc; }
  TKwaTick32 WaitStartTick() const { return f_WaitStartTick; }
  TCollectorMode CollectorMode() const { return f_Mode; }
  TCollectorCheckResult LastCheckResult() const { return f_LastCheckResult; }
  bool CouldBeRawBytesOnSource() const { return f_CouldBeRawBytesOnSource; }
  bool StringLengthExceeded() const { return f_StringLengthExceeded; }
  TKwaTick32 OperationalTimeout() const { return f_OperationalTimeout; }

  // The time allowed for a collection (ms; 0 times out at the first check that finds nothing,
  // kCollectorNoTimeout never). Copied into the running time-out when a collection starts.
  TKwaTick32 Timeout = 0;
  // Every byte read from the source.
  int64_t CollectorReadCounter = 0;
  TCollectorExceedStringLengthMode StringExceededLengthMode = ceslm_Flag;
  TCollectorEventInfo OnInfo;

 protected:
  // Reads at most aSize bytes into aBuffer without blocking. Result kCollectorReadData with aCount
  // >= 0 bytes placed (0: nothing there now), kCollectorReadEnded when the input ended,
  // kCollectorReadError on failure (the code in f_ErrorCode, its text in f_ErrorDesc). A call with
  // aSize 0 only asks whether the input ended or failed, and must not consume anything.
  [[nodiscard]] virtual int ReadFromSource(char* aBuffer, int32_t aSize, int32_t& aCount) = 0;

  int32_t f_ErrorCode = 0;
  UStr f_ErrorDesc;

 private:
  void CheckNotBusy() const;
  void StartTiming(TKwaTick32 aTick);
  void PrepareLine(TCollectorMode aMode, FastStringA* aFast, int32_t aMaxLen);
  void PrepareBinary(void* aPtr, int32_t aLength);
  void PrepareBufString(int32_t aMaxLen);
  void PrepareBufBinary(int32_t aLength);

  TCollectorCheckResult CheckLine(TKwaTick32 aTick);
  TCollectorCheckResult CheckBinary(TKwaTick32 aTick);
  TCollectorCheckResult CheckBufString(TKwaTick32 aTick);
  TCollectorCheckResult CheckBufBinary(TKwaTick32 aTick);
  TCollectorCheckResult CheckWait(TKwaTick32 aTick);
  TCollectorCheckResult TimeoutRule(TKwaTick32 aTick);

  // One read into the free part of the buffer: kCollectorReadData with the count added to the
  // filled and dirty counts, or the source's other result.
  [[nodiscard]] int ReadIntoBuffer(int32_t& aCount);
  // What the read after a look at the buffer brought, for the buffered modes' loops.
  enum TReadOutcome {
    ro_More,    // new bytes: look again
    ro_Wait,    // nothing new: the time-out rule decides
    ro_Ended,   // the input ended: the mode delivers or drops what it holds
    ro_Failed,  // a read error: the collection has ended, the check returns colr_Error
  };
  // ReadIntoBuffer and its result for the loops; a read error ends the collection (MarkFailed)
  // and an unknown result raises (aBinaryMode names the binary modes in the message).
  [[nodiscard]] TReadOutcome ReadMore(bool aBinaryMode);
  void MarkEnded();
  void MarkFailed();
  void Consume(int32_t aCount);
  void MoveUnconsumedToStart();

  int64_t LineLength() const;
  void LineAppend(const char* aData, int32_t aLen);
  void LineDropFinalCR();
  // Appends under the length rule; false when the check must return colr_ExceededStringLength.
  [[nodiscard]] bool LineAppendLimited(const char* aData, int32_t aLen);
  // The length rule for a line over the maximum, by StringExceededLengthMode: false when the check
  // must return colr_ExceededStringLength; raises ECollectorExceededStringLength; or sets
  // StringLengthExceeded and gives true, and the caller keeps the first f_StrMax bytes.
  [[nodiscard]] bool CutLineOverLimit();

  std::unique_ptr<char[]> f_Buf;
  int32_t f_BufSize = 0;
  int32_t f_BufTotal = 0;
  int32_t f_BufUsed = 0;
  int32_t f_BufDirty = 0;
  int32_t f_BufScanned = 0;  // bytes after the consumed mark already searched for LF

  TCollectorMode f_Mode = colm_None;
  std::string f_String;
  int32_t f_StrMax = 0;
  FastStringA* p_Fast = nullptr;
  uint8_t* f_BinPtr = nullptr;
  int32_t f_BinToCollect = 0;
  int32_t f_BinReady = 0;
  int32_t f_BinSize = 0;
  const char* f_BufDataPtr = nullptr;
  int32_t f_BufDataLen = 0;

  TKwaTick32 f_OperationalTimeout = kCollectorNoTimeout;
  TKwaTick32 f_WaitStartTick = 0;

  bool f_Eof = false;
  bool f_FastEof = false;
  bool f_StringLengthExceeded = false;
  bool f_CouldBeRawBytesOnSource = false;
  TCollectorCheckResult f_LastCheckResult = colr_NotReady;
};

// ---- TCollectorSocket --------------------------------------------------------------------------

// Reads from a socket handle that the owner sets and closes; the handle must be non-blocking.
class TCollectorSocket : public TCollectorBase {
 public:
  using TCollectorBase::TCollectorBase;

  TSocket Socket() const { return f_Socket; }
  void SetSocket(TSocket aSocket) { f_Socket = aSocket; }

 protected:
  // One receive through SocketRecv; its code goes to f_ErrorCode. Code 0: the count. The
  // connection-reset code (also what a receive of 0 bytes gives): the input ended. Any other
  // code: its system text goes to f_ErrorDesc, an error.
  //
  // A request for 0 bytes (the pure wait) peeks at one byte instead: a receive of 0 bytes on a
  // stream socket always returns 0, which would report every live connection as ended. The peek
  // tells the end and failures apart from "data waiting" without consuming anything.
  [[nodiscard]] int ReadFromSource(char* aBuffer, int32_t aSize, int32_t& aCount) override;

 private:
  TSocket f_Socket = kInvalidSocket;
};
