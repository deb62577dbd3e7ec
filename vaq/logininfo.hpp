// Login info and account tags.
//
// Before a login the configured account is copied into a TVaqLoginInfo. The login info cleans
// every account text for the tagged line format (no closing tag of the text's own kind survives
// inside a value, lengths are capped), holds the password chosen for this connection and the
// dynamic passwords found in the cache file, and builds the login line that the handshake sends
// and that the main-server checker sends with dummy values.
//
// The cleaning routines on bare texts serve the System Manager requests and the account texts of
// the client utilities as well.
//
// Texts are counted in characters, where a surrogate pair is one character and is never split.
// "Stripping" a closing tag removes it until none is left, including one that only forms once an
// inner one is removed (so "</D</DS>S>" loses both): a cleaned value can never end its item early.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "vaq/enums.hpp"
#include "vaq/extflags.hpp"
#include "vaq/records.hpp"

class TAnsiUnicodeConverter;

// Removes every occurrence of each closing tag (and of `extra` when not empty), repeating until
// none of them is left.
UStr VaqStripTags(UStr text, std::initializer_list<UView> tags, UView extra = UView());

// ---- Account routines ------------------------------------------------------------------------

// The eleven texts and the script name empty, client type clt_PC.
void VaqAccountClear(TVaqAccount& account);
// All thirteen fields.
void VaqAccountCopy(TVaqAccount& target, const TVaqAccount& source);

// ---- Cleaning routines -----------------------------------------------------------------------
// Trim removes U+0000..U+0020, U+0085, U+00A0 and U+3000 at both ends. Every routine ends by
// stripping "</U8TF>" (the item that carries the UTF-8 copies of all login texts) together with
// its own closing tags once more.

// "</DS>" stripped, cut to 70 characters, trimmed.
UStr VaqDescriptionClean(UView text);
// "</PW>" stripped; neither trimmed nor cut.
UStr VaqPasswordClean(UView text);
// "</BC>" stripped, cut to 36 characters, trimmed.
UStr VaqBandChannelClean(UView text);
// Both trimmed; city " - " city part when both are non-empty, else the one given (or empty);
// "</CT>" stripped, cut to 64 characters, trimmed.
UStr VaqCityCityPartClean(UView city, UView cityPart);
// "</EAU>" and "</EA>" stripped, cut to 64 characters, trimmed.
UStr VaqEMailClean(UView text);
// Both trimmed; callsign ", " operator name when both are non-empty, else the one given;
// "</ON>" stripped; not cut.
UStr VaqCallsignOpnameClean(UView callsign, UView operatorName);
// "</NN>" stripped, cut to 64 characters, trimmed.
UStr VaqCountryClean(UView text);
// "</NTU>" and "</NT>" stripped, cut to 32 characters, trimmed.
UStr VaqNetworkNameClean(UView text);

// ---- Account getters (the cleaning applied to the account's fields) --------------------------

UStr VaqAccountDescription(const TVaqAccount& account);
UStr VaqAccountPasswordStatic(const TVaqAccount& account);
UStr VaqAccountCityCityPart(const TVaqAccount& account);
UStr VaqAccountEMailAddress(const TVaqAccount& account);
UStr VaqAccountCallsignOpname(const TVaqAccount& account);
UStr VaqAccountCountry(const TVaqAccount& account);
// clt_CROSSLINK gives "Crosslink", clt_PC "PC Only"; clt_GATEWAY gives the cleaned band and
// channel, except that a value that is exactly "Crosslink" or "PC Only" (the words by which the
// server tells the other client types) becomes "000.000FM #00". Any other client type value
// raises EVaqError "Unknown Account.ClientType".
UStr VaqAccountBandChannel(const TVaqAccount& account);

// ---- Login info ------------------------------------------------------------------------------

