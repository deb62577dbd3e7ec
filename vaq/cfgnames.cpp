/*
 * Turns configuration values into usable settings: each integer or float normalizer maps an unset
 * or negative value to its default and clamps the rest to the setting's range, and
 * AgcParamsFromCfg applies them field by field to the gain-control record. VaqLookupWord maps a
 * value word, an abbreviation or a plain index onto a position in one of the word tables, and
 * AudioQualityFromText uses it for the quality enumeration. The text helpers turn configuration
 * markers into empty text, resolve backslash escapes and quote values for reports. No function
 * keeps state between calls.
 */
#include "vaq/cfgnames.hpp"

#include <climits>
#include <cmath>

#include "base/text.hpp"
#include "vaq/scan.hpp"

namespace {

// Digits with an optional sign; the value saturates at +-INT64_MAX (only its sign and its
// position relative to the table range matter to the callers).
bool ParseSaturatedDecimal(UView t, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    negative = t[i] == u'-';
    ++i;
  }
  // An empty text or a lone sign is not a number.
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    // Once v reaches INT64_MAX / 10 the later digits are ignored, so v * 10 + 9 cannot overflow;
    // the frozen value is still far above any table index, e.g. a twenty-digit text clamps to the
    // last word.
    if (v < INT64_MAX / 10) v = v * 10 + (t[i] - u'0');
  }
  // v never exceeds INT64_MAX, so negating it cannot overflow.
  value = negative ? -v : v;
  return true;
}

}  // namespace

// ---- Radio-interface type predicates -----------------------------------------------------------

bool IfcTypeAvailable() { return true; }
bool IfcTypeUnavailable() { return false; }

// ---- Integer normalizers -----------------------------------------------------------------------

int32_t NormalizePlayBufferLimitTime(int32_t ms) {
  // A negative value counts as unset; its default 1200 already lies in 400..3000, while e.g. 399
  // is raised to 400.
  if (ms < 0) return 1200;
  if (ms < 400) return 400;
  if (ms > 3000) return 3000;
  return ms;
}

bool NormalizeAgcEnabled(int32_t value) { return value > 0; }

int32_t NormalizeAgcLevel(int32_t percent) {
  if (percent < 0) return 90;
  if (percent < 50) return 50;
  if (percent > 95) return 95;
  return percent;
}

int32_t NormalizeAgcMode(int32_t mode) {
  if (mode < 0) return 2;
  // The mode lives in the low 16 bits: bits 8-15 are kept as they are, the low byte selects the
  // mode proper and is capped at 7. Bits above 15 carry nothing and are dropped.
  const int32_t low = mode & 0xFF;
  // Example: 0x1234A keeps 0x2300 from bits 8-15, its low byte 0x4A (74) is capped at 7, giving
  // 0x2307; 0x10000 is dropped.
  return (mode & 0xFF00) | (low > 7 ? 7 : low);
}

int32_t NormalizeAgcTimeConst(int32_t value) {
  if (value < 0) return 50;
  if (value < 5) return 5;
  if (value > 500) return 500;
  return value;
}

int32_t NormalizeAudioFactor(int32_t blocks) {
  if (blocks < 0) return 2;
  // Zero is not the unset value here: it gives 1, while a negative value gives the default 2.
  if (blocks == 0) return 1;
  if (blocks > 5) return 5;
  return blocks;
}

int32_t NormalizeHpfOrder(int32_t order) {
  if (order < 0) return 40;
  if (order < 5) return 5;
  if (order > 40) return 40;
  return order;
}

// Any value outside 0..3, negative ones included, gives the highest priority 3.
int32_t NormalizeAudioThreadPriority(int32_t value) { return value >= 0 && value <= 3 ? value : 3; }

int32_t NormalizeDtmfSilenceThreshold(int32_t value) {
  if (value < 0) return 800;
  if (value > 32767) return 32767;
  return value;
}

int32_t NormalizeDtmfQualityThreshold(int32_t value) {
  if (value < 0) return 25;
  if (value < 5) return 5;
  if (value > 100) return 100;
  return value;
}

int32_t NormalizeDtmfFactor(int32_t value) {
  if (value <= 0) return 1;
  if (value > 20) return 20;
  return value;
}

int32_t AbsInt(int32_t value) {
  // -INT32_MIN would overflow, so that single value is mapped to INT32_MAX.
  if (value == INT32_MIN) return INT32_MAX;
  return value < 0 ? -value : value;
}

// ---- Clamps of the connection settings --------------------------------------------------------

int32_t NormalizeServerReconnectCount(int32_t count) {
  // These clamps have no separate default: every value below the lower bound, negatives included,
  // becomes that bound.
  return count < 2 ? 2 : count > 10 ? 10 : count;
}

int32_t NormalizeDynPassLatency(int32_t ms) { return ms < 0 ? 0 : ms > 60000 ? 60000 : ms; }

int32_t NormalizeCourtesyDelay(int32_t ms) { return ms < 0 ? 0 : ms > 2000 ? 2000 : ms; }

int32_t NormalizeServerConnectTimeout(int32_t seconds) {
  return seconds <= 0 ? 10 : seconds > 30 ? 30 : seconds;
}

int32_t NormalizeProxyConnectTimeout(int32_t seconds) {
  return seconds <= 0 ? 5 : seconds > 20 ? 20 : seconds;
}

// ---- Float normalizers -------------------------------------------------------------------------

