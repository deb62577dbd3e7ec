// The Vaq connection: the TCP link over which the protocol thread talks to a Vaq server, the
// main-server checker probes servers and the dynamic-password thread talks to the System Manager.
//
// TVaqConnection owns a flat read buffer of 16384 bytes in front of the link and offers line reads,
// byte reads and writes with time-outs in ticks, interruptible waits, the steps of an asynchronous
// connect and the proxy parameters of the link. Everything that touches a real socket is a virtual
// operation; the socket-backed class is TVaqConnSNPS (vaq/sockconn.hpp), and connections
// are made by TVaqConnectionMaker there.
//
// One thread owns a connection: it connects, reads and writes. Any other thread may only call
// WaitSetInterrupt, Terminate or StopOperations to break a wait of the owner; the termination flag
// is atomic for that reason, everything else belongs to the owner and is not locked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/charset.hpp"
#include "base/strings.hpp"
#include "base/tick.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"
#include "vaq/enums.hpp"

// Result of one raw receive or send.
enum TVaqConnectionOperationResult : uint8_t { cor_OK, cor_EOF, cor_ERROR };

// What the next ConnectAsyncStep does: only check the connect time-out, or process the socket's
// progress.
enum TVaqConnectionAsyncNextStepAction : uint8_t { fcansa_DoCheckTimeOut, fcansa_DoProcess };

// Results of the waits (the waiter's result codes).
inline constexpr int32_t kVaqWaitTimeout = wr_Timeout;
inline constexpr int32_t kVaqWaitReady = wr_Descriptor;
inline constexpr int32_t kVaqWaitInterrupted = wr_Interrupt;
inline constexpr int32_t kVaqWaitError = wr_Error;

// Size of the flat read buffer.
inline constexpr int32_t kVaqConnFlatBufSize = 16384;
// Read and write time-out of a new connection, in ms.
inline constexpr TKwaTick32 kVaqConnDefaultTimeoutTicks = 8000;

// The parameters copied into each connection; the connection maker fills them. A connection only
// ever holds the proxy kinds NONE, HTTP, SOCKS4 and SOCKS5 (SYSTEM is resolved by the maker).
struct TVaqConnectionParams {
  TKwaTick32 ServerConnectTimeoutTicks = 0;
  TKwaTick32 ProxyConnectTimeoutTicks = 0;
  TKwaTick32 ReadTimeoutTicks = kVaqConnDefaultTimeoutTicks;
  TKwaTick32 WriteTimeoutTicks = kVaqConnDefaultTimeoutTicks;
  TVaqProxyType ProxyType = VAQ_PROXY_TYPE_NONE;
  int32_t ProxyPort = 0;
  UStr ProxyAddress;
  UStr ProxyUsername;
  UStr ProxyPassword;
  UStr ProxyCharsetname;
  const TCharsetsCodeList* CharsetsCodeList = nullptr;  // borrowed
  bool PreferIPv4 = false;
};

// Events of a connection. Each runs in the thread that fires it (the owner).
using TVaqEventNotify = std::function<void()>;
using TVaqEventConnecting = std::function<void(const UStr& aAddress, int32_t aPort)>;
using TVaqEventConnectError = std::function<void(const UStr& aText)>;
using TVaqEventProxyConnecting =
    std::function<void(TVaqProxyType aProxyType, const UStr& aAddress, int32_t aPort)>;

class TVaqConnection {
 public:
  // aFastEOF: a closed peer raises at once (EVaqErrorPeerDisconnected) instead of ending reads
  // quietly by their time-out.
  explicit TVaqConnection(bool aFastEOF);
  virtual ~TVaqConnection();
  TVaqConnection(const TVaqConnection&) = delete;
  TVaqConnection& operator=(const TVaqConnection&) = delete;

  // ---- Reads and writes (owner thread) ----

