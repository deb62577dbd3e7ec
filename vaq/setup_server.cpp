/*
 * Turns configured setup values into working values: the absolute log file path, the clamped hour
 * guard time, an hour-and-minute check, the informer's working record built from its tri-state
 * configuration, and the words of the recorder direction and of the visible status. Each function
 * reads only its arguments. The two defaults helpers reset a record to its constructed values.
 */
#include "vaq/setup_server.hpp"

#include "base/text.hpp"
#include "vaq/scan.hpp"

UStr VaqLogFileName(const TVaqSystemParameters& aSystem) {
  return ResolveRelativePathDef(aSystem.LogFile, u"vaqclient.log", aSystem.ExeDir);
}

// Both markers the reader can leave (-1 for a missing key, -2 for a bad one) give 120. Otherwise,
// for example, 30 gives 60, 200 stays 200 and 1000 gives 300.
int32_t NormalizeHoursGuardTime(int32_t seconds) {
  if (seconds < 0) return 120;
  if (seconds < 60) return 60;
  return seconds > 300 ? 300 : seconds;
}

// 2359 passes. 2400 fails on the hour (24 > 23), and 1260 fails on the minute (60 > 59).
bool IsValidHourMinute(int32_t hhmm) {
  return hhmm >= 0 && hhmm / 100 <= 23 && hhmm % 100 <= 59;
}

void VaqSetupInformerDefaults(TVaqInformerCfgParams& aParams) { aParams = TVaqInformerCfgParams{}; }

namespace {

// -1 (not set) and 0 give false; 1 or any other positive value gives true.
bool TriStateOn(int32_t value) { return value >= 0 && value != 0; }

// An informer interval in seconds as ms.
uint32_t InformerIntervalTicks(int32_t seconds, uint32_t defaultTicks) {
  // For example, -1 gives the default, 5 gives 20000, 600 gives 600000 and 9000 gives 7200000. The
  // product is at most 7200000, so it fits in uint32_t.
  if (seconds < 0) return defaultTicks;
  if (seconds < 20) return 20000;
  if (seconds <= 7200) return uint32_t(seconds) * 1000;
  return 7200000;
}

}  // namespace

void VaqSetupInformerWorkParams(const TVaqInformerCfgParams& aCfg, TVaqInformerWorkParams& aWork) {
  aWork.winf_Enabled = TriStateOn(aCfg.InformerEnabled);
  aWork.winf_Directory = TrimUnicodeSpaces(aCfg.Directory);
  aWork.winf_Mode = aCfg.inf_Mode;
  aWork.winf_IntervalTicks = InformerIntervalTicks(aCfg.InformerInterval, 900000);
  aWork.SilenceEnabled = TriStateOn(aCfg.SilenceEnabled);
  aWork.SilenceIntervalTicks = InformerIntervalTicks(aCfg.SilenceInterval, 300000);
  const int32_t t = aCfg.SilenceTime;
  // -1 gives 2000, 50 gives 100, 3000 stays 3000 and 9000 gives 5000.
  aWork.SilenceTime = t < 0 ? 2000 : t < 100 ? 100 : t > 5000 ? 5000 : t;
  aWork.ExtEnabled = TriStateOn(aCfg.ExtEnabled);
  aWork.ExtScript = TrimUnicodeSpaces(aCfg.ExtScript);
  aWork.ExtDir = TrimUnicodeSpaces(aCfg.ExtDir);
  aWork.ExtTempDir = TrimUnicodeSpaces(aCfg.ExtTempDir);
  CopyTimeRange(aWork.winf_TimeRange, aCfg.inf_TimeRange);
}

void VaqSetupRecorderDefaults(TVaqWriterCfgParams& aParams) { aParams = TVaqWriterCfgParams{}; }

TVaqRecorderDirection VaqRecordDirectionFromText(UView aText) {
  TVaqRecorderDirection d = frd_BOTH;
  // "S" matches SERVER and "R" matches RADIO. When nothing matches, BOTH is returned whatever
  // MatchAbbrevWords left in d.
  if (MatchAbbrevWords<TVaqRecorderDirection>(
          AsciiUpperCaseW(aText),
          {{u"SERVER", 1, frd_SERVER}, {u"BOTH", 1, frd_BOTH}, {u"RADIO", 1, frd_RADIO}}, d))
    return d;
  return frd_BOTH;
}

TVaqVisibleStatus VisibleStatusFromText(UView aText) {
  const UStr t = AsciiUpperCaseW(TrimUnicodeSpaces(UStr(aText)));
  int32_t n;
  // Numbers are tried before words. A number inside 0..vs_Absent is cast straight to the status;
  // one outside it, such as 7, gives vs_Available.
  if (TryStrToIntW(t, n)) return n >= 0 && n <= vs_Absent ? TVaqVisibleStatus(n) : vs_Available;
  struct TName {
    UView Word;
    TVaqVisibleStatus Status;
  };
  static constexpr TName kNames[] = {
      {u"AVAILABLE", vs_Available}, {u"AV", vs_Available},    {u"NOTAVAILABLE", vs_NotAvailable},
      {u"NA", vs_NotAvailable},     {u"ABSENT", vs_Absent},   {u"AB", vs_Absent},
      {u"AS", vs_Absent}};
  // Only whole words match, so "AVAIL" or "NOT" falls through to vs_Available.
  for (const TName& name : kNames)
    if (t == name.Word) return name.Status;
  return vs_Available;
}
