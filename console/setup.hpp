// The configuration reader: the configuration file into one TVaqSetupData, once, at start-up.
#pragma once

#include <cstdint>

#include "base/charset.hpp"
#include "base/types.hpp"
#include "vaq/setup.hpp"

class TIniFileUTF8;

// Read flags.
inline constexpr uint32_t VaqSetupKeepAuthCharset = 0x1;    // skip the check of Auth.CharsetName
inline constexpr uint32_t VaqSetupKeepSystemCharset = 0x2;  // skip the check of System.CharsetName

// Reads the whole file. A missing file raises "Configuration file "<full name>" not found".
void VaqSetupLoad(UView aFileName, TVaqSetupData& aSetup, UView aCurDir,
                  TSetupWarningsArray& aWarnings, uint32_t aReadFlags,
                  const TCharsetsCodeList* aCharsetList, UView aExeDir);

// The sections from Server on, in their order: Server (working keys, then connection keys),
// Manager, Message, System, Sounds, Hours, Informer, Recorder (after its defaults), Command.
// aConfigDir is the directory of the configuration file.
void VaqSetupReadServerToCommand(TIniFileUTF8& aIni, TVaqSetupData& aSetup,
                                 TSetupWarningsArray& aWarnings, uint32_t aReadFlags,
                                 const TCharsetsCodeList* aCharsetList, UView aCurDir,
                                 UView aConfigDir, UView aExeDir);