float NormalizeAgcMaxGain(float db) {
  // Every comparison with NaN is false, so NaN must be caught first or it would pass all the
  // clamps unchanged.
  if (std::isnan(db)) return 30.0f;
  if (db < 0.0f) return 30.0f;
  if (db > 60.0f) return 60.0f;
  return db;
}

float NormalizeAgcThreshold(float value) {
  // Zero counts as unset here as well and gives the upper bound 72; e.g. 10 is raised to 20.
  if (std::isnan(value) || value == 0.0f) return 72.0f;
  if (value < 20.0f) return 20.0f;
  if (value > 72.0f) return 72.0f;
  return value;
}

float NormalizeHpfGain(float gain) {
  if (std::isnan(gain)) return 1.0f;
  // Only values in (0, 0.01) reach this clamp; zero and negative values already gave the default
  // 1.
  if (gain <= 0.0f) return 1.0f;
  if (gain < 0.01f) return 0.01f;
  if (gain > 100.0f) return 100.0f;
  return gain;
}

void AgcParamsFromCfg(bool enabled, TVaqAGCParamsWork& target, const TVaqAGCParamsCfg& source) {
  // When the caller passes enabled false, gain control stays off whatever the configured value
  // says.
  target.agcpw_Enabled = enabled ? NormalizeAgcEnabled(source.agcpcfg_Enabled) : false;
  TVaqAGCParams& p = target.agcpw_AGCParams;
  p.agcp_Level = NormalizeAgcLevel(source.agcpcfg_Level);
  p.agcp_MaxGain = NormalizeAgcMaxGain(source.agcpcfg_MaxGain);
  p.agcp_Mode = NormalizeAgcMode(source.agcpcfg_Mode);
  p.agcp_TimeConst = NormalizeAgcTimeConst(source.agcpcfg_TimeConst);
  p.agcp_Threshhold = NormalizeAgcThreshold(source.agcpcfg_Threshhold);
}

bool IsValidSampleRate(int32_t /*rate*/) { return true; }

// ---- Word lookup -------------------------------------------------------------------------------

bool VaqLookupWord(UView text, const UView* words, size_t wordCount, size_t& index) {
  // An empty table matches nothing, also for a number, since the clamp below would need at least
  // one word.
  if (wordCount == 0) return false;
  const UStr t = AsciiUpperCaseW(TrimUnicodeSpaces(UStr(text)));
  if (t.empty()) return false;
  int64_t number = 0;
  if (ParseSaturatedDecimal(t, number)) {
    const int64_t last = static_cast<int64_t>(wordCount) - 1;
    // Example with five words: "-3" gives index 0, "99" gives index 4, "+2" gives index 2.
    index = static_cast<size_t>(number < 0 ? 0 : number > last ? last : number);
    return true;
  }
  // A word written out in full is always that word, also where an earlier word of the table is a
  // prefix of it ("HOUR_EXT" after "HOUR"); abbreviations then take the first match in table order.
  for (size_t i = 0; i < wordCount; ++i) {
    if (words[i] == UView(t)) {
      index = i;
      return true;
    }
  }
  for (size_t i = 0; i < wordCount; ++i) {
    // The first word in table order wins, so "H" selects HOUR rather than HOUR_EXT.
    if (MatchAbbreviation(words[i], t, 1)) {
      index = i;
      return true;
    }
  }
  return false;
}

bool AudioQualityFromText(UView text, TVaqAudioConvertQuality& quality) {
  size_t i = 0;
  if (!VaqLookupWord(text, VaqAudioConvertQualityNames.data(), VaqAudioConvertQualityNames.size(),
                     i))
    return false;
  // Word i names enumeration value i, so the index converts directly.
  quality = static_cast<TVaqAudioConvertQuality>(i);
  return true;
}

TVaqAudioConvertQuality AudioQualityFromTextDef(UView text, TVaqAudioConvertQuality def) {
  TVaqAudioConvertQuality q = def;
  // On failure def is returned, whatever AudioQualityFromText may have left in q.
  return AudioQualityFromText(text, q) ? q : def;
}

// ---- Text rules --------------------------------------------------------------------------------

UStr ConfigMarkerToEmpty(UView text) {
  // The markers are compared exactly, with case, and with no trimming.
  if (text == VaqConfigMarkerNotExist || text == VaqConfigMarkerIsEmpty) return UStr();
  return UStr(text);
}

UStr UnescapeConfigText(UView text) {
  UStr out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const UChar c = text[i];
    if (c != u'\\') {
      out.push_back(c);
      continue;
    }
    // The break leaves the loop, so nothing after the backslash is written.
    if (i + 1 >= text.size()) break;  // a final lone backslash is dropped
    switch (text[++i]) {
      case u'\\': out.push_back(u'\\'); break;
      case u'g': out.push_back(u'\a'); break;
      case u's': out.push_back(u' '); break;
      case u't': out.push_back(u'\t'); break;
      default:
        // Unknown escape: both characters dropped; a surrogate pair counts as one character.
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
          ++i;
        break;
    }
  }
  return out;
}

UStr QuoteConfigValue(UView text) {
  // An empty value becomes two quotes, so that it stays visible in a report.
  if (text.empty()) return UStr(u"\"\"");
  for (UChar c : text) {
    if (IsUnicodeSpace(c)) {
      UStr out;
      out.reserve(text.size() + 2);
      out.push_back(u'"');
      out.append(text);
      out.push_back(u'"');
      return out;
    }
  }
  return UStr(text);
}