  // The unread bytes of the buffer; when there are none, takes in what the link holds (one fill)
  // first. An end of stream shows (with FastEOF: raises) only once the buffer is read.
  int32_t CanReadBytes();
  // One line without its LF and without one trailing CR, at most aMaxLen bytes (the rest of an
  // over-long line is lost; the next read starts after its LF). Reuses the string's buffer: once it
  // has grown, no allocation per line. A terminated connection returns at once with what the line
  // holds. Raises EVaqErrorReadTimedout "Read timed out" when the time runs out and no
  // OnReadTimedout handler is set; with a handler the line holds the bytes gathered so far.
  void ReadLnFast(FastStringA& aLine, int32_t aMaxLen);
  // The same as a byte string, except that an end of stream ends the read at once: with FastEOF
  // it closes the link and raises EVaqErrorPeerDisconnected "Peer disconnected", without it the
  // bytes gathered so far come back (one trailing CR removed).
  std::string ReadLnAnsi(int32_t aMaxLen);
  // Exactly aCount bytes unless the time runs out (with a handler set) or the connection is
  // terminated; returns the count delivered.
  [[nodiscard]] int32_t Read(void* aBuffer, int32_t aCount);
  // All aCount bytes unless the time runs out (with a handler set) or the connection is
  // terminated; returns the count sent.
  [[nodiscard]] int32_t Write(const void* aBuffer, int32_t aCount);
  void Flush() { FlushOutput(); }

  // ---- Stopping ----

  // Sets the termination flag and closes the link (owner thread).
  void Disconnect();
  // Sets the termination flag and stops the link (any thread).
  void StopOperations();
  // Sets the termination flag and interrupts the owner's wait (any thread).
  void Terminate();
  // Forgets the buffered bytes and the termination (ResetState).
  void DiscardAll() { ResetState(); }

  // ---- Waits: kVaqWaitTimeout, kVaqWaitReady, kVaqWaitInterrupted or kVaqWaitError ----
  void WaitSetInterrupt() { DoSetInterrupt(); }  // any thread
  void WaitResetInterrupt() { DoResetInterrupt(); }
  [[nodiscard]] int32_t WaitFor(TKwaTick32 aTicks) { return DoWaitFor(aTicks); }
  [[nodiscard]] int32_t WaitForRead(TKwaTick32 aTicks) { return DoWaitForRead(aTicks); }
  [[nodiscard]] int32_t WaitForWrite(TKwaTick32 aTicks) { return DoWaitForWrite(aTicks); }
  [[nodiscard]]
  int32_t WaitForFlags(TKwaTick32 aTicks, uint8_t aFlags) { return DoWaitForFlags(aTicks, aFlags); }

  // Raise EVaqErrorReadTimedout "Read timed out" / EVaqErrorWriteTimedout "Write timed out" when
  // the last read / write ran out of time.
  void CheckReadTimeout() const;
  void CheckWriteTimeout() const;

  // Stores the action that the next ConnectAsyncStep takes.
  void ConnectAsyncActionOnNextStep(TVaqConnectionAsyncNextStepAction aAction) {
    f_AsyncConnectNextAction = aAction;
  }

  // ---- Properties ----
  int32_t LastError() { return GetLastError(); }
  UStr ServerIP() { return DetectServerIP(); }
  TVaqProxyType ProxyType() const { return ConnectionParams.ProxyType; }
  const UStr& ProxyAddress() const { return ConnectionParams.ProxyAddress; }
  int32_t ProxyPort() const { return ConnectionParams.ProxyPort; }
  const UStr& ProxyUsername() const { return ConnectionParams.ProxyUsername; }
  const UStr& ProxyPassword() const { return ConnectionParams.ProxyPassword; }
  // Read from and written to the converter of proxy texts.
  const UStr& ProxyCharsetName() const { return f_ProxyCharsetConverter->CharsetName(); }
  void SetProxyCharsetName(UView aName) { f_ProxyCharsetConverter->SetCharsetName(aName); }
  void SetProxyCharsetsCodeList(const TCharsetsCodeList* aList) {
    f_ProxyCharsetConverter->SetCharsetsCodeList(aList);
  }
  bool ReadTimedout() const { return f_ReadTimedout; }
  bool WriteTimedout() const { return f_WriteTimedout; }
  bool WaitInterrupted() const { return f_Terminated.load(); }
  bool FastEOF() const { return f_FastEOF; }
  void SetFastEOF(bool aValue) { f_FastEOF = aValue; }
  TKwaTick32 ReadTimeoutTicks() const { return ConnectionParams.ReadTimeoutTicks; }
  void SetReadTimeoutTicks(TKwaTick32 aValue) { ConnectionParams.ReadTimeoutTicks = aValue; }
  TKwaTick32 WriteTimeoutTicks() const { return ConnectionParams.WriteTimeoutTicks; }
  void SetWriteTimeoutTicks(TKwaTick32 aValue) { ConnectionParams.WriteTimeoutTicks = aValue; }
  TKwaTick32 ServerConnectTimeoutTicks() const {
    return ConnectionParams.ServerConnectTimeoutTicks;
  }
  bool PreferIPv4() const { return ConnectionParams.PreferIPv4; }
  TKwaTick32 ProxyConnectTimeout() const { return ConnectionParams.ProxyConnectTimeoutTicks; }
  const UStr& ConnectAddress() const { return f_ConnectAddress; }
  int32_t ConnectPort() const { return f_ConnectPort; }
  const TVaqConnectionParams& GetConnectionParams() const { return ConnectionParams; }

