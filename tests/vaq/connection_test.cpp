// The read and write loops of the Vaq connection on a scripted link: data arrives at given
// times of a fake clock, waits advance that clock, and every raw call and wait is counted.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/charset.hpp"
#include "vaq/connection.hpp"
#include "vaq/errors.hpp"

namespace {

// One scripted event: at tick At, either the bytes in Data become receivable or, with Eof set, the
// link reports end of stream.
struct TArrival {
  TKwaTick32 At;
  bool Eof;
  std::string Data;
};

// What one SendRaw call does: accept up to Take bytes, report end of stream, or fail.
enum TSendKind { snd_Take, snd_Eof, snd_Error };
struct TSendStep {
  TSendKind Kind;
  int32_t Take;  // bytes taken by one send (snd_Take)
};

// Overrides every raw link hook of TVaqConnection, so the base class's own read and write loops
// run on scripted data and a fake clock.
class TScriptedConnection : public TVaqConnection {
 public:
  explicit TScriptedConnection(bool aFastEOF) : TVaqConnection(aFastEOF) {
    // The base reads time from Now, which only the wait overrides and the tests advance, so
    // time-outs come out as exact tick counts.
    f_GetTick = [this] { return Now; };
  }

  // ---- Script ----
  TKwaTick32 Now = 1000;  // any origin
  // RecvRaw serves only the front entry, so entries must be added in non-decreasing time order.
  std::deque<TArrival> Arrivals;
  // Each interrupt is used up by the first wait whose window holds it.
  std::vector<TKwaTick32> Interrupts;  // times at which another thread interrupts
  // -1 turns this off; with 0 the very first read wait already answers 3.
  int32_t WaitErrorAfter = -1;         // read waits answer 3 from this wait on
  // One entry is used up per SendRaw call; when the queue is empty, each send takes all it is
  // offered.
  std::deque<TSendStep> Sends;         // default: take everything
  // Each entry is used up by one write wait; a 0 also moves the clock by the whole wait.
  std::deque<int32_t> WriteWaits;      // default: ready
  std::string Sent;

  // ---- Counters ----
  int RecvCalls = 0;
  int ReadWaits = 0;
  int Sleeps = 0;
  int InterruptResets = 0;
  int Closes = 0;

  // The offset is taken from the current Now, so arrivals added together share one time origin.
  void Add(TKwaTick32 aOffset, std::string aData) {
    Arrivals.push_back({Now + aOffset, false, std::move(aData)});
  }
  void AddEof(TKwaTick32 aOffset) { Arrivals.push_back({Now + aOffset, true, {}}); }

  bool ConnectedPhisical() override { return true; }
  UStr GetReadErrorText() override { return u"boom"; }
  UStr GetWriteErrorText() override { return u"wboom"; }

  // Answers cor_OK with a count of zero when nothing is due yet, hands out at most aCapacity bytes
  // of the front chunk per call, and removes the chunk only once it is drained.
  TVaqConnectionOperationResult RecvRaw(void* aBuffer, int32_t aCapacity,
                                        int32_t& aCount) override {
    ++RecvCalls;
    aCount = 0;
    if (Arrivals.empty() || Arrivals.front().At > Now) return cor_OK;
    TArrival& a = Arrivals.front();
    if (a.Eof) return cor_EOF;  // stays: a closed link keeps answering end of stream
    const int32_t n = std::min<int32_t>(aCapacity, static_cast<int32_t>(a.Data.size()));
    std::memcpy(aBuffer, a.Data.data(), static_cast<size_t>(n));
    a.Data.erase(0, static_cast<size_t>(n));
    if (a.Data.empty()) Arrivals.pop_front();
    aCount = n;
    return cor_OK;
  }

  // The step's Take is capped at aCount; a Take of 0 is a successful zero-byte send that the write
  // loop has to follow with another send.
  TVaqConnectionOperationResult SendRaw(const void* aBuffer, int32_t aCount,
                                        int32_t& aSent) override {
    aSent = 0;
    TSendStep step{snd_Take, aCount};
    if (!Sends.empty()) {
      step = Sends.front();
      Sends.pop_front();
    }
    if (step.Kind == snd_Eof) return cor_EOF;
    if (step.Kind == snd_Error) return cor_ERROR;
    aSent = std::min(step.Take, aCount);
    Sent.append(static_cast<const char*>(aBuffer), static_cast<size_t>(aSent));
    return cor_OK;
  }

