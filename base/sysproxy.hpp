// The HTTP proxy of the system, for connections whose proxy setting asks for it. Only the source
// of the proxy text is the platform's (unix: the environment; Windows: the Internet settings of
// the registry); its parsing into host and port is the same for every build.
#pragma once

#include <cstdint>

#include "base/types.hpp"

// The proxy text of the system (implemented by the platform layer). Unix: GetEnvVar("HTTP_PROXY"),
// and when that is empty GetEnvVar("http_proxy"), from the locale charset; GetEnvVar compares
// names without case, so when both spellings are set the one earlier in the environment is taken.
// Empty when none is set.
UStr ReadSystemProxyString();

// Parses a proxy text into host and port. Accepted forms: "host:port", "http://host:port" and
// either with one trailing "/", the scheme in any case, blanks around the whole text ignored, and
// "[v6 address]:port" for an IPv6 host (the host is returned without the brackets).
// An empty text gives false with an empty problem (no proxy configured). Any other text that
// cannot be used gives false and a problem text that says why, for the caller to report:
// "System proxy \"<text>\" is not usable: <reason>". Host and port change only on success.
[[nodiscard]] bool ParseSystemProxyText(UView text, UStr& host, int32_t& port, UStr& problem);

// ParseSystemProxyText of ReadSystemProxyString.
[[nodiscard]] bool GetSystemHttpProxy(UStr& host, int32_t& port, UStr& problem);
[[nodiscard]] bool GetSystemHttpProxy(UStr& host, int32_t& port);
