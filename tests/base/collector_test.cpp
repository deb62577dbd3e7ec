// Stream collectors: lines, blocks and pure waits from a non-blocking source, with time-outs in
// injected ticks; the socket collector over real socket pairs and loopback TCP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "base/collector.hpp"

namespace {

// A source that plays a script: each read takes the next step.
class TScriptedCollector : public TCollectorBase {
 public:
  enum Kind { Data, Nothing, Ended, Failed, Weird };
  struct Step {
    Kind kind;
    std::string bytes;
  };

  using TCollectorBase::TCollectorBase;

  void Feed(std::string bytes) { steps.push_back({Data, std::move(bytes)}); }
  void FeedNothing() { steps.push_back({Nothing, {}}); }
  void FeedEnd() { steps.push_back({Ended, {}}); }
  void FeedError() { steps.push_back({Failed, {}}); }
  void FeedWeird() { steps.push_back({Weird, {}}); }

  int reads = 0;
  int zeroSizeReads = 0;
  std::deque<Step> steps;

 protected:
  // Answers one read from the front step. An empty script acts like a source with nothing waiting:
  // it gives the data result with a count of zero. aCount is zeroed first, so every path other
  // than Data reports no bytes.
  int ReadFromSource(char* aBuffer, int32_t aSize, int32_t& aCount) override {
    ++reads;
    aCount = 0;
    if (aSize == 0) ++zeroSizeReads;
    if (steps.empty()) return kCollectorReadData;
    Step& s = steps.front();
    switch (s.kind) {
      case Data: {
        if (aSize == 0) return kCollectorReadData;  // only asks for the end or a failure
        // Takes at most aSize bytes. For example, a 300-byte step read with 128 bytes of space
        // gives 128 now and leaves 172 for later reads; the step is popped only once it is empty.
        const int32_t n = std::min<int32_t>(aSize, static_cast<int32_t>(s.bytes.size()));
        std::memcpy(aBuffer, s.bytes.data(), static_cast<size_t>(n));
        aCount = n;
        s.bytes.erase(0, static_cast<size_t>(n));
        if (s.bytes.empty()) steps.pop_front();
        return kCollectorReadData;
      }
      // A Nothing step is used up by a single read, so it puts exactly one empty read between data
      // steps.
      case Nothing:
        steps.pop_front();
        return kCollectorReadData;
      case Ended:
        return kCollectorReadEnded;  // stays ended
      // Fills the base's error fields as a real source would, so the collector can report code
      // 4242 and its text. The step is not popped, so every later read fails too.
      case Failed:
        f_ErrorCode = 4242;
        f_ErrorDesc = u"scripted failure";
        return kCollectorReadError;
      case Weird:
        return 7;
    }
    return kCollectorReadData;
  }
};

// Copies the span that the buffer modes deliver, a line or block inside the collector's own
// buffer, into a string for comparison.
std::string BufLine(const TCollectorBase& c) {
  return std::string(c.BufDataPtr(), static_cast<size_t>(c.BufDataLen()));
}

// ---- Creation ----------------------------------------------------------------------------------

TEST(Collector, BufferSizeIsRaisedToAMultipleOf128) {
  // Each requested size is paired with the buffer size it must become. Sizes are rounded up to the
  // next multiple of 128, and zero, negative or small sizes give 128. INT32_MAX is refused with
  // ECollectorSizeTooBig.
  const struct {
    int32_t wish;
    int32_t size;
  } cases[] = {{100, 128}, {128, 128}, {129, 256}, {0, 128}, {-5, 128}, {4000, 4096}, {1, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wish);
    TScriptedCollector col(c.wish);
    EXPECT_EQ(col.BufSize(), c.size);
    EXPECT_EQ(col.Timeout, 0u);
    EXPECT_EQ(col.CollectorMode(), colm_None);
  }
  EXPECT_THROW(TScriptedCollector big(INT32_MAX), ECollectorSizeTooBig);
}

// ---- Lines -------------------------------------------------------------------------------------

TEST(Collector, TwoLinesInOneReadNeedOnlyThatRead) {
  // Both lines arrive in one 9-byte read. The first check cuts "abc" at the LF and drops the CR
  // before it. The second line comes from the buffer with no new read, so reads is unchanged, and
  // CollectorReadCounter, the total of bytes read, is 9.
  TScriptedCollector col(100);
  col.Feed("abc\r\ndef\n");
  col.StartStringFromTick(0, 100);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "abc");
  EXPECT_EQ(col.CollectorMode(), colm_None);
  EXPECT_EQ(col.LastCheckResult(), colr_Ready);
  const int readsAfterFirst = col.reads;

  col.NextString(100);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "def");
  EXPECT_EQ(col.reads, readsAfterFirst);
  EXPECT_EQ(col.CollectorReadCounter, 9);
  EXPECT_EQ(col.RemainNonCollectedBytesInLinearBuffer(), 0);
}

