// Text forms of addresses: IPv4 and IPv6 address texts and their bytes, the canonical form of an
// address text, host names with non-ASCII characters in their ASCII-compatible form (IDNA with
// the punycode of RFC 3492) and back, and the "host:port" text with IPv6 brackets.
//
// Address-text routines come for 16-bit text (configuration, log texts) and for byte text (the
// socket library); both forms behave the same. Address bytes are byte strings in network order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sockstart.hpp"
#include "base/strings.hpp"
#include "base/types.hpp"

// ---- Address texts --------------------------------------------------------------------------

// Four dot-separated parts of decimal digits, each 0..255 ("01.2.3.4" counts, "" parts fail).
bool IsIPv4Text(UView text);
bool IsIPv4Text(std::string_view text);

// "::", or up to eight hexadecimal groups 0..FFFF separated by ":" with at most one "::" (a text
// of one part is not an address). The last group may carry a numeric zone suffix ("fe80::1%2");
// a zone name ("%eth0") and the dotted IPv4 tail ("::ffff:1.2.3.4") are not accepted. A "::" at
// the start or the end counts as one gap, so "fe80::", "1:2:3:4:5:6:7::" and "::2:3:4:5:6:7:8"
// are addresses.
bool IsIPv6Text(UView text);
bool IsIPv6Text(std::string_view text);

// Four bytes: the low 8 bits of each dot-separated part's decimal value; a part that is not made
// of digits, and a missing part, give 0.
std::string IPv4TextToBytes(UView text);
std::string IPv4TextToBytes(std::string_view text);

// The text with its "::" written out as zero groups ("1::2" -> "1:0:0:0:0:0:0:2"); a leading ":"
// gets a "0" in front and a trailing ":" a "0" after. A "::" at the start or end that stands for
// a single group is written out too ("::2:3:4:5:6:7:8" -> "0:2:3:4:5:6:7:8"). Empty for texts
// with more colons than an address can have.
UStr ExpandIPv6Text(UView text);
std::string ExpandIPv6Text(std::string_view text);

// Sixteen bytes, high byte of each group first; all zero unless the expanded text is 8
// hexadecimal groups 0..FFFF (an empty group counts as 0). A zone suffix ("%2") is not part of
// the address and is left out.
std::string IPv6TextToBytes(UView text);
std::string IPv6TextToBytes(std::string_view text);

// The groups of sixteen bytes (missing bytes count as 0) in lower-case hexadecimal without
// leading zeros, separated by ":"; the longest run of zero groups (the first of equal runs, even
// a single group) is written "::"; all zero gives "::0".
UStr IPv6BytesToText(std::string_view bytes);

// The address bytes of a socket address: 4 for IPv4, 16 for IPv6, the 4 IPv4 bytes of an
// IPv4-mapped IPv6 address unless keepIPv6; empty for other families.
std::string SinAddrBytes(const TVarSin& addr, bool keepIPv6);

// The canonical text of an address text and its version: an IPv6 text parsed and printed by the
// system (6), an IPv4-mapped one as its IPv4 text (4) unless keepIPv6; an IPv4 text parsed and
// printed by the system (4); anything else unchanged (0). Parsing is the system's, so a text the
// system does not take ("01.2.3.4", "fe80::1%2") stays unchanged with 0.
UStr NormalizeIPText(UView text, bool keepIPv6, int& version);

// ---- Punycode (RFC 3492) with 16-bit code points --------------------------------------------
// Code points are UTF-16 code units, and every intermediate value is limited to 65535.

inline constexpr int kPunycodeSuccess = 0;
inline constexpr int kPunycodeBadInput = 1;
inline constexpr int kPunycodeBigOutput = 2;
inline constexpr int kPunycodeOverflow = 3;

// The punycode of the units into output (at most outputSize bytes). Returns one of the results
// above; output holds nothing usable unless the result is kPunycodeSuccess.
[[nodiscard]] int PunycodeEncode(UView input, std::string& output, std::size_t outputSize);
// The units of a punycode text (at most outputSize units).
[[nodiscard]] int PunycodeDecode(std::string_view input, UStr& output, std::size_t outputSize);
// The bias adaptation of RFC 3492.
uint32_t PunycodeAdapt(uint32_t delta, uint32_t numPoints, bool first);

inline constexpr std::string_view kIdnAcePrefix = "xn--";
// The largest punycode that IdnToAscii writes for one label, so that "xn--" and the punycode stay
// within the 63 bytes of a DNS label.
inline constexpr std::size_t kIdnMaxLabelPunycode = 59;

// The host in its ASCII-compatible form, label by label (labels split at "."): a label of ASCII
// units only is kept (each unit narrowed to a byte), any other label becomes "xn--" and its
// punycode; a trailing dot is kept. Returns false, with an empty result, when a label cannot be
// encoded (a punycode overflow or a label that would be too long): such a host has no ASCII form,
// and narrowing its characters would name a different host. Callers treat false as a host that
// does not resolve.
[[nodiscard]] bool IdnToAscii(UView host, std::string& ascii);
// The host with its "xn--" labels (lower-case prefix, longer than 4 bytes) decoded; a label that
// is not such a label, or does not decode, is widened byte by byte.
UStr IdnToUnicode(std::string_view host);

// ---- Host and port text ---------------------------------------------------------------------

// "::0" -> "::", "[::0]" -> "[::]", anything else unchanged.
UStr DisplayHost(UView host);
// host ":" port without ":" in the host; the displayed host ":" port when it has "[" (already
// bracketed); else "[" displayed host "]:" port.
UStr FormatHostPort(UView host, int32_t port);
void StrBldAppendHostPort(TStringBldU& builder, UView host, int32_t port);
