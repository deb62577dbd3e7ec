// The configuration reader: the configuration file into one TVaqSetupData, once, at start-up.
#pragma once

#include <cstdint>

#include "base/charset.hpp"
#include "base/datetime.hpp"
#include "base/ini.hpp"
#include "base/types.hpp"
#include "vaq/setup.hpp"

// Read flags.
inline constexpr uint32_t VaqSetupKeepAuthCharset = 0x1;    // skip the check of Auth.CharsetName
inline constexpr uint32_t VaqSetupKeepSystemCharset = 0x2;  // skip the check of System.CharsetName

// Raised by VaqSetupLoad when the configuration file does not exist.
class EVaqConfigFileNotFound : public EKwaBase {
 public:
  using EKwaBase::EKwaBase;
};

// "Configuration file "<name>" not found".
UStr VaqConfigFileNotFoundText(UView aFullName);

// Reads the whole file. A missing file raises EVaqConfigFileNotFound with
// VaqConfigFileNotFoundText of the full file name; format errors of the file raise the ini file's
// exceptions; an unusable System.CharsetName raises the converter's error. aCurDir and aExeDir
// are the current and the program directory (without a trailing separator). aWarnings is
// cleared first and then holds the reader's warnings.
void VaqSetupLoad(UView aFileName, TVaqSetupData& aSetup, UView aCurDir,
                  TSetupWarningsArray& aWarnings, uint32_t aReadFlags,
                  const TCharsetsCodeList* aCharsetList, UView aExeDir);

// The sections from Server on, in their order: Server (working keys, then connection keys),
// Manager, Message, System, Sounds, Hours, Informer, Recorder (after its defaults), Command.
// aConfigDir is the directory of the configuration file (without a trailing separator).
void VaqSetupReadServerToCommand(TIniFileUTF8& aIni, TVaqSetupData& aSetup,
                                 TSetupWarningsArray& aWarnings, uint32_t aReadFlags,
                                 const TCharsetsCodeList* aCharsetList, UView aCurDir,
                                 UView aConfigDir, UView aExeDir);

// The values of section Audio that apply without a configuration (the record's own
// initialisers), and the unset AGC settings: enabled -1, level -1, maximum gain -1.0, mode -1,
// time constant -1, threshold 0.0.
void VaqSetupAudioDefaults(TVaqAudioParams& aAudio);
void VaqSetupAgcDefaults(TVaqAGCParamsCfg& aAgc);

void VaqSetupAddWarning(TSetupWarningsArray& aWarnings, UView aText);

// ---- Value readers shared by the section readers ----------------------------------------------
// Texts, integers and booleans use TIniFileUTF8's ReadString, ReadStringTrimLeft, ReadInteger
// and ReadLogical directly, ports ReadIniPort (vaq/cfgwords.hpp). None of these raise.

// An unsigned 32-bit value: the key read as a 64-bit integer; a value outside 0..4294967295 (a
// negative one too: an unsigned setting has no meaning for it) gives the default.
uint32_t VaqReadIniUInt32(const TIniFileUTF8& aIni, UView aSection, UView aKey, uint32_t aDefault);

// A tri-state setting: 1 for true, 0 for false, aDefault when the key is missing or its stored
// value is neither a number nor a logical word (as ReadLogicalInt: a word with blanks around it is
// invalid, a number may have leading blanks). A positive number is true; a negative one (the
// written "-1" of an unset setting) gives aDefault.
int32_t VaqReadIniTriState(const TIniFileUTF8& aIni, UView aSection, UView aKey,
                           int32_t aDefault = -1);

// A 32-bit floating-point value written with "." as the decimal separator (a "," makes it
// invalid); the default when missing, invalid or out of range.
float VaqReadIniSingle(const TIniFileUTF8& aIni, UView aSection, UView aKey, float aDefault);

// The trimmed text (aDefault when missing or empty), ASCII upper-cased.
UStr VaqReadIniUpper(const TIniFileUTF8& aIni, UView aSection, UView aKey, UView aDefault);

// An address: the trimmed text (empty when missing) through NormalizeIPText (IPv4-mapped IPv6
// addresses become their IPv4 text); a host name stays as written.
UStr VaqReadIniAddress(const TIniFileUTF8& aIni, UView aSection, UView aKey);

// A duration: the trimmed text (aDefault when missing or empty) through ParseDuration. False,
// with the duration as ParseDuration left it, when the text is no valid duration.
[[nodiscard]] bool VaqReadIniDuration(const TIniFileUTF8& aIni, UView aSection, UView aKey,
                                      UView aDefault, TKwaDuration& aDuration);

// ---- Charset names with replacements ----------------------------------------------------------
// aValue is the trimmed, upper-cased setting and aAnsiName the system's ANSI charset name (unix:
// the locale's charset). The name is checked with CheckCharsetName against the list; a name that
// the converter does not know is replaced by the first working name of the key's list, with one
// warning. Any other error of the check is raised.

// Auth.CharsetName: the ANSI name, then "BIN".
UStr VaqSetupAuthCharsetName(UView aValue, UView aAnsiName, const TCharsetsCodeList* aList,
                             TSetupWarningsArray& aWarnings);
// Internet.ProxyCharsetName: "UTF-8", the ANSI name, then "BIN".
UStr VaqSetupProxyCharsetName(UView aValue, UView aAnsiName, const TCharsetsCodeList* aList,
                              TSetupWarningsArray& aWarnings);

// ---- The sections of this file; each starts from the record's defaults ------------------------

// aAnsiName: the default and first replacement of CharsetName. With aKeepCharset the name is
// taken unchecked.
void VaqSetupReadAuth(const TIniFileUTF8& aIni, TVaqAccount& aAuth, UView aAnsiName,
                      bool aKeepCharset, const TCharsetsCodeList* aList,
                      TSetupWarningsArray& aWarnings);
void VaqSetupReadAudio(const TIniFileUTF8& aIni, TVaqAudioParams& aAudio);
void VaqSetupReadRadio(const TIniFileUTF8& aIni, TVaqCfgSection_Radio& aRadio);
void VaqSetupReadInternet(const TIniFileUTF8& aIni, TVaqInternetParameters& aInternet,
                          UView aAnsiName, const TCharsetsCodeList* aList,
                          TSetupWarningsArray& aWarnings);
