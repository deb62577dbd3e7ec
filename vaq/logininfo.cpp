// Login info and account tags: cleaning of the account texts and the login line.
#include "vaq/logininfo.hpp"

#include <initializer_list>
#include <utility>

#include "base/charset.hpp"
#include "base/text.hpp"
#include "vaq/errors.hpp"
#include "vaq/scan.hpp"
#include "vaq/tagcodec.hpp"

namespace {

constexpr UView kCloseU8TF = u"</U8TF>";

bool IsHighSurrogate(UChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(UChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Removing one occurrence can join its neighbours into a new one, which must go too.
UStr VaqStripTags(UStr text, std::initializer_list<UView> patterns, UView extra) {
  auto stripOne = [&text](UView p) {
    bool removed = false;
    if (p.empty()) return removed;
    size_t pos = text.find(p);
    while (pos != UStr::npos) {
      text.erase(pos, p.size());
      removed = true;
      // A new occurrence can only start up to p.size() - 1 units before the cut.
      pos = text.find(p, pos >= p.size() - 1 ? pos - (p.size() - 1) : 0);
    }
    return removed;
  };
  for (bool again = true; again;) {
    again = false;
    for (UView p : patterns) again = stripOne(p) || again;
    again = stripOne(extra) || again;
  }
  return text;
}

namespace {

UStr StripAll(UStr text, std::initializer_list<UView> patterns, UView extra = UView()) {
  return VaqStripTags(std::move(text), patterns, extra);
}

// The first n characters (a surrogate pair is one character and is never split).
UStr CutChars(UStr text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count)
    i += (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ? 2 : 1;
  if (i < text.size()) text.resize(i);
  return text;
}

// Own tags and "</U8TF>" stripped until none of them is left (no cut, no trim).
UStr StripOwnAndU8TF(UView text, std::initializer_list<UView> ownTags) {
  return StripAll(UStr(text), ownTags, kCloseU8TF);
}

// Own tags stripped, cut, trimmed, and finally "</U8TF>" stripped (together with the own tags,
// in case removing "</U8TF>" joined the rest into one of them).
UStr CleanCutTrim(UView text, std::initializer_list<UView> ownTags, size_t cut) {
  UStr t = StripAll(UStr(text), ownTags);
  t = TrimUnicodeSpaces(CutChars(std::move(t), cut));
  return StripOwnAndU8TF(t, ownTags);
}

UStr JoinNonEmpty(UStr a, UView separator, UStr b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  a.append(separator);
  a.append(b);
  return a;
}

// The text as it goes on the line, the same for its charset item and its U8TF copy: control
// characters other than TAB taken out first (so the tag builder has nothing left to drop after a
// TLV length was counted), then the closing tags of its kind and "</U8TF>" stripped (also any that
// only formed when a control character between its parts went).
UStr WireText(UView text, std::initializer_list<UView> ownTags) {
  UStr out;
  out.reserve(text.size());
  for (UChar c : text)
    if (c >= 0x20 || c == u'\t') out.push_back(c);
  return StripAll(std::move(out), ownTags, kCloseU8TF);
}

std::string Decimal(int64_t value) { return std::to_string(value); }

}  // namespace

// ---- Account routines ------------------------------------------------------------------------

void VaqAccountClear(TVaqAccount& account) {
  account.acc_Callsign.clear();
  account.acc_OperatorName.clear();
  account.acc_EMailAddress.clear();
  account.acc_City.clear();
  account.acc_CityPart.clear();
  account.acc_Country.clear();
  account.acc_PasswordStatic.clear();
  account.acc_PasswordDynamic.clear();
  account.acc_Description.clear();
  account.acc_BandChannel.clear();
  account.acc_CharsetName.clear();
  account.acc_InvalidStaticPasswordScript.clear();
  account.acc_ClientType = clt_PC;
}

void VaqAccountCopy(TVaqAccount& target, const TVaqAccount& source) {
  if (&target != &source) target = source;
}

// ---- Cleaning routines -----------------------------------------------------------------------

UStr VaqDescriptionClean(UView text) { return CleanCutTrim(text, {u"</DS>"}, 70); }

UStr VaqPasswordClean(UView text) { return StripOwnAndU8TF(text, {u"</PW>"}); }

UStr VaqBandChannelClean(UView text) { return CleanCutTrim(text, {u"</BC>"}, 36); }

UStr VaqCityCityPartClean(UView city, UView cityPart) {
  const UStr joined = JoinNonEmpty(TrimUnicodeSpaces(UStr(city)), u" - ",
                                   TrimUnicodeSpaces(UStr(cityPart)));
  return CleanCutTrim(joined, {u"</CT>"}, 64);
}

UStr VaqEMailClean(UView text) { return CleanCutTrim(text, {u"</EAU>", u"</EA>"}, 64); }

UStr VaqCallsignOpnameClean(UView callsign, UView operatorName) {
  const UStr joined = JoinNonEmpty(TrimUnicodeSpaces(UStr(callsign)), u", ",
                                   TrimUnicodeSpaces(UStr(operatorName)));
  return StripOwnAndU8TF(joined, {u"</ON>"});
}

UStr VaqCountryClean(UView text) { return CleanCutTrim(text, {u"</NN>"}, 64); }

UStr VaqNetworkNameClean(UView text) { return CleanCutTrim(text, {u"</NTU>", u"</NT>"}, 32); }

// ---- Account getters -------------------------------------------------------------------------

UStr VaqAccountDescription(const TVaqAccount& account) {
  return VaqDescriptionClean(account.acc_Description);
}
UStr VaqAccountPasswordStatic(const TVaqAccount& account) {
  return VaqPasswordClean(account.acc_PasswordStatic);
}
UStr VaqAccountCityCityPart(const TVaqAccount& account) {
  return VaqCityCityPartClean(account.acc_City, account.acc_CityPart);
}
UStr VaqAccountEMailAddress(const TVaqAccount& account) {
  return VaqEMailClean(account.acc_EMailAddress);
}
UStr VaqAccountCallsignOpname(const TVaqAccount& account) {
  return VaqCallsignOpnameClean(account.acc_Callsign, account.acc_OperatorName);
}
UStr VaqAccountCountry(const TVaqAccount& account) { return VaqCountryClean(account.acc_Country); }

UStr VaqAccountBandChannel(const TVaqAccount& account) {
  switch (account.acc_ClientType) {
    case clt_CROSSLINK:
      return u"Crosslink";
    case clt_PC:
      return u"PC Only";
    case clt_GATEWAY: {
      UStr band = VaqBandChannelClean(account.acc_BandChannel);
      // A gateway must not announce itself with the words that mark the other client types.
      if (band == u"Crosslink" || band == u"PC Only") band = u"000.000FM #00";
      return band;
    }
  }
  throw EVaqError(UStr(u"Unknown Account.ClientType"));
}

// ---- Login info ------------------------------------------------------------------------------

TVaqLoginInfo::TVaqLoginInfo(const TVaqAccount& account) { VaqAccountCopy(f_Account, account); }

TVaqLoginInfo TVaqLoginInfo::CreateAsCopy(const TVaqLoginInfo& source) {
  return TVaqLoginInfo(source.f_Account);
}

void TVaqLoginInfo::SetValuesForCheckingMainServer() {
  VaqAccountClear(f_Account);
  f_Account.acc_EMailAddress = u"@";
  f_Account.acc_CharsetName = u"ASCII";
  li_PasswordToConnect.clear();
}

UStr TVaqLoginInfo::li_CallsignOpname() const { return VaqAccountCallsignOpname(f_Account); }
UStr TVaqLoginInfo::li_EMailAddress() const { return VaqAccountEMailAddress(f_Account); }
UStr TVaqLoginInfo::li_CityCityPart() const { return VaqAccountCityCityPart(f_Account); }
UStr TVaqLoginInfo::li_Country() const { return VaqAccountCountry(f_Account); }
UStr TVaqLoginInfo::li_PasswordStatic() const { return VaqAccountPasswordStatic(f_Account); }
UStr TVaqLoginInfo::li_BandChannel() const { return VaqAccountBandChannel(f_Account); }
UStr TVaqLoginInfo::li_Description() const { return VaqAccountDescription(f_Account); }

UStr TVaqLoginInfo::PassDynEMailOnly() const {
  return VaqPasswordClean(f_PassDynEMailOnly.empty() ? f_Account.acc_PasswordDynamic
                                                     : f_PassDynEMailOnly);
}

UStr TVaqLoginInfo::PassDynEmailServ() const {
  return VaqPasswordClean(f_PassDynEMailServer.empty() ? f_Account.acc_PasswordDynamic
                                                       : f_PassDynEMailServer);
}

// ---- Login line ------------------------------------------------------------------------------

namespace {

std::string BuildLine(int32_t clientVersion, const TVaqLoginInfo& li, UView networkName,
                      TAnsiUnicodeConverter& conv, uint32_t extFlags, UView password) {
  // All getters first: an unknown client type raises before anything is built.
  const UStr email = WireText(li.li_EMailAddress(), {u"</EAU>", u"</EA>"});
  const UStr pw = WireText(password, {u"</PW>"});
  const UStr callOp = WireText(li.li_CallsignOpname(), {u"</ON>"});
  const UStr band = WireText(li.li_BandChannel(), {u"</BC>"});
  const UStr description = WireText(li.li_Description(), {u"</DS>"});
  const UStr country = WireText(li.li_Country(), {u"</NN>"});
  const UStr city = WireText(li.li_CityCityPart(), {u"</CT>"});
  const UStr network = WireText(VaqNetworkNameClean(networkName), {u"</NTU>", u"</NT>"});
  const char typeDigit = static_cast<char>('0' + static_cast<unsigned>(li.li_ClientType()));

  std::string line = "CT:";
  line += VaqMakeTag("VX", Decimal(clientVersion));
  line += VaqMakeTag("EA", conv.UnicodeToAnsi(email));
  line += VaqMakeTag("PW", conv.UnicodeToAnsi(pw));
  line += VaqMakeTag("ON", TextToCharsetLimited(conv, 37, callOp));
  line += VaqMakeCharTag("CL", typeDigit);
  line += VaqMakeTag("BC", TextToCharsetLimited(conv, 22, band));
  line += VaqMakeTag("DS", TextToCharsetLimited(conv, 50, TrimUnicodeSpaces(description)));
  line += VaqMakeTag("NN", TextToCharsetLimited(conv, 64, country));
  line += VaqMakeTag("CT", TextToCharsetLimited(conv, 43, TrimUnicodeSpaces(city)));
  line += VaqMakeTag("NT", TextToCharsetLimited(conv, 20, network));
  if (extFlags != 0) {
    line += VaqMakeTag("CEF", Decimal(extFlags));
    if ((extFlags & kLoginUtf8Flag) != 0) {
      std::string u8(1, typeDigit);
      u8 += TlvItemText('0', email);
      u8 += TlvItemText('1', pw);
      u8 += TlvItemText('2', TrimCutTextW(callOp, 50));
      u8 += TlvItemText('3', TrimCutTextW(band, 36));
      u8 += TlvItemText('4', TrimCutTextW(description, 70));
      u8 += TlvItemText('5', TrimCutTextW(country, 64));
      u8 += TlvItemText('6', TrimCutTextW(city, 64));
      u8 += TlvItemText('7', TrimCutTextW(network, 32));
      line += VaqMakeTag("U8TF", u8);
    }
  }
  line += "\r\n";
  return line;
}

}  // namespace

std::string BuildLoginFields(int32_t clientVersion, const TVaqLoginInfo& loginInfo,
                             UView networkName, TAnsiUnicodeConverter& converter,
                             uint32_t extFlags) {
  return BuildLine(clientVersion, loginInfo, networkName, converter, extFlags,
                   loginInfo.li_PasswordToConnect);
}

std::string BuildLoginFieldsMasked(int32_t clientVersion, const TVaqLoginInfo& loginInfo,
                                   UView networkName, TAnsiUnicodeConverter& converter,
                                   uint32_t extFlags) {
  const UView password = loginInfo.li_PasswordToConnect.empty() ? UView() : VaqPasswordMask;
  return BuildLine(clientVersion, loginInfo, networkName, converter, extFlags, password);
}
