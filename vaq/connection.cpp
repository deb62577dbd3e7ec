#include "vaq/connection.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "vaq/errors.hpp"

TVaqConnection::TVaqConnection(bool aFastEOF)
    : f_ProxyCharsetConverter(std::make_unique<TAnsiUnicodeConverter>()),
      f_FlatBuf(std::make_unique<char[]>(kVaqConnFlatBufSize)),
      f_FastEOF(aFastEOF),
      f_GetTick(&GetTick) {
  ConnectionParams.ReadTimeoutTicks = kVaqConnDefaultTimeoutTicks;
  ConnectionParams.WriteTimeoutTicks = kVaqConnDefaultTimeoutTicks;
}

TVaqConnection::~TVaqConnection() = default;

// ---- Number texts ------------------------------------------------------------------------------

UStr TVaqConnection::NumberToText(int64_t aValue) { return IntToStrW(aValue); }
UStr TVaqConnection::NumberToText2(int64_t aValue) { return IntToStrW(aValue); }

// ---- Setters -----------------------------------------------------------------------------------

void TVaqConnection::SetOnConnecting(TVaqEventConnecting aEvent) {
  f_OnConnecting = std::move(aEvent);
}
void TVaqConnection::SetOnConnected(TVaqEventNotify aEvent) { f_OnConnected = std::move(aEvent); }
void TVaqConnection::SetOnConnectError(TVaqEventConnectError aEvent) {
  f_OnConnectError = std::move(aEvent);
}
void TVaqConnection::SetOnProxyConnecting(TVaqEventProxyConnecting aEvent) {
  f_OnProxyConnecting = std::move(aEvent);
}
void TVaqConnection::SetOnProxyConnected(TVaqEventNotify aEvent) {
  f_OnProxyConnected = std::move(aEvent);
}
void TVaqConnection::SetOnProxyConnectError(TVaqEventConnectError aEvent) {
  f_OnProxyConnectError = std::move(aEvent);
}
void TVaqConnection::SetOnReadTimedout(TVaqEventNotify aEvent) {
  f_OnReadTimedout = std::move(aEvent);
}
void TVaqConnection::SetOnReadError(TVaqEventConnectError aEvent) {
  f_OnReadError = std::move(aEvent);
}
void TVaqConnection::SetOnWriteError(TVaqEventConnectError aEvent) {
  f_OnWriteError = std::move(aEvent);
}
void TVaqConnection::SetOnPeerDisconnected(TVaqEventNotify aEvent) {
  f_OnPeerDisconnected = std::move(aEvent);
}
void TVaqConnection::SetOnDisconnected(TVaqEventNotify aEvent) {
  f_OnDisconnected = std::move(aEvent);
}
void TVaqConnection::SetOnFatalError(TVaqEventConnectError aEvent) {
  f_OnFatalError = std::move(aEvent);
}
void TVaqConnection::SetConnectAddress(UView aAddress) { f_ConnectAddress = UStr(aAddress); }
void TVaqConnection::SetConnectPort(int32_t aPort) { f_ConnectPort = aPort; }

// ---- Defaults of the virtual operations -------------------------------------------------------

void TVaqConnection::ResetState() {
  f_Terminated.store(false);
  DoResetInterrupt();
  EmptyBuffer();
  f_LastReadResult = cor_OK;
}

UStr TVaqConnection::GetWriteErrorText() { return UStr(); }
UStr TVaqConnection::GetReadErrorText() { return UStr(); }
void TVaqConnection::StopLink() {}
void TVaqConnection::FlushOutput() {}
UStr TVaqConnection::DetectServerIP() { return u"not detected"; }
void TVaqConnection::Connect() { ResetState(); }

void TVaqConnection::SetConnectionParams(const TVaqConnectionParams& aParams) {
  ConnectionParams = aParams;
  f_ProxyCharsetConverter->SetCharsetsCodeList(aParams.CharsetsCodeList);
  // An empty name selects nothing: the converter then works in the locale charset. (Selecting
  // an empty name would raise and make every connect fail for a setting that only matters for
  // the texts of an HTTP proxy's refusal.)
  if (!aParams.ProxyCharsetname.empty()) {
    f_ProxyCharsetConverter->SetCharsetName(aParams.ProxyCharsetname);
  }
}

