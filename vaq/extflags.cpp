/*
 * Renders and normalises the extension flag word whose bits extflags.hpp defines. The text names
 * the list format first and then each set feature in table order. Normalising drops the features
 * that the chosen list format and UTF8 setting cannot carry.
 */
#include "vaq/extflags.hpp"

#include "vaq/enums.hpp"

UStr ExtProtoFlagsToText(uint32_t flags) {
  UStr text;
  auto add = [&text](UView name) {
    if (!text.empty()) text += u", ";
    text += name;
  };
  if ((flags & VAQ_EXT_LIST_FORMAT_MASK) != 0)
    add(VaqProtoListFormatNames[flags & VAQ_EXT_LIST_FORMAT_MASK]);
  for (const TVaqExtProtoName& feature : VaqExtProtoNames)
    if ((flags & feature.epn_Bit) != 0) add(feature.epn_Name);
  return text;
}

uint32_t NormalizeExtProtoFlags(uint32_t flags) {
  constexpr uint32_t kListAndUtf8 = VAQ_EXT_LIST_FORMAT_MASK | VAQ_EXT_UTF8;  // 0xB
  constexpr uint32_t kNeedUtf8 =
      VAQ_EXT_SPEAKER_INFO | VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_CACHE_LIST;  // 0xA80
  if ((flags & VAQ_EXT_LIST_FORMAT_MASK) == fplf_VAQ)
    flags &= VAQ_EXT_LIST_FORMAT_MASK | VAQ_EXT_NO_MESSAGES_FROM_SERVER;
  // The mask includes UTF8, so these comparisons match only when UTF8 is clear. With UTF8 set, the
  // flags pass through unchanged.
  if ((flags & kListAndUtf8) == fplf_NOLIST) flags &= ~kNeedUtf8;
  if ((flags & kListAndUtf8) == fplf_COUNT) flags &= ~kNeedUtf8;
  if ((flags & kListAndUtf8) == fplf_DIFF)
    flags = (flags & ~(kNeedUtf8 | VAQ_EXT_LIST_FORMAT_MASK)) | fplf_NOLIST;
  return flags;
}
