// Fuzz target: the client-list line parsers of both formats on arbitrary bytes. Errors of the
// line are exceptions of the program's own tree; anything else (a crash, a sanitizer report, a
// foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/charset.hpp"
#include "vaq/clientlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static TAnsiUnicodeConverter* utf8 = [] {
    auto* c = new TAnsiUnicodeConverter();
    c->SetCharsetName(u"UTF-8");
    return c;
  }();
  std::vector<char> line(data, data + size);
  const std::string_view view(line.data(), line.size());
  TAnsiUnicodeConverter* conv = size > 0 && (data[0] & 1) ? utf8 : nullptr;
  try {
    TVaqClientRec rec;
    VaqParseClientLineV1(line.data(), int32_t(line.size()), rec, conv);
  } catch (const EKwaBase&) {
  }
  try {
    TVaqBlockMuteRec rec;
    VaqParseBlockMuteLineV1(view, rec, conv);
  } catch (const EKwaBase&) {
  }
  try {
    TVaqAdminRec rec;
    VaqParseAdminLineV1(view, rec, conv);
  } catch (const EKwaBase&) {
  }
  try {
    TVaqRightRec rec;
    VaqParseRightLineV1(view, rec, conv);
  } catch (const EKwaBase&) {
  }
  TVaqClientRec rec;
  VaqParseClientLine(view, rec, conv);
  TVaqBlockMuteRec bm;
  VaqParseBlockMuteLine(view, bm, conv);
  TVaqAdminRec ad;
  VaqParseAdminLine(view, ad, conv);
  TVaqRightRec rr;
  VaqParseRightLine(view, rr, conv);
  return 0;
}