TEST(Collector, LineArrivingInPiecesIsNotReadyUntilItsLineFeed) {
  // Timeout is set before the Start because the Start takes its limit from it. With no limit, a
  // check that finds no LF returns NotReady instead of ending the collection.
  TScriptedCollector col(128);
  col.Timeout = kCollectorNoTimeout;
  col.Feed("he");
  col.StartStringFromTick(0, 50);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  // The partial line can be seen while the collection is NotReady, and a CR on its own does not
  // end the line.
  EXPECT_EQ(col.CollectedString(), "he");
  col.Feed("llo\r");
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  col.Feed("\nrest");
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "hello");
  // The bytes after the LF stay in the buffer as its dirty part, here 4 bytes, for the next
  // collection.
  EXPECT_EQ(col.DirtyLen(), 4);
  EXPECT_EQ(std::string(col.DirtyStart(), 4), "rest");
}

// A 10-byte line with a maximum of 4 under each length rule, in each line mode.
TEST(Collector, LongLineFollowsTheLengthRuleInEveryLineMode) {
  // Sends the same 10-byte line, with a maximum of 4, through three line modes and three length
  // rules. The start and line lambdas hide the calls that differ by mode.
  enum Mode { Str, Fast, Buf };
  for (Mode mode : {Str, Fast, Buf}) {
    for (auto rule : {ceslm_Flag, ceslm_Result, ceslm_Exception}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " rule " << rule);
      // reads counts every call to ReadFromSource and zeroSizeReads counts only calls that offer
      // no space. The pure wait uses such calls to look for the end of input or a failure without
      // consuming data.
      TScriptedCollector col(128);
      col.StringExceededLengthMode = rule;
      col.Feed("0123456789\nnext\n");
      FastStringA fast;
      auto start = [&] {
        if (mode == Str) col.StartStringFromTick(0, 4);
        if (mode == Fast) col.StartFastStringFromTick(0, fast, 4);
        if (mode == Buf) col.StartBufStringFromTick(0, 4);
      };
      auto line = [&] {
        if (mode == Str) return col.CollectedString();
        if (mode == Fast) return std::string(fast.View());
        return BufLine(col);
      };
      start();
      // Under the exception rule, the check throws ECollectorExceededStringLength with a fixed
      // text.
      if (rule == ceslm_Exception) {
        try {
          col.CheckCollectorWithTick(0);
          FAIL() << "no exception";
        } catch (const ECollectorExceededStringLength& e) {
          EXPECT_STREQ(e.what(), "Collector got too long string");
        }
        continue;
      }
      const TCollectorCheckResult r = col.CheckCollectorWithTick(0);
      // Under the result rule, the overflow is reported but no line is delivered and the flag is
      // not set.
      if (rule == ceslm_Result) {
        EXPECT_EQ(r, colr_ExceededStringLength);
        EXPECT_NE(col.CollectorMode(), colm_None);  // the collection stays active
        EXPECT_FALSE(col.StringLengthExceeded());
        continue;
      }
      // Under the flag rule, the first 4 bytes, "0123", are delivered as a ready line and the flag
      // is set. The other 6 bytes up to the LF are discarded.
      ASSERT_EQ(r, colr_Ready);
      EXPECT_EQ(line(), "0123");
      EXPECT_TRUE(col.StringLengthExceeded());
      // The rest of the long line is gone; the next line is whole.
      if (mode == Str) col.NextString(4);
      if (mode == Fast) col.NextFastString(fast, 4);
      if (mode == Buf) col.NextBufString(4);
      ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
      EXPECT_EQ(line(), "next");
      // The flag is sticky until Clear.
      EXPECT_TRUE(col.StringLengthExceeded());
      col.Clear();
      EXPECT_FALSE(col.StringLengthExceeded());
    }
  }
}

// Where the CR before the LF counts: the line modes measure the bytes before the LF (the CR
// included), the buffer mode measures the line without its CR.
TEST(Collector, CarriageReturnAtTheLengthBoundary) {
  {
    // With a maximum of 5 and input "abcd\r\n", the line modes count the 5 bytes before the LF, so
    // the line fits. The CR is still stripped from the result.
    TScriptedCollector col(128);
    col.StringExceededLengthMode = ceslm_Result;
    col.Feed("abcd\r\n");
    col.StartStringFromTick(0, 5);
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
    EXPECT_EQ(col.CollectedString(), "abcd");
  }
  {
    // With a maximum of 4, the same 5 bytes exceed it.
    TScriptedCollector col(128);
    col.StringExceededLengthMode = ceslm_Result;
    col.Feed("abcd\r\n");
    col.StartStringFromTick(0, 4);
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_ExceededStringLength);
  }
  {
    // The buffer mode does not count the CR, so "abcd\r" is NotReady rather than exceeded, and it
    // completes when the LF arrives.
    TScriptedCollector col(128);
    col.StringExceededLengthMode = ceslm_Result;
    col.Feed("abcd\r");  // the CR waits for its LF without counting
    col.Timeout = kCollectorNoTimeout;
    col.StartBufStringFromTick(0, 4);
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
    col.Feed("\n");
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
    EXPECT_EQ(BufLine(col), "abcd");
  }
}

