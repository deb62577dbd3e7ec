#include "base/sysproxy.hpp"

#include <string_view>

#include "base/text.hpp"

namespace {

bool StartsWithNoCase(UView text, UView prefix) {
  if (text.size() < prefix.size()) return false;
  return AsciiUpperCaseW(text.substr(0, prefix.size())) == AsciiUpperCaseW(prefix);
}

bool AllDigits(UView text) {
  // An empty text is false, so "host:" fails as an invalid port.
  if (text.empty()) return false;
  for (UChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

bool ParseSystemProxyText(UView text, UStr& host, int32_t& port, UStr& problem) {
  problem.clear();
  const UStr original = TrimUnicodeSpaces(UStr(text));
  // An empty or all-space setting returns false with problem left empty, which tells "no proxy"
  // apart from "unusable proxy".
  if (original.empty()) return false;

  auto fail = [&](std::string_view reason) {
    problem = u"System proxy \"";
    problem += original;
    problem += u"\" is not usable: ";
    problem += Utf8ToU(reason);
    return false;
  };

  UView rest = original;
  if (StartsWithNoCase(rest, u"http://")) {
    rest.remove_prefix(7);
  } else if (rest.find(u"://") != UView::npos) {
    return fail("only the http:// scheme is supported");
  }
  // Only one trailing slash is removed; a second one fails the path check.
  if (!rest.empty() && rest.back() == u'/') rest.remove_suffix(1);
  if (rest.find(u'@') != UView::npos) return fail("a user name and password are not supported");
  if (rest.find(u'/') != UView::npos) return fail("a path is not allowed");

  UView hostPart;
  UView portPart;
  if (!rest.empty() && rest.front() == u'[') {
    const size_t close = rest.find(u']');
    if (close == UView::npos) return fail("missing \"]\" after the IPv6 address");
    // The brackets are dropped: "[::1]:8080" gives the host "::1" and the port 8080.
    hostPart = rest.substr(1, close - 1);
    UView after = rest.substr(close + 1);
    if (after.empty() || after.front() != u':') return fail("no port");
    portPart = after.substr(1);
  } else {
    // This is the first colon, so an unbracketed IPv6 address such as "::1:80" gives an empty host
    // and fails with "no host".
    const size_t colon = rest.find(u':');
    if (colon == UView::npos) return fail("no port");
    hostPart = rest.substr(0, colon);
    portPart = rest.substr(colon + 1);
  }
  if (hostPart.empty()) return fail("no host");
  int32_t value = 0;
  // AllDigits runs first, so only plain decimal digits reach the conversion; 0 and values above
  // 65535 are rejected.
  if (!AllDigits(portPart) || !TryStrToIntW(portPart, value) || value < 1 || value > 65535)
    return fail("invalid port");
  // host and port are written only on success.
  host = UStr(hostPart);
  port = value;
  return true;
}

bool GetSystemHttpProxy(UStr& host, int32_t& port, UStr& problem) {
  return ParseSystemProxyText(ReadSystemProxyString(), host, port, problem);
}

bool GetSystemHttpProxy(UStr& host, int32_t& port) {
  // The reason is discarded; only the result tells of failure.
  UStr problem;
  return GetSystemHttpProxy(host, port, problem);
}