// ---- Stopping ----------------------------------------------------------------------------------

void TVaqConnection::Disconnect() {
  f_Terminated.store(true);
  CloseLink();
}

void TVaqConnection::StopOperations() {
  f_Terminated.store(true);
  StopLink();
}

void TVaqConnection::Terminate() {
  f_Terminated.store(true);
  DoSetInterrupt();
}

void TVaqConnection::CheckReadTimeout() const {
  if (f_ReadTimedout) RaiseReadTimedOut();
}

void TVaqConnection::CheckWriteTimeout() const {
  if (f_WriteTimedout) RaiseWriteTimedOut();
}

// ---- The read buffer ---------------------------------------------------------------------------

void TVaqConnection::Consume(int32_t aCount) {
  f_FBUsed += aCount;
  if (f_FBUsed >= f_FBTotal) EmptyBuffer();
}

void TVaqConnection::FillBuffer() {
  const int32_t room = kVaqConnFlatBufSize - f_FBTotal;
  if (room <= 0) return;
  int32_t count = 0;
  const TVaqConnectionOperationResult r = RecvRaw(f_FlatBuf.get() + f_FBTotal, room, count);
  f_LastReadResult = r;
  switch (r) {
    case cor_OK:
      // A link never reports more than it was given room for; a bad count is not trusted.
      if (count > 0) f_FBTotal += std::min(count, room);
      break;
    case cor_EOF:
      if (f_FastEOF) {
        const UStr text = GetReadErrorText();
        CloseLink();
        RaisePeerDisconnectedText(text);
      }
      break;
    case cor_ERROR: {
      const UStr text = GetReadErrorText();
      CloseLink();
      RaiseReadError(text);
    }
  }
}

int32_t TVaqConnection::CanReadBytes() {
  // Bytes already buffered come first: an end of stream behind them (which FastEOF reports at
  // once) must not discard them.
  if (Unread() <= 0) FillBuffer();
  return std::max(0, Unread());
}

void TVaqConnection::RaiseWaitReadError() {
  const UStr text = GetReadErrorText();
  CloseLink();
  RaiseReadError(text);
}

bool TVaqConnection::ReadWait(TKwaTick32 aStart) {
  const TKwaTick32 limit = ConnectionParams.ReadTimeoutTicks;
  const uint32_t elapsed = TickDiff(aStart, f_GetTick());
  const TKwaTick32 remaining = elapsed < limit ? limit - elapsed : 0;
  // After an end of stream the peer sends nothing more, yet a closed socket stays readable for
  // ever: waiting for readable data would spin until the time-out. So the read sleeps out its
  // remaining time instead (still interruptible); the outcome is the same.
  const int32_t w =
      f_LastReadResult == cor_EOF ? DoWaitFor(remaining) : DoWaitForRead(remaining);
  switch (w) {
    case kVaqWaitTimeout:
      f_ReadTimedout = true;
      if (f_OnReadTimedout) {
        f_OnReadTimedout();
        return false;
      }
      RaiseReadTimedOut();
    case kVaqWaitReady:
      FillBuffer();
      return true;
    case kVaqWaitInterrupted:
      DoResetInterrupt();
      return true;
    default:
      // A failed wait would fail again at once: it ends the read as a read error.
      RaiseWaitReadError();
  }
}

// Appends up to the room left under aMaxLen; the rest is dropped.
static void AppendLimited(FastStringA& aLine, const char* aData, int32_t aCount, int32_t aMaxLen) {
  const int64_t room = static_cast<int64_t>(aMaxLen) - aLine.fs_Len;
  if (room <= 0 || aCount <= 0) return;
  const int32_t take = static_cast<int32_t>(std::min<int64_t>(aCount, room));
  FastStringGrow(aLine, static_cast<int64_t>(aLine.fs_Len) + take);
  std::memcpy(aLine.fs_Str.get() + aLine.fs_Len, aData, static_cast<size_t>(take));
  aLine.fs_Len += take;
  aLine.fs_Str[aLine.fs_Len] = '\0';
}

static void RemoveOneTrailingCR(FastStringA& aLine) {
  if (aLine.fs_Len > 0 && aLine.fs_Str[aLine.fs_Len - 1] == '\r') {
    --aLine.fs_Len;
    aLine.fs_Str[aLine.fs_Len] = '\0';
  }
}