TEST(Collector, BufStringDropsTheTailOfALineLongerThanTheBuffer) {
  // A 1000-byte line arrives in 11 steps, ten of 97 bytes and one of 30, far more than the
  // 128-byte buffer. With the length rule left as constructed, its first 10 bytes are delivered,
  // and the rest up to the CR LF is dropped as it arrives.
  TScriptedCollector col(128);
  std::string longLine(1000, 'x');
  longLine.replace(0, 10, "0123456789");
  for (size_t i = 0; i < longLine.size(); i += 97) col.Feed(longLine.substr(i, 97));
  col.Feed("\r\nnext\n");
  col.StartBufStringFromTick(0, 10);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(BufLine(col), "0123456789");
  EXPECT_TRUE(col.StringLengthExceeded());
  col.NextBufString(10);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(BufLine(col), "next");
}

TEST(Collector, BufStringUnterminatedLineOverTheMaximumUnderResult) {
  // Without a LF, 8 bytes already exceed the maximum of 5. The result rule reports this at the
  // first check and leaves the collector in colm_BufString.
  TScriptedCollector col(128);
  col.StringExceededLengthMode = ceslm_Result;
  col.Timeout = kCollectorNoTimeout;
  col.Feed("abcdefgh");
  EXPECT_EQ(col.StartBufStringAndCheck(5, 0), colr_ExceededStringLength);
  EXPECT_EQ(col.CollectorMode(), colm_BufString);
}

TEST(Collector, BufferModeSizesAreChecked) {
  // With a 128-byte buffer, a buffer line may hold at most 126 bytes and a buffer block at most
  // 128. Larger sizes raise ECollectorSizeTooBig, from a Next call as well. Clear ends the
  // accepted collection so that the next Start is not busy.
  TScriptedCollector col(100);  // 128 bytes
  EXPECT_THROW(col.StartBufStringFromTick(0, 127), ECollectorSizeTooBig);
  EXPECT_NO_THROW(col.StartBufStringFromTick(0, 126));
  col.Clear();
  EXPECT_THROW(col.StartBufBinaryFromTick(0, 129), ECollectorSizeTooBig);
  try {
    col.NextBufBinary(200);
    FAIL();
  } catch (const ECollectorSizeTooBig& e) {
    EXPECT_STREQ(e.what(), "Size too big");
  }
  EXPECT_NO_THROW(col.StartBufBinaryFromTick(0, 128));
}

TEST(Collector, FastStringGrowsByItsRuleAndStaysTerminated) {
  // Collecting a 100-byte line into an empty fast string gives a length of 100 and a capacity of
  // 144, which leaves room for the zero after the text.
  TScriptedCollector col(128);
  FastStringA fast;
  col.Feed(std::string(100, 'q') + "\n");
  col.StartFastStringFromTick(0, fast, 1000);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(fast.fs_Len, 100);
  // 100 + 25 + 31 = 156, low four bits cleared.
  EXPECT_EQ(fast.fs_All, 144);
  EXPECT_EQ(fast.fs_Str[100], 0);

  // Starting again empties it; it stays terminated.
  col.Feed("ab\r\n");
  col.NextFastString(fast, 1000);
  EXPECT_EQ(fast.fs_Len, 0);
  EXPECT_EQ(fast.CStr()[0], 0);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_STREQ(fast.CStr(), "ab");
}

// ---- End of input and failures -----------------------------------------------------------------

TEST(Collector, EndOfInputDeliversAnUnterminatedRestUnlessFastEof) {
  // Tests each collection mode on "xyz\r" followed by the end of input, with FastEof off and on.
  // In every case the collection finishes: Eof is set, the mode returns to colm_None and the
  // running time-out to 0. With FastEof the unterminated rest is dropped.
  enum Mode { Str, Fast, Buf, Bin, BufBin };
  for (Mode mode : {Str, Fast, Buf, Bin, BufBin}) {
    for (bool fastEof : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " FastEof " << fastEof);
      TScriptedCollector col(128);
      col.Feed("xyz\r");
      col.FeedEnd();
      FastStringA fast;
      char bin[16] = {};
      if (mode == Str) col.StartStringFromTick(0, 100);
      if (mode == Fast) col.StartFastStringFromTick(0, fast, 100);
      if (mode == Buf) col.StartBufStringFromTick(0, 100);
      // The binary modes ask for 10 bytes but get the 4 that arrived, and BinSize reports that
      // count.
      if (mode == Bin) col.StartBinaryFromTick(0, bin, 10);
      if (mode == BufBin) col.StartBufBinaryFromTick(0, 10);
      col.SetFastEof(fastEof);
      const TCollectorCheckResult r = col.CheckCollectorWithTick(0);
      EXPECT_TRUE(col.Eof());
      EXPECT_EQ(col.CollectorMode(), colm_None);
      EXPECT_EQ(col.OperationalTimeout(), 0u);
      if (fastEof) {
        EXPECT_EQ(r, colr_EOF);
        continue;
      }
      ASSERT_EQ(r, colr_Ready);
      // The line modes keep the bytes as they came; the buffer line mode drops a final CR.
      std::string got;
      if (mode == Str) got = col.CollectedString();
      if (mode == Fast) got = std::string(fast.View());
      if (mode == Buf) got = BufLine(col);
      if (mode == Bin) got = std::string(bin, static_cast<size_t>(col.BinSize()));
      if (mode == BufBin) got = BufLine(col);
      EXPECT_EQ(got, mode == Buf ? "xyz" : "xyz\r");
    }
  }
}