  const TVaqEventConnecting& OnConnecting() const { return f_OnConnecting; }
  const TVaqEventNotify& OnConnected() const { return f_OnConnected; }
  const TVaqEventConnectError& OnConnectError() const { return f_OnConnectError; }
  const TVaqEventProxyConnecting& OnProxyConnecting() const { return f_OnProxyConnecting; }
  const TVaqEventNotify& OnProxyConnected() const { return f_OnProxyConnected; }
  const TVaqEventConnectError& OnProxyConnectError() const { return f_OnProxyConnectError; }
  const TVaqEventNotify& OnReadTimedout() const { return f_OnReadTimedout; }
  const TVaqEventNotify& OnWriteTimedout() const { return f_OnWriteTimedout; }
  const TVaqEventConnectError& OnReadError() const { return f_OnReadError; }
  const TVaqEventConnectError& OnWriteError() const { return f_OnWriteError; }
  const TVaqEventNotify& OnPeerDisconnected() const { return f_OnPeerDisconnected; }
  const TVaqEventNotify& OnDisconnected() const { return f_OnDisconnected; }
  const TVaqEventConnectError& OnFatalError() const { return f_OnFatalError; }
  // Written directly, not through a virtual setter.
  void SetOnWriteTimedout(TVaqEventNotify aEvent) { f_OnWriteTimedout = std::move(aEvent); }

  // ---- Virtual operations ----

  // Decimal text of an integer. Nothing in the program needs these two; they are kept as plain
  // number formatters.
  virtual UStr NumberToText(int64_t aValue);
  virtual UStr NumberToText2(int64_t aValue);
  virtual bool ConnectedPhisical() = 0;

  // Event setters: store the handler. Only the connection classes fire OnConnecting,
  // OnConnected, OnConnectError, OnProxyConnecting, OnProxyConnected, OnReadTimedout and
  // OnWriteTimedout; the other handlers are stored for the owner but never fired (those
  // conditions reach the owner as exceptions).
  virtual void SetOnConnecting(TVaqEventConnecting aEvent);
  virtual void SetOnConnected(TVaqEventNotify aEvent);
  virtual void SetOnConnectError(TVaqEventConnectError aEvent);
  virtual void SetOnProxyConnecting(TVaqEventProxyConnecting aEvent);
  virtual void SetOnProxyConnected(TVaqEventNotify aEvent);
  virtual void SetOnProxyConnectError(TVaqEventConnectError aEvent);
  virtual void SetOnReadTimedout(TVaqEventNotify aEvent);
  virtual void SetOnReadError(TVaqEventConnectError aEvent);
  virtual void SetOnWriteError(TVaqEventConnectError aEvent);
  virtual void SetOnPeerDisconnected(TVaqEventNotify aEvent);
  virtual void SetOnDisconnected(TVaqEventNotify aEvent);
  virtual void SetOnFatalError(TVaqEventConnectError aEvent);
  virtual void SetConnectAddress(UView aAddress);
  virtual void SetConnectPort(int32_t aPort);

