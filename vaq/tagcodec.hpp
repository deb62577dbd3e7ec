// Tag codec of the Vaq text protocol.
//
// The Vaq server, the System Manager and the main-server checker exchange CR LF text lines whose
// fields are tagged items "<TAG>value</TAG>". The codec builds such items, scans a line of items
// into a table of (tag, value) slices without copying and finds an item by its tag. All tag work
// is on byte text (the bytes of the wire, already in the connection's charset); tag names are
// compared byte for byte and case-sensitively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One scanned item: slices of the scanned buffer (valid while the buffer is unchanged).
struct TTagScanDataRecord {
  const char* tsdr_TagPtr = nullptr;
  const char* tsdr_ValPtr = nullptr;
  int32_t tsdr_TagLen = 0;
  int32_t tsdr_ValLen = 0;
};

// One scan. The caller owns the record and the item array (callers use 64 items for server
// answer lines, 30 for a client line of the tag list format, 20 for block, mute, admin and access
// lines).
struct TTagScanCtlRecord {
  TTagScanDataRecord* tscr_Array = nullptr;
  const char* tscr_SrcPtr = nullptr;  // set by the scan
  int32_t tscr_SrcLen = 0;            // set by the scan
  int32_t tscr_Flags = 0;             // not used by the scan
  int32_t tscr_MaxElements = 0;       // capacity of tscr_Array
  int32_t tscr_FactElements = 0;      // items stored by the last scan
  int32_t tscr_InvalidIndex = 0;      // not used by the scan
};

// "<" name ">" value "</" name ">"; an empty name gives an empty result.
// Values come from outside (client ids, addresses, notices, account texts), so the value is
// cleaned first and can never end the item or the line early: bytes below 32 other than TAB are
// dropped (no CR or LF reaches the wire), and every closing tag of the item's own name is
// removed (also one that only forms once an inner one is removed). A clean value gives exactly
// 2 x name + value + 5 bytes.
std::string VaqMakeTag(std::string_view name, std::string_view value);
// The same with a one-byte value (2 x name + 6 bytes); a byte below 32 other than TAB is dropped
// like in VaqMakeTag.
std::string VaqMakeCharTag(std::string_view name, char value);

// Scans a line of items into ctl.tscr_Array. Returns the number of items stored (items beyond
// tscr_MaxElements are validated but not stored), or -1 when the text is malformed. Only blanks
// and TABs may stand between items. Never reads outside [source, source + length).
[[nodiscard]] int32_t TagScanParse(TTagScanCtlRecord& ctl, const char* source, int32_t length);
// The first stored item whose tag is exactly these bytes, or nullptr.
const TTagScanDataRecord* TagScanFind(const TTagScanCtlRecord& ctl, const char* tag,
                                      int32_t tagLength);
// Maps a..z to A..Z in place; every other byte stays.
void AsciiUpperCaseBuf(char* buffer, ptrdiff_t length);