void TVaqConnection::ReadLnCore(FastStringA& aLine, int32_t aMaxLen, bool aAnsi) {
  f_ReadTimedout = false;
  aLine.fs_Len = 0;
  if (aLine.fs_Str) aLine.fs_Str[0] = '\0';
  const TKwaTick32 start = f_GetTick();
  while (!f_Terminated.load()) {
    const int32_t unread = Unread();
    if (unread > 0) {
      const char* p = f_FlatBuf.get() + f_FBUsed;
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(unread));
      if (lf != nullptr) {
        const int32_t k = static_cast<int32_t>(static_cast<const char*>(lf) - p);
        AppendLimited(aLine, p, k, aMaxLen);
        Consume(k + 1);
        RemoveOneTrailingCR(aLine);
        return;
      }
      AppendLimited(aLine, p, unread, aMaxLen);
      EmptyBuffer();
      if (!aAnsi && f_LastReadResult == cor_EOF) {
        RemoveOneTrailingCR(aLine);
        return;
      }
    }
    if (aAnsi && f_LastReadResult == cor_EOF) {
      if (f_FastEOF) {
        CloseLink();
        RaisePeerDisconnected();
      }
      RemoveOneTrailingCR(aLine);
      return;
    }
    // With a time-out handler set, the read ends with the bytes gathered so far, as they are
    // (like a terminated read: the line is incomplete, so no CR is taken off).
    if (!ReadWait(start)) return;
  }
}

void TVaqConnection::ReadLnFast(FastStringA& aLine, int32_t aMaxLen) {
  ReadLnCore(aLine, aMaxLen, false);
}

std::string TVaqConnection::ReadLnAnsi(int32_t aMaxLen) {
  FastStringA line;
  ReadLnCore(line, aMaxLen, true);
  return std::string(line.View());
}

int32_t TVaqConnection::Read(void* aBuffer, int32_t aCount) {
  f_ReadTimedout = false;
  if (aCount <= 0) return 0;
  char* out = static_cast<char*>(aBuffer);
  int32_t done = 0;
  const TKwaTick32 start = f_GetTick();
  for (;;) {
    const int32_t n = std::min(Unread(), aCount - done);
    if (n > 0) {
      std::memcpy(out + done, f_FlatBuf.get() + f_FBUsed, static_cast<size_t>(n));
      Consume(n);
      done += n;
    }
    if (done >= aCount || f_Terminated.load()) break;
    if (!ReadWait(start)) break;
  }
  return done;
}

// ---- Write -------------------------------------------------------------------------------------

int32_t TVaqConnection::Write(const void* aBuffer, int32_t aCount) {
  f_WriteTimedout = false;
  const char* p = static_cast<const char*>(aBuffer);
  int32_t done = 0;
  const TKwaTick32 start = f_GetTick();
  while (done < aCount && !f_Terminated.load()) {
    int32_t sent = 0;
    const TVaqConnectionOperationResult r = SendRaw(p + done, aCount - done, sent);
    switch (r) {
      case cor_OK: {
        if (sent > 0) done += std::min(sent, aCount - done);
        if (done >= aCount) break;
        const TKwaTick32 limit = ConnectionParams.WriteTimeoutTicks;
        const uint32_t elapsed = TickDiff(start, f_GetTick());
        const TKwaTick32 remaining = elapsed < limit ? limit - elapsed : 0;
        const int32_t w = DoWaitForWrite(remaining);
        if (w == kVaqWaitTimeout) {
          f_WriteTimedout = true;
          if (f_OnWriteTimedout) {
            f_OnWriteTimedout();
            return done;
          }
          RaiseWriteTimedOut();
        } else if (w == kVaqWaitInterrupted) {
          DoResetInterrupt();
        } else if (w != kVaqWaitReady) {
          // A failed wait would fail again at once: it ends the write as a write error.
          const UStr text = GetWriteErrorText();
          CloseLink();
          RaiseWriteError(text);
        }
        break;
      }
      case cor_EOF:
        CloseLink();
        RaisePeerDisconnected();
      case cor_ERROR: {
        const UStr text = GetWriteErrorText();
        CloseLink();
        RaiseWriteError(text);
      }
    }
  }
  return done;
}