TEST(Collector, EndOfInputWithNothingCollectedIsEof) {
  // With no bytes before the end there is nothing to deliver, so the result is colr_EOF even
  // without FastEof.
  TScriptedCollector col(128);
  col.FeedEnd();
  col.StartStringFromTick(0, 10);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_EOF);
  // Still usable: the next collection finds the end again.
  col.NextString(10);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_EOF);
}

TEST(Collector, SourceFailureIsAResultWithTheSourcesCodeAndText) {
  // The failure ends the collection at once, though 3000 ticks remain, and the source's code and
  // text become the collector's. Eof stays false, which keeps a failure apart from an end of
  // input.
  TScriptedCollector col(128);
  col.Feed("par");
  col.FeedError();
  col.Timeout = 3000;
  col.StartStringFromTick(0, 10);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Error);
  EXPECT_EQ(col.ErrorCode(), 4242);
  EXPECT_EQ(col.ErrorDesc(), u"scripted failure");
  EXPECT_EQ(col.CollectorMode(), colm_None);
  EXPECT_EQ(col.OperationalTimeout(), 0u);
  EXPECT_FALSE(col.Eof());

  // SetError overwrites the stored code. -1 is also the value that Clear leaves.
  col.SetError(-1, u"");
  EXPECT_EQ(col.ErrorCode(), -1);
}