  // Clears the termination, resets the wait interrupt, empties the read buffer, and forgets the
  // result of the last receive.
  virtual void ResetState();
  virtual UStr GetWriteErrorText();
  virtual UStr GetReadErrorText();
  // One raw receive into aBuffer (capacity aCapacity) / one raw send; aCount gets the bytes moved.
  [[nodiscard]]
  virtual TVaqConnectionOperationResult RecvRaw(void* aBuffer, int32_t aCapacity,
                                                int32_t& aCount) = 0;
  [[nodiscard]]
  virtual TVaqConnectionOperationResult SendRaw(const void* aBuffer, int32_t aCount,
                                                int32_t& aSent) = 0;
  virtual void CloseLink() = 0;
  virtual void StopLink();
  virtual void FlushOutput();
  // The peer's address as text; the base knows none and says "not detected".
  virtual UStr DetectServerIP();
  [[nodiscard]] virtual int32_t DoWaitFor(TKwaTick32 aTicks) = 0;
  [[nodiscard]] virtual int32_t DoWaitForRead(TKwaTick32 aTicks) = 0;
  [[nodiscard]] virtual int32_t DoWaitForWrite(TKwaTick32 aTicks) = 0;
  [[nodiscard]] virtual int32_t DoWaitForFlags(TKwaTick32 aTicks, uint8_t aFlags) = 0;
  virtual void DoSetInterrupt() = 0;  // any thread
  virtual void DoResetInterrupt() = 0;
  virtual int32_t GetLastError() = 0;
  // The blocking connect; the base only resets the state.
  virtual void Connect();
  // The asynchronous connect (results are the socket layer's TSocketAsyncResult values).
  [[nodiscard]] virtual int32_t ConnectAsyncStart() = 0;
  [[nodiscard]] virtual int32_t ConnectAsyncStep(TKwaTick32 aTick) = 0;
  [[nodiscard]] virtual int32_t ConnectAsyncCheckTimeout(TKwaTick32 aTick) = 0;
  virtual void ConnectAsyncEnd() = 0;
  virtual void ConnectAsyncError(int32_t aCode) = 0;
  virtual bool Connected() = 0;
  virtual TKwaTick32 ConnectAsyncWaitTicks() = 0;
  virtual uint8_t ConnectAsyncWaitFlags() = 0;
  // Copies every field and hands the charset list and the proxy charset name to the converter
  // (an unknown charset name raises the converter's error).
  virtual void SetConnectionParams(const TVaqConnectionParams& aParams);

 protected:
  // One fill of the buffer (see the .cpp): raises for a closed peer with FastEOF and for errors.
  void FillBuffer();
  int32_t Unread() const { return f_FBTotal - f_FBUsed; }
  void Consume(int32_t aCount);
  void EmptyBuffer() { f_FBTotal = 0; f_FBUsed = 0; }
  // The wait of the read loops after the buffer was consumed; handles the results.
  // Returns false when the read must end (time ran out with a handler set).
  [[nodiscard]] bool ReadWait(TKwaTick32 aStart);
  [[noreturn]] void RaiseWaitReadError();
  void ReadLnCore(FastStringA& aLine, int32_t aMaxLen, bool aAnsi);

  TVaqConnectionOperationResult f_LastReadResult = cor_OK;
  bool f_ReadTimedout = false;
  bool f_WriteTimedout = false;
  std::atomic<bool> f_Terminated{false};
  TVaqConnectionAsyncNextStepAction f_AsyncConnectNextAction = fcansa_DoProcess;
  std::unique_ptr<TAnsiUnicodeConverter> f_ProxyCharsetConverter;
  std::unique_ptr<char[]> f_FlatBuf;
  int32_t f_FBTotal = 0;
  int32_t f_FBUsed = 0;
  UStr f_ConnectAddress;
  int32_t f_ConnectPort = 0;
  bool f_FastEOF = false;

  TVaqEventConnecting f_OnConnecting;
  TVaqEventNotify f_OnConnected;
  TVaqEventConnectError f_OnConnectError;
  TVaqEventProxyConnecting f_OnProxyConnecting;
  TVaqEventNotify f_OnProxyConnected;
  TVaqEventConnectError f_OnProxyConnectError;
  TVaqEventNotify f_OnReadTimedout;
  TVaqEventNotify f_OnWriteTimedout;
  TVaqEventConnectError f_OnReadError;
  TVaqEventConnectError f_OnWriteError;
  TVaqEventNotify f_OnPeerDisconnected;
  TVaqEventNotify f_OnDisconnected;
  TVaqEventConnectError f_OnFatalError;

  TVaqConnectionParams ConnectionParams;

  // The clock of the read and write time-outs; tests replace it.
  std::function<TKwaTick32()> f_GetTick;
};