class TVaqLoginInfo {
 public:
  // Create: a copy of the account.
  explicit TVaqLoginInfo(const TVaqAccount& account);
  // A new login info with a copy of the other's account; the passwords chosen or found for the
  // other's connection are not taken over.
  static TVaqLoginInfo CreateAsCopy(const TVaqLoginInfo& source);

  // The account cleared, e-mail address "@", charset name "ASCII", no password to connect: the
  // dummy values with which the checker probes a main server.
  void SetValuesForCheckingMainServer();

  const TVaqAccount& li_Account() const noexcept { return f_Account; }
  UStr li_CallsignOpname() const;
  UStr li_EMailAddress() const;
  UStr li_CityCityPart() const;
  UStr li_Country() const;
  UStr li_PasswordStatic() const;
  UStr li_BandChannel() const;  // may raise, see VaqAccountBandChannel
  UStr li_Description() const;
  // The dynamic password found for the e-mail address alone / for the e-mail address and the
  // server; each falls back to the account's dynamic password when none was found. Cleaned as a
  // password.
  UStr PassDynEMailOnly() const;
  UStr PassDynEmailServ() const;
  const UStr& CharsetName() const noexcept { return f_Account.acc_CharsetName; }
  void SetCharsetName(UView name) { f_Account.acc_CharsetName = UStr(name); }
  TVaqClientType li_ClientType() const noexcept { return f_Account.acc_ClientType; }

  TVaqAccount f_Account;
  // Set by the run driver from the dynamic-password cache.
  UStr f_PassDynEMailServer;
  UStr f_PassDynEMailOnly;
  // The password sent in this login (static, or dynamic for the e-mail address, or dynamic for
  // the e-mail address and the server), set by the connection cycle.
  UStr li_PasswordToConnect;
  // The server for which the dynamic passwords were looked up.
  UStr li_ServerAddressDynamicPasswordFor;
  int32_t li_ServerPortDymamicPasswordFor = 0;
};

// ---- Login line ------------------------------------------------------------------------------

// The bit of the extension flags that asks for the "U8TF" item.
inline constexpr uint32_t kLoginUtf8Flag = VAQ_EXT_UTF8;

// The login line (bytes, ending in CR LF):
//   "CT:" <VX>version</VX> <EA>e-mail</EA> <PW>password to connect</PW> <ON>..</ON> (37 bytes)
//   <CL>client type digit</CL> <BC>..</BC> (22) <DS>..</DS> (50) <NN>..</NN> (64) <CT>..</CT> (43)
//   <NT>network</NT> (20), then with flags other than 0 <CEF>flags</CEF>, and with the UTF8 flag
//   <U8TF>digit + TLV items</U8TF>.
// Texts are in the converter's charset (the account's); byte limits drop whole characters from
// the end. The U8TF value is the client type digit and the UTF-8 TLV items "0" e-mail, "1"
// password, "2" callsign and operator name (50 characters), "3" band and channel (36),
// "4" description (70), "5" country (64), "6" city (64), "7" network (32); an empty text gives
// no item. Control characters other than TAB never reach the line: they are taken out of every
// text first (before any closing tag is stripped and any TLV length is counted), so a charset
// item and its U8TF copy carry the same text and every length matches its bytes.
std::string BuildLoginFields(int32_t clientVersion, const TVaqLoginInfo& loginInfo,
                             UView networkName, TAnsiUnicodeConverter& converter,
                             uint32_t extFlags);

// What stands in a report in place of a password. Its length is fixed, so it tells nothing about
// the password's length.
inline constexpr UView VaqPasswordMask = u"********";

// The login line as it may be reported (handshake event, debug log): the same line with every
// copy of the password to connect - the PW item and the password item inside U8TF - replaced by
// VaqPasswordMask. An empty password (the checker's probe) stays empty: there is nothing to hide
// and the report then shows truthfully that no password was sent.
std::string BuildLoginFieldsMasked(int32_t clientVersion, const TVaqLoginInfo& loginInfo,
                                   UView networkName, TAnsiUnicodeConverter& converter,
                                   uint32_t extFlags);
