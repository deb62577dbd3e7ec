// Client-list lines of the Vaq server: one line describes one client of the network or one entry
// of the block, mute, admin or access list. The server uses one of two line formats:
//
//  - the TLV format: a short header of hex digits, then items of one tag byte, a hex length
//    prefix (see HexLenPrefix) and that many value bytes, to the end of the line;
//  - the tag format: tagged items "<TAG>value</TAG>" as the tag scanner reads them.
//
// The parsers below turn one line (without its CR LF) into a record. Every parser reads only
// inside [bytes, bytes + length): every length taken from the line is checked against what is
// left before a byte of the value is touched, so truncated or hostile lines give an error (TLV
// format) or a cleared record (tag format), never a read past the line.
//
// Texts of a TLV line are UTF-8 when the line says so (status bit 7 of a client line, charset
// flag "1" of a list line), otherwise in the account charset of the converter. A converter may be
// nullptr: then every byte of a non-UTF-8 text is widened to one character of the same code.
// Texts of the tag format are always in the account charset.
//
// Errors are plain EKwaBase exceptions whose message is the text of the failure; the protocol
// turns them into an error report and drops the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "vaq/records.hpp"

class TAnsiUnicodeConverter;

// ---- Status byte -------------------------------------------------------------------------------

// Decodes the two hex digits (either case) at twoBytes (the caller guarantees two readable
// bytes) as the status byte of a client:
//   bits 0-1 visible status (0 available, 1 not available, 2 absent; 3 is invalid)
//   bit 2 listen-only, bit 3 muted
//   bits 4-5 client type (0 crosslink, 1 gateway, 2 PC; 3 is invalid)
//   bit 6 unused, bit 7 the client's texts are in UTF-8 (cr_Unicode)
// Fills cr_Status, cr_Muted, cr_ListenOnly, cr_ClientType and cr_Unicode and returns true; on a
// non-hex digit or an invalid pair of bits returns false and leaves the record unchanged.
[[nodiscard]] bool VaqParseClientStatusV1(const char* twoBytes, TVaqClientRec& rec);

// ---- TLV format --------------------------------------------------------------------------------

// TLV client line: the two status digits, then items "2" callsign and operator name, "3" band and
// channel, "4" description, "5" country, "6" city and city part, "8" client id; items with other
// tags are skipped. Only the status and the fields of the items present are written: the other
// fields keep what the record held (the delta list fills a cleared record, the cache refills an
// entry).
// Raises "Data is too short" (fewer than 2 bytes; a negative length counts as 0), "Invalid
// status", "Invalid TLV" (a length prefix that cannot be read) or "Invalid format client line"
// (a value that runs past the end of the line). A plain function of (bytes, length), so that it
// can be driven by a fuzzer directly.
void VaqParseClientLineV1(const char* bytes, int32_t length, TVaqClientRec& rec,
                          TAnsiUnicodeConverter* converter);

// The TLV client line of a record with its texts in UTF-8 (the form of the command channel's
// client list): the status byte (bit 7 set, bit 3 muted, bit 2 listen-only, bits 0-1 the visible
// status, bits 4-5 the client type) as two upper-case hex digits, then the items "5" country,
// "6" city and city part, "3" band and channel, "2" callsign and operator name, "8" client id,
// "4" description in that order; an empty text gives no item. No line end.
std::string VaqMakeClientLineV1Utf8(const TVaqClientRec& rec);

// The three TLV list lines start with two header bytes: byte 1 is the charset flag ("0" account
// charset, "1" UTF-8); byte 2 is the client type ("0", "1", "2") or, in the access line, the mark
// ("0" marked, "1" not marked). Items follow from byte 3 on; a value that would run past the end
// of the line is a bad item. Tags are case-sensitive; items with unknown tags are skipped.
// Registration ("C") and release ("B") times are signed 64-bit decimals; a value that does not
// parse gives 0.

