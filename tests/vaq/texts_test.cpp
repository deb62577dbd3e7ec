/*
 * Checks the user-facing message builders against exact UTF-16 strings. It covers the
 * static-password notice with an address and with an empty one, the backup mode ON/OFF wording,
 * the server and proxy connection lines for IPv4 and IPv6 hosts, and the password-request lines
 * with and without their detail.
 */
#include <gtest/gtest.h>

#include "vaq/enums.hpp"
#include "vaq/texts.hpp"

TEST(VaqTypesTexts, NewStaticPasswordTextIsFollowedByTheAddress) {
  EXPECT_EQ(TextNewStaticPasswordSentToEmail(u"a@b.example"),
            u"A new static password was sent to the email: a@b.example");
  // An empty address still leaves the text ending in a colon and a space, so the separator is kept
  // even when nothing follows it.
  const UStr empty = TextNewStaticPasswordSentToEmail(u"");
  ASSERT_GE(empty.size(), 2u);
  EXPECT_EQ(empty.substr(empty.size() - 2), u": ");
}

TEST(StatusTexts, Table) {
  EXPECT_EQ(TextBackupServerMode(true), u"Backup server mode: ON");
  EXPECT_EQ(TextBackupServerMode(false), u"Backup server mode: OFF");
  EXPECT_EQ(TextConnectingToVaqServerAt(u"127.0.0.1", 5000),
            u"Connecting to Vaq Server: 127.0.0.1:5000 ...");
  // An IPv6 host is put in brackets before the port, so "::1" with 5000 reads "[::1]:5000", while
  // an IPv4 host stays bare.
  EXPECT_EQ(TextConnectingToVaqServerAt(u"::1", 5000), u"Connecting to Vaq Server: [::1]:5000 ...");
  EXPECT_EQ(TextConnectingToProxyServerAt(VAQ_PROXY_TYPE_HTTP, u"127.0.0.1", 8888),
            u"Connecting to proxy-server: HTTP:127.0.0.1:8888 ...");
  EXPECT_EQ(TextConnectingToProxyServerAt(VAQ_PROXY_TYPE_SOCKS5, u"::1", 1080),
            u"Connecting to proxy-server: SOCKS5:[::1]:1080 ...");
  // When the flag is false the detail "x" is dropped along with its colon.
  EXPECT_EQ(TextDynamicPasswordIsRequested(false, u"x"), u"Dynamic password is requested");
  EXPECT_EQ(TextDynamicPasswordIsRequested(true, u"by e-mail"),
            u"Dynamic password is requested: by e-mail");
  EXPECT_EQ(TextStaticPasswordIsRequested(false, u"x"), u"Static password is requested");
  EXPECT_EQ(TextStaticPasswordIsRequested(true, u"d"), u"Static password is requested: d");
}