  void CloseLink() override {
    ++Closes;
    DiscardAll();
  }

  // The next interrupt inside (Now, Now + ticks], if any.
  bool NextInterrupt(TKwaTick32 aTicks, TKwaTick32& aAt) {
    // Takes the first listed interrupt inside the window, not the earliest, so tests list them in
    // time order; an interrupt exactly at Now is never taken.
    for (size_t i = 0; i < Interrupts.size(); ++i) {
      const TKwaTick32 t = Interrupts[i];
      if (t > Now && t - Now <= aTicks) {
        aAt = t;
        Interrupts.erase(Interrupts.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }

  // The plain sleep ignores arrivals: it answers 2 at an interrupt, otherwise 0 after the whole
  // wait. That is why a read after end of stream spends all 8000 ticks in one sleep.
  int32_t DoWaitFor(TKwaTick32 aTicks) override {
    ++Sleeps;
    TKwaTick32 at = 0;
    if (NextInterrupt(aTicks, at)) {
      Now = at;
      return 2;
    }
    Now += aTicks;
    return 0;
  }

  // Answers 1 for data ready, 2 for an interrupt, 0 for a time-out and 3 for a wait error. Data
  // that is already due answers 1 without moving the clock. Otherwise the clock jumps to whichever
  // comes first, and data wins a tie with an interrupt.
  int32_t DoWaitForRead(TKwaTick32 aTicks) override {
    ++ReadWaits;
    if (WaitErrorAfter >= 0 && ReadWaits > WaitErrorAfter) return 3;
    if (!Arrivals.empty() && Arrivals.front().At <= Now) return 1;
    TKwaTick32 at = 0;
    const bool interrupt = NextInterrupt(aTicks, at);
    // The front entry is strictly later than Now here, since data already due returned above, so
    // the tick difference cannot wrap.
    const bool data = !Arrivals.empty() && Arrivals.front().At - Now <= aTicks;
    if (interrupt && (!data || at < Arrivals.front().At)) {
      Now = at;
      return 2;
    }
    if (data) {
      Now = Arrivals.front().At;
      return 1;
    }
    Now += aTicks;
    return 0;
  }

  // Defaults to 1, ready, without moving the clock; one scripted 0 therefore gives a full write
  // time-out.
  int32_t DoWaitForWrite(TKwaTick32 aTicks) override {
    int32_t r = 1;
    if (!WriteWaits.empty()) {
      r = WriteWaits.front();
      WriteWaits.pop_front();
    }
    if (r == 0) Now += aTicks;
    return r;
  }
  // Waits on flags are answered as read waits.
  int32_t DoWaitForFlags(TKwaTick32 aTicks, uint8_t) override { return DoWaitForRead(aTicks); }
  // Set one tick ahead because NextInterrupt only looks at times after Now, so the next wait sees
  // it.
  void DoSetInterrupt() override { Interrupts.push_back(Now + 1); }
  void DoResetInterrupt() override { ++InterruptResets; }
  int32_t GetLastError() override { return 0; }
  int32_t ConnectAsyncStart() override { return 0; }
  int32_t ConnectAsyncStep(TKwaTick32) override { return 0; }
  int32_t ConnectAsyncCheckTimeout(TKwaTick32) override { return 0; }
  void ConnectAsyncEnd() override {}
  void ConnectAsyncError(int32_t) override {}
  bool Connected() override { return true; }
  TKwaTick32 ConnectAsyncWaitTicks() override { return 0; }
  uint8_t ConnectAsyncWaitFlags() override { return 0; }
};

// Starts the string at capacity 16, so longer lines make it grow.
std::string Line(TScriptedConnection& c, int32_t max = 1000) {
  FastStringA s(16);
  c.ReadLnFast(s, max);
  return std::string(s.View());
}

}  // namespace

TEST(VaqConnection, StartsWithDefaults) {
  TScriptedConnection c(false);
  // Both time-outs default to 8000 ticks.
  EXPECT_EQ(c.ReadTimeoutTicks(), 8000u);
  EXPECT_EQ(c.WriteTimeoutTicks(), 8000u);
  EXPECT_FALSE(c.FastEOF());
  EXPECT_FALSE(c.WaitInterrupted());
  EXPECT_EQ(c.CanReadBytes(), 0);
  EXPECT_TRUE(c.DetectServerIP() == u"not detected");
  // INT64_MIN is the one value whose negation overflows int64.
  EXPECT_TRUE(c.NumberToText(INT64_MIN) == u"-9223372036854775808");
  EXPECT_TRUE(c.NumberToText2(42) == u"42");
}

TEST(VaqConnection, TwoLinesInOneReceiveNeedOneWait) {
  TScriptedConnection c(false);
  // Both lines arrive in one receive at tick 5, so the second line must come from the buffer with
  // no further wait or receive.
  c.Add(5, "one\r\ntwo\n");
  EXPECT_EQ(Line(c), "one");
  EXPECT_EQ(c.ReadWaits, 1);
  const int recv = c.RecvCalls;
  EXPECT_EQ(Line(c), "two");
  EXPECT_EQ(c.ReadWaits, 1);
  EXPECT_EQ(c.RecvCalls, recv);
}

TEST(VaqConnection, LineEndsAndCuts) {
  // Each case schedules its chunks one tick apart, then reads its expected lines with the given
  // maximum; an over-long line is cut at max and the rest up to its LF is skipped.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int32_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", {"abc\r\n"}, 100, {"abc"}},
      {"LF alone", {"abc\n"}, 100, {"abc"}},
      {"only one CR removed", {"abc\r\r\n"}, 100, {"abc\r"}},
      {"inner CR kept", {"a\rb\n"}, 100, {"a\rb"}},
      {"CR and LF in two receives", {"abc\r", "\n"}, 100, {"abc"}},
      {"line split over three receives", {"ab", "cd", "ef\nx\n"}, 100, {"abcdef", "x"}},
      {"over-long line cut, next starts after its LF", {"abcdefgh\nxy\n"}, 3, {"abc", "xy"}},
      {"cut across receives", {"abcd", "efgh\nxy\n"}, 6, {"abcdef", "xy"}},
      {"max 0 gives empty lines", {"abc\nd\n"}, 0, {"", ""}},
      {"empty line", {"\n\r\nz\n"}, 10, {"", "", "z"}},
  };
  for (const Case& k : cases) {
    TScriptedConnection c(false);
    TKwaTick32 t = 1;
    for (const std::string& chunk : k.chunks) c.Add(t++, chunk);
    for (const std::string& expected : k.lines) EXPECT_EQ(Line(c, k.max), expected) << k.name;
  }
}

TEST(VaqConnection, LineLongerThanTheBufferIsCutAndTheNextLineFollows) {
  TScriptedConnection c(false);
  // 40000 bytes far exceed what one receive may take, so the cut line is skipped over several
  // receives before "next" is read.
  c.Add(1, std::string(40000, 'x') + "\nnext\n");
  FastStringA s(16);
  c.ReadLnFast(s, 100);
  EXPECT_EQ(std::string(s.View()), std::string(100, 'x'));
  EXPECT_EQ(Line(c), "next");
  // Every receive was given at most the buffer's room.
  EXPECT_GE(c.RecvCalls, 3);
}

TEST(VaqConnection, LineStringIsReusedWithoutReallocation) {
  TScriptedConnection c(false);
  for (int i = 0; i < 50; ++i) c.Add(1, "line " + std::to_string(i) + "\n");
  FastStringA s(64);
  // A capacity of 64 already fits every line of up to 60 characters, so the buffer pointer must
  // stay the same across all 50 reads.
  const char* buffer = s.fs_Str.get();
  for (int i = 0; i < 50; ++i) {
    c.ReadLnFast(s, 60);
    ASSERT_EQ(std::string(s.View()), "line " + std::to_string(i));
  }
  EXPECT_EQ(s.fs_Str.get(), buffer);
}

TEST(VaqConnection, ReadCollectsABlockThatArrivesInParts) {
  TScriptedConnection c(false);
  std::string block;
  // Multiplying by 7 gives varied bytes, including 0 and LF (at i = 38), which Read must pass
  // through as data.
  for (int i = 0; i < 325; ++i) block.push_back(static_cast<char>(i * 7));
  c.Add(1, block.substr(0, 100));
  c.Add(40, block.substr(100, 200));
  c.Add(80, block.substr(300));
  EXPECT_EQ(c.CanReadBytes(), 0);  // nothing yet at the start
  c.Now += 1;
  // One tick later only the first chunk is due, and CanReadBytes reports just those 100 bytes, not
  // the whole block.
  EXPECT_EQ(c.CanReadBytes(), 100);
  std::string out(325, '\0');
  // Read keeps waiting past the arrivals at ticks 40 and 80 until all 325 bytes are in.
  EXPECT_EQ(c.Read(out.data(), 325), 325);
  EXPECT_EQ(out, block);
  EXPECT_FALSE(c.ReadTimedout());
}

TEST(VaqConnection, ReadTimeOutBoundsTheWholeCallDespiteInterrupts) {
  for (bool line : {true, false}) {
    TScriptedConnection c(false);
    const TKwaTick32 start = c.Now;
    // Interrupts every 100 ticks through 8900 outlast the 8000-tick time-out; each one wakes the
    // wait, but the deadline stays fixed from the start of the call.
    for (TKwaTick32 t = 100; t < 9000; t += 100) c.Interrupts.push_back(start + t);
    try {
      if (line) {
        Line(c);
      } else {
        char b[10];
        (void)c.Read(b, 10);
      }
      ADD_FAILURE() << "no time-out";
    } catch (const EVaqErrorReadTimedout& e) {
      EXPECT_STREQ(e.what(), "Read timed out");
    }
    EXPECT_EQ(c.Now - start, 8000u) << line;
    EXPECT_TRUE(c.ReadTimedout());
    EXPECT_EQ(c.InterruptResets, 80);  // 100, 200, ... 8000 ms
    EXPECT_THROW(c.CheckReadTimeout(), EVaqErrorReadTimedout);
  }
}

TEST(VaqConnection, TimeOutWithHandlerReturnsWhatArrived) {
  TScriptedConnection c(false);
  int fired = 0;
  c.SetOnReadTimedout([&] { ++fired; });
  // 500 ticks, so the partial line at tick 10 is followed by a time-out.
  c.SetReadTimeoutTicks(500);
  c.Add(10, "par\r");
  // The line is incomplete: it comes back as it is, CR included.
  EXPECT_EQ(Line(c), "par\r");
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(c.ReadTimedout());
  EXPECT_THROW(c.CheckReadTimeout(), EVaqErrorReadTimedout);

  // Only 100 of the 325 requested bytes arrive; with a handler set, the time-out returns what was
  // gathered instead of throwing.
  c.Add(10, std::string(100, 'b'));
  std::string out(325, '\0');
  EXPECT_EQ(c.Read(out.data(), 325), 100);
  EXPECT_EQ(fired, 2);
  // A successful read clears the flag.
  c.Add(1, "ok\n");
  EXPECT_EQ(Line(c), "ok");
  EXPECT_FALSE(c.ReadTimedout());
  EXPECT_NO_THROW(c.CheckReadTimeout());
}

TEST(VaqConnection, EndOfStreamWithFastEOFRaisesAndCloses) {
  TScriptedConnection c(true);
  // An unfinished line followed by end of stream is not returned; with FastEOF the read raises
  // instead.
  c.Add(1, "abc");
  c.AddEof(2);
  try {
    Line(c);
    ADD_FAILURE();
  } catch (const EVaqErrorPeerDisconnected& e) {
    EXPECT_STREQ(e.what(), "boom");  // the link's read error text
  }
  EXPECT_EQ(c.Closes, 1);
}

TEST(VaqConnection, EndOfStreamWithFastEOFComesAfterTheBufferedBytes) {
  TScriptedConnection c(true);
  c.Add(1, "ab");
  // End of stream is due at the same tick as the data, yet it must wait behind the buffered bytes.
  c.AddEof(1);
  c.Now += 1;
  EXPECT_EQ(c.CanReadBytes(), 2);
  EXPECT_EQ(c.CanReadBytes(), 2);  // the end of stream behind them waits
  char out[2];
  ASSERT_EQ(c.Read(out, 2), 2);
  EXPECT_EQ(std::string(out, 2), "ab");
  // Once the buffer is empty, the end of stream comes through and closes the link.
  EXPECT_THROW((void)c.CanReadBytes(), EVaqErrorPeerDisconnected);
  EXPECT_EQ(c.Closes, 1);
}

TEST(VaqConnection, ReadLnAnsiEndsAtOnceAtEndOfStream) {
  TScriptedConnection c(false);
  c.Add(1, "a\nb\r");
  c.AddEof(2);
  EXPECT_EQ(c.ReadLnAnsi(100), "a");
  EXPECT_EQ(c.ReadLnAnsi(100), "b");  // gathered bytes, one trailing CR removed
  const TKwaTick32 t = c.Now;
  // At end of stream without FastEOF, ReadLnAnsi gives an empty line at once.
  EXPECT_EQ(c.ReadLnAnsi(100), "");
  EXPECT_EQ(c.Now, t);  // no waiting
  // Once the connection is switched to FastEOF, the next line read reports the closed peer.
  c.SetFastEOF(true);
  try {
    c.ReadLnAnsi(100);
    ADD_FAILURE();
  } catch (const EVaqErrorPeerDisconnected& e) {
    // Here the message is the fixed text, not the link's read error text seen with a pending line.
    EXPECT_STREQ(e.what(), "Peer disconnected");
  }
  EXPECT_EQ(c.Closes, 1);
}

TEST(VaqConnection, EndOfStreamWithoutFastEOFSleepsOutTheTimeOutWithoutSpinning) {
  for (bool line : {true, false}) {
    TScriptedConnection c(false);
    c.AddEof(1);
    const TKwaTick32 start = c.Now;
    try {
      if (line) {
        Line(c);
      } else {
        char b[4];
        (void)c.Read(b, 4);
      }
      ADD_FAILURE();
    } catch (const EVaqErrorReadTimedout&) {
    }
    EXPECT_EQ(c.Now - start, 8000u);
    EXPECT_EQ(c.RecvCalls, 1);  // the end of stream was received once, then the read slept
    EXPECT_EQ(c.Sleeps, 1);
  }
}

TEST(VaqConnection, WaitErrorEndsTheReadAsReadError) {
  TScriptedConnection c(false);
  // The very first read wait answers 3, a wait error.
  c.WaitErrorAfter = 0;
  try {
    Line(c);
    ADD_FAILURE();
  } catch (const EVaqErrorRead& e) {
    EXPECT_STREQ(e.what(), "Read error: boom");
  }
  EXPECT_EQ(c.Closes, 1);
}

TEST(VaqConnection, TerminatedReadsReturnAtOnce) {
  TScriptedConnection c(false);
  c.Add(1, "abc\n");
  // Terminating sets the interrupted state, so line reads, Read and Write all return empty or 0
  // with no wait, although "abc\n" is already due.
  c.Terminate();
  EXPECT_TRUE(c.WaitInterrupted());
  EXPECT_EQ(Line(c), "");
  char b[4];
  EXPECT_EQ(c.Read(b, 4), 0);
  EXPECT_EQ(c.Write("x", 1), 0);
  EXPECT_EQ(c.ReadWaits, 0);
  // A new connect starts afresh.
  c.DiscardAll();
  EXPECT_FALSE(c.WaitInterrupted());
  EXPECT_EQ(Line(c), "abc");
}

TEST(VaqConnection, AnInterruptAloneDoesNotEndTheRead) {
  TScriptedConnection c(false);
  // An interrupt at 300 and data at 5000, both inside the default 8000-tick time-out.
  c.Interrupts.push_back(c.Now + 300);
  c.Add(5000, "late\n");
  // Without the termination flag the read resets the interrupt and goes on waiting.
  EXPECT_EQ(Line(c), "late");
  EXPECT_EQ(c.InterruptResets, 1);
}

TEST(VaqConnection, WriteSendsEverythingInOrder) {
  TScriptedConnection c(false);
  // 3 bytes, a zero-byte send, then 4; once the queue is empty, the last 3 bytes go in one default
  // send, and the order is kept.
  c.Sends = {{snd_Take, 3}, {snd_Take, 0}, {snd_Take, 4}};
  const std::string data = "0123456789";
  EXPECT_EQ(c.Write(data.data(), 10), 10);
  EXPECT_EQ(c.Sent, data);
  EXPECT_FALSE(c.WriteTimedout());
}

TEST(VaqConnection, WriteFailures) {
  {
    TScriptedConnection c(false);
    c.Sends = {{snd_Eof, 0}};
    try {
      (void)c.Write("abc", 3);
      ADD_FAILURE();
    } catch (const EVaqErrorPeerDisconnected& e) {
      EXPECT_STREQ(e.what(), "Peer disconnected");
    }
    EXPECT_EQ(c.Closes, 1);
  }
  {
    TScriptedConnection c(false);
    c.Sends = {{snd_Take, 1}, {snd_Error, 0}};
    try {
      (void)c.Write("abc", 3);
      ADD_FAILURE();
    } catch (const EVaqErrorWrite& e) {
      EXPECT_STREQ(e.what(), "Write error: wboom");
    }
    EXPECT_EQ(c.Closes, 1);
  }
  {
    TScriptedConnection c(false);
    c.Sends = {{snd_Take, 1}};
    // The first byte goes out, then the write wait times out; with no handler this throws.
    c.WriteWaits = {0};
    try {
      (void)c.Write("abc", 3);
      ADD_FAILURE();
    } catch (const EVaqErrorWriteTimedout& e) {
      EXPECT_STREQ(e.what(), "Write timed out");
    }
    EXPECT_TRUE(c.WriteTimedout());
    EXPECT_THROW(c.CheckWriteTimeout(), EVaqErrorWriteTimedout);
  }
  {
    TScriptedConnection c(false);
    int fired = 0;
    c.SetOnWriteTimedout([&] { ++fired; });
    c.Sends = {{snd_Take, 1}, {snd_Take, 1}};
    // The wait result 2 resets the interrupt and goes on; the 0 times out, and the handler makes
    // Write return the 2 bytes sent so far.
    c.WriteWaits = {2, 0};
    EXPECT_EQ(c.Write("abc", 3), 2);  // one byte, an interrupt, one more byte, then time-out
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(c.InterruptResets, 1);
    EXPECT_TRUE(c.WriteTimedout());
  }
  {
    TScriptedConnection c(false);
    c.Sends = {{snd_Take, 1}};
    // The wait result 3 ends the write as a write error.
    c.WriteWaits = {3};
    try {
      (void)c.Write("abc", 3);
      ADD_FAILURE();
    } catch (const EVaqErrorWrite& e) {
      EXPECT_STREQ(e.what(), "Write error: wboom");
    }
  }
}

TEST(VaqConnection, ConnectionParamsAndProxyCharset) {
  TScriptedConnection c(false);
  TVaqConnectionParams p;
  p.ReadTimeoutTicks = 3000;
  p.WriteTimeoutTicks = 4000;
  p.ServerConnectTimeoutTicks = 10000;
  p.ProxyConnectTimeoutTicks = 5000;
  p.ProxyType = VAQ_PROXY_TYPE_SOCKS5;
  p.ProxyAddress = u"127.0.0.1";
  p.ProxyPort = 1080;
  p.ProxyUsername = u"u";
  p.ProxyPassword = u"p";
  p.PreferIPv4 = true;
  // An empty charset name leaves the converter without a selection (locale charset).
  EXPECT_NO_THROW(c.SetConnectionParams(p));
  EXPECT_TRUE(c.ProxyCharsetName().empty());
  EXPECT_EQ(c.ReadTimeoutTicks(), 3000u);
  EXPECT_EQ(c.WriteTimeoutTicks(), 4000u);
  EXPECT_EQ(c.ServerConnectTimeoutTicks(), 10000u);
  EXPECT_EQ(c.ProxyConnectTimeout(), 5000u);
  EXPECT_EQ(c.ProxyType(), VAQ_PROXY_TYPE_SOCKS5);
  EXPECT_EQ(c.ProxyPort(), 1080);
  EXPECT_TRUE(c.PreferIPv4());
  // The name is trimmed and upper-cased: " cp1251 " becomes "CP1251".
  p.ProxyCharsetname = u" cp1251 ";
  c.SetConnectionParams(p);
  EXPECT_TRUE(c.ProxyCharsetName() == u"CP1251");
  p.ProxyCharsetname = u"NO-SUCH-CHARSET";
  // An unknown charset name makes SetConnectionParams throw.
  EXPECT_THROW(c.SetConnectionParams(p), EAnsiUnicodeConverterInvalidCharsetName);
}