TEST(Collector, UnknownReadResultRaisesWithItsModeMarker) {
  // The unknown read code 7 is reported with a mode marker: {1} for the string modes and {2} for
  // the binary ones. The exception is an EKwaBase but not an ECollectorError; the ECollectorError
  // handler comes first, so it fails if that is caught.
  const struct {
    bool binary;
    const char* text;
  } cases[] = {{false, "Unknown collector read result {1}"},
               {true, "Unknown collector read result {2}"}};
  for (const auto& c : cases) {
    TScriptedCollector col(128);
    col.FeedWeird();
    char bin[4];
    if (c.binary)
      col.StartBinaryFromTick(0, bin, 4);
    else
      col.StartStringFromTick(0, 4);
    try {
      col.CheckCollectorWithTick(0);
      FAIL() << c.text;
    } catch (const ECollectorError&) {
      FAIL() << "not a plain error";
    } catch (const EKwaBase& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// ---- Binary ------------------------------------------------------------------------------------

TEST(Collector, BinaryBlocksAcrossReadsLeaveTheRestBuffered) {
  // The 6-byte block needs two reads. The "line\n" that comes in the second read stays buffered
  // and is used by the following line collection.
  TScriptedCollector col(128);
  col.Timeout = kCollectorNoTimeout;
  char block[6] = {};
  col.Feed("AB");
  col.StartBinaryFromTick(0, block, 6);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  col.Feed("CDEFline\n");
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(col.BinSize(), 6);
  EXPECT_EQ(std::string(block, 6), "ABCDEF");
  col.NextString(20);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "line");

  // Buffer blocks: a span of exactly the wanted bytes.
  col.Feed(std::string("\x01\x02\x03\x04\x05", 5));
  // NextBufBinary delivers exactly 3 bytes as a span in the buffer. The second 3-byte block finds
  // only 2 bytes and waits for one more.
  col.NextBufBinary(3);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(BufLine(col), std::string("\x01\x02\x03", 3));
  col.NextBufBinary(3);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  col.Feed("\x06");
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(BufLine(col), std::string("\x04\x05\x06", 3));
}

TEST(Collector, AReadThatFillsTheOfferedSpaceMayLeaveMoreOnTheSource) {
  // Feeds 300 bytes through a 128-byte buffer. A read that returns as many bytes as it was offered
  // sets CouldBeRawBytesOnSource. After two blocks, 300 - 128 - 100 = 72 bytes wait in the buffer,
  // short of a third block of 100. Because the last read returned nothing, the flag is false.
  TScriptedCollector col(128);
  col.Feed(std::string(300, 'z'));
  col.StartBufBinaryFromTick(0, 128);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_TRUE(col.CouldBeRawBytesOnSource());
  EXPECT_EQ(col.CollectorReadCounter, 128);
  // The buffer blocks take Timeout when their Next starts. With the default of 0, a check that
  // comes up short would time out instead of returning NotReady.
  col.Timeout = kCollectorNoTimeout;
  col.NextBufBinary(100);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_TRUE(col.CouldBeRawBytesOnSource());
  col.NextBufBinary(100);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  EXPECT_FALSE(col.CouldBeRawBytesOnSource());  // the last read found nothing
  EXPECT_EQ(col.CollectorReadCounter, 300);
  EXPECT_EQ(col.DirtyLen(), 72);
}

TEST(Collector, BufBinaryOfTheWholeBufferAfterAPartialConsumption) {
  // The line "x" uses the first 2 bytes of the buffer. The next block still gets the whole
  // 128-byte buffer, combining the 126 bytes already read with the 2 still on the source.
  TScriptedCollector col(128);
  col.Feed("x\n" + std::string(128, 'b'));
  col.StartBufStringFromTick(0, 10);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  col.NextBufBinary(128);
  ASSERT_EQ(col.CheckCollectorWithTick(0), colr_Ready);
  EXPECT_EQ(BufLine(col), std::string(128, 'b'));
}

// ---- Chunking independence ---------------------------------------------------------------------

TEST(Collector, DeliveredLinesDoNotDependOnHowTheInputIsChunked) {
  // The fixed seed keeps the stream and its chunking the same on every run. The stream has 60
  // lines of 0 to 39 letters, empty lines included, each ended at random by CR LF or LF. All are
  // under the maximum of 100.
  std::mt19937 rng(12345);
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    std::string line;
    const int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) line += static_cast<char>('a' + rng() % 26);
    expected.push_back(line);
    stream += line + ((rng() % 2) ? "\r\n" : "\n");
  }
  enum Mode { Str, Fast, Buf };
  // The generator is shared, so each round and mode cuts the stream into different pieces of 1 to
  // 150 bytes, sometimes with an empty read between them. The lines and the total byte count must
  // still match.
  for (int round = 0; round < 20; ++round) {
    for (Mode mode : {Str, Fast, Buf}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
      TScriptedCollector col(128);
      col.Timeout = kCollectorNoTimeout;
      size_t pos = 0;
      while (pos < stream.size()) {
        const size_t n = 1 + rng() % 150;
        col.Feed(stream.substr(pos, n));
        if (rng() % 3 == 0) col.FeedNothing();
        pos += n;
      }
      col.FeedEnd();
      FastStringA fast;
      std::vector<std::string> got;
      // guard bounds the loop. The inner spin on NotReady ends because each check keeps reading a
      // script that finishes with Ended. After the last line, the next collection gets colr_EOF.
      for (int guard = 0; guard < 10000; ++guard) {
        if (mode == Str) col.NextString(100);
        if (mode == Fast) col.NextFastString(fast, 100);
        if (mode == Buf) col.NextBufString(100);
        TCollectorCheckResult r;
        while ((r = col.CheckCollectorWithTick(0)) == colr_NotReady) {
        }
        if (r != colr_Ready) {
          EXPECT_EQ(r, colr_EOF);
          break;
        }
        if (mode == Str) got.push_back(col.CollectedString());
        if (mode == Fast) got.push_back(std::string(fast.View()));
        if (mode == Buf) got.push_back(BufLine(col));
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(col.CollectorReadCounter, static_cast<int64_t>(stream.size()));
    }
  }
}

// ---- Time --------------------------------------------------------------------------------------

TEST(Collector, TimeoutCountsFromTheStartTickAcrossTheWrap) {
  // Uses two start ticks, 1000 and 0xFFFFF000. From the second, start + 5000 wraps past 2^32 to
  // 904, so elapsed time has to be taken modulo 2^32. The time-out comes exactly when 5000 ticks
  // have passed.
  for (TKwaTick32 start : {TKwaTick32{1000}, TKwaTick32{0xFFFFF000u}}) {
    SCOPED_TRACE(start);
    TScriptedCollector col(128);
    col.Timeout = 5000;
    col.StartStringFromTick(start, 10);
    EXPECT_EQ(col.WaitStartTick(), start);
    const struct {
      uint32_t after;
      TCollectorCheckResult result;
      TKwaTick32 remain;
    } steps[] = {{0, colr_NotReady, 5000},
                 {1, colr_NotReady, 4999},
                 {4999, colr_NotReady, 1},
                 {5000, colr_Timeout, 0}};
    for (const auto& s : steps) {
      SCOPED_TRACE(s.after);
      const TKwaTick32 now = start + s.after;
      EXPECT_EQ(col.RemainWaitFromTheTick(now), s.remain);
      EXPECT_EQ(col.IsTimeout(now), s.result == colr_Timeout);
      EXPECT_EQ(col.CheckCollectorWithTick(now), s.result);
    }
    // After the time-out the running time-out is 0, so even the start tick counts as timed out.
    EXPECT_EQ(col.CollectorMode(), colm_None);
    EXPECT_EQ(col.OperationalTimeout(), 0u);
    EXPECT_TRUE(col.IsTimeout(start));
  }
}

TEST(Collector, RemainWaitSetsAPassedTimeoutToZero) {
  // Timeout 100 from tick 50 ends at 150: at 149 one tick remains. At 500 the limit has passed,
  // and RemainWaitFromTheTick stores 0 as the running time-out.
  TScriptedCollector col(128);
  col.Timeout = 100;
  col.StartWaitFromTick(50);
  EXPECT_EQ(col.RemainWaitFromTheTick(149), 1u);
  EXPECT_EQ(col.RemainWaitFromTheTick(500), 0u);
  EXPECT_EQ(col.OperationalTimeout(), 0u);
  // Once zero it stays zero, whatever the tick.
  EXPECT_EQ(col.RemainWaitFromTheTick(50), 0u);
}

TEST(Collector, ZeroTimeoutEndsAtTheFirstCheckThatFindsNothing) {
  // With a time-out of 0, waiting data is still collected first. The next check that finds no line
  // times out at the same tick.
  TScriptedCollector col(128);
  col.Timeout = 0;
  col.Feed("ready\n");
  col.StartStringFromTick(7, 10);
  EXPECT_EQ(col.CheckCollectorWithTick(7), colr_Ready);  // data first
  col.NextString(10);
  EXPECT_EQ(col.CheckCollectorWithTick(7), colr_Timeout);
}

TEST(Collector, ClearRemovesTheLimit) {
  // Clear drops the buffered "junk", ends the collection, turns FastEof off and sets the error
  // code to -1. The running time-out becomes kCollectorNoTimeout, so no tick times out.
  TScriptedCollector col(128);
  col.Feed("junk");
  col.Timeout = 10;
  col.StartStringFromTick(0, 10);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);
  col.SetFastEof(true);
  col.Clear();
  EXPECT_EQ(col.RemainNonCollectedBytesInLinearBuffer(), 0);
  EXPECT_EQ(col.CollectorMode(), colm_None);
  EXPECT_FALSE(col.FastEof());
  EXPECT_EQ(col.ErrorCode(), -1);
  EXPECT_EQ(col.RemainWaitFromTheTick(1000000), kCollectorNoTimeout);
  EXPECT_FALSE(col.IsTimeout(1000000));
  EXPECT_EQ(col.CheckCollectorWithTick(1000000), colr_NotReady);  // the pure wait, no limit
}

