// Readers of the configuration reader's second half (sections Server to Recorder) that take
// their value straight from the ini file.
#pragma once

#include "base/types.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/enums.hpp"

class TIniFileUTF8;

// The tri-state key: missing or invalid -> fupf_DEFAULT, false -> fupf_NOPROXY, true ->
// fupf_PROXY.
TVaqUseProxyFlag ReadUseProxyFlag(const TIniFileUTF8& aIni, UView aSection, UView aKey);

// A daily window written as "hh:mm - hh:mm" ("08:00 - 20:30" gives 800 to 2030). Characters up to
// the blank and ":" are dropped; digits and "-" stay; anything else leaves the range off. The
// rest is split at its first "-" and both halves must be valid hhmm values (IsValidHourMinute);
// a window across midnight stays as written. Off when missing.
void ReadTimeRange(const TIniFileUTF8& aIni, UView aSection, UView aKey, TVaqTimeRange& aRange);
