// Parsing the HTTP proxy text of the system into host and port.
#include "base/sysproxy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

// U8 and U convert between the UTF-8 literals of the table and the 16-bit strings that
// ParseSystemProxyText takes and fills.
std::string U8(UView s) { return UToUtf8(s); }
UStr U(std::string_view s) { return Utf8ToU(s); }

// The table fixes the accepted form: an optional scheme that must be http in any letter case, a
// host with IPv6 addresses in brackets that are then removed, a colon and a plain decimal port
// from 1 to 65535, then at most one trailing slash, with blanks around the whole text ignored. A
// null reason marks empty or blank text, which fails without any message because nothing was
// configured.
TEST(SysProxy, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int32_t port;
    const char* reason;  // the end of the problem text when not ok
  };
  const Case cases[] = {
      {"proxy:3128", true, "proxy", 3128, ""},
      {"http://proxy:3128", true, "proxy", 3128, ""},
      {"HTTP://proxy:8080/", true, "proxy", 8080, ""},
      {"hTtP://proxy:8080", true, "proxy", 8080, ""},
      {"proxy:3128/", true, "proxy", 3128, ""},
      {"  http://10.1.2.3:80/ \n", true, "10.1.2.3", 80, ""},
      {"[::1]:3128", true, "::1", 3128, ""},
      {"http://[fe80::1]:65535/", true, "fe80::1", 65535, ""},
      {"proxy:1", true, "proxy", 1, ""},
      {"", false, "", 0, nullptr},
      {"   ", false, "", 0, nullptr},
      {"proxy", false, "", 0, "no port"},
      {"http://proxy/", false, "", 0, "no port"},
      {"[::1]", false, "", 0, "no port"},
      {"[::1:3128", false, "", 0, "missing \"]\" after the IPv6 address"},
      {":3128", false, "", 0, "no host"},
      {"proxy:", false, "", 0, "invalid port"},
      {"proxy:0", false, "", 0, "invalid port"},
      {"proxy:65536", false, "", 0, "invalid port"},
      {"proxy:+80", false, "", 0, "invalid port"},
      {"proxy:80x", false, "", 0, "invalid port"},
      {"proxy:99999999999", false, "", 0, "invalid port"},
      {"http=proxy:80;https=proxy:443", false, "", 0, "invalid port"},
      {"http://user:pw@proxy:3128", false, "", 0, "a user name and password are not supported"},
      {"https://proxy:3128", false, "", 0, "only the http:// scheme is supported"},
      {"socks5://proxy:1080", false, "", 0, "only the http:// scheme is supported"},
      {"http://proxy:3128/path", false, "", 0, "a path is not allowed"},
      {"http://proxy:3128//", false, "", 0, "a path is not allowed"},
  };
  for (const Case& c : cases) {
    // The outputs start with sentinel values. This lets the checks below see that a failed parse
    // leaves host and port untouched, and that a success clears a problem text left from before.
    UStr host = u"keep";
    int32_t port = -3;
    UStr problem = u"stale";
    EXPECT_EQ(ParseSystemProxyText(U(c.text), host, port, problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(U8(host), c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
      EXPECT_EQ(U8(problem), "") << c.text;
    } else {
      EXPECT_EQ(U8(host), "keep") << c.text;
      EXPECT_EQ(port, -3) << c.text;
      if (c.reason == nullptr) {
        EXPECT_EQ(U8(problem), "") << "nothing configured is nothing to report: " << c.text;
      } else {
        // The message quotes the input after TrimUnicodeSpaces, so blanks around the text never
        // appear inside the quotes.
        const std::string trimmed = U8(TrimUnicodeSpaces(U(c.text)));
        EXPECT_EQ(U8(problem),
                  "System proxy \"" + trimmed + "\" is not usable: " + std::string(c.reason));
      }
    }
  }
}

}  // namespace
