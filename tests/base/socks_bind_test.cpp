// Listening through a SOCKS5 proxy (the bind command) and the SSL steps of the no-SSL plug-in.
#include <gtest/gtest.h>

#include <string>

#include "base/blocksock.hpp"
#include "support/sockets.hpp"

using namespace blocksock_test;

namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

UStr PortU(int port) { return Utf8ToU(std::to_string(port)); }

// A SOCKS5 proxy without authentication that takes one bind request, answers it with
// firstReply and, when secondReply is not empty, announces a peer with it followed by data.
std::function<void(int&)> BindScript(std::string firstReply, std::string secondReply,
                                     std::string* request) {
  return [=](int& fd) {
    RecvExact(fd, 3, 3000);
    SendAll(fd, B({5, 0}));
    std::string r = RecvExact(fd, 5, 3000);
    if (r.size() == 5 && r[3] == 3) r += RecvExact(fd, static_cast<unsigned char>(r[4]) + 2, 3000);
    if (r.size() == 5 && r[3] == 1) r += RecvExact(fd, 5, 3000);
    *request = r;
    SendAll(fd, firstReply);
    if (secondReply.empty()) return;
    SendAll(fd, secondReply + "hi");
    RecvExact(fd, 2, 3000);
  };
}

}  // namespace

TEST(SocksBind, ListenAndAcceptThroughTheProxy) {
  std::string request;
  TScriptServer proxy(BindScript(B({5, 0, 0, 1, 0, 0, 0, 0, 0x1F, 0x90}),
                                 B({5, 0, 0, 1, 127, 0, 0, 5, 0x15, 0xB3}), &request));
  TTCPBlockSocket s;
  s.SetSocksIP(u"127.0.0.1");
  s.SetSocksPort(PortU(proxy.Port()));
  s.SetSocksTimeout(3000);
  s.Listen();
  ASSERT_EQ(s.LastError(), 0);
  EXPECT_TRUE(s.UsingSocks());
  // The proxy listens on all its addresses: it is reached at its own address.
  EXPECT_EQ(UToUtf8(s.GetLocalSinIP()), "127.0.0.1");
  EXPECT_EQ(s.GetLocalSinPort(), 8080);

  const TSocket h = s.Accept();
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_EQ(h, s.Socket());
  EXPECT_EQ(UToUtf8(s.GetRemoteSinIP()), "127.0.0.5");
  EXPECT_EQ(s.GetRemoteSinPort(), 5555);
  EXPECT_EQ(s.RecvBufferStr(2, 3000), "hi");
  s.SendString("ok");
  s.CloseSocket();
  proxy.Join();
  // Never bound: the bind is asked for the host's own name and port 0.
  const std::string host = LocalHostName();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(request, B({5, 2, 0, 3, static_cast<int>(host.size())}) + host + B({0, 0}));
}

TEST(SocksBind, BoundAddressIsNamedInTheRequest) {
  std::string request;
  TScriptServer proxy(BindScript(B({5, 0, 0, 1, 127, 0, 0, 9, 0, 80}), "", &request));
  TTCPBlockSocket s;
  s.SetSocksIP(u"127.0.0.1");
  s.SetSocksPort(PortU(proxy.Port()));
  s.SetSocksTimeout(3000);
  s.Bind(u"127.0.0.1", u"0");
  ASSERT_EQ(s.LastError(), 0);
  const int port = s.GetLocalSinPort();
  s.Listen();
  ASSERT_EQ(s.LastError(), 0);
  EXPECT_EQ(UToUtf8(s.GetLocalSinIP()), "127.0.0.9");
  EXPECT_EQ(s.GetLocalSinPort(), 80);
  s.CloseSocket();
  proxy.Join();
  EXPECT_EQ(request, B({5, 2, 0, 1, 127, 0, 0, 1, (port >> 8) & 0xFF, port & 0xFF}));
}

TEST(SocksBind, RefusedBindGivesTheNonRecoverableCode) {
  std::string request;
  TScriptServer proxy(BindScript(B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", &request));
  TTCPBlockSocket s;
  s.SetRaiseExcept(false);
  s.SetSocksIP(u"127.0.0.1");
  s.SetSocksPort(PortU(proxy.Port()));
  s.SetSocksTimeout(3000);
  s.Listen();
  EXPECT_EQ(s.LastError(), kSockErrNoRecovery);
  EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "Non recoverable error");
  EXPECT_EQ(s.SocksLastError(), 1);
  EXPECT_FALSE(s.UsingSocks());
  s.AbortSocket();
}

TEST(SslNone, SslStepsFailWithThePluginsText) {
  TTCPBlockSocket s;
  s.SetRaiseExcept(false);
  EXPECT_FALSE(s.SSLDoConnect());
  EXPECT_EQ(s.LastError(), kSockErrNetSubsystemUnusable);
  EXPECT_EQ(UToUtf8(s.LastErrorDesc()), "SSL/TLS support is not compiled!");
  EXPECT_FALSE(s.SSLAcceptConnection());
  EXPECT_EQ(s.LastError(), kSockErrNetSubsystemUnusable);
  s.SSLDoShutdown();
  EXPECT_EQ(UToUtf8(s.SSL().LastErrorDesc()), "SSL/TLS support is not compiled!");

  TTCPBlockSocket raising;
  EXPECT_THROW((void)raising.SSLDoConnect(), ESockError);
}
