// Enumerations of the Vaq protocol and of the client, with the word tables that turn their values
// into words (for the log, the configuration and client-list printing). Constant data only.
#pragma once

#include <array>
#include <cstdint>

#include "base/types.hpp"

// ---------------------------------------------------------------------------------------------
// Enumerations. Values count from 0 in the order listed; those of the records take one byte.

enum TVaqVisibleStatus : uint8_t { vs_Available, vs_NotAvailable, vs_Absent };

enum TVaqClientType : uint8_t { clt_CROSSLINK, clt_GATEWAY, clt_PC };

enum TVaqClientPrivilege : uint8_t { clpr_USER, clpr_ADMIN, clpr_NETOWNER, clpr_SERVOWNER };

enum TVaqProxyType : uint8_t {
  VAQ_PROXY_TYPE_NONE,
  VAQ_PROXY_TYPE_SYSTEM,
  VAQ_PROXY_TYPE_HTTP,
  VAQ_PROXY_TYPE_SOCKS4,
  VAQ_PROXY_TYPE_SOCKS5
};

enum TVaqProtoListFormat : uint8_t { fplf_VAQ, fplf_NOLIST, fplf_COUNT, fplf_DIFF };

enum TVaqUseProxyFlag : uint8_t { fupf_DEFAULT, fupf_NOPROXY, fupf_PROXY };

enum TVaqPasswordCycle : uint8_t { dpc_Static, dpc_DynEMailOnly, dpc_DynEMailServer };

enum TVaqReopenLogSignal : uint8_t { rls_SIGUSR1, rls_SIGUSR2 };

// Output charset of the console chosen on the command line (an option field, so a full int).
enum TVaqConsoleCharset : int32_t { ccs_UNKNOWN, ccs_UTF8, ccs_ANSI, ccs_OEM };

// ---------------------------------------------------------------------------------------------
// Word tables, each indexed by the value of its enumeration.

inline constexpr std::array<UView, 5> VaqProxyTypeNames = {u"NONE", u"SYSTEM", u"HTTP", u"SOCKS4",
                                                           u"SOCKS5"};
inline constexpr std::array<UView, 4> VaqClientPrivilegeNames = {u"USER", u"ADMIN", u"NETOWNER",
                                                                 u"SERVOWNER"};
inline constexpr std::array<UView, 3> VaqClientTypeNames = {u"CROSSLINK", u"GATEWAY", u"PC"};
inline constexpr std::array<UView, 3> VaqClientTypeShortNames = {u"CL", u"GW", u"PC"};
inline constexpr std::array<UView, 3> VaqVisibleStatusNames = {u"AVAILABLE", u"NOTAVAILABLE",
                                                               u"ABSENT"};
inline constexpr std::array<UView, 3> VaqVisibleStatusShortNames = {u"AV", u"NA", u"AB"};
inline constexpr std::array<UView, 3> VaqPasswordCycleNames = {u"Static", u"Dynamic/EMail",
                                                               u"Dynamic/Server"};
inline constexpr std::array<UView, 2> VaqReopenLogSignalNames = {u"SIGUSR1", u"SIGUSR2"};
inline constexpr std::array<UView, 4> VaqProtoListFormatNames = {u"VAQ", u"NOLIST", u"COUNT",
                                                                 u"DIFF"};
// Manager modes as the server reports them: 0 standalone, 1 notify, 2 light, 3 Vaq.
inline constexpr std::array<UView, 4> VaqManagerModeNames = {u"STANDALONE", u"NOTIFY", u"LIGHT",
                                                             u"VAQ"};

static_assert(VaqProxyTypeNames.size() == VAQ_PROXY_TYPE_SOCKS5 + 1);
static_assert(VaqClientPrivilegeNames.size() == clpr_SERVOWNER + 1);
static_assert(VaqClientTypeNames.size() == clt_PC + 1);
static_assert(VaqClientTypeShortNames.size() == clt_PC + 1);
static_assert(VaqVisibleStatusNames.size() == vs_Absent + 1);
static_assert(VaqVisibleStatusShortNames.size() == vs_Absent + 1);
static_assert(VaqPasswordCycleNames.size() == dpc_DynEMailServer + 1);
static_assert(VaqReopenLogSignalNames.size() == rls_SIGUSR2 + 1);
static_assert(VaqProtoListFormatNames.size() == fplf_DIFF + 1);
