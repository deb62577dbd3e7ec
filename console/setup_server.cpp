#include "console/setup.hpp"

#include "base/ini.hpp"

void VaqSetupReadServerToCommand(TIniFileUTF8&, TVaqSetupData&, TSetupWarningsArray&, uint32_t,
                                 const TCharsetsCodeList*, UView, UView, UView) {}
