// Text helpers of the Vaq text protocol and its configuration texts.
#pragma once

#include "base/kwa_types.hpp"

// The character that a configuration text denotes (delimiters and the like):
//   ""            -> aDefault
//   "\t..."       -> TAB
//   "\UX<hex>"    -> the hexadecimal code (U and X in any case)
//   "\X<hex>"     -> the hexadecimal code (X in any case)
//   "\\..."       -> the backslash
//   "\<decimal>"  -> the decimal code
//   anything else -> its first character
// A number that does not parse or lies outside 0..65535 gives aDefault.
UChar ParseCharEscape(UView aText, UChar aDefault);