TEST(Collector, StartAndNextTakeTheTimeByTheirRules) {
  // Clear sets the running time-out to no limit, and Timeout becomes 200 only afterwards. Whether
  // a Next reads Timeout therefore decides which limit applies.
  TScriptedCollector col(128);
  col.Timeout = 1000;
  col.StartStringFromTick(100, 10);
  col.Clear();  // running time-out: no limit
  col.Timeout = 200;
  // A Next of the line modes keeps the running time-out and the start tick.
  col.NextString(10);
  EXPECT_EQ(col.OperationalTimeout(), kCollectorNoTimeout);
  EXPECT_EQ(col.WaitStartTick(), 100u);
  col.Clear();
  // A Next of the buffer modes copies Timeout, keeps the start tick.
  col.NextBufString(10);
  // The limit of 200 starts from tick 100, so tick 299 is one short and tick 300 times out.
  EXPECT_EQ(col.OperationalTimeout(), 200u);
  EXPECT_EQ(col.WaitStartTick(), 100u);
  EXPECT_EQ(col.CheckCollectorWithTick(299), colr_NotReady);
  EXPECT_EQ(col.CheckCollectorWithTick(300), colr_Timeout);
  // A Start with Timeout 0 (or no limit) leaves the start tick alone.
  col.Timeout = 0;
  col.StartWaitFromTick(5000);
  EXPECT_EQ(col.WaitStartTick(), 100u);
  col.Timeout = kCollectorNoTimeout;
  col.StartWaitFromTick(5000);
  EXPECT_EQ(col.WaitStartTick(), 100u);
  col.Timeout = 1;
  // Timeout 1 makes the Start move the start tick to 5000; SetWaitStartTickToTick sets the tick
  // directly.
  col.StartWaitFromTick(5000);
  EXPECT_EQ(col.WaitStartTick(), 5000u);
  col.SetWaitStartTickToTick(42);
  EXPECT_EQ(col.WaitStartTick(), 42u);
}

// ---- Busy and the pure wait --------------------------------------------------------------------

