/*
 * Checks that each enumeration value indexes its expected word in the name tables of the types
 * header, including the short-name tables for client types and visible statuses. It also checks
 * the manager-mode table, indexed by the plain numbers 0 to 3, for its four words in order. Each
 * case pairs one table lookup with its expected text, and a single loop compares them.
 */
#include <gtest/gtest.h>

#include "vaq/enums.hpp"

namespace {

TEST(VaqTypesNames, EachEnumerationValueHasItsWord) {
  struct Case {
    UView got;
    UView expected;
  };
  // A wrong word, or a table whose order no longer matches its enumeration, shows up as the
  // mismatched pair of that row.
  const Case cases[] = {
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_NONE], u"NONE"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SYSTEM], u"SYSTEM"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_HTTP], u"HTTP"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SOCKS4], u"SOCKS4"},
      {VaqProxyTypeNames[VAQ_PROXY_TYPE_SOCKS5], u"SOCKS5"},
      {VaqClientPrivilegeNames[clpr_USER], u"USER"},
      {VaqClientPrivilegeNames[clpr_ADMIN], u"ADMIN"},
      {VaqClientPrivilegeNames[clpr_NETOWNER], u"NETOWNER"},
      {VaqClientPrivilegeNames[clpr_SERVOWNER], u"SERVOWNER"},
      {VaqClientTypeNames[clt_CROSSLINK], u"CROSSLINK"},
      {VaqClientTypeNames[clt_GATEWAY], u"GATEWAY"},
      {VaqClientTypeNames[clt_PC], u"PC"},
      {VaqClientTypeShortNames[clt_CROSSLINK], u"CL"},
      {VaqClientTypeShortNames[clt_GATEWAY], u"GW"},
      {VaqClientTypeShortNames[clt_PC], u"PC"},
      {VaqVisibleStatusNames[vs_Available], u"AVAILABLE"},
      {VaqVisibleStatusNames[vs_NotAvailable], u"NOTAVAILABLE"},
      {VaqVisibleStatusNames[vs_Absent], u"ABSENT"},
      {VaqVisibleStatusShortNames[vs_Available], u"AV"},
      {VaqVisibleStatusShortNames[vs_NotAvailable], u"NA"},
      {VaqVisibleStatusShortNames[vs_Absent], u"AB"},
      {VaqPasswordCycleNames[dpc_Static], u"Static"},
      {VaqPasswordCycleNames[dpc_DynEMailOnly], u"Dynamic/EMail"},
      {VaqPasswordCycleNames[dpc_DynEMailServer], u"Dynamic/Server"},
      {VaqReopenLogSignalNames[rls_SIGUSR1], u"SIGUSR1"},
      {VaqReopenLogSignalNames[rls_SIGUSR2], u"SIGUSR2"},
      {VaqProtoListFormatNames[fplf_VAQ], u"VAQ"},
      {VaqProtoListFormatNames[fplf_NOLIST], u"NOLIST"},
      {VaqProtoListFormatNames[fplf_COUNT], u"COUNT"},
      {VaqProtoListFormatNames[fplf_DIFF], u"DIFF"},
      {VaqManagerModeNames[0], u"STANDALONE"},
      {VaqManagerModeNames[1], u"NOTIFY"},
      {VaqManagerModeNames[2], u"LIGHT"},
      {VaqManagerModeNames[3], u"VAQ"},
  };
  // EXPECT_EQ rather than an assertion, so every mismatch in the table is reported in one run.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected);
  }
}

}  // namespace
