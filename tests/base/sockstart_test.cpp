// Socket library start-up, the no-SSL plug-in and the error-message helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "base/sockstart.hpp"

namespace {

// The no-SSL plug-in reports its own name and version and starts with error 0 and empty text.
// Every SSL operation then fails with error -1 and the same fixed text, and the certificate
// getters return fixed defaults.
TEST(SockStart, NoSslPluginFailsEverySslOperationWithItsText) {
  TSSLNone ssl(nullptr);
  EXPECT_EQ(ssl.LibName(), u"ssl_none");
  EXPECT_EQ(ssl.LibVersion(), u"Without SSL support");
  EXPECT_FALSE(ssl.SSLEnabled());
  EXPECT_EQ(ssl.LastError(), 0);
  EXPECT_EQ(ssl.LastErrorDesc(), u"");

  EXPECT_FALSE(ssl.Connect());
  EXPECT_EQ(ssl.LastError(), -1);
  EXPECT_EQ(ssl.LastErrorDesc(), u"SSL/TLS support is not compiled!");

  // Each failing operation leaves the same error, whatever it returns.
  struct Op {
    const char* name;
    // Each call casts the operation's result to int, so operations returning bool and int share
    // one table; result holds the value the plug-in must return.
    int (*call)(TSSLNone&);
    int result;
  };
  const Op ops[] = {
      {"Accept", [](TSSLNone& s) { return int(s.Accept()); }, 0},
      {"Shutdown", [](TSSLNone& s) { return int(s.Shutdown()); }, 0},
      {"BiShutdown", [](TSSLNone& s) { return int(s.BiShutdown()); }, 0},
      {"SendBuffer", [](TSSLNone& s) { return s.SendBuffer("x", 1); }, -1},
      {"RecvBuffer",
       [](TSSLNone& s) {
         char b[4];
         return s.RecvBuffer(b, 4);
       },
       -1},
      {"WaitingData", [](TSSLNone& s) { return s.WaitingData(); }, 0},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // A fresh plug-in for each operation, so the error checked below comes from that operation
    // alone and not from the Connect call made earlier.
    TSSLNone fresh(nullptr);
    EXPECT_EQ(op.call(fresh), op.result);
    EXPECT_EQ(fresh.LastError(), -1);
    EXPECT_EQ(fresh.LastErrorDesc(), u"SSL/TLS support is not compiled!");
  }
  EXPECT_EQ(ssl.GetPeerSerialNo(), -1);
  EXPECT_EQ(ssl.GetCipherBits(), 0);
  EXPECT_EQ(ssl.GetPeerSubject(), u"");
  EXPECT_TRUE(ssl.GetVerifyCert());
}

// Assign copies configuration fields: the SNI host, the compliance level, the SSL type and the
// certificate. It does not copy the error state: b keeps error 0 although the failed Connect left
// -1 on a. A fresh plug-in has compliance level -1 and type LT_all.
TEST(SockStart, AssignCopiesTheSettingsButNotTheState) {
  TSSLNone a(nullptr), b(nullptr);
  a.FSNIHost = u"vaq.example";
  a.FCertComplianceLevel = 3;
  a.FSSLType = LT_TLSv1_2;
  // The certificate contains a zero byte, which checks that all three bytes are copied rather than
  // a C string.
  a.FCertificate = std::string("\x01\x00\x02", 3);
  EXPECT_FALSE(a.Connect());
  b.Assign(a);
  EXPECT_EQ(b.FSNIHost, u"vaq.example");
  EXPECT_EQ(b.FCertComplianceLevel, 3);
  EXPECT_EQ(b.FSSLType, LT_TLSv1_2);
  EXPECT_EQ(b.FCertificate, a.FCertificate);
  EXPECT_EQ(b.LastError(), 0);
  TSSLNone fresh(nullptr);
  EXPECT_EQ(fresh.FCertComplianceLevel, -1);
  EXPECT_EQ(fresh.FSSLType, LT_all);
}

TEST(SockStart, StartupRunsOnceAndFillsTheRecord) {
  // Cleanup comes first, because earlier tests in the same process may already have started the
  // library.
  SockLibraryCleanup();
  EXPECT_FALSE(SockLibraryStarted());
  int loads = 0;
  std::string asked;
  // The loader counts its calls and records the requested name, then delegates to the real loader,
  // so the test can see that a second startup loads nothing.
  auto loader = [&](const std::string& name) {
    ++loads;
    asked = name;
    return LoadSocketLibrary(name);
  };
  SockLibraryStartupWith(loader);
  SockLibraryStartupWith(loader);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(asked, "ws2_32.dll");
  EXPECT_TRUE(SockLibraryStarted());
  const TSockStartupRecord& r = SockLibraryStartupRecord();
  EXPECT_EQ(r.Version, 0x0202);
  EXPECT_EQ(r.HighVersion, 0x0202);
  EXPECT_EQ(r.MaxSockets, 32768);
  EXPECT_EQ(r.MaxUdpDatagram, 8192);
  // After cleanup the library reports not started, and a plain startup works again.
  SockLibraryCleanup();
  EXPECT_FALSE(SockLibraryStarted());
  SockLibraryStartup();
  EXPECT_TRUE(SockLibraryStarted());
}

// When the loader fails, startup throws ESockError with code 0 and a message naming the library.
// The library stays not started, and the failure is not remembered: the next startup succeeds.
TEST(SockStart, ABindingThatDoesNotLoadRaisesAndIsTriedAgain) {
  SockLibraryCleanup();
  try {
    SockLibraryStartupWith([](const std::string&) { return false; });
    FAIL() << "no exception";
  } catch (const ESockError& e) {
    EXPECT_EQ(e.Message(), u"Error loading Socket interface (ws2_32.dll)!");
    EXPECT_STREQ(e.what(), "Error loading Socket interface (ws2_32.dll)!");
    EXPECT_EQ(e.FErrorCode, 0);
    EXPECT_EQ(e.FErrorMessage, e.Message());
  }
  EXPECT_FALSE(SockLibraryStarted());
  SockLibraryStartup();
  EXPECT_TRUE(SockLibraryStarted());
}

TEST(SockStart, SocketErrorMessages) {
  // For host-not-found, the text ignores the given message and carries no code in parentheses; the
  // other codes get their number and the given or system text.
  EXPECT_EQ(SocketErrorMessage(kSockErrHostNotFound, u"anything"), u"Socket error: Host not found");
  EXPECT_EQ(SocketErrorMessageSys(kSockErrHostNotFound), u"Socket error: Host not found");
  EXPECT_EQ(SocketErrorMessage(kSockErrConnRefused, u"Connection refused"),
            u"Socket error (" + Utf8ToU(std::to_string(kSockErrConnRefused)) +
                u"): Connection refused");
  EXPECT_EQ(SocketErrorMessageSys(kSockErrTimedOut),
            u"Socket error (" + Utf8ToU(std::to_string(kSockErrTimedOut)) + u"): " +
                Utf8ToU(std::strerror(kSockErrTimedOut)));
  // Artificial codes have no system text; the socket library's own text stands in.
  EXPECT_EQ(SocketErrorMessageSys(kSockErrNetSubsystemUnusable),
            u"Socket error (-2): Network subsystem is unusable");
  EXPECT_EQ(SocketSysErrorText(kSockErrConnReset), Utf8ToU(std::strerror(kSockErrConnReset)));
  // Code 0 with empty text still gets the prefix and the code, followed by an empty description.
  EXPECT_EQ(SocketErrorMessage(0, u""), u"Socket error (0): ");
}

TEST(SockStart, HostPortText) {
  // IPv6 addresses are put in brackets so the port's colon stays unambiguous; names and IPv4
  // addresses are not.
  EXPECT_EQ(HostPortToText(u"::1", 80), u"[::1]:80");
  EXPECT_EQ(HostPortToText(u"::0", 10022), u"[::0]:10022");
  EXPECT_EQ(HostPortToText(u"vaq.example", 10024), u"vaq.example:10024");
  EXPECT_EQ(HostPortToText(u"127.0.0.1", 0), u"127.0.0.1:0");
}

TEST(SockStart, SleepWaitsAtLeastTheTime) {
  // steady_clock is used so a wall-clock change cannot affect the measured interval; only a lower
  // bound is checked, since a sleep can overrun.
  const auto t0 = std::chrono::steady_clock::now();
  SockLibSleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

}  // namespace