TEST(Collector, StartingWhileCollectingIsBusyButAPureWaitIsNot) {
  // A Start or Next of any mode shown, including the pure wait, raises ECollectorBusy while a
  // collection is active. A pure wait does not block a Start: a line collection can replace it.
  TScriptedCollector col(128);
  col.Timeout = kCollectorNoTimeout;
  col.StartStringFromTick(0, 10);
  try {
    col.StartStringFromTick(0, 10);
    FAIL();
  } catch (const ECollectorBusy& e) {
    EXPECT_STREQ(e.what(), "Collector busy");
  }
  FastStringA fast;
  char b[2];
  EXPECT_THROW(col.NextFastString(fast, 3), ECollectorBusy);
  EXPECT_THROW(col.StartBinaryFromTick(0, b, 2), ECollectorBusy);
  EXPECT_THROW(col.StartBufBinaryFromTick(0, 2), ECollectorBusy);
  EXPECT_THROW(col.StartWaitFromTick(0), ECollectorBusy);
  EXPECT_THROW(col.NextWait(), ECollectorBusy);

  col.Clear();
  col.StartWaitFromTick(0);
  EXPECT_NO_THROW(col.StartStringFromTick(0, 10));
}

TEST(Collector, PureWaitReportsOnlyTimeEndAndFailureWithoutConsuming) {
  {
    // The pure wait checks with a zero-size read, so "data" stays uncollected and the checks
    // return NotReady until the time-out at 50. The same bytes then form the next line.
    TScriptedCollector col(128);
    col.Timeout = 50;
    col.Feed("data");
    col.StartWaitFromTick(0);
    EXPECT_EQ(col.CheckCollectorWithTick(10), colr_NotReady);
    EXPECT_EQ(col.zeroSizeReads, 1);
    EXPECT_EQ(col.CollectorReadCounter, 0);
    EXPECT_EQ(col.CheckCollectorWithTick(50), colr_Timeout);
    // The data is still there for a line.
    col.Feed("\n");
    col.StartStringFromTick(50, 10);
    EXPECT_EQ(col.CheckCollectorWithTick(50), colr_Ready);
    EXPECT_EQ(col.CollectedString(), "data");
  }
  {
    // A pure wait still reports the end of input, and in the next block a source failure with its
    // code.
    TScriptedCollector col(128);
    col.FeedEnd();
    col.StartWaitFromTick(0);
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_EOF);
    EXPECT_TRUE(col.Eof());
  }
  {
    TScriptedCollector col(128);
    col.FeedError();
    col.StartWaitFromTick(0);
    EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Error);
    EXPECT_EQ(col.ErrorCode(), 4242);
  }
}

// ---- The socket collector ----------------------------------------------------------------------

