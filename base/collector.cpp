/*
 * Turns the bytes of a non-blocking source into a line, a block of bytes or a pure-wait result,
 * through one fixed buffer fed by ReadFromSource. A Start... or Next... call sets the mode, its
 * target and the running time-out. Each CheckCollectorWith... call dispatches on the mode to one
 * Check... loop, which alternates between examining the unconsumed bytes and ReadMore. The loop
 * stops when the collection completes, when the input ends or fails, or when a read brings nothing
 * and TimeoutRule decides. All modes share the buffer counts: f_BufTotal (filled), f_BufUsed
 * (consumed) and f_BufDirty. Completion, end, failure and time-out all set the mode back to
 * colm_None, which lets the next Start... or Next... pass CheckNotBusy.
 */
#include "base/collector.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kBufGranularity = 128;
// Bytes allocated past f_BufSize; ReadIntoBuffer never offers them to a read.
constexpr int32_t kBufSpare = 32;
// The largest multiple of 128 that, with the spare bytes, still fits a signed 32-bit count.
constexpr int64_t kBufSizeLimit = (INT32_MAX - kBufSpare) / kBufGranularity * kBufGranularity;

// Raised when ReadFromSource gives a code other than the three kCollectorRead... results; the
// message marks whether a binary mode was running.
[[noreturn]] void RaiseUnknownReadResult(bool aBinaryMode) {
  throw EKwaBase(std::string_view(aBinaryMode ? "Unknown collector read result {2}"
                                              : "Unknown collector read result {1}"));
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------

TCollectorBase::TCollectorBase(int32_t aInputBufSize) {
  // Example: 200 rounds up to 256, 128 stays 128, and 0 or a negative size gives 128. The rounding
  // runs in 64 bits, so a size near INT32_MAX cannot overflow before the limit check, which
  // rejects anything above 2147483520.
  int64_t size = aInputBufSize < kBufGranularity ? kBufGranularity : aInputBufSize;
  size = (size + kBufGranularity - 1) / kBufGranularity * kBufGranularity;
  if (size > kBufSizeLimit) throw ECollectorSizeTooBig();
  f_BufSize = static_cast<int32_t>(size);
  f_Buf = std::make_unique<char[]>(static_cast<size_t>(f_BufSize) + kBufSpare);
}

TCollectorBase::~TCollectorBase() = default;

// Keeps the buffer allocation, Timeout, StringExceededLengthMode and CollectorReadCounter; only
// the state of the input and of the collection resets.
void TCollectorBase::Clear() {
  f_BufTotal = 0;
  f_BufUsed = 0;
  f_BufDirty = 0;
  f_BufScanned = 0;
  f_BufDataPtr = nullptr;
  f_BufDataLen = 0;
  f_Mode = colm_None;
  f_StringLengthExceeded = false;
  f_Eof = false;
  f_FastEof = false;
  f_OperationalTimeout = kCollectorNoTimeout;
  f_ErrorCode = -1;
}

// ---- Starting collections ----------------------------------------------------------------------

void TCollectorBase::CheckNotBusy() const {
  // The pure wait runs in colm_None, so it never blocks a new collection; every other mode stays
  // set until its check completes, ends, fails or times out.
  if (f_Mode != colm_None) throw ECollectorBusy();
}

// With 0 or no limit the start tick is not needed: TimeoutRule then times out at once or never,
// without reading it.
void TCollectorBase::StartTiming(TKwaTick32 aTick) {
  f_OperationalTimeout = Timeout;
  if (Timeout != 0 && Timeout != kCollectorNoTimeout) f_WaitStartTick = aTick;
}

void TCollectorBase::PrepareLine(TCollectorMode aMode, FastStringA* aFast, int32_t aMaxLen) {
  f_StrMax = aMaxLen;
  if (aMode == colm_String) {
    // String mode writes into f_String, so p_Fast is cleared; the pointer is read only in
    // colm_FastStr.
    f_String.clear();
    p_Fast = nullptr;
  } else {
    p_Fast = aFast;
    FastStringGrow(*p_Fast, 0);  // makes sure there is a buffer for the terminating zero
    p_Fast->fs_Len = 0;
    p_Fast->fs_Str[0] = 0;
  }
  f_Mode = aMode;
}

void TCollectorBase::PrepareBinary(void* aPtr, int32_t aLength) {
  f_BinPtr = static_cast<uint8_t*>(aPtr);
  // A length of 0, or a negative one, completes at the first check, because f_BinReady 0 already
  // reaches it.
  f_BinToCollect = aLength < 0 ? 0 : aLength;
  f_BinReady = 0;
  f_BinSize = 0;
  f_Mode = colm_Binary;
}

void TCollectorBase::PrepareBufString(int32_t aMaxLen) {
  // f_BufSize - 2 leaves room for a line of the maximum followed by CR and LF; with a 128-byte
  // buffer aMaxLen may be at most 126. The comparison runs in 64 bits.
  if (static_cast<int64_t>(aMaxLen) > static_cast<int64_t>(f_BufSize) - 2)
    throw ECollectorSizeTooBig();
  f_StrMax = aMaxLen < 0 ? 0 : aMaxLen;
  // The LF search starts over at the consumed mark, so bytes already buffered are searched again.
  f_BufScanned = 0;
  f_BufDataPtr = nullptr;
  f_BufDataLen = 0;
  f_Mode = colm_BufString;
}

void TCollectorBase::PrepareBufBinary(int32_t aLength) {
  // The block is handed out as one span of the buffer, so it must fit there whole.
  if (aLength > f_BufSize) throw ECollectorSizeTooBig();
  f_BinToCollect = aLength < 0 ? 0 : aLength;
  f_BufDataPtr = nullptr;
  f_BufDataLen = 0;
  f_Mode = colm_BufBinary;
}

void TCollectorBase::StartStringFromNow(int32_t aMaxLen) { StartStringFromTick(GetTick(), aMaxLen); }

void TCollectorBase::StartStringFromTick(TKwaTick32 aTick, int32_t aMaxLen) {
  CheckNotBusy();
  StartTiming(aTick);
  PrepareLine(colm_String, nullptr, aMaxLen);
}

void TCollectorBase::NextString(int32_t aMaxLen) {
  CheckNotBusy();
  PrepareLine(colm_String, nullptr, aMaxLen);
}

void TCollectorBase::StartFastStringFromNow(FastStringA& aFast, int32_t aMaxLen) {
  StartFastStringFromTick(GetTick(), aFast, aMaxLen);
}

void TCollectorBase::StartFastStringFromTick(TKwaTick32 aTick, FastStringA& aFast,
                                             int32_t aMaxLen) {
  CheckNotBusy();
  StartTiming(aTick);
  PrepareLine(colm_FastStr, &aFast, aMaxLen);
}

void TCollectorBase::NextFastString(FastStringA& aFast, int32_t aMaxLen) {
  CheckNotBusy();
  PrepareLine(colm_FastStr, &aFast, aMaxLen);
}

void TCollectorBase::StartBinaryFromNow(void* aPtr, int32_t aLength) {
  StartBinaryFromTick(GetTick(), aPtr, aLength);
}

void TCollectorBase::StartBinaryFromTick(TKwaTick32 aTick, void* aPtr, int32_t aLength) {
  CheckNotBusy();
  StartTiming(aTick);
  PrepareBinary(aPtr, aLength);
}

void TCollectorBase::NextBinary(void* aPtr, int32_t aLength) {
  CheckNotBusy();
  PrepareBinary(aPtr, aLength);
}

void TCollectorBase::StartBufStringFromNow(int32_t aMaxLen) {
  StartBufStringFromTick(GetTick(), aMaxLen);
}

void TCollectorBase::StartBufStringFromTick(TKwaTick32 aTick, int32_t aMaxLen) {
  CheckNotBusy();
  // PrepareBufString runs before StartTiming, so a rejected maximum raises before the running
  // time-out or the start tick change.
  PrepareBufString(aMaxLen);
  StartTiming(aTick);
}

void TCollectorBase::NextBufString(int32_t aMaxLen) {
  CheckNotBusy();
  PrepareBufString(aMaxLen);
  // Only the running time-out is reset; the start tick of the earlier collection still counts.
  f_OperationalTimeout = Timeout;
}

TCollectorCheckResult TCollectorBase::StartBufStringAndCheck(int32_t aMaxLen, TKwaTick32 aTick) {
  // Starting and the first check share aTick, so with a Timeout of 0 a line that is not complete
  // after the reads already gives colr_Timeout here.
  StartBufStringFromTick(aTick, aMaxLen);
  return CheckCollectorWithTick(aTick);
}

void TCollectorBase::StartBufBinaryFromNow(int32_t aLength) {
  StartBufBinaryFromTick(GetTick(), aLength);
}

void TCollectorBase::StartBufBinaryFromTick(TKwaTick32 aTick, int32_t aLength) {
  CheckNotBusy();
  // The same order as in the string variant: the size check raises before the timing changes.
  PrepareBufBinary(aLength);
  StartTiming(aTick);
}

void TCollectorBase::NextBufBinary(int32_t aLength) {
  CheckNotBusy();
  PrepareBufBinary(aLength);
  f_OperationalTimeout = Timeout;
}

void TCollectorBase::StartWaitFromNow() { StartWaitFromTick(GetTick()); }

void TCollectorBase::StartWaitFromTick(TKwaTick32 aTick) {
  CheckNotBusy();
  StartTiming(aTick);
}

// Only the busy check runs; the running time-out and the start tick stay as the previous
// collection left them.
void TCollectorBase::NextWait() { CheckNotBusy(); }

// ---- Time --------------------------------------------------------------------------------------

TKwaTick32 TCollectorBase::RemainWaitFromTheTick(TKwaTick32 aTick) {
  // Example: a limit of 1000 with 300 ms elapsed gives 700.
  if (f_OperationalTimeout == kCollectorNoTimeout) return kCollectorNoTimeout;
  if (f_OperationalTimeout == 0) return 0;
  const uint32_t elapsed = TickDiff(f_WaitStartTick, aTick);
  if (elapsed >= f_OperationalTimeout) {
    // Zeroed so that later calls and checks treat the time as passed without measuring again.
    f_OperationalTimeout = 0;
    return 0;
  }
  return f_OperationalTimeout - elapsed;
}

TKwaTick32 TCollectorBase::RemainWaitFromNow() { return RemainWaitFromTheTick(GetTick()); }

// Unlike RemainWaitFromTheTick, this changes nothing when the time has passed.
bool TCollectorBase::IsTimeout(TKwaTick32 aTick) const {
  if (f_OperationalTimeout == kCollectorNoTimeout) return false;
  if (f_OperationalTimeout == 0) return true;
  return TickDiff(f_WaitStartTick, aTick) >= f_OperationalTimeout;
}

void TCollectorBase::SetWaitStartTickToNow() { f_WaitStartTick = GetTick(); }

void TCollectorBase::SetWaitStartTickToTick(TKwaTick32 aTick) { f_WaitStartTick = aTick; }

void TCollectorBase::SetError(int32_t aCode, UStr aText) {
  f_ErrorCode = aCode;
  f_ErrorDesc = std::move(aText);
}

// Every check that found nothing complete ends here.
TCollectorCheckResult TCollectorBase::TimeoutRule(TKwaTick32 aTick) {
  // Reached only after a read brought nothing; without a limit the collection simply stays active.
  if (f_OperationalTimeout == kCollectorNoTimeout) return colr_NotReady;
  if (f_OperationalTimeout != 0 && TickDiff(f_WaitStartTick, aTick) < f_OperationalTimeout)
    return colr_NotReady;
  // The running time-out stays 0 afterwards, so a wait begun with NextWait, which copies no
  // Timeout, times out at its first empty check.
  f_OperationalTimeout = 0;
  f_Mode = colm_None;
  return colr_Timeout;
}

// ---- Buffer ------------------------------------------------------------------------------------

int TCollectorBase::ReadIntoBuffer(int32_t& aCount) {
  aCount = 0;
  // The free tail after the filled part. When the buffer is full this is 0, and the call then only
  // asks the source for its end or failure.
  const int32_t space = f_BufSize - f_BufTotal;
  const int result = ReadFromSource(f_Buf.get() + f_BufTotal, space, aCount);
  if (result != kCollectorReadData) return result;
  // A read that filled all the space offered may have left more on the source.
  f_CouldBeRawBytesOnSource = space > 0 && aCount >= space;
  if (aCount > 0) {
    CollectorReadCounter += aCount;
    f_BufTotal += aCount;
    f_BufDirty += aCount;
  }
  return result;
}

TCollectorBase::TReadOutcome TCollectorBase::ReadMore(bool aBinaryMode) {
  int32_t count = 0;
  const int result = ReadIntoBuffer(count);
  // A data result with 0 bytes means nothing is there now; the loops stop reading and leave the
  // decision to the time-out rule.
  if (result == kCollectorReadData) return count > 0 ? ro_More : ro_Wait;
  if (result == kCollectorReadEnded) return ro_Ended;
  if (result == kCollectorReadError) {
    MarkFailed();
    return ro_Failed;
  }
  RaiseUnknownReadResult(aBinaryMode);
}

void TCollectorBase::MarkEnded() {
  f_Mode = colm_None;
  f_OperationalTimeout = 0;
  // Eof is set only here; MarkFailed ends the collection the same way but leaves Eof alone.
  f_Eof = true;
}

void TCollectorBase::MarkFailed() {
  f_Mode = colm_None;
  f_OperationalTimeout = 0;
}

void TCollectorBase::Consume(int32_t aCount) {
  f_BufUsed += aCount;
  f_BufDirty -= aCount;
  // Once every filled byte is consumed, the buffer restarts at offset 0, so the next read gets the
  // whole buffer without a memmove. The bytes are not moved, so a span just handed out stays
  // readable until that read.
  if (f_BufUsed >= f_BufTotal) {
    f_BufUsed = 0;
    f_BufTotal = 0;
    f_BufDirty = 0;
  }
}

void TCollectorBase::MoveUnconsumedToStart() {
  // Moves the unconsumed bytes to offset 0, so the free tail is as large as possible and a line or
  // block grows contiguously; f_BufDirty is left as it is.
  if (f_BufUsed == 0) return;
  const int32_t rest = f_BufTotal - f_BufUsed;
  std::memmove(f_Buf.get(), f_Buf.get() + f_BufUsed, static_cast<size_t>(rest));
  f_BufUsed = 0;
  f_BufTotal = rest;
}

// ---- The line modes (colm_String, colm_FastStr) -----------------------------------------------

int64_t TCollectorBase::LineLength() const {
  return f_Mode == colm_FastStr ? p_Fast->fs_Len : static_cast<int64_t>(f_String.size());
}

void TCollectorBase::LineAppend(const char* aData, int32_t aLen) {
  if (aLen <= 0) return;
  if (f_Mode == colm_FastStr) {
    const int64_t newLen = static_cast<int64_t>(p_Fast->fs_Len) + aLen;
    FastStringGrow(*p_Fast, newLen);
    // The zero written after the copied bytes keeps the fast string terminated, as PrepareLine set
    // it up.
    std::memcpy(p_Fast->fs_Str.get() + p_Fast->fs_Len, aData, static_cast<size_t>(aLen));
    p_Fast->fs_Len = static_cast<int32_t>(newLen);
    p_Fast->fs_Str[p_Fast->fs_Len] = 0;
  } else {
    f_String.append(aData, static_cast<size_t>(aLen));
  }
}

// Called only once the LF has been found, so a CR that ended an earlier chunk is dropped only when
// it turns out to end the line.
void TCollectorBase::LineDropFinalCR() {
  if (f_Mode == colm_FastStr) {
    if (p_Fast->fs_Len > 0 && p_Fast->fs_Str[p_Fast->fs_Len - 1] == '\r') {
      --p_Fast->fs_Len;
      p_Fast->fs_Str[p_Fast->fs_Len] = 0;
    }
  } else if (!f_String.empty() && f_String.back() == '\r') {
    f_String.pop_back();
  }
}

bool TCollectorBase::CutLineOverLimit() {
  switch (StringExceededLengthMode) {
    case ceslm_Result:
      return false;
    case ceslm_Exception:
      throw ECollectorExceededStringLength();
    case ceslm_Flag:
    default:
      f_StringLengthExceeded = true;
      return true;
  }
}

bool TCollectorBase::LineAppendLimited(const char* aData, int32_t aLen) {
  const int64_t current = LineLength();
  // Compared in 64 bits. Example with f_StrMax 10 and 8 bytes held: a 2-byte chunk is appended
  // whole, while a 5-byte chunk goes to the length rule.
  if (current + aLen <= f_StrMax) {
    LineAppend(aData, aLen);
    return true;
  }
  // Under ceslm_Result nothing is appended and the caller consumes nothing, so the same bytes are
  // met again at the next check.
  if (!CutLineOverLimit()) return false;
  const int64_t room = f_StrMax - current;
  // Under ceslm_Flag only the 2 free bytes of the example are kept. The caller consumes the whole
  // chunk, so the rest is dropped, and once the line is full later chunks add nothing.
  if (room > 0) LineAppend(aData, static_cast<int32_t>(room));
  return true;
}

TCollectorCheckResult TCollectorBase::CheckLine(TKwaTick32 aTick) {
  for (;;) {
    const char* start = f_Buf.get() + f_BufUsed;
    const int32_t avail = f_BufTotal - f_BufUsed;
    const void* lf = avail > 0 ? std::memchr(start, '\n', static_cast<size_t>(avail)) : nullptr;
    if (lf != nullptr) {
      // len counts a CR before the LF, so with a maximum of 10 the line "abcdefghij\r\n" (len 11)
      // goes to the length rule.
      const int32_t len = static_cast<int32_t>(static_cast<const char*>(lf) - start);
      if (!LineAppendLimited(start, len)) return colr_ExceededStringLength;
      Consume(len + 1);
      LineDropFinalCR();
      f_Mode = colm_None;
      return colr_Ready;
    }
    // No LF yet: what is buffered joins the line and leaves the buffer, so the line grows across
    // reads outside the buffer.
    if (avail > 0) {
      if (!LineAppendLimited(start, avail)) return colr_ExceededStringLength;
      Consume(avail);
    }

    const TReadOutcome outcome = ReadMore(false);
    if (outcome == ro_More) continue;
    if (outcome == ro_Wait) break;
    if (outcome == ro_Failed) return colr_Error;
    // At the end of the input, a non-empty unterminated line is still delivered as colr_Ready
    // unless FastEof drops it; Eof tells the caller that the input ended.
    const bool partial = LineLength() > 0 && !f_FastEof;
    MarkEnded();
    return partial ? colr_Ready : colr_EOF;
  }
  return TimeoutRule(aTick);
}

// ---- colm_Binary -------------------------------------------------------------------------------

TCollectorCheckResult TCollectorBase::CheckBinary(TKwaTick32 aTick) {
  for (;;) {
    const int32_t avail = f_BufTotal - f_BufUsed;
    // Copies no more than what is buffered and what is still missing, so bytes beyond the block
    // stay buffered for the next collection.
    const int32_t take = std::min(avail, f_BinToCollect - f_BinReady);
    if (take > 0) {
      std::memcpy(f_BinPtr + f_BinReady, f_Buf.get() + f_BufUsed, static_cast<size_t>(take));
      f_BinReady += take;
      Consume(take);
    }
    if (f_BinReady >= f_BinToCollect) {
      f_BinSize = f_BinReady;
      f_Mode = colm_None;
      return colr_Ready;
    }

    const TReadOutcome outcome = ReadMore(true);
    if (outcome == ro_More) continue;
    if (outcome == ro_Wait) break;
    if (outcome == ro_Failed) return colr_Error;
    MarkEnded();
    // A block cut short by the end of the input is delivered with BinSize below the wanted length,
    // unless FastEof drops it.
    if (f_BinReady > 0 && !f_FastEof) {
      f_BinSize = f_BinReady;
      return colr_Ready;
    }
    return colr_EOF;
  }
  return TimeoutRule(aTick);
}

// ---- colm_BufString ----------------------------------------------------------------------------

TCollectorCheckResult TCollectorBase::CheckBufString(TKwaTick32 aTick) {
  for (;;) {
    char* start = f_Buf.get() + f_BufUsed;
    const int32_t avail = f_BufTotal - f_BufUsed;
    // Resumes the LF search where the last check stopped: with 50 bytes already searched and 20
    // new, only the 20 are scanned.
    const int32_t from = std::min(f_BufScanned, avail);
    const void* lf =
        avail > from ? std::memchr(start + from, '\n', static_cast<size_t>(avail - from)) : nullptr;
    if (lf != nullptr) {
      const int32_t lineLen = static_cast<int32_t>(static_cast<const char*>(lf) - start);
      int32_t len = lineLen;
      // The CR is excluded before the length rule, so it does not count toward f_StrMax.
      if (len > 0 && start[len - 1] == '\r') --len;
      if (len > f_StrMax) {
        if (!CutLineOverLimit()) return colr_ExceededStringLength;
        len = f_StrMax;
      }
      // The span points into the buffer; Consume moves no bytes, so the span stays valid until the
      // next read.
      f_BufDataPtr = start;
      f_BufDataLen = len;
      Consume(lineLen + 1);
      f_BufScanned = 0;
      f_Mode = colm_None;
      return colr_Ready;
    }
    // Kept relative to the consumed mark, which MoveUnconsumedToStart turns into offset 0, so the
    // count stays correct after the move.
    f_BufScanned = avail;
    MoveUnconsumedToStart();

    // The unterminated line so far; a CR at its end may be the first half of its line end.
    int32_t len = avail;
    if (len > 0 && f_Buf[len - 1] == '\r') --len;
    if (len > f_StrMax) {
      if (!CutLineOverLimit()) return colr_ExceededStringLength;
      // Keep the first f_StrMax bytes; the rest of the line is dropped as it arrives, so a long
      // line never fills the buffer.
      f_BufTotal = f_StrMax;
      f_BufDirty = f_StrMax;
      f_BufScanned = f_StrMax;
    }

    const TReadOutcome outcome = ReadMore(false);
    if (outcome == ro_More) continue;
    if (outcome == ro_Wait) break;
    if (outcome == ro_Failed) return colr_Error;
    // What is still buffered is the last, unterminated line; it is delivered without a final CR
    // unless FastEof drops it.
    const int32_t rest = f_BufTotal - f_BufUsed;
    MarkEnded();
    if (rest > 0 && !f_FastEof) {
      int32_t restLen = rest;
      if (f_Buf[f_BufUsed + restLen - 1] == '\r') --restLen;
      f_BufDataPtr = f_Buf.get() + f_BufUsed;
      f_BufDataLen = restLen;
      Consume(rest);
      f_BufScanned = 0;
      return colr_Ready;
    }
    return colr_EOF;
  }
  return TimeoutRule(aTick);
}

// ---- colm_BufBinary ----------------------------------------------------------------------------

TCollectorCheckResult TCollectorBase::CheckBufBinary(TKwaTick32 aTick) {
  for (;;) {
    const int32_t avail = f_BufTotal - f_BufUsed;
    // A length of 0 completes at once with an empty span.
    if (avail >= f_BinToCollect) {
      f_BufDataPtr = f_Buf.get() + f_BufUsed;
      f_BufDataLen = f_BinToCollect;
      Consume(f_BinToCollect);
      f_Mode = colm_None;
      return colr_Ready;
    }
    // Moved to the front so the free tail can take the rest of the block; since PrepareBufBinary
    // keeps the length within the buffer size, the block always fits once moved.
    MoveUnconsumedToStart();

    const TReadOutcome outcome = ReadMore(true);
    if (outcome == ro_More) continue;
    if (outcome == ro_Wait) break;
    if (outcome == ro_Failed) return colr_Error;
    const int32_t rest = f_BufTotal - f_BufUsed;
    MarkEnded();
    // Like the binary mode: what arrived is delivered unless FastEof drops it.
    if (rest > 0 && !f_FastEof) {
      f_BufDataPtr = f_Buf.get() + f_BufUsed;
      f_BufDataLen = rest;
      Consume(rest);
      return colr_Ready;
    }
    return colr_EOF;
  }
  return TimeoutRule(aTick);
}

// ---- colm_None ---------------------------------------------------------------------------------

TCollectorCheckResult TCollectorBase::CheckWait(TKwaTick32 aTick) {
  int32_t count = 0;
  // Asking for 0 bytes leaves any waiting data on the source for the next collection; only the
  // end, a failure or the time can end a pure wait.
  const int result = ReadFromSource(f_Buf.get() + f_BufTotal, 0, count);
  if (result == kCollectorReadEnded) {
    MarkEnded();
    return colr_EOF;
  }
  if (result == kCollectorReadError) {
    MarkFailed();
    return colr_Error;
  }
  if (result != kCollectorReadData) RaiseUnknownReadResult(false);
  return TimeoutRule(aTick);
}

// ---- Check -------------------------------------------------------------------------------------

TCollectorCheckResult TCollectorBase::CheckCollectorWithTick(TKwaTick32 aTick) {
  TCollectorCheckResult result;
  switch (f_Mode) {
    case colm_None:
      result = CheckWait(aTick);
      break;
    case colm_String:
    case colm_FastStr:
      result = CheckLine(aTick);
      break;
    case colm_Binary:
      result = CheckBinary(aTick);
      break;
    case colm_BufString:
      result = CheckBufString(aTick);
      break;
    case colm_BufBinary:
      result = CheckBufBinary(aTick);
      break;
    default:
      throw ECollectorInvalidMode();
  }
  // Stored only when the check returns; a raised error leaves the earlier result in place.
  f_LastCheckResult = result;
  return result;
}

TCollectorCheckResult TCollectorBase::CheckCollectorWithNow() {
  return CheckCollectorWithTick(GetTick());
}

// ---- TCollectorSocket --------------------------------------------------------------------------

int TCollectorSocket::ReadFromSource(char* aBuffer, int32_t aSize, int32_t& aCount) {
  aCount = 0;
  int code;
  // The peek's count is discarded and aCount stays 0, so a pure wait reports no bytes placed
  // whether or not data is waiting.
  if (aSize <= 0) {
    char probe;
    int peeked = 0;
    code = SocketRecv(f_Socket, &probe, 1, peeked, kSockMsgPeek);
  } else {
    int count = 0;
    code = SocketRecv(f_Socket, aBuffer, aSize, count, 0);
    aCount = count;
  }
  // Every call stores its code, 0 included, so ErrorCode reflects the last receive; the text is
  // replaced only on errors.
  f_ErrorCode = code;
  if (code == 0) return kCollectorReadData;
  if (code == kSockErrConnReset) return kCollectorReadEnded;
  f_ErrorDesc = SocketSysErrorText(code);
  return kCollectorReadError;
}