// Block or mute entry: items "2" callsign and operator name, "3" band and channel, "5" country,
// "6" city and city part, "8" client id (raw bytes), "9" the admin who set the entry (account
// charset), "A" the same in UTF-8 (used instead of "9" when present and not empty, in whichever
// order the two come), "B" release time, "C" registration time. Both epochs start at 0; the other
// fields are written only by their items.
// Errors: "wrong length" (shorter than 4 bytes), "wrong charset flag", "wrong client type",
// "Invalid TLV for tag " and the tag character in double quotes.
void VaqParseBlockMuteLineV1(std::string_view line, TVaqBlockMuteRec& rec,
                             TAnsiUnicodeConverter* converter);

// Admin entry (the record starts cleared): items "2", "3", "5", "6" as above, "8" client id (a
// text in the line's charset), "C" registration time.
// Errors: "Unknown blocks/mutes list format: " followed by "wrong length", "wrong charset flag",
// "wrong client type", or by "Invalid TLV: " and the whole line in double quotes.
void VaqParseAdminLineV1(std::string_view line, TVaqAdminRec& rec,
                         TAnsiUnicodeConverter* converter);

// Access entry (the record starts cleared): items "0" e-mail address (raw bytes), "2", "3", "5",
// "6" as above, "C" registration time.
// Errors: "Unknown access list format" (short line, bad charset flag, bad item) and
// "Unknown blocks/mutes list format: wrong client type" (second byte neither "0" nor "1").
void VaqParseRightLineV1(std::string_view line, TVaqRightRec& rec,
                         TAnsiUnicodeConverter* converter);

// ---- Tag format --------------------------------------------------------------------------------
//
// Each parser starts from a cleared record, scans the line into at most 30 (client line) or 20
// (list lines) items and reads the items it knows. Values are trimmed of blanks (bytes up to 32)
// at both ends and converted from the account charset; an absent item gives an empty text. A line
// that scans to no item or is malformed leaves the cleared record; these parsers never raise.
// The client type of BC is taken from its trimmed raw bytes by ClientTypeFromBufA; without BC the
// type is PC.

// Client line: S visible status and listen-only by its first character ("0" available, "1" not
// available, "2" absent, "5" available and listen-only, "6" not available and listen-only,
// anything else - an empty value included - absent and listen-only; no S: available, not
// listen-only); M muted when present, not empty and not beginning with "0"; NN country; CT city
// and city part; BC band and channel (and client type); CL client type, exactly "0", "1" or "2"
// (overrides BC); ON callsign and operator name; ID client id; DS description. The record is
// cleared by VaqClientRecClear (cr_CacheCounter kept).
void VaqParseClientLine(std::string_view line, TVaqClientRec& rec,
                        TAnsiUnicodeConverter* converter);
// Block or mute entry: AI the admin, NN, CT, BC, CM client type (a decimal 0..2; overrides BC),
// ON, ID client id (raw bytes), RT release time (signed 64-bit decimal, else 0).
void VaqParseBlockMuteLine(std::string_view line, TVaqBlockMuteRec& rec,
                           TAnsiUnicodeConverter* converter);
// Admin entry: NN, CT, BC, CM, ON, ID client id (text).
void VaqParseAdminLine(std::string_view line, TVaqAdminRec& rec,
                       TAnsiUnicodeConverter* converter);
// Access entry: AI a number (0 marked, any other number not marked; missing or not a number:
// marked), NN, CT, BC, ON, ID the e-mail address (raw bytes).
void VaqParseRightLine(std::string_view line, TVaqRightRec& rec,
                       TAnsiUnicodeConverter* converter);

// ---- Errors of the delta list ------------------------------------------------------------------

// Raises EKwaBase "Unknown client list format: " + detail + ": " + the line's bytes, each byte
// widened to the character of the same code.
[[noreturn]] void VaqRaiseUnknownClientListFormat(UView detail, std::string_view line);