struct SocketPair {
  // a is the collector's end and b the peer's, both non-blocking. If socketpair fails, both stay
  // -1, which each test checks.
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~SocketPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  // Requires the whole string to go out in one send. MSG_NOSIGNAL stops a closed peer from raising
  // SIGPIPE.
  void Send(const std::string& s) const {
    ASSERT_EQ(send(b, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  // Sets b to -1 so that the destructor does not close it again.
  void CloseB() {
    close(b);
    b = -1;
  }
};

// A connected loopback TCP pair: the accepted end non-blocking.
struct TcpPair {
  // The listener binds to port 0 on loopback, so the system picks a port, and getsockname reads it
  // back into a for connect. Any failure leaves server at -1. listen queues the connection, so
  // connect completes before accept.
  int client = -1, server = -1;
  TcpPair() {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(l);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      server = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    close(l);
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// 4000 is rounded up to 4096. The 10 bytes "PING 1\r\nPI" give one line and keep "PI", which "NG
// 2\n" completes, for 15 bytes read. An orderly close by the peer is reported as colr_EOF with the
// code ECONNRESET.
TEST(CollectorSocket, LinesThenOrderlyCloseIsTheEndOfInput) {
  SocketPair sp;
  ASSERT_GE(sp.a, 0);
  TCollectorSocket col(4000);
  EXPECT_EQ(col.BufSize(), 4096);
  col.SetSocket(sp.a);
  col.Timeout = 1000;
  col.StringExceededLengthMode = ceslm_Result;
  col.StartStringFromTick(0, 2300);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);  // nothing there: would block
  EXPECT_EQ(col.ErrorCode(), 0);
  sp.Send("PING 1\r\nPI");
  ASSERT_EQ(col.CheckCollectorWithTick(1), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "PING 1");
  col.NextString(2300);
  EXPECT_EQ(col.CheckCollectorWithTick(2), colr_NotReady);
  sp.Send("NG 2\n");
  ASSERT_EQ(col.CheckCollectorWithTick(3), colr_Ready);
  EXPECT_EQ(col.CollectedString(), "PING 2");
  EXPECT_EQ(col.CollectorReadCounter, 15);

  col.NextString(2300);
  sp.CloseB();
  EXPECT_EQ(col.CheckCollectorWithTick(4), colr_EOF);
  EXPECT_TRUE(col.Eof());
  EXPECT_EQ(col.ErrorCode(), ECONNRESET);
}

TEST(CollectorSocket, PeerClosingAfterAnUnterminatedLine) {
  // Here the peer's data and its close are both waiting at the first check. The FromNow and
  // WithNow calls use the current tick instead of a given one.
  for (bool fastEof : {false, true}) {
    SocketPair sp;
    ASSERT_GE(sp.a, 0);
    TCollectorSocket col(128);
    col.SetSocket(sp.a);
    col.SetFastEof(fastEof);
    sp.Send("xyz");
    sp.CloseB();
    col.StartStringFromNow(100);
    EXPECT_EQ(col.CheckCollectorWithNow(), fastEof ? colr_EOF : colr_Ready);
    if (!fastEof) {
      EXPECT_EQ(col.CollectedString(), "xyz");
    }
  }
}

TEST(CollectorSocket, ConnectionResetIsTheEndOfInput) {
  // SO_LINGER on with a zero time makes close send a reset. The reset arrives asynchronously, so
  // the check is polled up to 200 times, 5 ms apart.
  TcpPair tp;
  ASSERT_GE(tp.server, 0);
  linger lg{1, 0};
  ASSERT_EQ(setsockopt(tp.client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
  close(tp.client);  // sends a reset
  tp.client = -1;
  TCollectorSocket col(128);
  col.SetSocket(tp.server);
  col.Timeout = kCollectorNoTimeout;
  col.StartStringFromNow(10);
  TCollectorCheckResult r = colr_NotReady;
  for (int i = 0; i < 200 && r == colr_NotReady; ++i) {
    r = col.CheckCollectorWithNow();
    if (r == colr_NotReady) usleep(5000);
  }
  EXPECT_EQ(r, colr_EOF);
  EXPECT_EQ(col.ErrorCode(), ECONNRESET);
}

TEST(CollectorSocket, ANonSocketIsAnErrorWithTheSystemText) {
  // A pipe end is not a socket, so the first read fails with ENOTSOCK. This becomes colr_Error
  // with the system's text for that code and ends the collection, though 5000 ticks remain.
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  TCollectorSocket col(128);
  col.SetSocket(p[0]);
  col.Timeout = 5000;
  col.StartStringFromTick(0, 10);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_Error);
  EXPECT_EQ(col.ErrorCode(), ENOTSOCK);
  EXPECT_EQ(col.ErrorDesc(), SocketSysErrorText(ENOTSOCK));
  EXPECT_FALSE(col.ErrorDesc().empty());
  EXPECT_EQ(col.CollectorMode(), colm_None);
  close(p[0]);
  close(p[1]);
}

TEST(CollectorSocket, PureWaitOnALiveConnectionIsNotTheEnd) {
  // The pure wait returns NotReady both with no data and with 4 bytes waiting. recv then still
  // gets all 4 bytes, so the wait consumed none. A new wait reports the peer's close as colr_EOF.
  SocketPair sp;
  ASSERT_GE(sp.a, 0);
  TCollectorSocket col(128);
  col.SetSocket(sp.a);
  col.Timeout = 100;
  col.StartWaitFromTick(0);
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_NotReady);  // nothing waiting
  sp.Send("keep");
  EXPECT_EQ(col.CheckCollectorWithTick(50), colr_NotReady);  // data waiting, not consumed
  char buf[8];
  ASSERT_EQ(recv(sp.a, buf, sizeof buf, 0), 4);
  EXPECT_EQ(col.CheckCollectorWithTick(100), colr_Timeout);

  col.StartWaitFromTick(0);
  sp.CloseB();
  EXPECT_EQ(col.CheckCollectorWithTick(0), colr_EOF);
}

TEST(CollectorSocket, ABufferFullOfDataIsReadUntilNoneIsLeft) {
  // The 50 lines take 390 bytes: ten 7-byte lines and forty 8-byte lines, more than the 128-byte
  // buffer. With Timeout 0, the loop ends at the first check that finds no line, which must come
  // after all 390 bytes.
  SocketPair sp;
  ASSERT_GE(sp.a, 0);
  TCollectorSocket col(128);
  col.SetSocket(sp.a);
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  sp.Send(text);
  col.Timeout = 0;
  col.StartBufStringFromTick(0, 100);
  std::vector<std::string> got;
  for (;;) {
    const TCollectorCheckResult r = col.CheckCollectorWithTick(0);
    if (r != colr_Ready) {
      EXPECT_EQ(r, colr_Timeout);
      break;
    }
    got.push_back(BufLine(col));
    col.NextBufString(100);
  }
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got[49], "line 49");
  EXPECT_EQ(col.CollectorReadCounter, static_cast<int64_t>(text.size()));
}

}  // namespace
