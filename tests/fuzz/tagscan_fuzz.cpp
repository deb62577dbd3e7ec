// Fuzz target: the tag scanner on arbitrary bytes. Every item it reports must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vaq/tagcodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size heap copy, so that the address sanitizer sees any read past the end.
  std::vector<char> line(data, data + size);
  TTagScanDataRecord items[32];
  TTagScanCtlRecord ctl;
  ctl.tscr_Array = items;
  ctl.tscr_MaxElements = 32;
  const char* begin = line.data();
  const char* end = begin + line.size();
  const int32_t stored = TagScanParse(ctl, begin, int32_t(line.size()));
  if (stored < -1 || stored > 32) std::abort();
  if (ctl.tscr_FactElements < 0 || ctl.tscr_FactElements > 32) std::abort();
  for (int32_t i = 0; i < ctl.tscr_FactElements; ++i) {
    const TTagScanDataRecord& r = items[i];
    if (r.tsdr_TagLen < 0 || r.tsdr_ValLen < 0) std::abort();
    if (r.tsdr_TagPtr < begin || r.tsdr_TagPtr + r.tsdr_TagLen > end) std::abort();
    if (r.tsdr_ValPtr < begin || r.tsdr_ValPtr + r.tsdr_ValLen > end) std::abort();
  }
  const TTagScanDataRecord* found = TagScanFind(ctl, "ID", 2);
  if (found != nullptr && (found < items || found >= items + ctl.tscr_FactElements)) std::abort();
  return 0;
}
